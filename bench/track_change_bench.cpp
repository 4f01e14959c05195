// The plug-in's fixed cost per track: what a track change costs on top of
// the decoder's own run, and whether it grows with the track before.
//   (1) A playlist of ten 1-minute files, converted one after the other
//       through the Disk Writer's output in this process (Play to the
//       end-of-stream message answered with Stop), against the decoder
//       alone on the same files (a child process from CreateProcess to its
//       end), track by track, the side that goes first taking turns.
//   (2) A 60-minute file followed by a 1-minute one, the same way, a few
//       times: the 1-minute track's cost after the long one.
//   (3) A reader's close after its last byte (the extended read), for the
//       1-minute and the 60-minute file.
//   bench_track_change.exe --plugin=DLL --decoder=EXE --short=MP3 --long=MP3 --work=DIR
//                          [--tracks=10] [--long-runs=3] [--closes=5]
#include <windows.h>

#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_plugin.h"
#include "bench/child_run.h"
#include "hostkit/extended_read.h"

namespace {

// A track whose end does not come within this has hung.
constexpr DWORD kTrackBoundMs = 600000;
constexpr double kFixedCostGoalMs = 10.0;

struct Setup {
    std::string decoder, work;
    std::vector<char> aloneEnvironment;
};

// The decoder alone decodes into a new file of its own and ends when done.
Run DecodeAlone(Setup& s, const std::string& input, const std::string& into)
{
    MakeEmpty(into);
    const std::string command = "\"" + s.decoder + "\" \"" + input + "\" \"" + into + "\" -auto -nobeep";
    return RunChild(command, s.aloneEnvironment, "");
}

struct TrackRun {
    double ms = -1;      // Play to the return of the Stop that answered the end
    double playMs = -1;  // Play itself
    double stopMs = -1;  // that Stop
};

TrackRun PlayThrough(BenchPlugin& plugin, const std::string& input)
{
    TrackRun run;
    const double start = NowMs();
    if (plugin.Play(input) != 0)
        return run;
    run.playMs = NowMs() - start;
    if (!plugin.PlayToEnd(kTrackBoundMs)) {
        plugin.Record()->Stop();
        return run;
    }
    run.ms = plugin.LastStopReturnedAtMs() - start;
    run.stopMs = plugin.LastStopMs();
    return run;
}

// One track of a playlist on both sides, the first side as asked.
struct Pair {
    double aloneMs = -1;
    TrackRun through;
    double Excess() const { return through.ms - aloneMs; }
    bool Ok() const { return aloneMs >= 0 && through.ms >= 0; }
};

Pair RunPair(Setup& s, BenchPlugin& plugin, const std::string& input, const std::string& aloneInto, bool aloneFirst)
{
    Pair pair;
    for (int step = 0; step < 2; ++step) {
        if ((step == 0) == aloneFirst) {
            const Run alone = DecodeAlone(s, input, aloneInto);
            pair.aloneMs = alone.exitCode == 0 ? alone.ms : -1;
        } else {
            pair.through = PlayThrough(plugin, input);
        }
    }
    return pair;
}

// Reads the file to its end through the extended read and times the close
// after the last byte; -1 when the read fails.
double CloseAfterLastByte(const hostkit::ExtendedRead& read, const std::string& input, uint64_t* bytes)
{
    int size = 0, bps = 0, nch = 0, srate = 0;
    const intptr_t handle = read.open(input.c_str(), &size, &bps, &nch, &srate);
    if (!handle)
        return -1;
    std::vector<char> piece(65536);
    uint64_t total = 0;
    for (;;) {
        const size_t got = read.getData(handle, piece.data(), piece.size(), nullptr);
        if (got == 0)
            break;
        total += got;
    }
    const double start = NowMs();
    read.close(handle);
    const double ms = NowMs() - start;
    *bytes = total;
    return total > 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    Setup s;
    const std::string dll = ArgValue(argc, argv, "plugin", "");
    s.decoder = ArgValue(argc, argv, "decoder", "");
    const std::string shortInput = ArgValue(argc, argv, "short", "");
    const std::string longInput = ArgValue(argc, argv, "long", "");
    s.work = ArgValue(argc, argv, "work", "");
    const int tracks = ArgInt(argc, argv, "tracks", 10);
    const int longRuns = ArgInt(argc, argv, "long-runs", 3);
    const int closes = ArgInt(argc, argv, "closes", 5);

    Say("## Track changes");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (dll.empty() || s.decoder.empty() || shortInput.empty() || longInput.empty() || s.work.empty() ||
        tracks < 1 || longRuns < 1 || closes < 1)
        return Fail("usage: --plugin=DLL --decoder=EXE --short=MP3 --long=MP3 --work=DIR [--tracks=N] "
                    "[--long-runs=N] [--closes=N]");
    s.aloneEnvironment = Environment("ORVALLE_DECODER_BEHAVIOUR=no-window", "");
    const std::string aloneShort = s.work + "\\track-alone-short.wav";
    const std::string aloneLong = s.work + "\\track-alone-long.wav";

    BenchPlugin plugin(hostkit::OutputMode::DiskWriter);
    if (!plugin.Load(dll))
        return Fail("in_orvalle.dll cannot be loaded from " + dll);
    plugin.Init();
    // Uncounted: both sides warm, the files in the cache.
    if (PlayThrough(plugin, shortInput).ms < 0 || DecodeAlone(s, shortInput, aloneShort).ms < 0)
        return Fail("the warm-up track did not play");

    // (1) ten 1-minute tracks.
    Say(Format("### A playlist of %d 1-minute tracks", tracks));
    Say("");
    Say("Input: `" + shortInput + "`, played as every track of the playlist. Per track: the decoder alone "
        "(`CreateProcess` to its end, decoding into a new file) and the plug-in (`Play` to the `Stop` that "
        "answers the end-of-stream message, through the Disk Writer's output), the first of each pair taking "
        "turns.");
    Say("");
    Say("| Track | Decoder alone (ms) | Through the plug-in (ms) | Fixed cost (ms) | Play (ms) | Final Stop (ms) |");
    Say("|---|---|---|---|---|---|");
    Distribution shortExcess, shortStops, shortPlays;
    for (int t = 0; t < tracks; ++t) {
        const Pair pair = RunPair(s, plugin, shortInput, aloneShort, t % 2 == 0);
        if (!pair.Ok())
            return Fail(Format("track %d did not play on both sides", t + 1));
        shortExcess.Add(pair.Excess());
        shortStops.Add(pair.through.stopMs);
        shortPlays.Add(pair.through.playMs);
        Say(Format("| %d (%s first) | %.1f | %.1f | %+.1f | %.1f | %.1f |", t + 1, t % 2 == 0 ? "alone" : "plug-in",
                   pair.aloneMs, pair.through.ms, pair.Excess(), pair.through.playMs, pair.through.stopMs));
    }
    Say(Format("| **median** | | | **%+.1f** | %.1f | **%.1f** |", shortExcess.Median(), shortPlays.Median(),
               shortStops.Median()));
    Say("");

    // (2) a 60-minute track, then a 1-minute one.
    Say("### A 60-minute track followed by a 1-minute one");
    Say("");
    Say("Input: `" + longInput + "` then `" + shortInput + "`, on each side in that order, the side that goes "
        "first taking turns. The fixed cost that matters is the 1-minute track's, after the long one.");
    Say("");
    Say("| Run | 60 min alone (ms) | 60 min through (ms) | 60 min fixed cost (ms) | its final Stop (ms) | "
        "then 1 min alone (ms) | then 1 min through (ms) | its Play (ms) | 1 min after 60 min: fixed cost (ms) |");
    Say("|---|---|---|---|---|---|---|---|---|");
    Distribution afterLongExcess, longExcess;
    for (int r = 0; r < longRuns; ++r) {
        const bool aloneFirst = r % 2 == 0;
        Pair longPair;
        Pair shortPair;
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == aloneFirst) {
                const Run a = DecodeAlone(s, longInput, aloneLong);
                longPair.aloneMs = a.exitCode == 0 ? a.ms : -1;
                const Run b = DecodeAlone(s, shortInput, aloneShort);
                shortPair.aloneMs = b.exitCode == 0 ? b.ms : -1;
                // The long output goes outside the timing, as the next
                // run's input to the cache does not matter.
                DeleteFileA(aloneLong.c_str());
            } else {
                longPair.through = PlayThrough(plugin, longInput);
                shortPair.through = PlayThrough(plugin, shortInput);
            }
        }
        if (!longPair.Ok() || !shortPair.Ok())
            return Fail(Format("run %d of the long playlist did not play on both sides", r + 1));
        longExcess.Add(longPair.Excess());
        afterLongExcess.Add(shortPair.Excess());
        Say(Format("| %d (%s first) | %.0f | %.0f | %+.1f | %.1f | %.1f | %.1f | %.1f | %+.1f |", r + 1,
                   aloneFirst ? "alone" : "plug-in", longPair.aloneMs, longPair.through.ms, longPair.Excess(),
                   longPair.through.stopMs, shortPair.aloneMs, shortPair.through.ms, shortPair.through.playMs,
                   shortPair.Excess()));
    }
    Say(Format("| **median** | | | **%+.1f** | | | | | **%+.1f** |", longExcess.Median(), afterLongExcess.Median()));
    Say("");

    // (3) a reader's close after its last byte.
    hostkit::ExtendedRead read;
    read.LookUp(plugin.Module());
    if (!read.Usable() || !read.open)
        return Fail("the plug-in has no extended read");
    Say("### A reader's close after its last byte");
    Say("");
    Say("The file read to its end through `winampGetExtendedRead_getData` in 64 KiB pieces, then "
        "`winampGetExtendedRead_close` timed.");
    Say("");
    Say("| File | Runs | PCM (MB) | close, median (ms) | close, longest (ms) |");
    Say("|---|---|---|---|---|");
    Distribution allCloses;
    struct CloseCase {
        const char* name;
        const std::string& input;
        int runs;
    };
    const CloseCase cases[] = {{"1 minute", shortInput, closes}, {"60 minutes", longInput, longRuns}};
    for (const CloseCase& c : cases) {
        Distribution ms;
        uint64_t bytes = 0;
        for (int i = 0; i < c.runs; ++i) {
            const double close = CloseAfterLastByte(read, c.input, &bytes);
            if (close < 0)
                return Fail(std::string("the read of the ") + c.name + " file failed");
            ms.Add(close);
            allCloses.Add(close);
        }
        Say(Format("| %s | %d | %.1f | %.1f | %.1f |", c.name, c.runs, bytes / 1e6, ms.Median(), ms.Max()));
    }
    Say("");
    plugin.Unload();
    DeleteFileA(aloneShort.c_str());
    DeleteFileA(aloneLong.c_str());

    const double worstAfter = afterLongExcess.Median() - shortExcess.Median();
    Summary("Track change: fixed cost per track beyond the decoder alone, 1-minute playlist", "≤ 10 ms",
            Format("%+.1f ms (median of %d)", shortExcess.Median(), tracks), shortExcess.Median() <= kFixedCostGoalMs);
    Summary("Track change: fixed cost of a 1-minute track after a 60-minute one", "≤ 10 ms, as after a 1-minute one",
            Format("%+.1f ms (median of %d; %+.1f ms against the 1-minute playlist's)", afterLongExcess.Median(),
                   longRuns, worstAfter),
            afterLongExcess.Median() <= kFixedCostGoalMs);
    Summary("Track change: the final Stop of a finished track", "≤ 1 slice of its own",
            Format("median %.1f ms, longest %.1f ms (n=%zu), the decoder's exit included", shortStops.Median(),
                   shortStops.Max(), shortStops.Count()),
            shortStops.Median() <= kSliceMs);
    Summary("Reader: close after the last byte", "≤ 1 slice, whatever the length",
            Format("median %.1f ms, longest %.1f ms (n=%zu)", allCloses.Median(), allCloses.Max(), allCloses.Count()),
            allCloses.Max() <= kSliceMs);
    return 0;
}
