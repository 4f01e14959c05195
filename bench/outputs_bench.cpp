// Conversion through the outputs of hosts that convert rather than play:
// the Disk Writer's (room always huge), a constant 8,192-byte room that is
// never paced (a network bridge), a bridge of 32 KiB less what it holds that
// a consumer thread drains (a converter's encoder), and a room capped at
// 65,536 bytes. For each, pairs of runs on the same file: the stand-in
// decoder alone (a child process decoding into a WAV file) and the plug-in
// converting it in this process through the host kit's output in that mode
// (Play to the end-of-stream message answered with Stop), the first of each
// pair taking turns. Every run is checked byte for byte: each Write against
// a reference decoded once at the start, and each decoder-alone file
// against it too. The figure of an output is its median ratio.
//   bench_outputs.exe --plugin=DLL --decoder=EXE --input=MP3 --work=DIR [--runs=5]
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_plugin.h"
#include "bench/child_run.h"

namespace {

// The decoder's WAV header; the PCM data follows it.
constexpr DWORD kDecoderHeaderBytes = 56;
constexpr double kRatioGoal = 1.10;

struct OutputKind {
    const char* name;
    hostkit::OutputMode mode;
    int roomCapBytes;
};

const OutputKind kOutputs[] = {
    {"disk writer (room always huge)", hostkit::OutputMode::DiskWriter, 0},
    {"constant 8,192 bytes, unpaced", hostkit::OutputMode::ConstantRoom, 0},
    {"32 KiB less what is held, drained by a consumer thread", hostkit::OutputMode::ConsumerDrained, 0},
    {"room capped at 65,536 bytes", hostkit::OutputMode::DiskWriter, 65536},
};

// The decoder's PCM, mapped read-only, against which every Write is held.
class Reference {
public:
    ~Reference()
    {
        if (view_)
            UnmapViewOfFile(view_);
        if (mapping_)
            CloseHandle(mapping_);
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
    }
    bool Open(const std::string& path)
    {
        file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file_ == INVALID_HANDLE_VALUE)
            return false;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file_, &size) || size.QuadPart <= kDecoderHeaderBytes || size.QuadPart > 0x40000000)
            return false;
        mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
        view_ = mapping_ ? static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0)) : nullptr;
        bytes_ = static_cast<uint64_t>(size.QuadPart) - kDecoderHeaderBytes;
        return view_ != nullptr;
    }
    const char* Data() const { return view_ + kDecoderHeaderBytes; }
    uint64_t Bytes() const { return bytes_; }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE mapping_ = nullptr;
    const char* view_ = nullptr;
    uint64_t bytes_ = 0;
};

// What the output received in one run, checked as it arrives.
struct Received {
    uint64_t bytes = 0;
    bool differs = false;
};

struct PluginRun {
    double ms = -1;
    bool exact = false;
    long writes = 0;
    long passes = 0;   // CanWrite calls
    long wakeUps = 0;  // CanWrite calls after a pause of the thread: its sleeps
};

PluginRun ConvertThroughPlugin(BenchPlugin& plugin, const OutputKind& kind, const Reference& reference,
                               const std::string& input)
{
    PluginRun run;
    hostkit::OutputSettings settings = plugin.Output().Settings();
    settings.mode = kind.mode;
    settings.roomCapBytes = kind.roomCapBytes;
    settings.keepBytes = false;
    plugin.Output().Configure(settings);
    Received received;
    plugin.Output().SetWriteSink([&received, &reference](const char* data, int bytes) {
        const uint64_t size = static_cast<uint64_t>(bytes);
        if (received.bytes + size > reference.Bytes() ||
            memcmp(reference.Data() + received.bytes, data, static_cast<size_t>(size)) != 0)
            received.differs = true;
        received.bytes += size;
    });
    const hostkit::OutputCounts before = plugin.Output().Counts();
    const double start = NowMs();
    const int result = plugin.Play(input);
    // Ten minutes bound a run that hangs; a normal one takes seconds.
    const bool ended = result == 0 && plugin.PlayToEnd(600000);
    const double end = NowMs();
    if (!ended)
        plugin.Record()->Stop();
    plugin.Output().SetWriteSink(nullptr);
    const hostkit::OutputCounts after = plugin.Output().Counts();
    run.ms = ended ? end - start : -1;
    run.exact = ended && !received.differs && received.bytes == reference.Bytes();
    run.writes = after.writes - before.writes;
    run.passes = after.canWrites - before.canWrites;
    run.wakeUps = after.wakeUps - before.wakeUps;
    return run;
}

struct Setup {
    std::string decoder, work, input;
    std::vector<char> aloneEnvironment;
    std::string aloneWav() const { return work + "\\outputs-alone.wav"; }
    std::string referenceWav() const { return work + "\\outputs-reference.wav"; }
};

// The decoder alone ends when it is done instead of waiting to be closed.
Run DecodeAlone(Setup& s, const std::string& into)
{
    MakeEmpty(into);
    const std::string command = "\"" + s.decoder + "\" \"" + s.input + "\" \"" + into + "\" -auto -nobeep";
    return RunChild(command, s.aloneEnvironment, "");
}

struct OutputFigures {
    Distribution ratios, aloneMs, pluginMs, writes, passes, wakeUps;
    int exactRuns = 0;
    int runs = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    Setup s;
    const std::string dll = ArgValue(argc, argv, "plugin", "");
    s.decoder = ArgValue(argc, argv, "decoder", "");
    s.input = ArgValue(argc, argv, "input", "");
    s.work = ArgValue(argc, argv, "work", "");
    const int runs = ArgInt(argc, argv, "runs", 5);

