// Every fault the plug-in's surroundings can produce (a decoder that
// misbehaves, an output that refuses or never drains, a DSP chain that
// drops or grows the audio, a delegate, temp folder or plugin.ini that is
// unusable) crossed with what the host does with a track (play it to the
// end, seek, pause, stop at once, and where ending takes longest, unload it
// mid-track without Stop). Each cell runs in a host of its own and
// checks: no entry keeps the host's main thread past the bound, Play's result
// code, no decoder, temp file or handle left behind, and that the next normal
// playback is byte-exact. Each row prints its cells; a run of the whole
// matrix in one process prints the full table at the end.
//
// Crossings left out: a row whose Play fails runs one cell, because seek,
// pause and Stop after a failed Play all meet the same idle plug-in; that
// cell calls each of them after the failed Play. Combined faults appear only
// where the combination is the worst case of a bound: a decoder that never
// writes and ignores the close (Play's budget plus the close), and an output
// that never drains with such a decoder (Stop's close of both).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_capture.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"
#include "soak_driver.h"

namespace {

// The host calls a window that keeps it 5 s "not responding"; the margin is
// for the test's own timing, not for the plug-in.
constexpr double kEntryBoundMs = 5500;
constexpr DWORD kTrackTimeoutMs = 20000;
// How long a track that must not end is watched.
constexpr DWORD kWatchMs = 600;
constexpr int kRate = 8000;
constexpr int kBlockAlign = 2;                 // mono, 16 bits
constexpr uint32_t kShortFrames = kRate / 2;   // 0.5 s: the tracks played to the end
constexpr uint32_t kLongFrames = kRate * 10;   // 10 s: still playing when acted on
constexpr int kBufferBytes = kRate * kBlockAlign;  // the output buffers 1 s
constexpr int kClockSpeed = 4;
constexpr int kAutoAdvanceMs = 20;
constexpr int kSeekTargetMs = 5000;

enum class OutputFault { None, OpenFails, NoRoomForAWhile, ClockStopped, AlwaysPlaying, NeverDrains };
enum class InitFault { None, MissingDelegate, RecordlessDelegate, MissingTempFolder, LongIniValues, StrayIniBytes };
// What the output must have received when the track was played (or watched).
enum class Bytes { Exact, Prefix, Nothing, ThroughDsp };
enum class Action { Play, Seek, Pause, Stop, QuitWhilePlaying, AfterFailedPlay, PlayAgainWithoutStop };

// What a row changes: the decoder's behaviour and pace (through the
// environment the decoder inherits), the output, the DSP chain, and what
// Init finds.
struct Fault {
    const char* behaviour;  // ORVALLE_DECODER_BEHAVIOUR
    const char* pace;       // ORVALLE_DECODER_PACE
    OutputFault output;
    DspMode dsp;
    InitFault init;
};

// What the row must give.
struct Outcome {
    int play;           // Play's result
    int racePlay;       // also right when timing decides (kNoRace: never)
    bool ends;          // the play action reaches the end-of-stream message
    Bytes bytes;        // what the play action's output receives
    bool longTrack;     // the play action uses the 10 s track
};

struct Row {
    const char* id;    // test name
    const char* name;  // as printed
    Fault fault;
    Outcome outcome;
};

constexpr DspMode kNoDsp = DspMode::None;
constexpr int kNoRace = -99;
constexpr bool kEnds = true;
constexpr bool kGoesOn = false;
constexpr bool kLong = true;
constexpr bool kShort = false;
constexpr Fault kNoFault = {nullptr, nullptr, OutputFault::None, kNoDsp, InitFault::None};
constexpr Outcome kPlaysExactly = {0, kNoRace, kEnds, Bytes::Exact, kShort};

constexpr Fault Decoder(const char* behaviour, const char* pace = nullptr)
{
    return {behaviour, pace, OutputFault::None, kNoDsp, InitFault::None};
}
constexpr Fault Output(OutputFault output, const char* behaviour = nullptr)
{
    return {behaviour, nullptr, output, kNoDsp, InitFault::None};
}
constexpr Fault Dsp(DspMode dsp)
{
    return {nullptr, nullptr, OutputFault::None, dsp, InitFault::None};
}
constexpr Fault AtInit(InitFault init)
{
    return {nullptr, nullptr, OutputFault::None, kNoDsp, init};
}
constexpr Outcome PlayFails(int code, int racePlay = kNoRace)
{
    return {code, racePlay, kGoesOn, Bytes::Nothing, kShort};
}

const Row kRows[] = {
    {"Normal", "normal", kNoFault, kPlaysExactly},
    // Decoder behaviours.
    {"DecoderExitsAtOnce", "decoder exits at once", Decoder("exit-at-once"), PlayFails(1)},
    // The header is there before the decoder ends, so Play goes on with 0;
    // a decoder that has ended writes no more, so the track ends at once
    // with nothing to play.
    {"DecoderHeaderThenExit", "decoder writes header, exits", Decoder("header-then-exit"),
     {0, kNoRace, kEnds, Bytes::Nothing, kShort}},
    {"DecoderStalls", "decoder stalls after 40000 bytes", Decoder("stall-after=40000"),
     {0, kNoRace, kGoesOn, Bytes::Prefix, kLong}},
    {"DecoderNeverWrites", "decoder never writes", Decoder("never-write"), PlayFails(1)},
    {"DecoderIgnoresClose", "decoder ignores close", Decoder("ignore-close"), kPlaysExactly},
    {"DecoderTwoWindows", "decoder has two windows", Decoder("two-windows"), kPlaysExactly},
    // A decoder without a window ends by itself once it has decoded all.
    {"DecoderNoWindow", "decoder has no window (4x real time)", Decoder("no-window", "4"), kPlaysExactly},
    {"DecoderZeroBlockAlign", "decoder writes block align 0", Decoder("zero-block-align"), PlayFails(1)},
    {"DecoderHoldsInput", "decoder holds its input unshared", Decoder("hold-input"), kPlaysExactly},
    {"DecoderSlow", "decoder at half real time", Decoder(nullptr, "0.5"), kPlaysExactly},
    // Play's whole budget goes on waiting for the header; releasing the
    // decoder must fit in what is left of it.
    {"DecoderNeverWritesIgnoresClose", "decoder never writes, ignores close", Decoder("never-write,ignore-close"),
     PlayFails(1)},
    // The host plays the next track without a Stop: ending the old decoder,
    // which must be terminated, and waiting for the new one's header share
    // Play's one budget.
    {"PlayAgainOldIgnoresCloseNewNeverWrites", "Play again, old ignores close, new never writes",
     Decoder("ignore-close"), kPlaysExactly},
    // Output faults.
    {"OutputOpenFails", "output Open fails", Output(OutputFault::OpenFails), PlayFails(2)},
    {"OutputNoRoomForAWhile", "output has no room for 0.8 s", Output(OutputFault::NoRoomForAWhile), kPlaysExactly},
    {"OutputClockStopped", "output stays paused (clock stopped)", Output(OutputFault::ClockStopped),
     {0, kNoRace, kGoesOn, Bytes::Exact, kShort}},
    {"OutputAlwaysPlaying", "output IsPlaying never clears", Output(OutputFault::AlwaysPlaying),
     {0, kNoRace, kGoesOn, Bytes::Exact, kShort}},
    // Stop's longest case: the whole drain bound, then the whole close wait.
    {"OutputNeverDrainsDecoderIgnoresClose", "output never drains, decoder ignores close",
     Output(OutputFault::NeverDrains, "ignore-close"), {0, kNoRace, kGoesOn, Bytes::Prefix, kLong}},
    // DSP results.
    {"DspZero", "DSP returns 0", Dsp(DspMode::Zero), {0, kNoRace, kEnds, Bytes::Nothing, kShort}},
    {"DspHalf", "DSP returns half", Dsp(DspMode::Halving), {0, kNoRace, kEnds, Bytes::ThroughDsp, kShort}},
    {"DspDouble", "DSP returns double", Dsp(DspMode::Doubling), {0, kNoRace, kEnds, Bytes::ThroughDsp, kShort}},
    {"DspNegative", "DSP returns -1", Dsp(DspMode::Negative), {0, kNoRace, kEnds, Bytes::Nothing, kShort}},
    // What Init finds.
    {"DelegateMissing", "delegate file missing", AtInit(InitFault::MissingDelegate), kPlaysExactly},
    {"DelegateWithoutRecord", "delegate hands out no record", AtInit(InitFault::RecordlessDelegate), kPlaysExactly},
    {"TempFolderMissing", "temp folder missing at Init", AtInit(InitFault::MissingTempFolder), PlayFails(1)},
    {"IniLongValues", "plugin.ini values of 10,000 chars", AtInit(InitFault::LongIniValues), PlayFails(1)},
    {"IniStrayBytes", "plugin.ini with stray bytes", AtInit(InitFault::StrayIniBytes), kPlaysExactly},
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

const char* ActionName(Action action)
{
    switch (action) {
    case Action::Play: return "play";
    case Action::Seek: return "seek";
    case Action::Pause: return "pause, Stop";
    case Action::Stop: return "Stop at once";
    case Action::QuitWhilePlaying: return "Quit, no Stop";
    case Action::AfterFailedPlay: return "play, seek, pause, Stop";
    case Action::PlayAgainWithoutStop: return "Play again, no Stop";
    }
    return "?";
}

// A host that unloads the plug-in mid-track leaves the ending to Quit; that
// matters where ending takes longest: a decoder that ignores the close, an
// output that never drains (and the normal row, for comparison).
bool QuitWhilePlayingMatters(const Row& row)
{
    const bool ignoresClose = row.fault.behaviour && strstr(row.fault.behaviour, "ignore-close");
    return row.fault.output == OutputFault::NeverDrains || row.fault.output == OutputFault::AlwaysPlaying ||
           ignoresClose || strcmp(row.id, "Normal") == 0;
}

std::vector<Action> ActionsFor(const Row& row)
{
    if (strcmp(row.id, "PlayAgainOldIgnoresCloseNewNeverWrites") == 0)
        return {Action::PlayAgainWithoutStop};
    if (row.outcome.play != 0)
        return {Action::AfterFailedPlay};
    std::vector<Action> actions = {Action::Play, Action::Seek, Action::Pause, Action::Stop};
    if (QuitWhilePlayingMatters(row))
        actions.push_back(Action::QuitWhilePlaying);
    return actions;
}

bool InitShowsDialogs(const Row& row)
{
    return row.fault.init == InitFault::MissingDelegate || row.fault.init == InitFault::RecordlessDelegate ||
           row.fault.init == InitFault::LongIniValues;
}

struct Cell {
    std::string row;
    std::string action;
    std::string play;
    std::string longest;
    std::string end;
    std::string decoder;
    std::string next;
    std::string handles;
    std::vector<std::string> problems;
};

std::vector<Cell>& Table()
{
    static std::vector<Cell> table;
    return table;
}

constexpr char kLineFormat[] = "| %-42s | %-23s | %-6s | %-18s | %-13s | %-25s | %-11s | %-7s | %s\n";

void PrintHeader()
{
    printf(kLineFormat, "row", "action", "Play", "longest entry", "end", "decoder", "next play", "handles",
           "outcome");
}

void PrintCell(const Cell& cell)
{
    std::string outcome = "ok";
    if (!cell.problems.empty()) {
        outcome = "FAIL:";
        for (const std::string& problem : cell.problems)
            outcome += " " + problem + ";";
    }
    printf(kLineFormat, cell.row.c_str(), cell.action.c_str(), cell.play.c_str(), cell.longest.c_str(),
           cell.end.c_str(), cell.decoder.c_str(), cell.next.c_str(), cell.handles.c_str(), outcome.c_str());
    fflush(stdout);
}

// Prints the whole table at the end when more than one row ran in this
// process (each row prints its own cells as it goes).
class TablePrinter : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!Table().empty() && Table().front().row != Table().back().row) {
            printf("\nFault matrix, %zu cells:\n", Table().size());
            PrintHeader();
            for (const Cell& cell : Table())
                PrintCell(cell);
        }
    }
};
::testing::Environment* const tablePrinter = ::testing::AddGlobalTestEnvironment(new TablePrinter);

