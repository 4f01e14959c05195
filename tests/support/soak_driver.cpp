#include "soak_driver.h"

namespace {

// Moves the harness's output time on by speed x the real time since the last
// look; the pump looks after every slice.
class PlayingClock {
public:
    PlayingClock(OutputHarness& output, int speed) : output_(output), speed_(speed), last_(NowMs()) {}
    void Advance()
    {
        const double now = NowMs();
        output_.AdvanceOutputTime(static_cast<int>((now - last_) * speed_));
        last_ = now;
    }

private:
    OutputHarness& output_;
    int speed_;
    double last_;
};

// The pump's own bound lies this far past the end, which the condition
// meets first.
constexpr DWORD kPumpMarginMs = 100;

}  // namespace

void PumpPlaying(PluginHost& host, DWORD ms, int speed)
{
    PlayingClock clock(host.Output(), speed);
    const double end = NowMs() + ms;
    host.Window().PumpUntil(
        [&] {
            clock.Advance();
            return NowMs() >= end;
        },
        ms + kPumpMarginMs);
}

bool PlayUntilEnd(PluginHost& host, DWORD timeoutMs, int speed)
{
    PlayingClock clock(host.Output(), speed);
    const int before = host.EndOfStreamCount();
    return host.Window().PumpUntil(
        [&] {
            clock.Advance();
            return host.EndOfStreamCount() != before;
        },
        timeoutMs);
}
