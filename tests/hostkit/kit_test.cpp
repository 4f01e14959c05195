// What the host kit gives its hosts beyond the contract checks: each output
// mode's clock and answers, the sinks a host hangs its own device or file
// on, the first-write mark, the hooks' SetInfo and gain, the window's
// dropping of stale end-of-stream messages, and loading with guarded calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostkit/entry_watch.h"
#include "hostkit/hooks.h"
#include "hostkit/host_window.h"
#include "hostkit/output.h"
#include "hostkit/plugin.h"
#include "paths.h"
#include "sdk/messages.h"

namespace {

// 8 kHz mono 16-bit: 16 bytes a millisecond; the output holds 1000 ms.
constexpr int kRate = 8000;
constexpr int kPiece = 8192;  // 512 ms
constexpr int kCapacity = 16000;

// One row per output mode, holding what the record must answer right after Open and one Write of
// kPiece bytes.
struct ModeRow {
    const char* name;
    hostkit::OutputMode mode;
    // Open gives the latency in ms, so the modes with a 1000 ms buffer return 1000 and the disk
    // writer returns 0.
    int openReturns;
    int isPlaying;
    bool timeIsWritten;  // GetOutputTime is the written time at once
    bool roomIsBuffer;   // CanWrite is the buffer's free space
};

// NoDrain mixes both kinds: its written time counts as played at once and IsPlaying is 0, yet its
// room still shrinks like a buffer's.
const ModeRow kModeRows[] = {
    {"DeviceClock", hostkit::OutputMode::DeviceClock, 1000, 1, false, true},
    {"DiskWriter", hostkit::OutputMode::DiskWriter, 0, 0, true, false},
    {"NeverDrains", hostkit::OutputMode::NeverDrains, 1000, 1, false, true},
    {"NoDrain", hostkit::OutputMode::NoDrain, 1000, 0, true, true},
};

class OutputModes : public ::testing::TestWithParam<ModeRow> {};

// Half a second written: unless the machine stalls for that long, a clocked
// device has not played it all when it is asked at once.
TEST_P(OutputModes, AnswerAsTheModeSays)
{
    const ModeRow& row = GetParam();
    hostkit::Output output;
    hostkit::OutputSettings settings;
    settings.mode = row.mode;
    // With this off, Written() stays empty while Counts().bytes still grows, which the end of the
    // test checks.
    settings.keepBytes = false;
    output.Configure(settings);
    Out_Module* record = output.Record();
    ASSERT_EQ(record->Open(kRate, 1, 16, 0, 0), row.openReturns);
    // This call is also part of the contract: a Write with no CanWrite before it is recorded as a
    // breach, and TakeBreaches must come back empty at the end.
    ASSERT_GE(record->CanWrite(), kPiece);
    std::string data(kPiece, '\x11');
    ASSERT_EQ(record->Write(&data[0], kPiece), 0);
    EXPECT_EQ(record->IsPlaying(), row.isPlaying);
    EXPECT_EQ(record->GetWrittenTime(), 512);
    if (row.timeIsWritten) {
        EXPECT_EQ(record->GetOutputTime(), 512);
    } else {
        // The 512 ms just written are still playing here, so the time lags behind GetWrittenTime.
        // In NeverDrains it stays at 0.
        EXPECT_LT(record->GetOutputTime(), 512);
    }
    if (row.roomIsBuffer) {
        // 16000 - 8192 leaves 7808 bytes free, plus whatever the clock has played since the Write.
        EXPECT_LT(record->CanWrite(), kCapacity);
    } else {
        // The disk writer reports the same fixed room before and after a Write, since nothing
        // waits in a buffer.
        EXPECT_EQ(record->CanWrite(), hostkit::kDiskWriterRoom);
    }
    EXPECT_TRUE(output.Written().empty()) << "no bytes kept unless asked";
    EXPECT_EQ(output.Counts().bytes, static_cast<uint64_t>(kPiece));
    record->Close();
    EXPECT_TRUE(output.TakeBreaches().empty());
}

// The row's name becomes the end of the test's name, so gtest needs it unique within the table and
// made of letters, digits or underscores. The same holds for the other tables below.
INSTANTIATE_TEST_SUITE_P(Table, OutputModes, ::testing::ValuesIn(kModeRows),
                         [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.name); });

