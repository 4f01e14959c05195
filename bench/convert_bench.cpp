// Conversion: the stand-in decoder alone decoding an MP3 into a WAV file,
// against the stand-in host converting the same file through the plug-in
// (decoder, temp file, streaming thread, the host's WAV writer). Both run as
// child processes started the same way, alternately, and each pair gives
// one ratio; the figure is the median ratio. The decoder's log (its own
// decoding time) and the host's report (Play to the end of the track) split
// each run into parts, and a short file run the same way shows which parts
// are a fixed cost per run.
//   bench_convert.exe --decoder=EXE --host=EXE --plugins=DIR --input=MP3
//                     --short=MP3 --work=DIR [--runs=5]
// With --read=yes the host converts through the extended-read exports
// instead (its own section, no short file).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/child_run.h"

namespace {

// The first number after key in a text file, or -1.
double NumberAfter(const std::string& path, const char* key)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    char line[2048];
    double value = -1;
    while (fgets(line, sizeof line, file)) {
        const char* at = strstr(line, key);
        if (at)
            sscanf(at + strlen(key), "%lf", &value);
    }
    fclose(file);
    return value;
}

// The decoder logs "finished FRAMES MS" when its loop is done.
double DecodeMsFromLog(const std::string& log)
{
    FILE* file = fopen(log.c_str(), "rb");
    if (!file)
        return -1;
    char line[1024];
    double ms = -1;
    while (fgets(line, sizeof line, file)) {
        unsigned long frames = 0;
        int value = 0;
        if (sscanf(line, "finished %lu %d", &frames, &value) == 2)
            ms = value;
    }
    fclose(file);
    return ms;
}

struct Pair {
    Run alone;
    Run plugin;
};

struct Setup {
    std::string decoder, host, plugins, work;
    std::string hostOptions;  // before the host's own, e.g. "--read "
};

// One decoder-alone run and one plug-in run, in the given order.
Pair RunPair(const Setup& s, const std::string& input, bool aloneFirst)
{
    const std::string aloneWav = s.work + "\\alone.wav";
    const std::string aloneLog = s.work + "\\alone.log";
    const std::string pluginLog = s.work + "\\plugin.log";
    const std::string hostReport = s.work + "\\host.out";
    const std::string pluginWav = s.work + "\\plugin.wav";
    // The decoder alone ends when it is done instead of waiting to be closed.
    std::vector<char> aloneEnvironment =
        Environment("ORVALLE_DECODER_LOG=" + aloneLog, "ORVALLE_DECODER_BEHAVIOUR=no-window");
    std::vector<char> pluginEnvironment = Environment("ORVALLE_DECODER_LOG=" + pluginLog, "");
    const std::string aloneCommand = "\"" + s.decoder + "\" \"" + input + "\" \"" + aloneWav + "\" -auto -nobeep";
    const std::string pluginCommand = "\"" + s.host + "\" " + s.hostOptions + "--plugins=\"" + s.plugins + "\" --convert=\"" + pluginWav +
                                      "\" --quiet \"" + input + "\"";
    Pair pair;
    for (int step = 0; step < 2; ++step) {
        if ((step == 0) == aloneFirst) {
            MakeEmpty(aloneWav);
            DeleteFileA(aloneLog.c_str());
            pair.alone = RunChild(aloneCommand, aloneEnvironment, "");
            pair.alone.decodeMs = DecodeMsFromLog(aloneLog);
        } else {
            DeleteFileA(pluginLog.c_str());
            DeleteFileA(pluginWav.c_str());
            pair.plugin = RunChild(pluginCommand, pluginEnvironment, hostReport);
            pair.plugin.decodeMs = DecodeMsFromLog(pluginLog);
            // "... converted in 2.79 s ..."
            const double seconds = NumberAfter(hostReport, "converted in ");
            pair.plugin.playMs = seconds >= 0 ? seconds * 1000 : -1;
        }
    }
    return pair;
}

bool PairOk(const Pair& pair)
{
    return pair.alone.ms >= 0 && pair.alone.exitCode == 0 && pair.plugin.ms >= 0 && pair.plugin.exitCode == 0;
}

struct Medians {
    Distribution aloneWall, aloneDecode, pluginWall, pluginDecode, pluginPlay;
    void Add(const Pair& pair)
    {
        aloneWall.Add(pair.alone.ms);
        aloneDecode.Add(pair.alone.decodeMs);
        pluginWall.Add(pair.plugin.ms);
        pluginDecode.Add(pair.plugin.decodeMs);
        pluginPlay.Add(pair.plugin.playMs);
    }
};