    Say("## Conversion through converters' outputs");
    Say("");
    Say("Program: `" + OwnCommandLine() + "`");
    Say("");
    if (dll.empty() || s.decoder.empty() || s.input.empty() || s.work.empty() || runs < 1)
        return Fail("usage: --plugin=DLL --decoder=EXE --input=MP3 --work=DIR [--runs=N]");
    s.aloneEnvironment = Environment("ORVALLE_DECODER_BEHAVIOUR=no-window", "");

    // The reference, decoded once, uncounted: it also brings the decoder
    // and the input into the cache.
    const Run first = DecodeAlone(s, s.referenceWav());
    if (first.ms < 0 || first.exitCode != 0)
        return Fail(Format("the decoder alone failed (exit %lu)", first.exitCode));
    Reference reference;
    if (!reference.Open(s.referenceWav()))
        return Fail("the reference " + s.referenceWav() + " cannot be mapped");

    BenchPlugin plugin(hostkit::OutputMode::DiskWriter);
    if (!plugin.Load(dll))
        return Fail("in_orvalle.dll cannot be loaded from " + dll);
    plugin.Init();
    // One uncounted conversion, so the plug-in's side is warm too.
    if (ConvertThroughPlugin(plugin, kOutputs[0], reference, s.input).ms < 0)
        return Fail("the warm-up conversion through the plug-in did not end");

    const size_t kinds = sizeof kOutputs / sizeof kOutputs[0];
    std::vector<OutputFigures> figures(kinds);
    bool failed = false;
    for (int i = 0; i < runs && !failed; ++i) {
        for (size_t k = 0; k < kinds && !failed; ++k) {
            OutputFigures& f = figures[k];
            const bool aloneFirst = (i + static_cast<int>(k)) % 2 == 0;
            Run alone;
            PluginRun through;
            for (int step = 0; step < 2; ++step) {
                if ((step == 0) == aloneFirst)
                    alone = DecodeAlone(s, s.aloneWav());
                else
                    through = ConvertThroughPlugin(plugin, kOutputs[k], reference, s.input);
            }
            uint64_t aloneBytes = 0;
            const bool aloneExact = alone.ms >= 0 && alone.exitCode == 0 &&
                                    SameData(s.aloneWav(), kDecoderHeaderBytes, s.referenceWav(),
                                             kDecoderHeaderBytes, &aloneBytes) == 1;
            if (alone.ms < 0 || through.ms < 0) {
                failed = true;
                break;
            }
            f.runs++;
            f.exactRuns += aloneExact && through.exact ? 1 : 0;
            f.ratios.Add(through.ms / alone.ms);
            f.aloneMs.Add(alone.ms);
            f.pluginMs.Add(through.ms);
            f.writes.Add(static_cast<double>(through.writes));
            f.passes.Add(static_cast<double>(through.passes));
            f.wakeUps.Add(static_cast<double>(through.wakeUps));
        }
    }
    plugin.Unload();
    DeleteFileA(s.aloneWav().c_str());

    const double audioS = static_cast<double>(reference.Bytes()) / 176400.0;
    Say(Format("Input: `%s`, %.1f MB of PCM (%.1f s of 44.1 kHz stereo). Per output %d pairs of runs, the "
               "first of each pair taking turns, after one uncounted run of each side. Through the plug-in: "
               "`Play` to the end-of-stream message answered with `Stop`, in this process; the decoder alone: "
               "its process from `CreateProcess` to its end.",
               s.input.c_str(), reference.Bytes() / 1e6, audioS, runs));
    Say("");
    Say("| Output | Decoder alone (s) | Through the plug-in (s) | Audio s per wall s | Ratio (median) | Range | "
        "Writes | Passes (CanWrite) | Wake-ups (after a sleep) | Byte-exact runs |");
    Say("|---|---|---|---|---|---|---|---|---|---|");
    bool allMet = !failed;
    for (size_t k = 0; k < kinds; ++k) {
        const OutputFigures& f = figures[k];
        if (f.runs == 0) {
            Say(Format("| %s | — | — | — | — | — | — | — | — | 0 of 0 |", kOutputs[k].name));
            allMet = false;
            continue;
        }
        const double ratio = f.ratios.Median();
        const bool met = ratio <= kRatioGoal && f.exactRuns == f.runs;
        allMet = allMet && met;
        Say(Format("| %s | %.3f | %.3f | %.0f | **%.3f** | %.3f to %.3f | %.0f | %.0f | %.0f | %d of %d |",
                   kOutputs[k].name, f.aloneMs.Median() / 1000, f.pluginMs.Median() / 1000,
                   audioS / (f.pluginMs.Median() / 1000), ratio, f.ratios.Min(), f.ratios.Max(), f.writes.Median(),
                   f.passes.Median(), f.wakeUps.Median(), f.exactRuns, f.runs));
        Summary(Format("Conversion through %s: plug-in / decoder alone", kOutputs[k].name),
                Format("≤ %.2f, bytes exact", kRatioGoal),
                Format("%.3f (median of %d), %d of %d exact", ratio, f.runs, f.exactRuns, f.runs), met);
    }
    Say("");
    Say(Format("Goal: through every output, plug-in / decoder alone at most %.2f, every run byte-exact — %s.",
               kRatioGoal, allMet ? "met" : "missed"));
    if (failed)
        return Fail("a run did not end");
    return allMet ? 0 : kBenchFailed;
}
