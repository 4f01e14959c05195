// Cost while playing: the CPU time of the plug-in's streaming thread per
// second of audio, while the bench output plays like a sound device (a
// two-second buffer drained at the stream's rate), side by side with a bare
// thread of this process that only sleeps 10 ms in a loop: the floor of a
// design that polls every 10 ms. Both are read with GetThreadTimes over the
// same window, which must be long because the clock behind thread times
// advances in 10 ms steps under Wine.
// With --baseline=DLL (the plug-in as it was) the two take turns in the same
// run, and the wake-ups per second are compared. With --replaygain the
// plug-in plays the input (tagged with a Replay Gain peak of 2, normalised:
// a factor of exactly 0.5) with the host's Replay Gain on and off, in turns,
// and the streaming thread's CPU per second of audio is compared.
//   bench_cpu.exe --plugin=DLL --input=MP3 [--baseline=DLL | --replaygain] [--window=60] [--settle=3]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_plugin.h"

namespace {

// Measures in MeasureCpu and reports in main. MeasureCpu loads one DLL, starts the bare thread and
// a playback, lets it settle, then takes a Sample at each end of the window and turns the
// differences into totals and rates. main adds up one run, or four when there is a baseline, and
// prints the table, the ratio and the summary; a failure text in any run ends the program before
// the table. The bare thread shares bareRunning and bareLoops with the measuring thread, so the
// flag is set before that thread is created and cleared before it is waited for.
std::atomic<bool> bareRunning{true};
std::atomic<long> bareLoops{0};

DWORD WINAPI BareThread(LPVOID)
{
    // The flag is looked at once per sleep, so the thread ends about 10 ms after it is cleared,
    // well inside MeasureCpu's 5 s wait.
    while (bareRunning) {
        Sleep(10);
        // Not reset between runs: the counter keeps growing, and only the difference between two
        // Samples is used.
        bareLoops++;
    }
    return 0;
}

// Adds kernel and user time, which Windows counts in units of 100 ns, so 10000 of them make 1 ms:
// 1,500,000 ticks give 150 ms. A failed read gives -1, which no real time can be.
double CpuMs(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1;
    const auto ticks = [](const FILETIME& t) {
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

// Running totals at one moment. A single Sample says nothing about cost; MeasureCpu subtracts the
// start from the end.
struct Sample {
    double wallMs;
    double streamCpuMs;
    double bareCpuMs;
    int playedMs;
    long canWrites;
    long wakeUps;
    long writes;
    long bareLoops;
};

Sample Take(hostkit::Output& output, HANDLE stream, HANDLE bare)
{
    Sample s;
    // The readings follow one another rather than being simultaneous. Both Samples take them in
    // the same order, so the small offsets between them largely cancel in the differences.
    s.wallMs = NowMs();
    s.streamCpuMs = CpuMs(stream);
    s.bareCpuMs = CpuMs(bare);
    s.playedMs = output.GetOutputTime();
    const hostkit::OutputCounts stats = output.Counts();
    s.canWrites = stats.canWrites;
    s.wakeUps = stats.wakeUps;
    s.writes = stats.writes;
    s.bareLoops = bareLoops;
    return s;
}

// A linear search: std::find returns the end pointer when the id is absent, so an empty list gives
// false.
bool Contains(const DWORD* ids, size_t count, DWORD id)
{
    return std::find(ids, ids + count, id) != ids + count;
}

// One measurement of one DLL: its streaming thread and the bare sleeper
// over the same window.
struct Measured {
    std::string failure;  // empty when measured
    DWORD feeder = 0;
    size_t freshCount = 0;
    std::string freshText;
    // Stream cost is later divided by audioS and the bare thread's by wallS. In main these fields
    // hold sums over several runs.
    double wallS = 0, audioS = 0, streamCpu = 0, bareCpu = 0;
    double passesPerS = 0, wakeUpsPerS = 0, writesPerS = 0, bareLoopsPerS = 0;
};

// settings: the host's settings service, or null for a host without one.
Measured MeasureCpu(const std::string& dll, const std::string& input, int windowS, int settleS,
                    hostkit::SettingsService* settings = nullptr)
{
    Measured m;
    BenchPlugin plugin(hostkit::OutputMode::DeviceClock);
    if (settings)
        plugin.OfferSettings(*settings);
    if (!plugin.Load(dll)) {
        m.failure = "in_orvalle.dll cannot be loaded from " + dll;
        return m;
    }
    plugin.Init();

    bareRunning = true;
    HANDLE bare = CreateThread(nullptr, 0, BareThread, nullptr, 0, nullptr);
    static DWORD before[512], after[512];
    const size_t beforeCount = SnapshotOwnThreads(before, 512);

    const int result = plugin.Play(input);
    HANDLE stream = nullptr;
    if (result != 0) {
        m.failure = Format("Play returned %d", result);
    } else if (WaitForSingleObject(plugin.Output().FirstWriteEvent(), 10000) != WAIT_OBJECT_0) {
        m.failure = "the plug-in wrote nothing within 10 s";
    } else {
        m.feeder = plugin.Output().Counts().writerThread;
        const size_t afterCount = SnapshotOwnThreads(after, 512);
        DWORD fresh[512];
        for (size_t i = 0; i < afterCount; ++i)
            if (!Contains(before, beforeCount, after[i]))
                fresh[m.freshCount++] = after[i];
        m.freshText = ThreadIdsText(fresh, m.freshCount);
        if (!Contains(fresh, m.freshCount, m.feeder) || m.feeder == GetCurrentThreadId() ||
            m.feeder == GetThreadId(bare))
            m.failure = Format("the thread that writes (%lu) is not one that Play started (%s)", m.feeder,
                               m.freshText.c_str());
        else if (!(stream = OpenThread(THREAD_QUERY_INFORMATION, FALSE, m.feeder)))
            m.failure = Format("OpenThread(%lu) failed with %lu", m.feeder, GetLastError());
    }
    if (m.failure.empty()) {
        // The decoder races ahead and the device's buffer fills first; the
        // window starts once playing has settled.
        plugin.Pump(static_cast<DWORD>(settleS) * 1000);
        const Sample start = Take(plugin.Output(), stream, bare);
        plugin.Pump(static_cast<DWORD>(windowS) * 1000);
        const Sample end = Take(plugin.Output(), stream, bare);
        if (plugin.EndCount() != 0)
            m.failure = "the track ended inside the window; use a longer input";
        m.wallS = (end.wallMs - start.wallMs) / 1000.0;
        m.audioS = (end.playedMs - start.playedMs) / 1000.0;
        m.streamCpu = end.streamCpuMs - start.streamCpuMs;
        m.bareCpu = end.bareCpuMs - start.bareCpuMs;
        if (m.failure.empty() && (m.audioS <= 0 || start.streamCpuMs < 0 || start.bareCpuMs < 0))
            m.failure = "no audio was played in the window, or the thread times cannot be read";
        m.passesPerS = (end.canWrites - start.canWrites) / m.wallS;
        m.wakeUpsPerS = (end.wakeUps - start.wakeUps) / m.wallS;
        m.writesPerS = (end.writes - start.writes) / m.wallS;
        m.bareLoopsPerS = (end.bareLoops - start.bareLoops) / m.wallS;
    }
    if (result == 0)
        plugin.Record()->Stop();
    bareRunning = false;
    WaitForSingleObject(bare, 5000);
    CloseHandle(bare);
    if (stream)
        CloseHandle(stream);
    plugin.Unload();
    return m;
}

// Milliseconds of CPU per second divided by 10 give the percentage of one core: 2.5 ms per s is
// 0.25%. Both audioS and wallS must be above zero, so runs with a failure must not get here.
void SayRows(const char* name, const Measured& m)
{
    const double streamPerS = m.streamCpu / m.audioS;
    const double barePerS = m.bareCpu / m.wallS;
    Say(Format("| %s: streaming thread | %.0f | %.2f per s of audio | %.3f%% | %.1f (%.1f passes, %.1f Writes) |",
               name, m.streamCpu, streamPerS, streamPerS / 10.0, m.wakeUpsPerS, m.passesPerS, m.writesPerS));
    Say(Format("| %s: bare 10 ms sleeper | %.0f | %.2f per s | %.3f%% | %.1f loops |", name, m.bareCpu, barePerS,
               barePerS / 10.0, m.bareLoopsPerS));
}

void Accumulate(Measured& sum, const Measured& m)
{
    sum.wallS += m.wallS;
    sum.audioS += m.audioS;
    sum.streamCpu += m.streamCpu;
    sum.bareCpu += m.bareCpu;
    const double share = m.wallS;
    sum.passesPerS += m.passesPerS * share;
    sum.wakeUpsPerS += m.wakeUpsPerS * share;
    sum.writesPerS += m.writesPerS * share;
    sum.bareLoopsPerS += m.bareLoopsPerS * share;
    sum.feeder = m.feeder;
    sum.freshCount = m.freshCount;
    sum.freshText = m.freshText;
}

void Average(Measured& m)
{
    if (m.wallS <= 0)
        return;
    m.passesPerS /= m.wallS;
    m.wakeUpsPerS /= m.wallS;
    m.writesPerS /= m.wallS;
    m.bareLoopsPerS /= m.wallS;
}

// Replay Gain off and at 0.5 take turns (off, on, on, off) on the same DLL
// and the same track, with the same hooks (no DSP) and output.
int CompareReplayGain(const std::string& dll, const std::string& input, int windowS, int settleS)
{
    const int window = std::max(windowS / 2, 1);
    hostkit::SettingsService settings;
    settings.SetUnsigned(kReplayGainModeItem, kReplayGainNormalize);
    Measured on, off;
    for (int i = 0; i < 4; ++i) {
        const bool applied = i == 1 || i == 2;
        settings.SetBool(kReplayGainItem, applied);
        const Measured m = MeasureCpu(dll, input, window, settleS, &settings);
        if (!m.failure.empty())
            return Fail(m.failure);
        Accumulate(applied ? on : off, m);
    }
    Average(on);
    Average(off);
    Say(Format("Replay Gain at playback: the host's settings service with Replay Gain on (mode 2, the track's "
               "peak 2: every sample times 0.5) and off took turns (off, on, on, off), %d s windows after %d s of "
               "settling, the same track and DLL; %.1f s and %.1f s of audio in all.",
               window, settleS, on.audioS, off.audioS));
    Say("");
    Say("| Thread | CPU in the window (ms) | CPU per second (ms) | Share of a core | Wake-ups per second (CanWrite "
        "calls 5 ms or more after the one before) |");
    Say("|---|---|---|---|---|");
    SayRows("Replay Gain 0.5", on);
    SayRows("Replay Gain off", off);
    Say("");
    if (on.audioS <= 0 || off.audioS <= 0 || off.streamCpu <= 0)
        return Fail("no CPU time or audio to compare");
    const double onPerS = on.streamCpu / on.audioS;
    const double offPerS = off.streamCpu / off.audioS;
    const double ratio = onPerS / offPerS;
    const double low = std::max(on.streamCpu - 20.0, 0.0) / on.audioS / ((off.streamCpu + 20.0) / off.audioS);
    const double high = (on.streamCpu + 20.0) / on.audioS / (std::max(off.streamCpu - 20.0, 1.0) / off.audioS);
    Say(Format("Ratio %.2f (with the clock's 10 ms step on each of the two readings of each run: %.2f to %.2f).",
               ratio, low, high));
    Say("");
    Say("Goal: at most 1.10 — " + Verdict(ratio, 1.10, "x"));
    Summary("Replay Gain: streaming thread CPU per audio s, factor 0.5 / off", "≤ 1.10",
            Format("%.2f (%.2f vs %.2f ms/s, %d s windows)", ratio, onPerS, offPerS, 2 * window), ratio <= 1.10);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dll = ArgValue(argc, argv, "plugin", "");
    const std::string baseline = ArgValue(argc, argv, "baseline", "");
    const std::string input = ArgValue(argc, argv, "input", "");
    const int windowS = ArgInt(argc, argv, "window", 60);
    const int settleS = ArgInt(argc, argv, "settle", 3);
    const bool replayGain = ArgValue(argc, argv, "replaygain", "") == "yes";

    Say(replayGain ? "## Cost of Replay Gain while playing" : "## Cost while playing");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (dll.empty() || input.empty() || (replayGain && !baseline.empty()))
        return Fail("usage: --plugin=DLL --input=MP3 [--baseline=DLL | --replaygain=yes] [--window=S] [--settle=S]");
    if (replayGain)
        return CompareReplayGain(dll, input, windowS, settleS);

    // With a baseline (the DLL as it was), the two take turns: baseline,
    // this one, this one, baseline, each window half as long.
    const bool compare = !baseline.empty();
    const int window = compare ? std::max(windowS / 2, 1) : windowS;
    Measured mine, theirs;
    std::vector<Measured> runs;
    const char* order[] = {"baseline", "plugin", "plugin", "baseline"};
    for (int i = 0; i < (compare ? 4 : 1); ++i) {
        const bool isBaseline = compare && order[i][0] == 'b';
        const Measured m = MeasureCpu(isBaseline ? baseline : dll, input, window, settleS);
        if (!m.failure.empty())
            return Fail(m.failure);
        Accumulate(isBaseline ? theirs : mine, m);
    }
    Average(mine);
    Average(theirs);

    Say(Format("Streaming thread: %lu, one of the %zu thread(s) that appeared with Play (%s), and the one that "
               "calls Write. Window: %.1f s of wall time, %.1f s of audio played, after %d s of settling%s.",
               mine.feeder, mine.freshCount, mine.freshText.c_str(), mine.wallS, mine.audioS, settleS,
               compare ? Format(" per run; the baseline `%s` and this DLL took turns (baseline, this, this, "
                                "baseline), %d s windows", baseline.c_str(), window).c_str()
                       : ""));
    Say("");
    Say("| Thread | CPU in the window (ms) | CPU per second (ms) | Share of a core | Wake-ups per second (CanWrite "
        "calls 5 ms or more after the one before) |");
    Say("|---|---|---|---|---|");
    SayRows("this DLL", mine);
    if (compare)
        SayRows("baseline", theirs);
    Say("");
    const double streamCpu = mine.streamCpu, bareCpu = mine.bareCpu, audioS = mine.audioS, wallS = mine.wallS;
    if (bareCpu <= 0) {
        Say("The bare thread's CPU time did not move in the window: the floor is below the clock's 10 ms step, "
            "so no ratio can be formed; lengthen --window.");
        Summary("Cost while playing: streaming thread / bare sleeper", "≤ 1.5",
                Format("floor unmeasurable (stream %.0f ms in %.0f s)", streamCpu, wallS), false);
        return kBenchFailed;
    }
    const double streamPerS = streamCpu / audioS;
    const double barePerS = bareCpu / wallS;
    const double ratio = streamPerS / barePerS;
    // Each reading may be short by up to one step of the clock.
    const double low = std::max(streamCpu - 10.0, 0.0) / audioS / ((bareCpu + 10.0) / wallS);
    const double high = (streamCpu + 10.0) / audioS / (std::max(bareCpu - 10.0, 1.0) / wallS);
    Say(Format("Ratio %.2f (with the clock's 10 ms step on each reading: %.2f to %.2f).", ratio, low, high));
    if (compare && theirs.bareCpu > 0)
        Say(Format("Baseline ratio %.2f in the same run.",
                   theirs.streamCpu / theirs.audioS / (theirs.bareCpu / theirs.wallS)));
    Say("");
    Say("Goal: at most 1.5 times the floor — " + Verdict(ratio, 1.5, "x"));
    Summary("Cost while playing: streaming thread CPU per audio s / bare 10 ms sleeper", "≤ 1.5",
            Format("%.2f (%.2f vs %.2f ms/s, %.0f s window)", ratio, streamPerS, barePerS, wallS), ratio <= 1.5);
    if (compare && theirs.wakeUpsPerS > 0) {
        const double change = mine.wakeUpsPerS / theirs.wakeUpsPerS - 1.0;
        const bool met = change <= 0.05 && change >= -0.05;
        Say(Format("Wake-ups per second: %.1f against the baseline's %.1f (%+.1f%%); goal within 5%% — %s.",
                   mine.wakeUpsPerS, theirs.wakeUpsPerS, 100.0 * change, met ? "met" : "missed"));
        Summary("Cost while playing: wake-ups per second against the baseline", "within 5 %",
                Format("%.1f vs %.1f (%+.1f%%)", mine.wakeUpsPerS, theirs.wakeUpsPerS, 100.0 * change), met);
    }
    return 0;
}
