// Latency of the plug-in's waits, as distributions in 10 ms poll slices, on
// an output that takes data like a device but never makes Stop drain
// (IsPlaying 0, output time = written time). Each playback gives one sample
// of each of these:
//  - header → first Write: from the moment the decoder's 56-byte header is
//    visible in the track's temp file (a thread of this program finds the
//    new file and watches its size) to the plug-in's first Write;
//  - Play minus the decoder's time to its header: from that moment to Play's
//    return;
//  - SetOutputTime: two seeks per playback, at random moments;
//  - Stop mid-track: its own part (until the streaming thread ended, and
//    after the decoder ended), apart from the decoder's exit (from the
//    thread's end to the decoder process's end).
//   bench_latency.exe --plugin=DLL --input=MP3 --log=FILE [--samples=150]
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "bench/bench_common.h"
#include "bench/bench_plugin.h"

namespace {

constexpr DWORD kHeaderBytes = 56;

// Watches the playback's temp file: armed before Play, it waits for the
// new file that Play makes for its decoder (every track gets one) to appear
// in the temp folder, then notes when it holds a whole header.
class HeaderWatch {
public:
    bool Start(const std::string& folder)
    {
        folder_ = folder;
        arm_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        return thread_ != nullptr;
    }
    void Finish()
    {
        quit_ = true;
        state_ = kIdle;
        SetEvent(arm_);
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        CloseHandle(arm_);
    }
    void Arm()
    {
        headerMs_ = -1;
        known_ = Names();
        state_ = kArmed;
        SetEvent(arm_);
    }
    // The moment the header appeared, or -1 if it was not seen within ms.
    double Wait(DWORD ms)
    {
        const ULONGLONG end = GetTickCount64() + ms;
        while (state_ != kSeen && GetTickCount64() < end)
            Sleep(1);
        const double seen = state_ == kSeen ? headerMs_.load() : -1;
        state_ = kIdle;
        return seen;
    }

private:
    enum { kIdle, kArmed, kSeen };
    static DWORD WINAPI Run(LPVOID self)
    {
        static_cast<HeaderWatch*>(self)->Loop();
        return 0;
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder_ + "\\orv*.tmp").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do
            names.insert(found.cFileName);
        while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }
    // The file of the prefix that was not there when the watch was armed.
    HANDLE OpenNewFile() const
    {
        for (const std::string& name : Names())
            if (!known_.count(name))
                return CreateFileA((folder_ + "\\" + name).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   0, nullptr);
        return INVALID_HANDLE_VALUE;
    }
    void Loop()
    {
        while (!quit_) {
            WaitForSingleObject(arm_, INFINITE);
            HANDLE file = INVALID_HANDLE_VALUE;
            while (!quit_ && state_ == kArmed) {
                if (file == INVALID_HANDLE_VALUE) {
                    file = OpenNewFile();
                    continue;
                }
                LARGE_INTEGER size;
                if (GetFileSizeEx(file, &size) && size.QuadPart >= kHeaderBytes) {
                    headerMs_ = NowMs();
                    state_ = kSeen;
                }
            }
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
    }

    std::string folder_;
    std::set<std::string> known_;
    HANDLE arm_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<int> state_{kIdle};
    std::atomic<double> headerMs_{-1};
    std::atomic<bool> quit_{false};
};

// Notes the moment a handle is signalled.
struct EndWatch {
    HANDLE handle = nullptr;
    HANDLE ready = nullptr;
    HANDLE thread = nullptr;
    double endedMs = -1;

