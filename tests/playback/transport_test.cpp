// The entries with which the host steers a playback, against the recording
// output and a thread of the test's own in the streaming thread's place: the
// thread plays its part of the seek handshake as each case needs, so the
// main thread's side can be seen on its own.
#include "playback/transport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness_window.h"
#include "module_state.h"
#include "output_harness.h"
#include "core/state.h"

namespace {

// Long enough for a busy machine, short enough to fail rather than hang.
constexpr DWORD kTestBoundMs = 20000;
// A value no entry would compute, to see whether the offset was written.
constexpr int32_t kOffsetSentinel = 123457;

// Takes the pending request as the streaming thread does; the frame taken,
// or -1 when none was pending.
int32_t TakeRequest()
{
    int32_t frame = seekRequest;
    if (frame < 0 || !seekRequest.compare_exchange_strong(frame, kSeekInService))
        return -1;
    return frame;
}

void WaitForRequest()
{
    const DWORD start = GetTickCount();
    while (running && seekRequest == -1 && GetTickCount() - start < kTestBoundMs)
        Sleep(1);
}

class TransportTest : public ::testing::Test {
public:
    void SetUp() override
    {
        harness.FillHostFields(&inModule, window.Handle());
        waveHeader.sampleRate = 44100;
        harness.SetFormat(44100, 2, 16);
        harness.Module()->Open(44100, 2, 16, 0, 0);
        harness.ClearRecord();
        timeOffset = kOffsetSentinel;
    }

    // Serves the request as the stream does: flushes the output at the
    // frame's time, then clears the request.
    void Serve(int32_t frame)
    {
        const int64_t ms = static_cast<int64_t>(frame) * 1000 / waveHeader.sampleRate;
        harness.Module()->Flush(static_cast<int>(ms));
        seekRequest = -1;
    }

    LoadTimeModuleState moduleState;
    MessageWindow window;
    OutputHarness harness;
    StandInStreamThread thread;
};

// ---- pause, levels, time -----------------------------------------------

// The streaming thread relays the pause to the output within its pass; the
// entries only set the flag, so the output is never told twice.
TEST_F(TransportTest, PauseAndUnPauseSetTheFlagAndLeaveTheOutputToTheThread)
{
    EXPECT_EQ(IsPaused(), 0);
    Pause();
    EXPECT_TRUE(paused);
    EXPECT_EQ(IsPaused(), 1);
    Pause();
    EXPECT_EQ(IsPaused(), 1);
    UnPause();
    EXPECT_FALSE(paused);
    EXPECT_EQ(IsPaused(), 0);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Pause), 0u);
}

// The levels are kept for the output that the next Play opens, and passed
// on at once to one that is open.
TEST_F(TransportTest, LevelsAreKeptAndPassedOnToTheOutput)
{
    const struct {
        const char* name;
        bool volume;
        int value;
    } rows[] = {
        {"volume off", true, 0}, {"volume full", true, 255}, {"volume half", true, 128},
        {"pan left", false, -127}, {"pan right", false, 127}, {"pan centre", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        harness.ClearRecord();
        if (row.volume)
            SetVolume(row.value);
        else
            SetPan(row.value);
        EXPECT_EQ(row.volume ? volume : pan, row.value);
        const auto calls = harness.CallsOf(row.volume ? HarnessCallKind::SetVolume : HarnessCallKind::SetPan);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], row.value);
    }

    inModule.outMod = nullptr;
    SetVolume(17);
    SetPan(-33);
    EXPECT_EQ(volume, 17);
    EXPECT_EQ(pan, -33);
}