// How the stand-in decoder's log tells what became of it.
std::string DecoderFate(const std::string& log)
{
    if (log.find("pid ") == std::string::npos)
        return "not started";
    const bool ignored = log.find("close-ignored") != std::string::npos;
    const bool closed = log.find("\nclose ") != std::string::npos;
    const bool exited = log.find("\nexit ") != std::string::npos;
    if (!exited)
        return ignored ? "ignored close, terminated" : "terminated";
    if (closed)
        return "closed";
    return "ended by itself";
}

int CountLaunches(const std::string& log)
{
    int count = 0;
    for (size_t at = log.find("pid "); at != std::string::npos; at = log.find("\npid ", at + 1))
        ++count;
    return count;
}

std::string FormatMs(double ms)
{
    char text[32];
    snprintf(text, sizeof text, "%.0f ms", ms);
    return text;
}

// What the DSP chain's mode makes of the chunks it was handed, in order.
std::string ThroughDsp(const std::string& pcm, DspMode mode, const std::vector<HarnessCall>& calls, size_t* used)
{
    std::string out;
    size_t at = 0;
    for (const HarnessCall& call : calls) {
        const size_t frames = static_cast<size_t>(std::max(call.args[0], 0));
        for (size_t f = 0; f < frames && at + kBlockAlign <= pcm.size(); ++f, at += kBlockAlign) {
            const std::string frame = pcm.substr(at, kBlockAlign);
            if (mode == DspMode::Doubling)
                out += frame + frame;
            else if (mode == DspMode::Halving && f % 2 == 0)
                out += frame;
            else if (mode == DspMode::Identity)
                out += frame;
        }
    }
    *used = at;
    return out;
}

