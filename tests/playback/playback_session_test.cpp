// The end of one playback, against the recording output and a thread of the
// test's own in the streaming thread's place, which feeds the visualisation
// until it is told to end, so the order of the release can be seen.
#include "playback/playback_session.h"
#include "playback/transport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "harness_window.h"
#include "module_state.h"
#include "output_harness.h"
#include "core/host_wait.h"
#include "core/entry_guard.h"
#include "core/state.h"
#include "sdk/messages.h"

namespace {

// Long enough for a busy machine, short enough to fail rather than hang.
constexpr DWORD kTestBoundMs = 20000;
const int kSampleRate = 44100;

class PlaybackSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness.FillHostFields(&inModule, window.Handle());
        harness.SetFormat(kSampleRate, 2, 16);
    }

    // A playback as Play leaves it: the output open, the visualisation
    // started, and a thread that feeds the visualisation while `running`
    // holds (and, when told to, until it is released).
    void StartPlayback(bool ignoreRunning = false, std::function<void()> atEnd = nullptr)
    {
        openOutput = harness.Module();
        outputLatency = openOutput->Open(kSampleRate, 2, 16, 0, 0);
        inModule.SAVSAInit(outputLatency, kSampleRate);
        visStarted = true;
        harness.ClearRecord();
        ASSERT_TRUE(thread.Start([this, ignoreRunning, atEnd] {
            static const char pcm[2304] = {};
            while (ignoreRunning ? !thread.Released() : running.load()) {
                inModule.SAAddPCMData(const_cast<char*>(pcm), 2, 16, 0);
                Sleep(1);
            }
            if (atEnd)
                atEnd();
        }));
    }

    // Some audio in the output that has not been played yet.
    void Buffer(int ms)
    {
        static std::vector<char> bytes;
        bytes.assign(static_cast<size_t>(kSampleRate) * 4 * ms / 1000, 0);
        harness.Module()->Write(bytes.data(), static_cast<int>(bytes.size()));
    }

    static size_t IndexOf(const std::vector<HarnessCall>& calls, HarnessCallKind kind)
    {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind == kind)
                return i;
        return calls.size();
    }

    LoadTimeModuleState moduleState;
    MessageWindow window;
    OutputHarness harness;
    StandInStreamThread thread;
};

// Each piece of a playback counts, a latency of 0 included: Quit and Play
// end a playback whenever any of it is held.
TEST_F(PlaybackSessionTest, ActiveWhileAnyPieceIsHeld)
{
    EXPECT_FALSE(PlaybackActive()) << "at load";
    HANDLE process = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    const struct {
        const char* name;
        std::function<void()> hold;
    } rows[] = {
        {"a streaming thread", [] { playThread = GetCurrentThread(); }},
        {"the visualisation", [] { visStarted = true; }},
        {"an open output of latency 0", [] { outputLatency = 0; }},
        {"an open output", [] { outputLatency = 350; }},
        {"a decoder", [process] { decoderProcess.hProcess = process; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.hold();
        EXPECT_TRUE(PlaybackActive());
        // Back to nothing held, before anything would release it.
        playThread = nullptr;
        visStarted = false;
        outputLatency = -1;
        decoderProcess.hProcess = INVALID_HANDLE_VALUE;
        EXPECT_FALSE(PlaybackActive());
    }
    CloseHandle(process);
}

// The thread has ended before the visualisation is shut down, so no
// visualisation call comes after SAVSADeInit; the output is closed once,
// and a second call finds nothing left to release.
TEST_F(PlaybackSessionTest, ThreadEndsFirstAndEachPieceIsReleasedOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayback());
    bool threadEndedAtDeInit = false;
    harness.SetObserver([&](const HarnessCall& call) {
        if (call.kind == HarnessCallKind::SAVSADeInit)
            threadEndedAtDeInit = thread.Ended();
    });
    // Let the thread feed the visualisation first.
    const DWORD start = GetTickCount();
    while (harness.CountOf(HarnessCallKind::SAAddPCMData) == 0 && GetTickCount() - start < kTestBoundMs)
        Sleep(1);

    EndPlayback(kMainThreadBudgetMs);

    EXPECT_TRUE(threadEndedAtDeInit);
    const std::vector<HarnessCall> calls = harness.Calls();
    const size_t deInit = IndexOf(calls, HarnessCallKind::SAVSADeInit);
    ASSERT_LT(deInit, calls.size()) << "SAVSADeInit was not called";
    for (size_t i = deInit; i < calls.size(); ++i)
        EXPECT_NE(calls[i].threadId, thread.Id()) << "after SAVSADeInit: " << DescribeCall(calls[i]);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::SAVSADeInit), 1u);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Close), 1u);
    EXPECT_EQ(playThread, nullptr);
    EXPECT_FALSE(visStarted);
    EXPECT_EQ(outputLatency, -1);
    EXPECT_FALSE(PlaybackActive());

    harness.SetObserver(nullptr);
    harness.ClearRecord();
    EndPlayback(kMainThreadBudgetMs);
    EXPECT_EQ(harness.CallCount(), 0u) << "the second call released something again";
}

