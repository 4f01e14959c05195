// The plug-in's fixed cost per track: what a track change costs on top of
// the decoder's own run, and whether it grows with the track before.
//   (1) A playlist of ten 1-minute files (copies, so that each next entry is
//       another file), converted one after the other through the Disk
//       Writer's output in this process (Play to the end-of-stream message
//       answered with Stop), with PrestartNext=0 and with PrestartNext=1,
//       against the decoder alone on the same files, track by track. The
//       decoder alone runs as the plug-in runs it (windowed, minimized, in
//       a job, waited for until idle, closed through its window once its
//       data is complete); its run without a window, which ends by itself,
//       is kept as a second figure. Each round plays the whole playlist on
//       each of the three sides, the side that goes first taking turns.
//   (2) A 60-minute file followed by a 1-minute one, the same way, a few
//       times: the 1-minute track's cost after the long one.
//   (3) A reader's close after its last byte (the extended read), for the
//       1-minute and the 60-minute file.
// The host's window answers as a host of version 5.90 does: its version,
// and the playlist's next entry and its name; PrestartNext=1 lets a plug-in
// that can start the next track's decoder early do so.
//   bench_track_change.exe --plugin=DLL --decoder=EXE --short=MP3 --long=MP3 --work=DIR
//                          [--tracks=10] [--rounds=3] [--long-runs=3] [--closes=5]
#include <windows.h>

#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_plugin.h"
#include "bench/child_run.h"
#include "bench/decoder_alone.h"
#include "hostkit/extended_read.h"
#include "hostkit/playlist.h"

namespace {

// A track whose end does not come within this has hung.
constexpr DWORD kTrackBoundMs = 600000;
constexpr double kFixedCostGoalMs = 10.0;

// The three sides of every comparison, in the order of the first round.
enum Side { kAlone, kPrestartOff, kPrestartOn, kSides };
const char* const kSideNames[kSides] = {"decoder alone", "PrestartNext=0", "PrestartNext=1"};
// The value written for each plug-in side; null leaves the default.
const char* const kPrestartValues[kSides] = {nullptr, "0", nullptr};

struct Setup {
    std::string decoder, work;
    std::vector<char> aloneEnvironment;
    std::string dlls[kSides];
};

// The decoder alone without its window, so that it ends by itself.
double DecodeWindowless(Setup& s, const std::string& input, const std::string& into)
{
    MakeEmpty(into);
    const std::string command = "\"" + s.decoder + "\" \"" + input + "\" \"" + into + "\" -auto -nobeep";
    const Run run = RunChild(command, s.aloneEnvironment, "");
    return run.exitCode == 0 ? run.ms : -1;
}

WindowedRun DecodeWindowed(const Setup& s, const std::string& input, const std::string& into)
{
    return RunDecoderWindowed(s.decoder, input, into, AloneUntil::Complete);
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

// A copy of the plug-in in a folder of its own, with the given DLL's
// plugin.ini and PrestartNext as asked (absent: the default); "" on failure.
std::string PluginCopy(const std::string& dll, const std::string& folder, const char* prestart)
{
    const size_t slash = dll.find_last_of("\\/");
    const std::string from = slash == std::string::npos ? std::string(".") : dll.substr(0, slash);
    const std::string name = slash == std::string::npos ? dll : dll.substr(slash + 1);
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string copy = folder + "\\" + name;
    const std::string ini = folder + "\\plugin.ini";
    if (!CopyFileA(dll.c_str(), copy.c_str(), FALSE) ||
        !CopyFileA((from + "\\plugin.ini").c_str(), ini.c_str(), FALSE) ||
        !WritePrivateProfileStringA("Orvalle", "PrestartNext", prestart, ini.c_str()))
        return "";
    return copy;
}

// What the plug-in asked the host's playlist over one side's passes.
struct Asks {
    int next = 0, names = 0, passes = 0;
};

// Plays the entries one after the other in a newly loaded plug-in, the first
// uncounted (it warms the plug-in and makes every counted track one that
// follows another). False when a track did not play.
bool PlayPlaylist(const std::string& dll, const std::vector<std::string>& entries, std::vector<TrackRun>* runs,
                  Asks* asks)
{
    BenchPlugin plugin(hostkit::OutputMode::DiskWriter);
    // A host that can say which entry plays next; answered until the Quit.
    hostkit::Playlist answers(plugin.Window());
    answers.SetVersion(hostkit::kHostVersion59);
    answers.SetEntries(WideEntries(entries));
    if (!plugin.Load(dll))
        return false;
    plugin.Init();
    bool played = true;
    for (size_t i = 0; i < entries.size() && played; ++i) {
        answers.SetPlaying(static_cast<int>(i));
        const TrackRun run = PlayThrough(plugin, entries[i]);
        played = run.ms >= 0;
        if (i > 0)
            runs->push_back(run);
    }
    plugin.Unload();
    asks->next += answers.Asked(hostkit::kQueryNextIndex);
    asks->names += answers.Asked(hostkit::kQueryWideName) + answers.Asked(hostkit::kQueryNarrowName);
    asks->passes++;
    return played;
}

// One round of the 1-minute playlist on every side.
struct PlaylistRound {
    std::vector<WindowedRun> alone;
    std::vector<double> windowless;
    std::vector<TrackRun> through[kSides];
};

bool DecodePlaylistAlone(Setup& s, const std::vector<std::string>& entries, PlaylistRound* round)
{
    const std::string into = s.work + "\\track-alone-short.wav";
    for (size_t i = 0; i < entries.size(); ++i) {
        WindowedRun windowed;
        double windowless = -1;
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == (i % 2 == 0))
                windowed = DecodeWindowed(s, entries[i], into);
            else
                windowless = DecodeWindowless(s, entries[i], into);
        }
        if (!windowed.Ok(AloneUntil::Complete) || windowless < 0)
            return false;
        if (i > 0) {
            round->alone.push_back(windowed);
            round->windowless.push_back(windowless);
        }
    }
    return true;
}