class FaultMatrix : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        // Wine's comdlg32 opens a handle each time it is loaded and never
        // closes it; the plug-in imports it, so every host of a cell would
        // load it anew. A real host keeps it loaded, and so does this one.
        LoadLibraryA("comdlg32.dll");
        folder_ = MakeScratchDir("e2e fault matrix");
        temp_ = folder_ + "\\temp";
        CreateDirectoryA(temp_.c_str(), nullptr);
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        shortWav_ = MakeWav(kRate, 1, 16, kShortFrames);
        longWav_ = MakeWav(kRate, 1, 16, kLongFrames);
        WriteWholeFile(ShortTrack(), shortWav_);
        WriteWholeFile(LongTrack(), longWav_);
        // Under Wine each Play's wait for the decoder to become idle leaves a
        // handle of the platform's open; a cell allows one per launch.
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "never-write");
        idleWaitLeak_ = HandlesLeftPerIdleWait("\"" + StandinDecoderPath() + "\" \"" + ShortTrack() + "\" \"" +
                                               folder_ + "\\unused.wav\" -auto -nobeep");
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        // The first playback and the first dialogs of a process open handles
        // the platform keeps for good; they must not count against a cell.
        RunNormalPlayback("warm-up", nullptr);
        DialogCapture capture;
        PluginHost host("fault warm-up");
        host.WriteSettings(StandinDecoderPath(), folder_ + "\\no such plug-in.dll");
        host.Load();
    }

    static void TearDownTestSuite()
    {
        tempOverride_.reset();
        RemoveTree(folder_);
    }

    static std::string ShortTrack() { return folder_ + "\\short track.wav"; }
    static std::string LongTrack() { return folder_ + "\\long track.wav"; }

    // A host with normal settings plays the short track to the end; returns
    // what went wrong, or "" when the output got the file's bytes.
    static std::string RunNormalPlayback(const char* logName, EntryClock* clock)
    {
        // A clock watches from a thread of its own: made only when needed.
        std::unique_ptr<EntryClock> ownClock;
        if (!clock)
            ownClock = std::make_unique<EntryClock>();
        EntryClock& timed = clock ? *clock : *ownClock;
        DialogCapture capture;
        PluginHost host("fault next");
        host.WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        if (!host.Load(false))
            return "DLL did not load";
        timed.Time("Init", [&] { host.Record()->Init(); });
        const std::string result = NormalPlayback(host, timed, logName);
        timed.Time("Quit", [&] { host.Unload(); });
        if (!capture.Shown().empty())
            return "Init showed a dialog";
        return result;
    }

    static std::string NormalPlayback(PluginHost& host, EntryClock& clock, const char* logName)
    {
        SetEnvironmentVariableA("ORVALLE_DECODER_LOG", logName ? LogPath(logName).c_str() : nullptr);
        OutputHarness& out = host.Output();
        NormalOutput(out);
        out.ClearRecord();
        host.AnswerEndWithStop(false);
        host.Pump(1);  // an end-of-stream message of the track before
        const int before = host.EndOfStreamCount();
        const int code = clock.Time("Play", [&] { return host.Play(ShortTrack()); });
        if (code != 0)
            return "Play gave " + std::to_string(code);
        const bool ended = PlayUntilEnd(host, kTrackTimeoutMs, kClockSpeed);
        clock.Time("Stop", [&] { host.Record()->Stop(); });
        SetEnvironmentVariableA("ORVALLE_DECODER_LOG", nullptr);
        if (!ended || host.EndOfStreamCount() != before + 1)
            return "no end";
        if (out.Written() != WavPcm(shortWav_))
            return "bytes differ (" + std::to_string(out.BytesWritten()) + ")";
        return std::string();
    }

    static void NormalOutput(OutputHarness& out)
    {
        out.SetOpenResult(0);
        out.SetBufferCapacity(kBufferBytes);
        out.SetAutoAdvance(kAutoAdvanceMs);
        out.SetPlaying(PlayingMode::UntilCaughtUp);
        out.SetDspMode(DspMode::None);
    }

    static std::string LogPath(const std::string& name) { return folder_ + "\\" + name + ".log"; }

    void SetUp() override { PrintHeader(); }

    void RunCell(const Row& row, Action action);

    static std::string folder_;
    static std::string temp_;
    static std::unique_ptr<TempFolderOverride> tempOverride_;
    static std::string shortWav_;
    static std::string longWav_;
    static int idleWaitLeak_;
};