void BreakdownRows(const char* name, const Medians& m)
{
    const double aloneWall = m.aloneWall.Median(), aloneDecode = m.aloneDecode.Median();
    const double wall = m.pluginWall.Median(), decode = m.pluginDecode.Median(), play = m.pluginPlay.Median();
    Say(Format("| %s: the decoder's decoding loop (its log) | %.0f | %.0f | %+.0f |", name, aloneDecode, decode,
               decode - aloneDecode));
    Say(Format("| %s: the rest of the decoder alone's run / Play to the track's end less the decoding loop | %.0f | "
               "%.0f | %+.0f |",
               name, aloneWall - aloneDecode, play - decode, play - decode - (aloneWall - aloneDecode)));
    Say(Format("| %s: the host outside Play to the end (start, Init, Stop, Quit, exit) | — | %.0f | %+.0f |", name,
               wall - play, wall - play));
    Say(Format("| %s: **whole run** | %.0f | %.0f | %+.0f |", name, aloneWall, wall, wall - aloneWall));
}

// --read: the host's converter road (the extended-read exports, no output,
// no streaming thread) against the decoder alone, pairs run the same way.
// Two ratios: the host's whole run, and the plug-in's share, from open to
// the last byte (the host's "converted in"), both against the decoder
// alone's whole run on the same file.
int ReadConversion(Setup s, const std::string& input, int runs)
{
    s.hostOptions = "--read ";
    Say("## Conversion through the extended read");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (s.decoder.empty() || s.host.empty() || s.plugins.empty() || s.work.empty() || input.empty())
        return Fail("usage: --read=yes --decoder= --host= --plugins= --input= --work= [--runs=]");
    const Pair warm = RunPair(s, input, true);
    if (!PairOk(warm))
        return Fail(Format("the warm-up failed: decoder alone exit %lu, through --read exit %lu", warm.alone.exitCode,
                           warm.plugin.exitCode));
    Distribution whole, share;
    Medians medians;
    std::vector<Pair> pairs;
    for (int i = 0; i < runs; ++i) {
        const Pair pair = RunPair(s, input, i % 2 == 0);
        if (!PairOk(pair) || pair.plugin.playMs < 0)
            return Fail(Format("run %d failed: decoder alone exit %lu, through --read exit %lu", i + 1,
                               pair.alone.exitCode, pair.plugin.exitCode));
        pairs.push_back(pair);
        whole.Add(pair.plugin.ms / pair.alone.ms);
        share.Add(pair.plugin.playMs / pair.alone.ms);
        medians.Add(pair);
    }
    uint64_t dataBytes = 0;
    const int same = SameData(s.work + "\\alone.wav", 56, s.work + "\\plugin.wav", 44, &dataBytes);

    Say(Format("Input: `%s`, %.1f MB of PCM. `orvalle_host.exe --read` against the decoder alone, %d pairs of runs, "
               "the first of each pair taking turns, after one uncounted pair.",
               input.c_str(), dataBytes / 1e6, runs));
    Say("");
    Say("| Run | Decoder alone (s) | Host --read, whole run (s) | open to last byte (s) | Whole run ratio | Share ratio |");
    Say("|---|---|---|---|---|---|");
    for (size_t i = 0; i < pairs.size(); ++i)
        Say(Format("| %zu%s | %.3f | %.3f | %.3f | %.3f | %.3f |", i + 1, i % 2 == 0 ? " (alone first)" : " (--read first)",
                   pairs[i].alone.ms / 1000, pairs[i].plugin.ms / 1000, pairs[i].plugin.playMs / 1000,
                   pairs[i].plugin.ms / pairs[i].alone.ms, pairs[i].plugin.playMs / pairs[i].alone.ms));
    Say(Format("| **median** | %.3f | %.3f | %.3f | **%.3f** | **%.3f** |", medians.aloneWall.Median() / 1000,
               medians.pluginWall.Median() / 1000, medians.pluginPlay.Median() / 1000, whole.Median(),
               share.Median()));
    Say("");
    Say(Format("Share ratio range %.3f to %.3f; whole-run ratio range %.3f to %.3f. The WAV data read %s the "
               "decoder's, byte for byte. The decoder's own decoding loop (its log), medians: %.0f ms alone, %.0f ms "
               "under the reader.",
               share.Min(), share.Max(), whole.Min(), whole.Max(),
               same == 1 ? "equals" : same == 0 ? "DIFFERS FROM" : "could not be compared with",
               medians.aloneDecode.Median(), medians.pluginDecode.Median()));
    Say("");
    Say("Goal: the plug-in's share (open to the last byte) / decoder-alone time at most 1.05 — " +
        Verdict(share.Median(), 1.05, ""));
    Summary("Read conversion: open to last byte / decoder-alone time", "≤ 1.05",
            Format("%.3f (median of %d)", share.Median(), runs), share.Median() <= 1.05);
    SummaryInfo("Read conversion: host --read whole run / decoder-alone time",
                Format("%.3f (median of %d)", whole.Median(), runs));
    return same == 0 ? kBenchFailed : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Setup s;
    s.decoder = ArgValue(argc, argv, "decoder", "");
    s.host = ArgValue(argc, argv, "host", "");
    s.plugins = ArgValue(argc, argv, "plugins", "");
    s.work = ArgValue(argc, argv, "work", "");
    const std::string input = ArgValue(argc, argv, "input", "");
    const std::string shortInput = ArgValue(argc, argv, "short", "");
    const int runs = ArgInt(argc, argv, "runs", 5);

    if (ArgValue(argc, argv, "read", "no") == "yes")
        return ReadConversion(s, input, runs);
    Say("## Conversion");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (s.decoder.empty() || s.host.empty() || s.plugins.empty() || s.work.empty() || input.empty() ||
        shortInput.empty())
        return Fail("usage: --decoder= --host= --plugins= --input= --short= --work= [--runs=]");

    // One pair first, uncounted, so both sides find Wine's files and the
    // input in the cache.
    const Pair warm = RunPair(s, input, true);
    if (!PairOk(warm))
        return Fail(Format("the warm-up failed: decoder alone exit %lu (%.0f ms), through the plug-in exit %lu "
                           "(%.0f ms)",
                           warm.alone.exitCode, warm.alone.ms, warm.plugin.exitCode, warm.plugin.ms));

    Distribution ratios;
    Medians longRuns, shortRuns;
    std::vector<Pair> pairs;
    for (int i = 0; i < runs; ++i) {
        const Pair pair = RunPair(s, input, i % 2 == 0);
        if (!PairOk(pair))
            return Fail(Format("run %d failed: decoder alone exit %lu, through the plug-in exit %lu", i + 1,
                               pair.alone.exitCode, pair.plugin.exitCode));
        pairs.push_back(pair);
        ratios.Add(pair.plugin.ms / pair.alone.ms);
        longRuns.Add(pair);
    }

    // The plug-in must deliver the decoder's samples unchanged: the data after
    // the decoder's 56-byte header against that after the host's 44 bytes.
    uint64_t dataBytes = 0;
    const int same = SameData(s.work + "\\alone.wav", 56, s.work + "\\plugin.wav", 44, &dataBytes);

    for (int i = 0; i < runs; ++i) {
        const Pair pair = RunPair(s, shortInput, i % 2 == 0);
        if (PairOk(pair))
            shortRuns.Add(pair);
    }

    const double median = ratios.Median();
    Say(Format("Input: `%s`, %.1f MB of PCM (%.1f s of 44.1 kHz stereo). %d pairs of runs, the first of each "
               "pair taking turns, after one uncounted pair.",
               input.c_str(), dataBytes / 1e6, dataBytes / 176400.0, runs));
    Say("");
    Say("| Run | Decoder alone (s) | Through the plug-in (s) | Ratio |");
    Say("|---|---|---|---|");
    for (size_t i = 0; i < pairs.size(); ++i)
        Say(Format("| %zu%s | %.3f | %.3f | %.3f |", i + 1, i % 2 == 0 ? " (alone first)" : " (plug-in first)",
                   pairs[i].alone.ms / 1000, pairs[i].plugin.ms / 1000, pairs[i].plugin.ms / pairs[i].alone.ms));
    Say(Format("| **median** | %.3f | %.3f | **%.3f** |", longRuns.aloneWall.Median() / 1000,
               longRuns.pluginWall.Median() / 1000, median));
    Say("");
    Say(Format("Ratio range %.3f to %.3f. The plug-in's WAV data %s the decoder's, byte for byte.", ratios.Min(),
               ratios.Max(), same == 1 ? "equals" : same == 0 ? "DIFFERS FROM" : "could not be compared with"));
    Say("");
    Say(Format("Where the time goes, medians in ms, for the long input and for `%s` (3 s of audio, %zu pairs run "
               "the same way):",
               shortInput.c_str(), shortRuns.aloneWall.Count()));
    Say("");
    Say("| Part | Decoder alone | Through the plug-in | Difference |");
    Say("|---|---|---|---|");
    BreakdownRows("long", longRuns);
    if (shortRuns.aloneWall.Count() > 0)
        BreakdownRows("short", shortRuns);
    Say("");
    Say("Goal: plug-in time / decoder-alone time at most 1.05 — " + Verdict(median, 1.05, ""));
    Summary("Conversion: plug-in time / decoder-alone time", "≤ 1.05", Format("%.3f (median of %d)", median, runs),
            median <= 1.05);
    return same == 0 ? kBenchFailed : 0;
}