TEST_F(TransportTest, OutputTimeIsTheOutputsPlusTheSeekOffset)
{
    const struct {
        const char* name;
        int outputMs;
        int32_t offset;
        int expected;
    } rows[] = {
        {"no seek yet", 1500, 0, 1500},
        {"after a seek forward", 1500, 60000, 61500},
        {"after a seek that the integer rate cut short", 997, 3, 1000},
        {"before the output's time has moved", 0, 250, 250},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        harness.SetOutputTime(row.outputMs);
        timeOffset = row.offset;
        EXPECT_EQ(GetOutputTime(), row.expected);
    }
    inModule.outMod = nullptr;
    EXPECT_EQ(GetOutputTime(), 0) << "without an output";
}

// ---- the seek handshake ------------------------------------------------

// Nothing serves a seek without a running thread: the entry returns at once
// and asks for nothing.
TEST_F(TransportTest, SeekWithoutARunningThreadAsksNothing)
{
    SetOutputTime(30000);
    EXPECT_EQ(seekRequest, -1);
    EXPECT_EQ(timeOffset, kOffsetSentinel);

    std::atomic<bool> sawRequest{false};
    ASSERT_TRUE(thread.Start([&] {
        while (!thread.Released()) {
            if (seekRequest != -1)
                sawRequest = true;
            Sleep(1);
        }
    }));
    running = false;  // the stream ended by itself; the thread is not yet joined
    SetOutputTime(30000);
    EXPECT_EQ(seekRequest, -1);
    EXPECT_EQ(timeOffset, kOffsetSentinel);
    EXPECT_TRUE(thread.End());
    EXPECT_FALSE(sawRequest);
}

struct ServedCase {
    const char* name;
    uint32_t sampleRate;
    int ms;
    int32_t frame;      // what the thread must be asked for
};

// A served seek asks for the frame of ms x rate / 1000, so the audio
// restarts where the host shows it is (a rate in whole frames per
// millisecond used to restart 0.23 % early at 44.1 kHz, and at frame 0 for
// every seek below 1,000 Hz), and afterwards the host reads back the time it
// asked for.
TEST_F(TransportTest, ServedSeekAsksForTheFrameAndShowsTheRequestedTime)
{
    const ServedCase rows[] = {
        {"CD rate, one second", 44100, 1000, 44100},
        {"CD rate, one minute", 44100, 60000, 2646000},
        {"CD rate, an hour", 44100, 3600000, 158760000},
        {"CD rate, one millisecond", 44100, 1, 44},
        {"22.05 kHz, ten minutes", 22050, 600000, 13230000},
        {"the start", 48000, 0, 0},
        {"a time before the start", 48000, -5, 0},
        {"8 kHz, a minute", 8000, 60000, 480000},
        {"500 Hz, three seconds", 500, 3000, 1500},
        {"a frame past what 31 bits hold", 192000, INT_MAX, INT32_MAX},
    };
    for (const ServedCase& row : rows) {
        SCOPED_TRACE(row.name);
        waveHeader.sampleRate = row.sampleRate;
        harness.SetFormat(static_cast<int>(row.sampleRate), 2, 16);
        harness.ClearRecord();
        timeOffset = kOffsetSentinel;
        std::atomic<int32_t> taken{-1};
        ASSERT_TRUE(thread.Start([&] {
            while (running) {
                const int32_t frame = TakeRequest();
                if (frame >= 0) {
                    taken = frame;
                    Sleep(20);  // a pass's work between taking and clearing
                    Serve(frame);
                }
                Sleep(1);
            }
        }));
        SetOutputTime(row.ms);
        EXPECT_EQ(taken, row.frame);
        EXPECT_EQ(seekRequest, -1);
        EXPECT_EQ(harness.CountOf(HarnessCallKind::Flush), 1u);
        EXPECT_EQ(GetOutputTime(), row.ms < 0 ? 0 : row.ms);
        EXPECT_TRUE(thread.End());
    }
}