struct CloseCase {
    const char* name;
    bool hostPaused;         // `paused`: the host paused the track
    bool outputPaused;       // what the output was last told by the thread
};

// Every end of a playback closes the output at once, whatever it still
// holds: the host has left the track (Stop, Next, another track), and an
// old track sounding on for the output's whole buffer while the host's
// window stands still is what no input plug-in does. The natural end has
// drained in the streaming thread before the end of the track was posted.
// (Stop used to play out the buffer first; that wait is gone.)
TEST_F(PlaybackSessionTest, OutputIsClosedAtOnceWhateverItStillHolds)
{
    const CloseCase rows[] = {
        {"playing", false, false},
        {"resumed by the host, the output not yet told", false, true},
        {"paused by the host", true, true},
        {"paused by the host, the output not yet told", true, false},
    };
    for (const CloseCase& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartPlayback());
        Buffer(2000);
        if (row.outputPaused)
            harness.Module()->Pause(1);
        paused = row.hostPaused;
        outputPaused = row.outputPaused;
        harness.SetPlaying(PlayingMode::UntilCaughtUp);
        harness.SetAutoAdvance(20);
        harness.ClearRecord();
        bool guardedAtClose = false;
        harness.SetObserver([&](const HarnessCall& call) {
            if (call.kind == HarnessCallKind::Close)
                guardedAtClose = InHostWait();
        });

        Stop();
        const int heldAtClose = harness.WrittenTime() - harness.OutputTime();
        harness.SetObserver(nullptr);

        EXPECT_EQ(harness.CountOf(HarnessCallKind::Close), 1u);
        EXPECT_EQ(harness.CountOf(HarnessCallKind::IsPlaying), 0u) << "waited for the output to drain";
        EXPECT_EQ(harness.CountOf(HarnessCallKind::Pause), 0u);
        EXPECT_GT(heldAtClose, 1000) << "the buffer was played out before the close";
        // The filtered peek that takes back a queued end of the track, like
        // every call of the release, runs inside Stop's entry scope.
        EXPECT_TRUE(guardedAtClose) << "the release ran outside the guard";
        EXPECT_FALSE(outputPaused);
        harness.SetAutoAdvance(0);
        paused = false;
    }
}

// Calls that reach an output the plug-in did not open.
std::atomic<int> strayCalls{0};

Out_Module StrayOutput()
{
    Out_Module out = {};
    out.version = kOutModuleVersion;
    out.Close = [] { ++strayCalls; };
    out.IsPlaying = [] { return ++strayCalls, 0; };
    out.Pause = [](int) { return ++strayCalls, 0; };
    out.GetOutputTime = [] { return ++strayCalls, 0; };
    out.GetWrittenTime = [] { return ++strayCalls, 0; };
    return out;
}

// The host's record may name another output by the time the playback ends
// (it reloaded the plug-in, or the user chose another output): the one
// Play opened is closed, and the other is left alone.
TEST_F(PlaybackSessionTest, OnlyTheOutputPlayOpenedIsClosed)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayback());
    Buffer(100);
    harness.SetAutoAdvance(20);
    Out_Module stray = StrayOutput();
    strayCalls = 0;
    inModule.outMod = &stray;

    EndPlayback(kMainThreadBudgetMs);

    EXPECT_EQ(strayCalls, 0);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Close), 1u);
    EXPECT_EQ(openOutput, nullptr);
}

// A thread stuck in a call of the output is not closed under: the output
// stays open and the thread held, and a later call finishes the release.
TEST_F(PlaybackSessionTest, AThreadThatDoesNotEndKeepsTheOutputOpenForALaterCall)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayback(true));

    EndPlayback(300);

    EXPECT_NE(playThread, nullptr);
    EXPECT_TRUE(visStarted);
    EXPECT_GE(outputLatency, 0);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::SAVSADeInit), 0u);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Close), 0u);
    EXPECT_TRUE(PlaybackActive());

    thread.Release();
    EndPlayback(kMainThreadBudgetMs);
    EXPECT_EQ(playThread, nullptr);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::SAVSADeInit), 1u);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Close), 1u);
    EXPECT_FALSE(PlaybackActive());
}

// The thread checks `running` and then posts: an end-of-stream message it
// left while the playback was ended would end the next track. It is taken
// back; messages of that number that are not the plug-in's stay, in order.
TEST_F(PlaybackSessionTest, EndOfStreamLeftQueuedByTheThreadIsTakenBack)
{
    PostMessageA(window.Handle(), WM_WA_MPEG_EOF, 7, 0);
    const HWND host = window.Handle();
    ASSERT_NO_FATAL_FAILURE(
        StartPlayback(false, [host] { PostMessageA(host, WM_WA_MPEG_EOF, 0, 0); }));
    PostMessageA(window.Handle(), WM_WA_MPEG_EOF, 0, 9);

    EndPlayback(kMainThreadBudgetMs);

    const std::vector<MSG> left = window.Take(WM_WA_MPEG_EOF);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].wParam, 7u);
    EXPECT_EQ(left[1].lParam, 9);
}

}  // namespace