std::string FaultMatrix::folder_;
std::string FaultMatrix::temp_;
std::unique_ptr<TempFolderOverride> FaultMatrix::tempOverride_;
std::string FaultMatrix::shortWav_;
std::string FaultMatrix::longWav_;
int FaultMatrix::idleWaitLeak_ = 0;

void WriteInitSettings(const Row& row, PluginHost& host, const std::string& folder)
{
    switch (row.fault.init) {
    case InitFault::MissingDelegate:
        host.WriteSettings(StandinDecoderPath(), folder + "\\no such plug-in.dll");
        return;
    case InitFault::RecordlessDelegate:
        host.WriteSettings(StandinDecoderPath(), BinPath("fixtures\\in_no_record.dll"));
        return;
    case InitFault::LongIniValues:
        host.WriteSettings("C:\\" + std::string(10000, 'd'), "C:\\" + std::string(10000, 'p'));
        return;
    case InitFault::StrayIniBytes: {
        // The valid keys come first; the bytes after them are what a broken
        // editor or a disk error could leave: control bytes, a NUL, lone
        // lead bytes of the code page, an unterminated section, a huge key.
        std::string ini = "[Orvalle]\r\nDecoderPath=" + StandinDecoderPath() +
                          "\r\nInputPlugin(MP3)DllPath=" + StandinDelegatePath() + "\r\n";
        ini += std::string("\x01\x02\x7f garbage \x81\x9f\xe0\r\n", 17);
        ini += std::string("=no key\r\nno equals sign\r\n\0\0stray NULs\r\n", 39);
        ini += "[Orvalle\r\nDecoderPath=C:\\elsewhere\\aa_mp3dec.exe\r\n";
        ini += std::string(10000, 'k') + "=" + std::string(10000, 'v') + "\r\n";
        ini += "\xff\xfe\xfd\r\n[]\r\n=\r\n";
        WriteWholeFile(host.Folder() + "\\plugin.ini", ini);
        return;
    }
    case InitFault::None:
    case InitFault::MissingTempFolder:
        host.WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        return;
    }
}