    static DWORD WINAPI Run(LPVOID self)
    {
        auto* watch = static_cast<EndWatch*>(self);
        SetEvent(watch->ready);
        if (WaitForSingleObject(watch->handle, 30000) == WAIT_OBJECT_0)
            watch->endedMs = NowMs();
        return 0;
    }
    bool Start(HANDLE h)
    {
        handle = h;
        if (!handle)
            return false;
        ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        WaitForSingleObject(ready, 5000);
        // Let the watcher reach its wait.
        Sleep(2);
        return thread != nullptr;
    }
    void Join()
    {
        if (thread) {
            WaitForSingleObject(thread, 35000);
            CloseHandle(thread);
        }
        if (ready)
            CloseHandle(ready);
        if (handle)
            CloseHandle(handle);
    }
};

uint32_t seed = 20240601;
int Random(int low, int high)
{
    seed = seed * 1664525u + 1013904223u;
    return low + static_cast<int>((seed >> 8) % static_cast<uint32_t>(high - low + 1));
}

// The temp file's name, from the decoder's own log of its command line.
std::string TempPathFromLog(const std::string& log)
{
    FILE* file = fopen(log.c_str(), "rb");
    if (!file)
        return std::string();
    char line[2048];
    std::string found;
    while (fgets(line, sizeof line, file)) {
        if (strncmp(line, "arg 2 ", 6) == 0) {
            found = line + 6;
            while (!found.empty() && (found.back() == '\n' || found.back() == '\r'))
                found.pop_back();
        }
    }
    fclose(file);
    return found;
}

void Row(const char* figure, const Distribution& d, const char* goal)
{
    Say(Format("| %s | %zu | %.2f | %.2f | %.2f | %.1f / %.1f | %s |", figure, d.Count(), d.Median() / kSliceMs,
               d.Percentile(99) / kSliceMs, d.Max() / kSliceMs, d.Median(), d.Percentile(99), goal));
}

std::string Measured(const Distribution& d)
{
    return Format("median %.2f, p99 %.2f slices (n=%zu)", d.Median() / kSliceMs, d.Percentile(99) / kSliceMs,
                  d.Count());
}

}  // namespace

// The first Write comes in the pass that processes the first chunk, so the
// median stays near the one slice of Play's own header wait.
void FirstWriteMedianGoal(const Distribution& headerToWrite)
{
    const double median = headerToWrite.Median() / kSliceMs;
    Say(Format("Goal: header visible → first Write, median at most 1.3 slices — %s.",
               Verdict(median, 1.3, " slices").c_str()));
    Summary("Latency: header visible → first Write, median", "≤ 1.3 slices", Format("%.2f slices", median),
            median <= 1.3);
}