// A request that no thread took is withdrawn: nobody serves it later, and
// the time stays as it was. One the thread has taken is waited for, and the
// offset then follows the new position even when the stream ends meanwhile.
TEST_F(TransportTest, SeekIsWithdrawnUnlessTheThreadTookIt)
{
    const struct {
        const char* name;
        std::function<void(TransportTest&)> thread;
        bool served;
    } rows[] = {
        {"the thread ends without taking it",
         [](TransportTest&) { WaitForRequest(); },
         false},
        {"the stream ends at the request, the thread lives on",
         [](TransportTest& test) {
             WaitForRequest();
             running = false;
             while (!test.thread.Released())
                 Sleep(1);
         },
         false},
        {"the thread is stuck in a call of the output",
         [](TransportTest& test) {
             while (!test.thread.Released())
                 Sleep(1);
         },
         false},
        {"the thread takes it, then the stream ends before it is served",
         [](TransportTest& test) {
             WaitForRequest();
             const int32_t frame = TakeRequest();
             running = false;
             Sleep(50);
             if (frame >= 0)
                 test.Serve(frame);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        harness.ClearRecord();
        harness.SetOutputTime(0);
        timeOffset = kOffsetSentinel;
        seekRequest = -1;
        ASSERT_TRUE(thread.Start([&] { row.thread(*this); }));
        SetOutputTime(20000);
        EXPECT_EQ(seekRequest, -1);
        if (row.served) {
            EXPECT_EQ(harness.CountOf(HarnessCallKind::Flush), 1u);
            EXPECT_EQ(GetOutputTime(), 20000);
        } else {
            EXPECT_EQ(timeOffset, kOffsetSentinel) << "the time moved for a seek nobody served";
        }
        EXPECT_TRUE(thread.End());
        EXPECT_EQ(seekRequest, -1) << "a withdrawn request was served after all";
    }
}

// ---- entries nested in a wait ------------------------------------------

// While a seek waits for the thread, the host may handle a message sent to
// its window and call the record again. A second seek would nest the
// handshake and returns at once. A Stop is not carried out inside the
// nested call, but it is not lost either (it used to be, and the output
// went on taking writes the host believed stopped): the outer seek ends the
// playback before it returns.
TEST_F(TransportTest, NestedSeekReturnsAtOnceAndANestedStopIsCarriedOutByTheSeek)
{
    int32_t requestAfterNested = 0;
    bool runningAfterNested = false;
    HANDLE threadAfterNested = nullptr;
    size_t closesAfterNested = 99;
    SentMessageWindow nesting([&] {
        SetOutputTime(90000);
        Stop();
        requestAfterNested = seekRequest;
        runningAfterNested = running;
        threadAfterNested = playThread;
        closesAfterNested = harness.CountOf(HarnessCallKind::Close);
    });
    ASSERT_NE(nesting.Handle(), nullptr);
    std::atomic<int32_t> taken{-1};
    ASSERT_TRUE(thread.Start([&] {
        WaitForRequest();
        SendMessageA(nesting.Handle(), WM_APP, 0, 0);
        const int32_t frame = TakeRequest();
        taken = frame;
        if (frame >= 0)
            Serve(frame);
        while (running)
            Sleep(1);
    }));
    const HANDLE held = playThread;
    openOutput = harness.Module();
    outputLatency = 0;

    SetOutputTime(1000);

    EXPECT_EQ(nesting.Handled(), 1);
    EXPECT_EQ(requestAfterNested, 44100) << "the nested seek replaced the outer one";
    EXPECT_TRUE(runningAfterNested) << "the nested Stop ended the playback from inside the wait";
    EXPECT_EQ(threadAfterNested, held);
    EXPECT_EQ(closesAfterNested, 0u);
    // After the seek: stopped, as the host believes.
    EXPECT_FALSE(running);
    EXPECT_EQ(playThread, nullptr) << "the nested Stop was dropped";
    EXPECT_EQ(outputLatency, -1);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Close), 1u);
    EXPECT_EQ(seekRequest, -1);

    // Nothing is left pending for a later entry.
    harness.ClearRecord();
    Stop();
    EXPECT_EQ(harness.CallCount(), 0u);
}

}  // namespace
