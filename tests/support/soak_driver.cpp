#include "soak_driver.h"

#include <algorithm>

namespace {

double TicksToMs(LONGLONG ticks)
{
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency);
}

constexpr DWORD kPumpSliceMs = 10;

}  // namespace

double NowMs()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return TicksToMs(now.QuadPart);
}

void EntryClock::Reset()
{
    longestMs_ = 0;
    longestEntry_.clear();
}

EntryClock::Stopwatch::Stopwatch(EntryClock& clock, const char* entry) : clock_(clock), entry_(entry)
{
    QueryPerformanceCounter(&start_);
}

EntryClock::Stopwatch::~Stopwatch()
{
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    const double ms = TicksToMs(end.QuadPart - start_.QuadPart);
    if (ms > clock_.longestMs_ || clock_.longestEntry_.empty()) {
        clock_.longestMs_ = ms;
        clock_.longestEntry_ = entry_;
    }
}

void PumpPlaying(PluginHost& host, DWORD ms, int speed)
{
    double last = NowMs();
    const double end = last + ms;
    for (;;) {
        const double now = NowMs();
        if (now >= end)
            break;
        const DWORD slice = static_cast<DWORD>(std::min<double>(kPumpSliceMs, end - now)) + 1;
        host.Pump(slice);
        const double after = NowMs();
        host.Output().AdvanceOutputTime(static_cast<int>((after - last) * speed));
        last = after;
    }
}

bool PlayUntilEnd(PluginHost& host, DWORD timeoutMs, int speed)
{
    const int before = host.EndOfStreamCount();
    const double end = NowMs() + timeoutMs;
    while (host.EndOfStreamCount() == before && NowMs() < end)
        PumpPlaying(host, kPumpSliceMs, speed);
    return host.EndOfStreamCount() != before;
}
