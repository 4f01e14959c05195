// Play -> first Write of a track whose decoder the plug-in started early,
// against one it did not, and against the decoder alone's CreateProcess ->
// first data byte.
//   A track is played at a device-like output whose clock runs at --speed
//   times real time, so it ends long after its decoder has finished; the
//   host's window answers as a host of version 5.90 does, naming the next
//   entry (another file, a copy of the input) while that track plays, or
//   answering -1 (no next entry) for a track that is not started early.
//   When the first track's end has been answered with Stop, the next file is
//   played and the time from calling Play to the output's first Write is
//   taken; then it is stopped. The decoder alone runs as the plug-in starts
//   it (minimized, in a job) and is timed from its launch until the file
//   grows past its 56-byte header. Runs alternate the three in turn.
//   bench_early_start.exe --plugin=DLL --decoder=EXE --input=MP3 --work=DIR [--runs=7] [--speed=30]
#include <windows.h>

#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_plugin.h"
#include "bench/decoder_alone.h"
#include "hostkit/playlist.h"

namespace {

// The first track's end, at the output's speed, comes well within this.
constexpr DWORD kTrackBoundMs = 120000;
constexpr DWORD kFirstWriteBoundMs = 10000;

enum Kind { kEarly, kPlain, kAlone, kKinds };
const char* const kKindNames[kKinds] = {"started early", "not started early", "decoder alone"};

struct Start {
    double firstWriteMs = -1;  // Play called -> first Write (alone: first data byte)
    double playMs = -1;        // Play's return
    double openMs = -1;        // the output's Open
    bool decoderRan = false;   // a decoder of ours was running when Play came
};

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first entry played to its end, then the second one's start.
bool StartAfterTrack(BenchPlugin& plugin, hostkit::Playlist& answers, const std::vector<std::string>& entries,
                     const std::string& decoderName, bool saysNext, Start* start)
{
    if (saysNext)
        answers.AnswerNextByOrder();
    else
        answers.AnswerNext(hostkit::kNoNextEntry);
    answers.SetPlaying(0);
    if (plugin.Play(entries[0]) != 0)
        return false;
    if (!plugin.PlayToEnd(kTrackBoundMs)) {
        plugin.Record()->Stop();
        return false;
    }
    answers.SetPlaying(1);
    start->decoderRan = ChildProcessId(decoderName.c_str()) != 0;
    const HANDLE firstWrite = plugin.Output().FirstWriteEvent();
    const double began = NowMs();
    if (plugin.Play(entries[1]) != 0)
        return false;
    start->playMs = NowMs() - began;
    const bool wrote = plugin.Window().PumpUntil(
        [firstWrite] { return WaitForSingleObject(firstWrite, 0) == WAIT_OBJECT_0; }, kFirstWriteBoundMs);
    const hostkit::OutputCounts counts = plugin.Output().Counts();
    plugin.Record()->Stop();
    if (!wrote)
        return false;
    start->firstWriteMs = counts.firstWriteMs - began;
    start->openMs = counts.openMs - began;
    return true;
}

bool RunOne(Kind kind, BenchPlugin& plugin, hostkit::Playlist& answers, const std::vector<std::string>& entries,
            const std::string& decoder, const std::string& aloneInto, Start* start)
{
    if (kind != kAlone)
        return StartAfterTrack(plugin, answers, entries, BaseName(decoder), kind == kEarly, start);
    const WindowedRun run = RunDecoderWindowed(decoder, entries[1], aloneInto, AloneUntil::FirstData);
    start->firstWriteMs = run.firstDataMs;
    return run.Ok(AloneUntil::FirstData);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dll = ArgValue(argc, argv, "plugin", "");
    const std::string decoder = ArgValue(argc, argv, "decoder", "");
    const std::string input = ArgValue(argc, argv, "input", "");
    const std::string work = ArgValue(argc, argv, "work", "");
    const int runs = ArgInt(argc, argv, "runs", 7);
    const int speed = ArgInt(argc, argv, "speed", 30);

    Say("## Early start");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (dll.empty() || decoder.empty() || input.empty() || work.empty() || runs < 1 || speed < 1)
        return Fail("usage: --plugin=DLL --decoder=EXE --input=MP3 --work=DIR [--runs=N] [--speed=N]");
    const std::string next = work + "\\early-start-next.mp3";
    const std::string aloneInto = work + "\\early-start-alone.wav";
    if (!CopyFileA(input.c_str(), next.c_str(), FALSE))
        return Fail("the next entry cannot be made in " + work);
    const std::vector<std::string> entries = {input, next};

    BenchPlugin plugin(hostkit::OutputMode::DeviceClock);
    hostkit::OutputSettings settings = plugin.Output().Settings();
    settings.clockSpeed = speed;
    plugin.Output().Configure(settings);
    // A host that can say which entry plays next; answered until the Quit.
    hostkit::Playlist answers(plugin.Window());
    answers.SetVersion(hostkit::kHostVersion59);
    answers.SetEntries(WideEntries(entries));
    if (!plugin.Load(dll))
        return Fail("in_orvalle.dll cannot be loaded from " + dll);
    plugin.Init();

    // Uncounted: the plug-in, the decoder and the files warm.
    Start warm;
    if (!RunOne(kPlain, plugin, answers, entries, decoder, aloneInto, &warm) ||
        !RunOne(kAlone, plugin, answers, entries, decoder, aloneInto, &warm))
        return Fail("the warm-up did not play");

    std::vector<Start> starts[kKinds];
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < kKinds; ++k) {
            const Kind kind = static_cast<Kind>((i + k) % kKinds);
            Start start;
            if (!RunOne(kind, plugin, answers, entries, decoder, aloneInto, &start))
                return Fail(Format("run %d (%s) did not start", i + 1, kKindNames[kind]));
            starts[kind].push_back(start);
        }
    }
    const int nextAsks = answers.Asked(hostkit::kQueryNextIndex);
    const int nameAsks = answers.Asked(hostkit::kQueryWideName) + answers.Asked(hostkit::kQueryNarrowName);
    plugin.Unload();
    DeleteFileA(next.c_str());
    DeleteFileA(aloneInto.c_str());

    Say(Format("Input: `%s`, played to its end at an output whose clock runs at %d times real time (about %.1f s "
               "for a minute), then its copy `%s` played and stopped at its first Write. The host answers as "
               "version 5.90; while the first track plays it names the copy as the next entry (started early) "
               "or answers -1 (not started early). The decoder alone: the copy decoded as the plug-in starts "
               "the decoder, from its launch to the first byte past the 56-byte header. %d runs of each, in "
               "turns, the first of each run taking turns.",
               input.c_str(), speed, 60.0 / speed, next.c_str(), runs));
    Say("");
    Say("| Run | Started early: Play → first Write (ms) | its Play (ms) | its Open (ms after Play) | "
        "Not started early: Play → first Write (ms) | its Play (ms) | Decoder alone: launch → first data byte (ms) |");
    Say("|---|---|---|---|---|---|---|");
    Distribution write[kKinds], play[kKinds], open[kKinds];
    int decoderRan[kKinds] = {};
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < kKinds; ++k) {
            write[k].Add(starts[k][i].firstWriteMs);
            play[k].Add(starts[k][i].playMs);
            open[k].Add(starts[k][i].openMs);
            decoderRan[k] += starts[k][i].decoderRan ? 1 : 0;
        }
        const Start& e = starts[kEarly][i];
        const Start& p = starts[kPlain][i];
        Say(Format("| %d (%s first) | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |", i + 1, kKindNames[i % kKinds],
                   e.firstWriteMs, e.playMs, e.openMs, p.firstWriteMs, p.playMs, starts[kAlone][i].firstWriteMs));
    }
    Say(Format("| **median** | **%.1f** | %.1f | %.1f | **%.1f** | %.1f | **%.1f** |", write[kEarly].Median(),
               play[kEarly].Median(), open[kEarly].Median(), write[kPlain].Median(), play[kPlain].Median(),
               write[kAlone].Median()));
    Say("");
    Say(Format("A decoder of the plug-in's was already running when Play came in %d of %d runs started early and "
               "in %d of %d not started early; the plug-in asked for the next entry %d times and for a name %d "
               "times.",
               decoderRan[kEarly], runs, decoderRan[kPlain], runs, nextAsks, nameAsks));
    if (decoderRan[kEarly] == 0)
        Say("This build started no decoder early: its \"started early\" figures are those of plain starts.");
    Say("");

    Summary("Early start: Play → first Write of a track started early", "≤ 1 slice plus the output's Open",
            Format("median %.1f ms, longest %.1f ms (n=%d; Open %.1f ms after Play; %d of %d started early)",
                   write[kEarly].Median(), write[kEarly].Max(), runs, open[kEarly].Median(), decoderRan[kEarly],
                   runs),
            decoderRan[kEarly] == runs && write[kEarly].Median() <= kSliceMs);
    SummaryInfo("Early start: Play → first Write of a track not started early; the decoder alone's launch → "
                "first data byte",
                Format("median %.1f ms; %.1f ms (n=%d each)", write[kPlain].Median(), write[kAlone].Median(),
                       runs));
    return 0;
}
