// Cost while playing: the CPU time of the plug-in's streaming thread per
// second of audio, while the bench output plays like a sound device (a
// two-second buffer drained at the stream's rate), side by side with a bare
// thread of this process that only sleeps 10 ms in a loop: the floor of a
// design that polls every 10 ms. Both are read with GetThreadTimes over the
// same window, which must be long because the clock behind thread times
// advances in 10 ms steps under Wine.
//   bench_cpu.exe --plugin=DLL --input=MP3 [--window=60] [--settle=3]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "bench/bench_common.h"
#include "bench/bench_plugin.h"

namespace {

std::atomic<bool> bareRunning{true};
std::atomic<long> bareLoops{0};

DWORD WINAPI BareThread(LPVOID)
{
    while (bareRunning) {
        Sleep(10);
        bareLoops++;
    }
    return 0;
}

double CpuMs(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

struct Sample {
    double wallMs;
    double streamCpuMs;
    double bareCpuMs;
    int playedMs;
    long canWrites;
    long writes;
    long bareLoops;
};

Sample Take(hostkit::Output& output, HANDLE stream, HANDLE bare)
{
    Sample s;
    s.wallMs = NowMs();
    s.streamCpuMs = CpuMs(stream);
    s.bareCpuMs = CpuMs(bare);
    s.playedMs = output.GetOutputTime();
    const hostkit::OutputCounts stats = output.Counts();
    s.canWrites = stats.canWrites;
    s.writes = stats.writes;
    s.bareLoops = bareLoops;
    return s;
}

bool Contains(const DWORD* ids, size_t count, DWORD id)
{
    return std::find(ids, ids + count, id) != ids + count;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dll = ArgValue(argc, argv, "plugin", "");
    const std::string input = ArgValue(argc, argv, "input", "");
    const int windowS = ArgInt(argc, argv, "window", 60);
    const int settleS = ArgInt(argc, argv, "settle", 3);

    Say("## Cost while playing");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (dll.empty() || input.empty())
        return Fail("usage: --plugin=DLL --input=MP3 [--window=S] [--settle=S]");

    BenchPlugin plugin(hostkit::OutputMode::DeviceClock);
    if (!plugin.Load(dll))
        return Fail("in_orvalle.dll cannot be loaded from " + dll);
    plugin.Init();

    HANDLE bare = CreateThread(nullptr, 0, BareThread, nullptr, 0, nullptr);
    static DWORD before[512], after[512];
    const size_t beforeCount = SnapshotOwnThreads(before, 512);

    const int result = plugin.Play(input);
    if (result != 0)
        return Fail(Format("Play returned %d", result));
    if (WaitForSingleObject(plugin.Output().FirstWriteEvent(), 10000) != WAIT_OBJECT_0)
        return Fail("the plug-in wrote nothing within 10 s");
    const DWORD feeder = plugin.Output().Counts().writerThread;
    const size_t afterCount = SnapshotOwnThreads(after, 512);
    DWORD fresh[512];
    size_t freshCount = 0;
    for (size_t i = 0; i < afterCount; ++i)
        if (!Contains(before, beforeCount, after[i]))
            fresh[freshCount++] = after[i];
    if (!Contains(fresh, freshCount, feeder) || feeder == GetCurrentThreadId() || feeder == GetThreadId(bare))
        return Fail(Format("the thread that writes (%lu) is not one that Play started (%s)", feeder,
                           ThreadIdsText(fresh, freshCount).c_str()));
    HANDLE stream = OpenThread(THREAD_QUERY_INFORMATION, FALSE, feeder);
    if (!stream)
        return Fail(Format("OpenThread(%lu) failed with %lu", feeder, GetLastError()));

    // The decoder races ahead and the device's buffer fills first; the
    // window starts once playing has settled.
    plugin.Pump(static_cast<DWORD>(settleS) * 1000);
    const Sample start = Take(plugin.Output(), stream, bare);
    plugin.Pump(static_cast<DWORD>(windowS) * 1000);
    const Sample end = Take(plugin.Output(), stream, bare);
    const int ended = plugin.EndCount();
    plugin.Record()->Stop();
    bareRunning = false;
    WaitForSingleObject(bare, 5000);
    CloseHandle(bare);
    CloseHandle(stream);
    plugin.Unload();

    if (ended != 0)
        return Fail("the track ended inside the window; use a longer input");
    const double wallS = (end.wallMs - start.wallMs) / 1000.0;
    const double audioS = (end.playedMs - start.playedMs) / 1000.0;
    const double streamCpu = end.streamCpuMs - start.streamCpuMs;
    const double bareCpu = end.bareCpuMs - start.bareCpuMs;
    if (audioS <= 0 || start.streamCpuMs < 0 || start.bareCpuMs < 0)
        return Fail("no audio was played in the window, or the thread times cannot be read");
    const double streamPerS = streamCpu / audioS;
    const double barePerS = bareCpu / wallS;
    const double passesPerS = (end.canWrites - start.canWrites) / wallS;

    Say(Format("Streaming thread: %lu, one of the %zu thread(s) that appeared with Play (%s), and the one that "
               "calls Write. Window: %.1f s of wall time, %.1f s of audio played, after %d s of settling.",
               feeder, freshCount, ThreadIdsText(fresh, freshCount).c_str(), wallS, audioS, settleS));
    Say("");
    Say("| Thread | CPU in the window (ms) | CPU per second (ms) | Share of a core | Wake-ups per second |");
    Say("|---|---|---|---|---|");
    Say(Format("| streaming thread | %.0f | %.2f per s of audio | %.3f%% | %.1f passes (CanWrite calls), %.1f "
               "Writes |",
               streamCpu, streamPerS, streamPerS / 10.0, passesPerS, (end.writes - start.writes) / wallS));
    Say(Format("| bare 10 ms sleeper | %.0f | %.2f per s | %.3f%% | %.1f loops |", bareCpu, barePerS,
               barePerS / 10.0, (end.bareLoops - start.bareLoops) / wallS));
    Say("");
    if (bareCpu <= 0) {
        Say("The bare thread's CPU time did not move in the window: the floor is below the clock's 10 ms step, "
            "so no ratio can be formed; lengthen --window.");
        Summary("Cost while playing: streaming thread / bare sleeper", "≤ 1.5",
                Format("floor unmeasurable (stream %.0f ms in %.0f s)", streamCpu, wallS), false);
        return kBenchFailed;
    }
    const double ratio = streamPerS / barePerS;
    // Each reading may be short by up to one step of the clock.
    const double low = std::max(streamCpu - 10.0, 0.0) / audioS / ((bareCpu + 10.0) / wallS);
    const double high = (streamCpu + 10.0) / audioS / (std::max(bareCpu - 10.0, 1.0) / wallS);
    Say(Format("Ratio %.2f (with the clock's 10 ms step on each reading: %.2f to %.2f).", ratio, low, high));
    Say("");
    Say("Goal: at most 1.5 times the floor — " + Verdict(ratio, 1.5, "x"));
    Summary("Cost while playing: streaming thread CPU per audio s / bare 10 ms sleeper", "≤ 1.5",
            Format("%.2f (%.2f vs %.2f ms/s, %.0f s window)", ratio, streamPerS, barePerS, wallS), ratio <= 1.5);
    return 0;
}