// One run of the 60-minute track and the 1-minute one on one side; the
// decoder alone's "Stop" is its close to its exit.
struct LongRun {
    double longMs = -1, longStopMs = -1, shortMs = -1, shortPlayMs = -1;
};

bool DecodeLongAlone(const Setup& s, const std::string& longInput, const std::string& shortInput, LongRun* run)
{
    const std::string longInto = s.work + "\\track-alone-long.wav";
    const std::string shortInto = s.work + "\\track-alone-short.wav";
    const WindowedRun a = DecodeWindowed(s, longInput, longInto);
    const WindowedRun b = DecodeWindowed(s, shortInput, shortInto);
    // The long output goes outside the timing.
    DeleteFileA(longInto.c_str());
    run->longMs = a.exitMs;
    run->longStopMs = a.CloseToExitMs();
    run->shortMs = b.exitMs;
    return a.Ok(AloneUntil::Complete) && b.Ok(AloneUntil::Complete);
}

bool PlayLong(const std::string& dll, const std::vector<std::string>& entries, LongRun* run, Asks* asks)
{
    std::vector<TrackRun> runs;
    if (!PlayPlaylist(dll, entries, &runs, asks) || runs.size() != 2)
        return false;
    run->longMs = runs[0].ms;
    run->longStopMs = runs[0].stopMs;
    run->shortMs = runs[1].ms;
    run->shortPlayMs = runs[1].playMs;
    return true;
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

std::string AsksText(const Asks& asks)
{
    return Format("asked for the next entry %d times and for a name %d times over %d passes", asks.next, asks.names,
                  asks.passes);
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
    const int rounds = ArgInt(argc, argv, "rounds", 3);
    const int longRuns = ArgInt(argc, argv, "long-runs", 3);
    const int closes = ArgInt(argc, argv, "closes", 5);

    Say("## Track changes");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (dll.empty() || s.decoder.empty() || shortInput.empty() || longInput.empty() || s.work.empty() ||
        tracks < 1 || tracks > 99 || rounds < 1 || longRuns < 1 || closes < 1)
        return Fail("usage: --plugin=DLL --decoder=EXE --short=MP3 --long=MP3 --work=DIR [--tracks=1..99] "
                    "[--rounds=N] [--long-runs=N] [--closes=N]");
    s.aloneEnvironment = Environment("ORVALLE_DECODER_BEHAVIOUR=no-window", "");
    for (int side = kPrestartOff; side < kSides; ++side) {
        s.dlls[side] = PluginCopy(dll, s.work + (side == kPrestartOff ? "\\prestart-off" : "\\prestart-on"),
                                  kPrestartValues[side]);
        if (s.dlls[side].empty())
            return Fail("the plug-in and its plugin.ini cannot be copied from beside " + dll);
    }
    // The playlist: the given file first (uncounted), then its copies.
    std::vector<std::string> playlist = {shortInput};
    for (int t = 1; t <= tracks; ++t) {
        playlist.push_back(s.work + Format("\\track-change-%02d.mp3", t));
        if (!CopyFileA(shortInput.c_str(), playlist.back().c_str(), FALSE))
            return Fail("the playlist's copies cannot be made in " + s.work);
    }
    Asks asks[kSides];

    // (1) ten 1-minute tracks.
    std::vector<PlaylistRound> played(rounds);
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < kSides; ++k) {
            const int side = (r + k) % kSides;
            const bool ok = side == kAlone ? DecodePlaylistAlone(s, playlist, &played[r])
                                           : PlayPlaylist(s.dlls[side], playlist, &played[r].through[side],
                                                          &asks[side]);
            if (!ok)
                return Fail(Format("round %d of the playlist did not play on the side %s", r + 1, kSideNames[side]));
        }
    }
    Say(Format("### A playlist of %d 1-minute tracks", tracks));
    Say("");
    Say(Format("Input: %d copies of `%s` (each next entry another file), after the file itself played as the "
               "playlist's first, uncounted entry. Per track: the decoder alone as the plug-in runs it "
               "(`CreateProcess` minimized, in a job, `WaitForInputIdle`, until the frame count is written, "
               "closed through its window, to its exit), the decoder alone without a window (`no-window`, "
               "`CreateProcess` to its end; the figure of earlier runs), and the plug-in (`Play` to the `Stop` "
               "that answers the end-of-stream message, through the Disk Writer's output) with PrestartNext=0 "
               "and =1, the host answering as version 5.90 with the playlist's next entry. Rounds: %d, each the "
               "whole playlist on each side in turn, the side that goes first taking turns; each cell is the "
               "median over the rounds, the fixed cost against the windowed decoder alone of the same round.",
               tracks, shortInput.c_str(), rounds));
    Say("");
    Say("| Track | Alone, windowed (ms) | Alone, no window (ms) | Prestart 0: through (ms) | fixed cost (ms) | "
        "Play (ms) | final Stop (ms) | Prestart 1: through (ms) | fixed cost (ms) | Play (ms) | final Stop (ms) |");
    Say("|---|---|---|---|---|---|---|---|---|---|---|");
    Distribution excess[kSides], excessWindowless[kSides], plays[kSides], stops[kSides];
    Distribution idle, firstData, complete, aloneExit, aloneCloses, windowlessAll;
    for (int t = 0; t < tracks; ++t) {
        Distribution alone, windowless, through[kSides], cost[kSides], play[kSides], stop[kSides];
        for (const PlaylistRound& round : played) {
            const WindowedRun& a = round.alone[t];
            alone.Add(a.exitMs);
            windowless.Add(round.windowless[t]);
            idle.Add(a.idleMs);
            firstData.Add(a.firstDataMs);
            complete.Add(a.completeMs);
            aloneExit.Add(a.exitMs);
            aloneCloses.Add(a.CloseToExitMs());
            windowlessAll.Add(round.windowless[t]);
            for (int side = kPrestartOff; side < kSides; ++side) {
                const TrackRun& p = round.through[side][t];
                through[side].Add(p.ms);
                cost[side].Add(p.ms - a.exitMs);
                play[side].Add(p.playMs);
                stop[side].Add(p.stopMs);
                excess[side].Add(p.ms - a.exitMs);
                excessWindowless[side].Add(p.ms - round.windowless[t]);
                plays[side].Add(p.playMs);
                stops[side].Add(p.stopMs);
            }
        }
        Say(Format("| %d | %.1f | %.1f | %.1f | %+.1f | %.1f | %.1f | %.1f | %+.1f | %.1f | %.1f |", t + 1,
                   alone.Median(), windowless.Median(), through[kPrestartOff].Median(), cost[kPrestartOff].Median(),
                   play[kPrestartOff].Median(), stop[kPrestartOff].Median(), through[kPrestartOn].Median(),
                   cost[kPrestartOn].Median(), play[kPrestartOn].Median(), stop[kPrestartOn].Median()));
    }
    Say(Format("| **median** | %.1f | %.1f | | **%+.1f** | %.1f | **%.1f** | | **%+.1f** | %.1f | **%.1f** |",
               aloneExit.Median(), windowlessAll.Median(), excess[kPrestartOff].Median(),
               plays[kPrestartOff].Median(), stops[kPrestartOff].Median(), excess[kPrestartOn].Median(),
               plays[kPrestartOn].Median(), stops[kPrestartOn].Median()));
    Say("");
    Say(Format("Medians over all %zu tracks. The windowed decoder alone: idle %.1f ms, first data byte %.1f ms, "
               "frame count written %.1f ms, exit %.1f ms after its launch (%.1f ms from the close command); "
               "without a window it takes %.1f ms. "
               "Against the decoder alone without a window the fixed cost would read %+.1f ms (PrestartNext=0) "
               "and %+.1f ms (PrestartNext=1).",
               aloneExit.Count(), idle.Median(), firstData.Median(), complete.Median(), aloneExit.Median(),
               aloneCloses.Median(), windowlessAll.Median(), excessWindowless[kPrestartOff].Median(),
               excessWindowless[kPrestartOn].Median()));
    Say("");

    // (2) a 60-minute track, then a 1-minute one.
    const std::vector<std::string> longList = {shortInput, longInput, playlist[1]};
    std::vector<LongRun> longRunsOf[kSides];
    for (int r = 0; r < longRuns; ++r) {
        for (int k = 0; k < kSides; ++k) {
            const int side = (r + k) % kSides;
            LongRun run;
            const bool ok = side == kAlone ? DecodeLongAlone(s, longInput, playlist[1], &run)
                                           : PlayLong(s.dlls[side], longList, &run, &asks[side]);
            if (!ok)
                return Fail(Format("run %d of the long playlist did not play on the side %s", r + 1,
                                   kSideNames[side]));
            longRunsOf[side].push_back(run);
        }
    }
    Say("### A 60-minute track followed by a 1-minute one");
    Say("");
    Say("Input: `" + longInput + "` then `" + playlist[1] + "` (for the plug-in after `" + shortInput +
        "`, uncounted), on each side in that order, the side that goes first taking turns; the decoder alone "
        "windowed, as above. The fixed cost that matters is the 1-minute track's, after the long one, against "
        "the decoder alone's 1-minute run of the same round. The decoder alone's final Stop is its own exit: "
        "the close command to its end.");
    Say("");
    Say("| Run | Side | 60 min (ms) | 60 min fixed cost (ms) | its final Stop (ms) | then 1 min (ms) | "
        "its Play (ms) | 1 min after 60 min: fixed cost (ms) |");
    Say("|---|---|---|---|---|---|---|---|");
    Distribution longExcess[kSides], afterLongExcess[kSides], longStops[kSides];
    for (int r = 0; r < longRuns; ++r) {
        const LongRun& alone = longRunsOf[kAlone][r];
        longStops[kAlone].Add(alone.longStopMs);
        Say(Format("| %d | %s | %.0f | | %.1f | %.1f | | |", r + 1, kSideNames[kAlone], alone.longMs,
                   alone.longStopMs, alone.shortMs));
        for (int side = kPrestartOff; side < kSides; ++side) {
            const LongRun& p = longRunsOf[side][r];
            longExcess[side].Add(p.longMs - alone.longMs);
            afterLongExcess[side].Add(p.shortMs - alone.shortMs);
            longStops[side].Add(p.longStopMs);
            Say(Format("| %d | %s | %.0f | %+.1f | %.1f | %.1f | %.1f | %+.1f |", r + 1, kSideNames[side], p.longMs,
                       p.longMs - alone.longMs, p.longStopMs, p.shortMs, p.shortPlayMs, p.shortMs - alone.shortMs));
        }
    }
    Say(Format("| **median** | %s | | | %.1f | | | |", kSideNames[kAlone], longStops[kAlone].Median()));
    for (int side = kPrestartOff; side < kSides; ++side)
        Say(Format("| **median** | %s | | **%+.1f** | %.1f | | | **%+.1f** |", kSideNames[side],
                   longExcess[side].Median(), longStops[side].Median(), afterLongExcess[side].Median()));
    Say("");
    for (int side = kPrestartOff; side < kSides; ++side)
        Say(Format("With %s the plug-in %s.", kSideNames[side], AsksText(asks[side]).c_str()));
    if (asks[kPrestartOn].next == 0)
        Say("This build never asked for the next entry: it starts no track early, and its PrestartNext=1 figures "
            "are those of plain playbacks.");
    Say("");

    // (3) a reader's close after its last byte.
    BenchPlugin plugin(hostkit::OutputMode::DiskWriter);
    if (!plugin.Load(dll))
        return Fail("in_orvalle.dll cannot be loaded from " + dll);
    plugin.Init();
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
    DeleteFileA((s.work + "\\track-alone-short.wav").c_str());
    for (size_t i = 1; i < playlist.size(); ++i)
        DeleteFileA(playlist[i].c_str());

    for (int side = kPrestartOff; side < kSides; ++side) {
        const std::string name = kSideNames[side];
        Summary("Track change, " + name + ": fixed cost per track beyond the windowed decoder alone, 1-minute playlist",
                "≤ 10 ms",
                Format("%+.1f ms (median of %zu; %+.1f ms against the decoder without a window)",
                       excess[side].Median(), excess[side].Count(), excessWindowless[side].Median()),
                excess[side].Median() <= kFixedCostGoalMs);
        Summary("Track change, " + name + ": fixed cost of a 1-minute track after a 60-minute one",
                "≤ 10 ms, as after a 1-minute one",
                Format("%+.1f ms (median of %d; %+.1f ms against the 1-minute playlist's)",
                       afterLongExcess[side].Median(), longRuns,
                       afterLongExcess[side].Median() - excess[side].Median()),
                afterLongExcess[side].Median() <= kFixedCostGoalMs);
    }
    Distribution allStops;
    for (int side = kPrestartOff; side < kSides; ++side)
        for (const PlaylistRound& round : played)
            for (const TrackRun& p : round.through[side])
                allStops.Add(p.stopMs);
    Summary("Track change: the final Stop of a finished 1-minute track, less the decoder's own exit",
            "≤ 1 slice of its own",
            Format("%+.1f ms: median %.1f ms (longest %.1f ms, n=%zu, both settings) against the decoder alone's "
                   "close to exit, %.1f ms",
                   allStops.Median() - aloneCloses.Median(), allStops.Median(), allStops.Max(), allStops.Count(),
                   aloneCloses.Median()),
            allStops.Median() - aloneCloses.Median() <= kSliceMs);
    Distribution allLongStops;
    for (int side = kPrestartOff; side < kSides; ++side)
        for (const LongRun& run : longRunsOf[side])
            allLongStops.Add(run.longStopMs);
    Summary("Track change: the final Stop of a finished 60-minute track, less the decoder's own exit",
            "≤ 1 slice of its own",
            Format("%+.1f ms: median %.1f ms (n=%zu, both settings) against the decoder alone's close to exit, "
                   "%.1f ms",
                   allLongStops.Median() - longStops[kAlone].Median(), allLongStops.Median(), allLongStops.Count(),
                   longStops[kAlone].Median()),
            allLongStops.Median() - longStops[kAlone].Median() <= kSliceMs);
    Summary("Reader: close after the last byte", "≤ 1 slice, whatever the length",
            Format("median %.1f ms, longest %.1f ms (n=%zu)", allCloses.Median(), allCloses.Max(), allCloses.Count()),
            allCloses.Max() <= kSliceMs);
    return 0;
}