void ApplyOutputFault(const Row& row, OutputHarness& out)
{
    switch (row.fault.output) {
    case OutputFault::None:
        break;
    case OutputFault::OpenFails:
        out.SetOpenResult(-1);
        break;
    case OutputFault::NoRoomForAWhile: {
        const ULONGLONG until = GetTickCount64() + 800;
        out.SetFreeSpaceFunction([until] { return GetTickCount64() < until ? 0 : kBufferBytes; });
        break;
    }
    case OutputFault::ClockStopped:
        out.SetAutoAdvance(0);
        break;
    case OutputFault::AlwaysPlaying:
        out.SetPlaying(PlayingMode::Always);
        break;
    case OutputFault::NeverDrains:
        // Four seconds buffered with a clock that never moves: Stop's drain
        // can only end at its bound.
        out.SetBufferCapacity(4 * kBufferBytes);
        out.SetAutoAdvance(0);
        break;
    }
    out.SetDspMode(row.fault.dsp);
}

bool SameHostPlaysNext(const Row& row, Action action)
{
    return row.fault.init == InitFault::None && action != Action::QuitWhilePlaying;
}

bool ClockMoves(const Row& row)
{
    return row.fault.output != OutputFault::ClockStopped && row.fault.output != OutputFault::NeverDrains;
}