// o: Open, b: Open of 4-bit samples (which the kit cannot count in),
// w: CanWrite and Write, c: Close, x: CloseIfOpen.
struct SinkRow {
    const char* name;
    // Makes the output refuse Open by its settings, before the open sink is asked.
    bool openFails;
    bool sinkAccepts;
    const char* calls;
    const char* sinkLog;  // O: open sink asked, W: write sink, C: close sink
    // Counts refusals from all three causes: the settings, the sink and a format the kit can't
    // count in.
    int failedOpens;
};

// The row "obwx" gives "OCOC": the first Open logs O, the second closes that stream (C) and asks
// the sink again (O), then the 4-bit format is refused and the sink is told to close (C). The
// write and CloseIfOpen that follow reach a closed output and log nothing. A sink that accepted a
// stream thus gets its matching close even when the kit refuses afterwards.
const SinkRow kSinkRows[] = {
    {"AcceptedOpenWriteClose", false, true, "owc", "OWC", 0},
    {"RefusedBySinkTakesNoWrite", false, false, "ow", "O", 1},
    {"RefusedByTheKitAfterTheSinkClosesAgain", false, true, "b", "OC", 1},
    {"OpenWhileOpenFinishesTheFirst", false, true, "ooc", "OCOC", 0},
    {"RefusedReopenLeavesItClosed", false, true, "obwx", "OCOC", 1},
    {"CloseIfOpenClosesOnce", false, true, "oxx", "OC", 0},
    {"OpenFailsAsksNoSink", true, true, "o", "", 1},
};

class OutputSinks : public ::testing::TestWithParam<SinkRow> {};

TEST_P(OutputSinks, SeeTheStreamAsTheRowSays)
{
    const SinkRow& row = GetParam();
    hostkit::Output output;
    hostkit::OutputSettings settings;
    settings.openFails = row.openFails;
    output.Configure(settings);
    std::string log;
    // The return value decides the Open: false turns it into a failed open, after which neither
    // writes nor a close reach the sinks.
    output.SetOpenSink([&](int, int, int) {
        log += 'O';
        return row.sinkAccepts;
    });
    output.SetWriteSink([&](const char*, int) { log += 'W'; });
    output.SetCloseSink([&] { log += 'C'; });
    Out_Module* record = output.Record();
    std::string data(1152, '\x22');
    for (const char* c = row.calls; *c; ++c) {
        if (*c == 'o' || *c == 'b') {
            record->Open(kRate, 1, *c == 'o' ? 16 : 4, 0, 0);
        } else if (*c == 'w') {
            record->CanWrite();
            // 1152 bytes are 576 whole mono 16-bit frames. On a refused or closed output this
            // Write must not get to the sink, which is why the log has no W in those rows.
            record->Write(&data[0], 1152);
        } else if (*c == 'c') {
            record->Close();
        } else {
            // Safe to repeat in a row's calls: in "oxx" the second one finds the output closed and
            // logs no further C.
            output.CloseIfOpen();
        }
    }
    EXPECT_EQ(log, row.sinkLog);
    EXPECT_EQ(output.Counts().failedOpens, row.failedOpens);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputSinks, ::testing::ValuesIn(kSinkRows),
                         [](const ::testing::TestParamInfo<SinkRow>& info) { return std::string(info.param.name); });

