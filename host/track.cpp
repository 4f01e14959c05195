#include "host/track.h"

#include <windows.h>

#include <atomic>

#include "host/console.h"

namespace {

std::atomic<bool> interrupted{false};
// The plug-in looks at it while getData waits for the decoder; Ctrl+C and
// the read's time limit set it from other threads.
volatile int readKill = 0;

}  // namespace

void ReportConverted(const Track& track, const OutputReport& out, double seconds)
{
    const PcmFormat& f = out.format;
    const double byteRate = static_cast<double>(f.sampleRate) * f.BlockAlign();
    const double audio = byteRate > 0 ? static_cast<double>(out.bytesWritten) / byteRate : 0.0;
    std::string speed;
    if (audio > 0 && seconds > 0) {
        speed = Format(", %.0f%% of the track's length (%.1fx real time)", 100.0 * seconds / audio,
                       audio / seconds);
    }
    PrintLine(Format("Wrote %s: PCM %d Hz, %d channel%s, %d bits, %.3f s of audio (%llu bytes); "
                     "converted in %.2f s%s.",
                     WideToUtf8(track.wavPath).c_str(), f.sampleRate, f.channels, f.channels == 1 ? "" : "s",
                     f.bits, audio, static_cast<unsigned long long>(out.bytesWritten), seconds, speed.c_str()));
}

void RequestInterrupt()
{
    interrupted = true;
    readKill = 1;
}

bool Interrupted()
{
    return interrupted;
}

volatile int* ReadKillswitch()
{
    return &readKill;
}