int main(int argc, char** argv)
{
    const std::string dll = ArgValue(argc, argv, "plugin", "");
    const std::string input = ArgValue(argc, argv, "input", "");
    const std::string log = ArgValue(argc, argv, "log", "");
    const int samples = ArgInt(argc, argv, "samples", 150);

    Say("## Latency");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (dll.empty() || input.empty() || log.empty())
        return Fail("usage: --plugin=DLL --input=MP3 --log=FILE [--samples=N]");

    BenchPlugin plugin(hostkit::OutputMode::NoDrain);
    if (!plugin.Load(dll))
        return Fail("in_orvalle.dll cannot be loaded from " + dll);
    plugin.Init();
    In_Module* in = plugin.Record();
    hostkit::Output& output = plugin.Output();

    // One playback with the decoder's log on, to learn the temp file's name.
    DeleteFileA(log.c_str());
    SetEnvironmentVariableA("ORVALLE_DECODER_LOG", log.c_str());
    if (plugin.Play(input) != 0)
        return Fail("the first Play failed");
    WaitForSingleObject(output.FirstWriteEvent(), 5000);
    in->Stop();
    SetEnvironmentVariableA("ORVALLE_DECODER_LOG", nullptr);
    const std::string tempPath = TempPathFromLog(log);
    HeaderWatch header;
    if (tempPath.empty() || !header.Start(tempPath.substr(0, tempPath.find_last_of('\\'))))
        return Fail("the temp file's name cannot be found in the decoder's log " + log);

    Distribution headerToWrite, playAfterHeader, headerToOpen, openToWrite, decoderToHeader, seek, stopOwn, decoderExit, stopAll;
    int failures = 0;
    for (int i = 0; i < samples && failures < 5; ++i) {
        header.Arm();
        const double playStart = NowMs();
        const int result = plugin.Play(input);
        const double playEnd = NowMs();
        const double headerMs = header.Wait(2000);
        if (result != 0 || WaitForSingleObject(output.FirstWriteEvent(), 5000) != WAIT_OBJECT_0 || headerMs < 0) {
            ++failures;
            fprintf(stderr, "bench: playback %d: Play %d, header at %.1f\n", i, result, headerMs);
            in->Stop();
            continue;
        }
        const hostkit::OutputCounts stats = output.Counts();
        headerToWrite.Add(stats.firstWriteMs - headerMs);
        playAfterHeader.Add(playEnd - headerMs);
        headerToOpen.Add(stats.openMs - headerMs);
        openToWrite.Add(stats.firstWriteMs - stats.openMs);
        decoderToHeader.Add(headerMs - playStart);

        for (int s = 0; s < 2; ++s) {
            plugin.Pump(static_cast<DWORD>(Random(s == 0 ? 50 : 20, s == 0 ? 150 : 80)));
            const int target = Random(0, 60000);
            const double seekStart = NowMs();
            in->SetOutputTime(target);
            seek.Add(NowMs() - seekStart);
        }
        plugin.Pump(static_cast<DWORD>(Random(20, 80)));

        EndWatch thread, decoder;
        thread.Start(OpenThread(SYNCHRONIZE, FALSE, output.Counts().writerThread));
        decoder.Start(OpenProcess(SYNCHRONIZE, FALSE, ChildProcessId("aa_mp3dec.exe")));
        const double stopStart = NowMs();
        in->Stop();
        const double stopEnd = NowMs();
        thread.Join();
        decoder.Join();
        stopAll.Add(stopEnd - stopStart);
        if (thread.endedMs >= 0 && decoder.endedMs >= thread.endedMs) {
            stopOwn.Add((thread.endedMs - stopStart) + (stopEnd - decoder.endedMs));
            decoderExit.Add(decoder.endedMs - thread.endedMs);
        }
    }
    header.Finish();
    plugin.Unload();
    if (headerToWrite.Count() < static_cast<size_t>(samples) / 2)
        return Fail(Format("only %zu of %d playbacks could be measured", headerToWrite.Count(), samples));

    Say(Format("Input: `%s`. %zu playbacks (%d failed), each Stopped 0.1 to 0.3 s after Play, while the decoder "
               "is still decoding. Values in slices of %.0f ms; p99 is the nearest-rank 99th percentile.",
               input.c_str(), headerToWrite.Count(), failures, kSliceMs));
    Say("");
    Say("| Figure | n | median | p99 | max | median / p99 (ms) | goal |");
    Say("|---|---|---|---|---|---|---|");
    Row("header visible → first Write", headerToWrite, "≤ 1");
    Row("  of which: header visible → output Open (Play's header wait)", headerToOpen, "");
    Row("  and: output Open → first Write (the streaming thread's first chunk)", openToWrite, "");
    Row("Play's return − header visible (Play minus the decoder's time to its header)", playAfterHeader, "none set");
    Row("  for reference: Play called → header visible (the decoder's part)", decoderToHeader, "");
    Row("SetOutputTime", seek, "≤ 2");
    Row("Stop mid-track, without drain, less the decoder's exit", stopOwn, "≤ 2");
    Row("  the decoder's exit (streaming thread ended → decoder process ended)", decoderExit, "");
    Row("  Stop in all", stopAll, "≤ 2 + the decoder's exit");
    Say("");
    const double firstWrite = headerToWrite.Percentile(99) / kSliceMs;
    const double seekP99 = seek.Percentile(99) / kSliceMs;
    const double stopP99 = stopOwn.Percentile(99) / kSliceMs;
    Say("Goals, judged on the p99: first Write within 1 slice of the header — " + Verdict(firstWrite, 1, " slices") +
        "; seek within 2 — " + Verdict(seekP99, 2, " slices") + "; Stop within 2 plus the decoder's exit — " +
        Verdict(stopP99, 2, " slices") + ".");
    Summary("Latency: header visible → first Write", "≤ 1 slice", Measured(headerToWrite), firstWrite <= 1);
    FirstWriteMedianGoal(headerToWrite);
    SummaryInfo("Latency: Play minus the decoder's time to its header", Measured(playAfterHeader));
    Summary("Latency: SetOutputTime", "≤ 2 slices", Measured(seek), seekP99 <= 2);
    Summary("Latency: Stop mid-track (no drain), less the decoder's exit", "≤ 2 slices", Measured(stopOwn),
            stopP99 <= 2);
    return 0;
}