TEST(OutputFirstWrite, MarkedOncePerOpenWithItsThread)
{
    hostkit::Output output;
    Out_Module* record = output.Record();
    const HANDLE event = output.FirstWriteEvent();
    ASSERT_NE(event, nullptr);
    ASSERT_GE(record->Open(kRate, 1, 16, 0, 0), 0);
    // A timeout of 0 polls the event without blocking, so this shows that Open alone doesn't mark
    // a first write.
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // A negative firstWriteMs means that nothing has been written since the output was opened.
    EXPECT_LT(output.Counts().firstWriteMs, 0);
    record->CanWrite();
    std::string data(1152, '\x33');
    record->Write(&data[0], 1152);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // Kept as a copy, so the counts after the second Write can be compared with those after the
    // first.
    const hostkit::OutputCounts first = output.Counts();
    EXPECT_GE(first.firstWriteMs, first.openMs);
    // Write is called directly from the test, so the recorded writer is the test's own thread.
    EXPECT_EQ(first.writerThread, GetCurrentThreadId());
    EXPECT_EQ(first.canWrites, 1);
    record->CanWrite();
    record->Write(&data[0], 1152);
    EXPECT_EQ(output.Counts().firstWriteMs, first.firstWriteMs) << "only the first Write marks";
    record->Close();
    ASSERT_GE(record->Open(kRate, 1, 16, 0, 0), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "Open resets the mark";
    record->Close();
}

struct InfoRow {
    const char* name;
    std::vector<std::vector<int>> calls;  // kbps, khz, channels
    hostkit::TrackInfo expected;
};

// Items merge one by one: after {128, 44, 2}, a call with {160, -1, -1} replaces the bitrate and
// keeps 44 and 2. Zero does overwrite, so -1 is what a caller passes to leave an item alone.
const InfoRow kInfoRows[] = {
    {"Nothing", {}, {0, 0, 0}},
    {"OneCall", {{128, 44, 2}}, {128, 44, 2}},
    {"BelowZeroLeavesAnItem", {{128, 44, 2}, {160, -1, -1}}, {160, 44, 2}},
    {"ZeroIsAValue", {{128, 44, 2}, {0, 0, 1}}, {0, 0, 1}},
};

class HooksSetInfo : public ::testing::TestWithParam<InfoRow> {};

TEST_P(HooksSetInfo, KeepsTheLastOfEachItem)
{
    const InfoRow& row = GetParam();
    hostkit::Hooks hooks;
    In_Module record = {};
    hooks.Fill(&record);
    for (const std::vector<int>& c : row.calls)
        record.SetInfo(c[0], c[1], c[2], 1);
    const hostkit::TrackInfo info = hooks.Info();
    EXPECT_EQ(info.kbps, row.expected.kbps);
    EXPECT_EQ(info.khz, row.expected.khz);
    EXPECT_EQ(info.channels, row.expected.channels);
    // Clear takes the bitrate back to 0, the value it has when SetInfo was never called.
    hooks.Clear();
    EXPECT_EQ(hooks.Info().kbps, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, HooksSetInfo, ::testing::ValuesIn(kInfoRows),
                         [](const ::testing::TestParamInfo<InfoRow>& info) { return std::string(info.param.name); });

struct GainRow {
    const char* name;
    int bits;
    double gain;
    // One entry per sample for 8 and 16 bits, but one per byte for 24 bits, which the frame and
    // buffer sizes below allow for.
    std::vector<int> in;
    std::vector<int> out;
};

// Halves round away from zero: 3 * 0.5 = 1.5 becomes 2, and -1.5 becomes -2. Eight-bit samples are
// unsigned with silence at 128, so 138 becomes 128 + 10 * 2 = 148, while 250 would give 372 and is
// held at 255. In 16 bits, 40000 is held at 32767.
const GainRow kGainRows[] = {
    {"Doubles16Bit", 16, 2.0, {100, -100, 0, 1}, {200, -200, 0, 2}},
    {"Clamps16Bit", 16, 2.0, {20000, -20000}, {32767, -32768}},
    {"Halves16BitRounding", 16, 0.5, {3, -3, 1}, {2, -2, 1}},
    {"SilenceAtZero", 16, 0.0, {1234, -1234}, {0, 0}},
    {"EightBitAroundTheMiddle", 8, 2.0, {128, 138, 118, 250}, {128, 148, 108, 255}},
    {"OtherSizesPassUnchanged", 24, 2.0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
};

class HooksGain : public ::testing::TestWithParam<GainRow> {};

TEST_P(HooksGain, ScalesTheSamplesInPlace)
{
    const GainRow& row = GetParam();
    hostkit::Hooks hooks;
    hooks.SetDsp(hostkit::DspMode::Gain, false, row.gain);
    In_Module record = {};
    hooks.Fill(&record);
    // Gain mode counts as active whatever the factor, including the row with gain 0.
    ASSERT_EQ(record.dsp_isactive(), 1);
    // Mono, with room for twice the frames as a plug-in gives.
    const int sampleBytes = row.bits / 8;
    // The six 24-bit entries are bytes, so they make 6 / 3 = 2 mono frames.
    const int frames = static_cast<int>(row.in.size()) / (row.bits == 24 ? 3 : 1);
    // For 16 bits, four samples take 8 bytes and get 16. The 24-bit entries are bytes already and
    // are just doubled.
    std::vector<char> buffer(row.in.size() * 2 * (row.bits == 24 ? 1 : sampleBytes), 0);
    for (size_t i = 0; i < row.in.size(); ++i) {
        if (row.bits == 16)
            reinterpret_cast<short*>(buffer.data())[i] = static_cast<short>(row.in[i]);
        else
            buffer[i] = static_cast<char>(row.in[i]);
    }
    // The return value is the number of frames now in the buffer. Gain changes values, not length,
    // so it equals the number passed in.
    EXPECT_EQ(record.dsp_dosamples(reinterpret_cast<short*>(buffer.data()), frames, row.bits, 1, kRate), frames);
    for (size_t i = 0; i < row.out.size(); ++i) {
        // Without the unsigned cast, 8-bit results above 127, such as 148 or 255, would read as
        // negative where char is signed.
        const int got = row.bits == 16 ? reinterpret_cast<short*>(buffer.data())[i]
                                       : static_cast<unsigned char>(buffer[i]);
        EXPECT_EQ(got, row.out[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HooksGain, ::testing::ValuesIn(kGainRows),
                         [](const ::testing::TestParamInfo<GainRow>& info) { return std::string(info.param.name); });

TEST(HostWindowEnds, DiscardDropsQueuedEndsUncounted)
{
    hostkit::HostWindow window("kit test host");
    char title[32] = "";
    GetWindowTextA(window.Handle(), title, sizeof title);
    EXPECT_STREQ(title, "kit test host");
    PostMessageA(window.Handle(), WM_WA_MPEG_EOF, 0, 0);
    PostMessageA(window.Handle(), WM_WA_MPEG_EOF, 0, 0);
    ASSERT_TRUE(window.EndOfStreamQueued());
    window.DiscardEndOfStream();
    EXPECT_FALSE(window.EndOfStreamQueued());
    // Pumping after the discard shows that the two messages really left the queue; if they were
    // still there, they would be counted now.
    window.Pump(0);
    EXPECT_EQ(window.EndOfStreamCount(), 0);
    // Discarding affects what was queued at that moment, so an end posted later counts as usual.
    PostMessageA(window.Handle(), WM_WA_MPEG_EOF, 0, 0);
    window.Pump(0);
    EXPECT_EQ(window.EndOfStreamCount(), 1);
}

struct LoadRow {
    const char* name;
    const char* dll;  // in the build's bin folder, or a name the system finds
    bool built;
    hostkit::LoadFailure failure;
    const char* guarded;  // the entries the guard saw, in order
};

// The guarded entries show the cleanup: a DLL that loaded but is refused gets its FreeLibrary
// within Load, one that never loaded has nothing to free, and an accepted one stays loaded until
// Free.
const LoadRow kLoadRows[] = {
    {"AbsentDll", "hostkit-absent-plugin.dll", false, hostkit::LoadFailure::NotLoaded, "LoadLibrary "},
    {"DllWithoutTheExport", "kernel32.dll", false, hostkit::LoadFailure::NoExport, "LoadLibrary FreeLibrary "},
    {"ExportWithoutARecord", "fixtures\\in_no_record.dll", true, hostkit::LoadFailure::NoRecord,
     "LoadLibrary winampGetInModule2 FreeLibrary "},
    {"InputPlugin", "fixtures\\in_plain.dll", true, hostkit::LoadFailure::None, "LoadLibrary winampGetInModule2 "},
};

class PluginLoading : public ::testing::TestWithParam<LoadRow> {};

TEST_P(PluginLoading, NamesWhyAndGuardsEachCall)
{
    const LoadRow& row = GetParam();
    hostkit::Plugin plugin;
    std::string guarded;
    // The guard has to run the call itself. It notes the name first, so the list keeps the order
    // in which the entries were made.
    plugin.GuardCalls([&](const char* entry, const std::function<void()>& call) {
        guarded += std::string(entry) + " ";
        call();
    });
    const std::string path = row.built ? BinPath(row.dll) : std::string(row.dll);
    std::string problem;
    const bool loaded = plugin.Load(std::wstring(path.begin(), path.end()), &problem);
    EXPECT_EQ(plugin.Failure(), row.failure);
    EXPECT_EQ(guarded, row.guarded);
    EXPECT_EQ(loaded, row.failure == hostkit::LoadFailure::None) << problem;
    EXPECT_EQ(plugin.Loaded(), loaded);
    // The problem text is filled exactly when loading fails, so a caller may show it without
    // checking the failure kind.
    EXPECT_EQ(problem.empty(), loaded);
    if (row.failure == hostkit::LoadFailure::NotLoaded) {
        EXPECT_NE(plugin.LoadError(), 0u);
    }
    if (loaded) {
        EXPECT_EQ(plugin.Record()->hDllInstance, plugin.Module());
        plugin.Free();
        // Free passes through the same guard, adding one last FreeLibrary to the list.
        EXPECT_EQ(guarded, std::string(row.guarded) + "FreeLibrary ");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PluginLoading, ::testing::ValuesIn(kLoadRows),
                         [](const ::testing::TestParamInfo<LoadRow>& info) { return std::string(info.param.name); });

struct WatchRow {
    const char* name;
    DWORD callLimitMs;  // 0: the watch's own
    DWORD reportedLimitMs;
};

// A limit of 0 falls back to the 200 ms given to the watch, while 100 replaces it for that one
// call.
const WatchRow kWatchRows[] = {
    {"TheWatchsLimit", 0, 200},
    {"ACallsOwnLimit", 100, 100},
};

class EntryWatchLimits : public ::testing::TestWithParam<WatchRow> {};

// The call waits for the report (bounded, to fail instead of hanging).
TEST_P(EntryWatchLimits, ReportACallPastItsLimit)
{
    const WatchRow& row = GetParam();
    // Manual-reset and unsignalled at first, so the report is not lost if it comes before the wait
    // begins.
    const HANDLE reported = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::string entry;
    DWORD limit = 0;
    // The callback needs the watch it is being passed to, so it goes through this pointer, which
    // must be set before the Scope starts a call that can be reported.
    hostkit::EntryWatch* self = nullptr;
    hostkit::EntryWatch watch(200, [&](const char* name, DWORD) {
        entry = name;
        limit = self->CurrentLimitMs();
        // Signalled last: the report arrives on another thread while the test waits, and entry and
        // limit must be written before the test goes on to read them.
        SetEvent(reported);
    });
    self = &watch;
    {
        // The inner block ends the call before the watch is asked for its slowest entry.
        hostkit::EntryWatch::Scope scope(watch, "Slow", row.callLimitMs);
        ASSERT_EQ(WaitForSingleObject(reported, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    }
    EXPECT_EQ(entry, "Slow");
    EXPECT_EQ(limit, row.reportedLimitMs);
    EXPECT_EQ(watch.SlowestEntry(), "Slow");
    CloseHandle(reported);
}

INSTANTIATE_TEST_SUITE_P(Table, EntryWatchLimits, ::testing::ValuesIn(kWatchRows),
                         [](const ::testing::TestParamInfo<WatchRow>& info) { return std::string(info.param.name); });

}  // namespace