void FaultMatrix::RunCell(const Row& row, Action action)
{
    Cell cell;
    cell.row = row.name;
    cell.action = ActionName(action);
    // Failures are reported once the cell is done: the first report of a
    // process opens handles of the test framework's own.
    const auto expect = [&cell](bool ok, const std::string& what) {
        if (!ok)
            cell.problems.push_back(what);
    };
    static int cellNumber = 0;
    const std::string logName = "cell-" + std::to_string(++cellNumber);
    const std::string missingTemp = folder_ + "\\no such temp folder";
    const int speed = ClockMoves(row) ? kClockSpeed : 0;

    // Made first: its watching thread and event are the test's, not the cell's.
    EntryClock clock;
    const int handlesBefore = OpenHandleCount();
    const std::vector<uintptr_t> handleValuesBefore = OpenHandleValues();
    {
        DialogCapture capture;
        PluginHost host("fault cell");
        WriteInitSettings(row, host, folder_);
        if (!host.Load(false) || !host.Record()) {
            ADD_FAILURE() << cell.row << " / " << cell.action << ": the DLL did not load";
            return;
        }
        In_Module* record = host.Record();
        OutputHarness& out = host.Output();
        NormalOutput(out);
        host.AnswerEndWithStop(false);
        {
            std::unique_ptr<TempFolderOverride> missing;
            if (row.fault.init == InitFault::MissingTempFolder)
                missing = std::make_unique<TempFolderOverride>(missingTemp);
            clock.Time("Init", [&] { record->Init(); });
        }
        expect(InitShowsDialogs(row) == !capture.Shown().empty(),
               InitShowsDialogs(row) ? "Init showed no dialog" : "Init showed a dialog");

        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", row.fault.behaviour);
        SetEnvironmentVariableA("ORVALLE_DECODER_PACE", row.fault.pace);
        SetEnvironmentVariableA("ORVALLE_DECODER_LOG", LogPath(logName).c_str());
        ApplyOutputFault(row, out);
        // Seek, pause and Stop act on a track that is still playing.
        const bool playsLong =
            action == Action::Play || action == Action::AfterFailedPlay ? row.outcome.longTrack : true;
        const std::string track = playsLong ? LongTrack() : ShortTrack();
        const std::string pcm = WavPcm(playsLong ? longWav_ : shortWav_);
        const int endsBefore = host.EndOfStreamCount();

        const int code = clock.Time("Play", [&] { return host.Play(track); });
        const bool raced = code == row.outcome.racePlay;
        cell.play = std::to_string(code) + (raced ? " (race)" : "");
        if (!raced && code != row.outcome.play)
            cell.play += "!=" + std::to_string(row.outcome.play);
        expect(code == row.outcome.play || raced, "Play gave " + std::to_string(code));
        if (row.fault.init == InitFault::MissingDelegate || row.fault.init == InitFault::RecordlessDelegate) {
            char title[2048];
            memset(title, 0xCC, sizeof title);
            int length = 0x5A5A;
            clock.Time("GetFileInfo", [&] { record->GetFileInfo(nullptr, title, &length); });
            expect(title[0] == '\0' && length == -1, "GetFileInfo without a delegate");
        }

        cell.end = "-";
        switch (action) {
        case Action::Play:
            if (row.outcome.ends) {
                const bool ended = PlayUntilEnd(host, kTrackTimeoutMs, speed);
                cell.end = ended ? "end-of-stream" : "none";
                expect(ended, "the track did not end");
            } else {
                PumpPlaying(host, kWatchMs, speed);
                const bool ended = host.EndOfStreamCount() != endsBefore;
                cell.end = ended ? "end-of-stream" : "none (right)";
                expect(!ended, "the track ended");
            }
            {
                const std::string written = out.Written();
                switch (row.outcome.bytes) {
                case Bytes::Exact:
                    expect(written == pcm, "bytes differ (" + std::to_string(written.size()) + " of " +
                                               std::to_string(pcm.size()) + ")");
                    break;
                case Bytes::Prefix:
                    expect(!written.empty() && written.size() < pcm.size() &&
                               pcm.compare(0, written.size(), written) == 0,
                           "not a prefix of the file (" + std::to_string(written.size()) + ")");
                    break;
                case Bytes::Nothing:
                    expect(written.empty(), std::to_string(written.size()) + " bytes written");
                    break;
                case Bytes::ThroughDsp: {
                    size_t used = 0;
                    const std::string wanted =
                        ThroughDsp(pcm, row.fault.dsp, out.CallsOf(HarnessCallKind::DspDoSamples), &used);
                    expect(used == pcm.size(), "the DSP saw " + std::to_string(used) + " bytes");
                    expect(written == wanted, "bytes differ from the DSP's (" + std::to_string(written.size()) +
                                                  " of " + std::to_string(wanted.size()) + ")");
                    break;
                }
                }
            }
            clock.Time("Stop", [&] { record->Stop(); });
            break;
        case Action::Seek: {
            PumpPlaying(host, 150, speed);
            const size_t mark = out.CallCount();
            clock.Time("SetOutputTime", [&] { record->SetOutputTime(kSeekTargetMs); });
            // Served, not given up: the output was flushed to the frame asked.
            size_t flushes = 0;
            for (const HarnessCall& call : out.CallsSince(mark))
                if (call.kind == HarnessCallKind::Flush) {
                    ++flushes;
                    expect(call.args[0] == kSeekTargetMs, "flushed to " + std::to_string(call.args[0]) + " ms");
                }
            PumpPlaying(host, 150, speed);
            // A track that ended by itself (the DSP dropped everything) has no
            // thread left to serve a seek, which then returns at once.
            const bool ended = host.EndOfStreamCount() != endsBefore;
            expect(flushes == 1 || (ended && flushes == 0), std::to_string(flushes) + " flushes for one seek");
            clock.Time("Stop", [&] { record->Stop(); });
            break;
        }
        case Action::Pause: {
            PumpPlaying(host, 100, speed);
            clock.Time("Pause", [&] { record->Pause(); });
            const auto ended = [&] { return host.EndOfStreamCount() != endsBefore; };
            for (const double end = NowMs() + 2000; !out.IsPaused() && !ended() && NowMs() < end;)
                PumpPlaying(host, 10, speed);
            expect(out.IsPaused() || ended(), "the output was not paused");
            const size_t mark = out.CallCount();
            clock.Time("Stop", [&] { record->Stop(); });
            const DWORD me = GetCurrentThreadId();
            for (const HarnessCall& call : out.CallsSince(mark))
                if (call.kind == HarnessCallKind::IsPlaying && call.threadId == me) {
                    expect(false, "Stop drained a paused output");
                    break;
                }
            clock.Time("UnPause", [&] { record->UnPause(); });
            break;
        }
        case Action::Stop:
            clock.Time("Stop", [&] { record->Stop(); });
            break;
        case Action::QuitWhilePlaying:
            PumpPlaying(host, 100, speed);
            clock.Time("Quit", [&] { host.Unload(); });
            break;
        case Action::PlayAgainWithoutStop: {
            PumpPlaying(host, 100, speed);
            SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "never-write");
            const int again = clock.Time("Play", [&] { return host.Play(track); });
            SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", row.fault.behaviour);
            cell.play += ", then " + std::to_string(again);
            expect(again == 1, "the second Play gave " + std::to_string(again));
            clock.Time("Stop", [&] { record->Stop(); });
            break;
        }
        case Action::AfterFailedPlay:
            clock.Time("SetOutputTime", [&] { record->SetOutputTime(250); });
            clock.Time("Pause", [&] { record->Pause(); });
            clock.Time("UnPause", [&] { record->UnPause(); });
            clock.Time("Stop", [&] { record->Stop(); });
            if (code != 0)
                expect(out.CountOf(HarnessCallKind::Flush) == 0, "a seek reached the output");
            break;
        }
        expect(!out.IsOpen(), "the output was left open");
        expect(LiveChildProcesses("aa_mp3dec.exe") == 0, "a decoder outlived Stop");
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        SetEnvironmentVariableA("ORVALLE_DECODER_PACE", nullptr);
        SetEnvironmentVariableA("ORVALLE_DECODER_LOG", nullptr);
        cell.decoder = DecoderFate(ReadWholeFile(LogPath(logName)));

        // What Init set up lasts until Quit: those rows play next in a host
        // of their own, as does a cell that ended with Quit; the others go on
        // in the same host.
        if (SameHostPlaysNext(row, action)) {
            const std::string problem = NormalPlayback(host, clock, (logName + "-next").c_str());
            cell.next = problem.empty() ? "exact" : "FAILED";
            expect(problem.empty(), "next playback: " + problem);
        }
        clock.Time("Quit", [&] { host.Unload(); });
    }
    if (!SameHostPlaysNext(row, action)) {
        const std::string nextPlayback = RunNormalPlayback((logName + "-next").c_str(), &clock);
        cell.next = nextPlayback.empty() ? "exact, anew" : "FAILED";
        expect(nextPlayback.empty(), "next playback: " + nextPlayback);
    }
    if (row.fault.init == InitFault::MissingTempFolder)
        expect(GetFileAttributesA(missingTemp.c_str()) == INVALID_FILE_ATTRIBUTES, "the temp folder was created");

    expect(LiveChildProcesses("aa_mp3dec.exe") == 0, "a decoder outlived Quit");
    const std::vector<std::string> leftovers = FilesMatching(temp_, "*");
    expect(leftovers.empty(), "left in the temp folder: " + (leftovers.empty() ? std::string() : leftovers[0]));

    cell.longest = FormatMs(clock.SlowestMs()) + " " + clock.SlowestEntry();
    expect(clock.SlowestMs() <= kEntryBoundMs, clock.SlowestEntry() + " kept the host " + FormatMs(clock.SlowestMs()));

    const int launches = CountLaunches(ReadWholeFile(LogPath(logName))) +
                         CountLaunches(ReadWholeFile(LogPath(logName + "-next")));
    const int grown = OpenHandleCount() - handlesBefore - idleWaitLeak_ * launches;
    cell.handles = grown > 0 ? "+" + std::to_string(grown) : "none";
    expect(grown <= 0, std::to_string(grown) + " handles left (new: " + DescribeHandlesSince(handleValuesBefore) +
                           ", " + std::to_string(launches) + " launches)");

    PrintCell(cell);
    Table().push_back(cell);
    for (const std::string& problem : cell.problems)
        ADD_FAILURE() << cell.row << " / " << cell.action << ": " << problem;
}

TEST_P(FaultMatrix, Cells)
{
    const Row& row = GetParam();
    for (Action action : ActionsFor(row))
        RunCell(row, action);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.id); });

}  // namespace
