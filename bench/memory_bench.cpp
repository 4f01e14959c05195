// Memory: what one playback allocates and whether many leave anything
// behind. The plug-in's own allocations are counted through its import
// table (HeapAlloc, HeapFree and the C runtime's malloc family); every heap
// of the process is walked for the bytes in use, at the peak of a playback
// too (from inside the first Write, when the streaming thread holds its
// buffer); the process's private bytes and handle count are read before and
// after the run. The output takes everything at once, as the Disk Writer.
// A control run without the plug-in shows what the platform itself keeps
// per decoder start: CreateProcess of the decoder, WaitForInputIdle on it
// (which Play does too), its end, and its handles closed.
//   bench_memory.exe --plugin=DLL --input=MP3 --decoder=EXE --scratch=FILE
//                    [--playbacks=1000] [--warmup=5]
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_common.h"
#include "bench/bench_plugin.h"
#include "bench/memory_probe.h"

namespace {

// Inside the first Write of a sampled playback: the streaming thread holds
// its buffer then.
HeapUsage peakUsage;
// A one-shot request: main sets it before the Play of a sampled playback, and the first Write
// clears it.
bool notePeak = false;

// Installed as the output's write sink, so it runs within the Write call. Its arguments are not
// needed; it only uses the moment.
void NoteHeapAtFirstWrite(const char*, int)
{
    if (notePeak) {
        // Cleared before the walk, so later Writes of the same playback cost next to nothing and
        // cannot overwrite the reading.
        notePeak = false;
        peakUsage = WalkHeaps();
    }
}

// Binary megabytes: 1,572,864 bytes give 1.50.
double Mb(uint64_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Handles this process gains over rounds of starting the decoder alone the
// way Play does and waiting for it to become idle.
long ControlHandleGrowth(const std::string& decoder, const std::string& input, const std::string& scratch,
                         int rounds)
{
    // Set in this process because the decoder inherits its environment. It is removed again below,
    // so that the decoders started by the plug-in do not see it.
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "no-window");
    long growth = 0;
    // Runs rounds + 1 times, as pass 0 is not counted: 20 rounds mean 21 starts.
    for (int pass = 0; pass <= rounds; ++pass) {
        // Read before the scratch file is opened. All handles of the round are closed again before
        // the second reading, so a difference is what stays behind.
        const long before = ReadOwnMemory().handles;
        HANDLE file = CreateFileA(scratch.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        // The quotes keep a path with spaces together as one argument.
        std::string command = "\"" + decoder + "\" \"" + input + "\" \"" + scratch + "\" -auto -nobeep";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            break;
        WaitForInputIdle(process.hProcess, 5000);
        // The round waits for the process to end, so that one decoder's exit does not overlap the
        // next one's start or the handle count.
        WaitForSingleObject(process.hProcess, 10000);
        // CreateProcess hands over two handles, and leaving them open would add two to the growth
        // on each start.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // The first round only settles what a first start leaves for good.
        if (pass > 0)
            growth += ReadOwnMemory().handles - before;
    }
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
    DeleteFileA(scratch.c_str());
    return growth;
}

// The sign is always printed, so growth and shrinkage can be told apart: 1536 gives "+1.5 KiB".
std::string Kb(int64_t bytes)
{
    return Format("%+.1f KiB", static_cast<double>(bytes) / 1024.0);
}

}  // namespace

// Runs the control first, then loads, hooks, initialises and warms up the plug-in. Only then does
// it take the readings that the loop of playbacks is compared with. A playback that does not reach
// its end aborts the run, since its counts would spoil the averages.
int main(int argc, char** argv)
{
    const std::string dll = ArgValue(argc, argv, "plugin", "");
    const std::string input = ArgValue(argc, argv, "input", "");
    const int playbacks = ArgInt(argc, argv, "playbacks", 1000);
    const int warmup = ArgInt(argc, argv, "warmup", 5);
    const std::string decoder = ArgValue(argc, argv, "decoder", "");
    const std::string scratch = ArgValue(argc, argv, "scratch", "");
    const int controlRounds = 20;
    const int sampleEvery = 100;

    Say("## Memory");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (dll.empty() || input.empty() || decoder.empty() || scratch.empty())
        return Fail("usage: --plugin=DLL --input=MP3 --decoder=EXE --scratch=FILE [--playbacks=N] [--warmup=N]");
    // Done before the DLL is loaded, so nothing the plug-in does can enter the platform's share.
    const long controlGrowth = ControlHandleGrowth(decoder, input, scratch, controlRounds);

    BenchPlugin plugin(hostkit::OutputMode::DiskWriter);
    if (!plugin.Load(dll))
        return Fail("in_orvalle.dll cannot be loaded from " + dll);
    // The hooks must be in place before Init, or the allocations it makes would be missing from
    // the table.
    const int hooked = HookAllocations(plugin.Module());
    const AllocationCounts beforeInit = ReadAllocationCounts();
    plugin.Init();
    const AllocationCounts afterInit = ReadAllocationCounts();

    // Whatever is allocated once on first use should happen here, before the first readings, or it
    // would look like growth.
    for (int i = 0; i < warmup; ++i) {
        if (plugin.Play(input) != 0 || !plugin.PlayToEnd(20000))
            return Fail(Format("warm-up playback %d did not play to its end", i + 1));
    }

    const ProcessMemory memoryBefore = ReadOwnMemory();
    const std::string handleTypesBefore = HandleTypes();
    const HeapUsage heapBefore = WalkHeaps();
    // The allocation counts are read last before the loop and first after it, so they enclose the
    // playbacks most closely.
    const AllocationCounts countsBefore = ReadAllocationCounts();
    // Comes after Init and the warm-up, so that the largest size reported belongs to the counted
    // playbacks.
    ResetLargest();
    // -1 means no playback yet; the first one replaces both values.
    long fewest = -1, most = -1;
    int64_t peakDelta = 0;
    long peakBlocks = 0;
    int sampled = 0;
    const double start = NowMs();
    for (int i = 0; i < playbacks; ++i) {
        // Walking the heaps is slow, so only playbacks 0, 100, 200 and so on are sampled: 1000
        // playbacks give 10 samples.
        const bool sample = i % sampleEvery == 0;
        HeapUsage heapAtPlay;
        if (sample) {
            heapAtPlay = WalkHeaps();
            // Emptied so that a reading from an earlier sample cannot be mistaken for this one if
            // the sink does not run.
            peakUsage = HeapUsage();
            notePeak = true;
            plugin.Output().SetWriteSink(NoteHeapAtFirstWrite);
        }
        // Read after the sample's preparations, right before Play, so that the difference covers
        // this playback alone.
        const long allocationsAtPlay = ReadAllocationCounts().allocations;
        if (plugin.Play(input) != 0 || !plugin.PlayToEnd(20000))
            return Fail(Format("playback %d of %d did not play to its end", i + 1, playbacks));
        const long made = ReadAllocationCounts().allocations - allocationsAtPlay;
        fewest = fewest < 0 || made < fewest ? made : fewest;
        most = made > most ? made : most;
        if (sample) {
            // Removed again, so the playbacks between samples run without the callback.
            plugin.Output().SetWriteSink(nullptr);
            if (peakUsage.heaps > 0) {
                // Both sides are made signed before subtracting: with unsigned values, a heap that
                // shrank would wrap round to a huge number.
                const int64_t delta = static_cast<int64_t>(peakUsage.busyBytes) - static_cast<int64_t>(heapAtPlay.busyBytes);
                if (delta > peakDelta)
                    peakDelta = delta;
                peakBlocks = peakUsage.busyBlocks - heapAtPlay.busyBlocks;
                ++sampled;
            }
        }
    }
    // An average over the whole loop, so it includes the heap walks of the sampled playbacks.
    const double msPerPlayback = (NowMs() - start) / playbacks;
    const AllocationCounts countsAfter = ReadAllocationCounts();
    const HeapUsage heapAfter = WalkHeaps();
    const ProcessMemory memoryAfter = ReadOwnMemory();
    const std::string handleTypesAfter = HandleTypes();
    // Unloaded only after the last readings, so that the DLL is present on both sides of the
    // comparison.
    plugin.Unload();

    // Init and the warm-up are subtracted out here. Allocations minus frees is then what the
    // counted playbacks left behind.
    const long allocations = countsAfter.allocations - countsBefore.allocations;
    const long frees = countsAfter.frees - countsBefore.frees;
    const uint64_t bytes = countsAfter.bytes - countsBefore.bytes;
    const int64_t heapGrowth = static_cast<int64_t>(heapAfter.busyBytes) - static_cast<int64_t>(heapBefore.busyBytes);
    const int64_t privateGrowth =
        static_cast<int64_t>(memoryAfter.privateBytes) - static_cast<int64_t>(memoryBefore.privateBytes);
    const double perPlayback = static_cast<double>(allocations) / playbacks;

    Say(Format("Input: `%s`, played %d times to its end (after %d uncounted), %.0f ms per playback. Import slots "
               "counted in the DLL: %d (HeapAlloc, HeapFree, malloc, calloc, realloc, free).",
               input.c_str(), playbacks, warmup, msPerPlayback, hooked));
    Say("");
    Say("| Figure | Value |");
    Say("|---|---|");
    Say(Format("| the plug-in's allocations per playback | %.2f (fewest %ld, most %ld in one playback) |", perPlayback,
               fewest, most));
    Say(Format("| bytes they ask for, per playback | %.0f |", static_cast<double>(bytes) / playbacks));
    Say(Format("| largest single allocation | %u bytes (%.2f MiB) |", countsAfter.largest, Mb(countsAfter.largest)));
    Say(Format("| allocations left unfreed after %d playbacks | %ld |", playbacks, allocations - frees));
    Say(Format("| Init's allocations (once per load) | %ld |", afterInit.allocations - beforeInit.allocations));
    Say(Format("| heap bytes in use at a playback's peak, over those at its Play | %s in %ld block(s) (largest of "
               "%d sampled playbacks) |",
               Kb(peakDelta).c_str(), peakBlocks, sampled));
    Say(Format("| heap bytes in use, all heaps (%d) | %.2f MiB before, %.2f MiB after: %s |", heapAfter.heaps,
               Mb(heapBefore.busyBytes), Mb(heapAfter.busyBytes), Kb(heapGrowth).c_str()));
    Say(Format("| private bytes (GetProcessMemoryInfo %s) | %.2f MiB before, %.2f MiB after: %s |",
               memoryAfter.privateFromPagefile ? "PagefileUsage; Wine leaves PrivateUsage 0" : "PrivateUsage",
               Mb(memoryBefore.privateBytes), Mb(memoryAfter.privateBytes), Kb(privateGrowth).c_str()));
    Say(Format("| committed private memory (VirtualQuery walk) | %.2f MiB before, %.2f MiB after: %s |",
               Mb(memoryBefore.committedPrivate), Mb(memoryAfter.committedPrivate),
               Kb(static_cast<int64_t>(memoryAfter.committedPrivate) -
                  static_cast<int64_t>(memoryBefore.committedPrivate)).c_str()));
    Say(Format("| working set | %.2f MiB before, %.2f MiB after |", Mb(memoryBefore.workingSet),
               Mb(memoryAfter.workingSet)));
    Say(Format("| handles of this process (system handle table) | %ld before, %ld after |", memoryBefore.handles,
               memoryAfter.handles));
    Say(Format("| handles gained, by object type | %s |",
               HandleTypeGrowth(handleTypesBefore, handleTypesAfter).c_str()));
    Say("");
    // Judged on the average, so one extra allocation in a single playback is enough to miss the
    // goal; fewest and most in the table show whether the count varies.
    Summary("Memory: the plug-in's allocations per playback", "1 (the stream buffer, 2 × chunk)",
            Format("%.2f; largest %.2f MiB", perPlayback, Mb(countsAfter.largest)), perPlayback <= 1.0);
    const long handleGrowth = memoryAfter.handles - memoryBefore.handles;
    // What the platform keeps per decoder start, scaled to the playbacks.
    const double platformShare = static_cast<double>(controlGrowth) / controlRounds * playbacks;
    // Adding 0.5 before the cast rounds a positive share to the nearest whole handle, so 499.6
    // counts as 500. A total growth of 500 then leaves 0 for the plug-in.
    const long pluginHandles = handleGrowth - static_cast<long>(platformShare + 0.5);
    Say(Format("Control without the plug-in: %d decoder starts with WaitForInputIdle left %ld handle(s) in this "
               "process (%.2f per start). Scaled to %d playbacks that is %.0f, so the plug-in's own share of the "
               "%+ld handles is %+ld.",
               controlRounds, controlGrowth, static_cast<double>(controlGrowth) / controlRounds, playbacks,
               platformShare, handleGrowth, pluginHandles));
    Say("");
    // Passes only with no unfreed allocation, a plug-in share of exactly 0 handles and at most 64
    // KiB of heap growth, which leaves room for small changes elsewhere in the process. Private
    // bytes are shown but not judged.
    Summary(Format("Memory: growth over %d playbacks", playbacks), "none (no leak)",
            Format("heap %s, private bytes %s, %ld unfreed; handles %+ld, of which the platform's %+.0f", Kb(heapGrowth).c_str(),
                   Kb(privateGrowth).c_str(), allocations - frees, handleGrowth, platformShare),
            allocations - frees == 0 && pluginHandles == 0 && heapGrowth <= 64 * 1024);
    // Reached whether or not the goals were met; only a run that could not be carried out returns
    // through Fail.
    return 0;
}
