// What hosts and inputs that nobody planned for do to the real DLL: decoder
// headers whose fields disagree, transport calls in awkward orders, an
// output that sends a message to the host's window from the streaming
// thread, a Stop that races the natural end, a host that frees the DLL
// without Quit, and one that calls Init again after Quit.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "hostkit/extended_read.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

constexpr DWORD kTrackTimeoutMs = 60000;
constexpr UINT kOutputAsksTheHost = WM_APP + 7;

class AwkwardHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = std::make_unique<PluginHost>("e2e awkward host");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        ASSERT_TRUE(host_->Load());
        ASSERT_NE(host_->Record()->FileExtensions[0], '\0') << "Init disabled the plug-in";
        Out().SetFreeSpace(65536);
        Out().SetAutoAdvance(1000);
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        Out().SetAfterWrite(nullptr);
        host_->OnMessage(kOutputAsksTheHost, nullptr);
        host_.reset();
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder was left behind";
    }

    OutputHarness& Out() { return host_->Output(); }
    In_Module* Rec() { return host_->Record(); }
    std::string Input(const std::string& name, const std::string& bytes)
    {
        const std::string path = host_->Folder() + "\\" + name;
        WriteWholeFile(path, bytes);
        return path;
    }
    // Pumps until the output has taken at least bytes.
    bool PumpUntilWritten(uint64_t bytes)
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < kTrackTimeoutMs;) {
            if (Out().BytesWritten() >= bytes)
                return true;
            host_->Pump(10);
        }
        return false;
    }
    void ExpectNextTrackPlaysExactly()
    {
        Out().ClearRecord();
        const std::string wav = MakeWav(8000, 1, 16, 4000);
        ASSERT_EQ(host_->Play(Input("next.wav", wav)), 0);
        ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
        EXPECT_TRUE(Out().Written() == WavPcm(wav));
    }

    std::unique_ptr<PluginHost> host_;
};

// The decoder hands on the fields of a WAV input as they stand, so a WAV
// file with a hand-made header reaches Play as the decoder's header.
struct HeaderRow {
    const char* name;
    uint32_t channels;
    uint32_t rate;
    uint32_t blockAlign;
    uint32_t bits;
};

const HeaderRow kInconsistentHeaders[] = {
    {"block align 1 for 16-bit stereo", 2, 44100, 1, 16},
    {"block align 3 for 16-bit stereo", 2, 44100, 3, 16},
    {"block align twice the frame", 2, 44100, 8, 16},
    {"12 bits per sample", 1, 8000, 2, 12},
    {"64 bits per sample", 1, 8000, 8, 64},
    {"9 channels", 9, 8000, 18, 16},
    {"200 channels", 200, 8000, 400, 16},
    {"a rate above 768 kHz", 1, 1000000, 2, 16},
};

std::string WavWithHeader(const HeaderRow& row, uint32_t dataBytes)
{
    return MakeWavWithHeader({row.channels, row.rate, row.blockAlign, row.bits}, dataBytes / 2, 2);
}

TEST_F(AwkwardHost, InconsistentHeadersAreRefusedWithOneWithAndWithoutADsp)
{
    for (DspMode dsp : {DspMode::None, DspMode::Doubling}) {
        for (const HeaderRow& row : kInconsistentHeaders) {
            SCOPED_TRACE(std::string(row.name) + (dsp == DspMode::None ? ", no DSP" : ", doubling DSP"));
            Out().SetDspMode(dsp);
            Out().ClearRecord();
            const std::string input = Input("hostile.wav", WavWithHeader(row, 64000));
            EXPECT_EQ(host_->Play(input), 1);
            EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
            EXPECT_FALSE(Out().IsOpen());
            EXPECT_EQ(Out().BytesWritten(), 0u);
            Rec()->Stop();
            Out().SetDspMode(DspMode::None);
            ASSERT_NO_FATAL_FAILURE(ExpectNextTrackPlaysExactly());
        }
    }
}

// The widest formats the stream accepts play exactly, and never in Writes
// larger than an output's fixed 8 KiB block.
TEST_F(AwkwardHost, WideFramesPlayExactlyInWritesOfAtMost8192Bytes)
{
    const struct {
        const char* name;
        int channels;
        int bits;
    } formats[] = {{"6 channels of 24 bits", 6, 24}, {"8 channels of 32 bits", 8, 32}, {"mono 8 bits", 1, 8}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        Out().ClearRecord();
        const std::string wav = MakeWav(48000, format.channels, format.bits, 48000 / 2 + 7);
        ASSERT_EQ(host_->Play(Input("wide.wav", wav)), 0);
        ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
        EXPECT_TRUE(Out().Written() == WavPcm(wav));
        const std::vector<int> sizes = Out().WriteSizes();
        ASSERT_FALSE(sizes.empty());
        EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 8192);
    }
}

// The host resumes a paused track and stops it at once, before the
// streaming thread has told the output: Stop closes the output at once, as
// any Stop does, without waiting for an output that is still paused (it
// used to resume it and play out its buffer first).
TEST_F(AwkwardHost, UnPauseThenStopClosesTheOutputAtOnce)
{
    const std::string input = Input("long.wav", MakeWav(44100, 2, 16, 44100 * 20));
    ASSERT_EQ(host_->Play(input), 0);
    ASSERT_TRUE(PumpUntilWritten(1));
    Rec()->Pause();
    for (DWORD start = GetTickCount(); !Out().IsPaused() && GetTickCount() - start < 5000;)
        host_->Pump(10);
    ASSERT_TRUE(Out().IsPaused());
    Out().ClearRecord();

    Rec()->UnPause();
    Rec()->Stop();

    EXPECT_EQ(Out().CountOf(HarnessCallKind::Close), 1u);
    EXPECT_EQ(Out().CountOf(HarnessCallKind::IsPlaying), 0u) << "Stop waited for the output";
    EXPECT_FALSE(Out().IsOpen());
    EXPECT_EQ(Rec()->IsPaused(), 0);
}

// An output that sends a message to the host's window from the streaming
// thread, while the host's main thread is inside Stop: the message is
// answered, the entries the host calls from it find a consistent plug-in,
// and Stop ends.
TEST_F(AwkwardHost, AnOutputThatSendsToTheHostDuringStopCannotHangIt)
{
    HWND window = host_->MainWindow();
    int answered = 0;
    int sendsTimedOut = 0;
    bool inStop = false;
    int answeredInStop = 0;
    host_->OnMessage(kOutputAsksTheHost, [&](WPARAM, LPARAM) -> LRESULT {
        ++answered;
        if (inStop) {
            ++answeredInStop;
            EXPECT_EQ(Rec()->IsPaused(), 0);
            Rec()->GetOutputTime();
            Rec()->Stop();  // nested: the outer Stop is already ending it
            char other[] = "other.mp3";
            EXPECT_NE(Rec()->Play(other), 0) << "a nested Play started a playback";
        }
        return 0;
    });
    // The first Write after arming waits until the host is about to call
    // Stop, then sends once Stop has had time to begin its waits.
    HANDLE inWrite = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE stopBegins = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    LONG armed = 0;
    Out().SetAfterWrite([&] {
        if (InterlockedExchange(&armed, 0)) {
            SetEvent(inWrite);
            WaitForSingleObject(stopBegins, 10000);
            Sleep(100);
        }
        // Bounded, so a plug-in that does not let it through fails the test
        // instead of hanging it.
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutA(window, kOutputAsksTheHost, 0, 0, SMTO_NORMAL, 10000, &result))
            InterlockedIncrement(reinterpret_cast<LONG*>(&sendsTimedOut));
    });
    // Little room at a time, so the thread writes in every pass.
    Out().SetFreeSpace(4 * 576 * 2);
    ASSERT_EQ(host_->Play(Input("sends.wav", MakeWav(8000, 1, 16, 8000 * 30))), 0);
    ASSERT_TRUE(PumpUntilWritten(1));
    Out().ClearRecord();

    InterlockedExchange(&armed, 1);
    // Sent messages are answered while the test waits for the Write.
    while (MsgWaitForMultipleObjects(1, &inWrite, FALSE, 10000, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    inStop = true;
    SetEvent(stopBegins);
    Rec()->Stop();
    inStop = false;
    Out().SetAfterWrite(nullptr);
    CloseHandle(inWrite);
    CloseHandle(stopBegins);

    EXPECT_GT(answeredInStop, 0) << "the output's message did not come while Stop waited";
    EXPECT_EQ(sendsTimedOut, 0) << "the output's message was not answered while Stop waited";
    EXPECT_EQ(Out().CountOf(HarnessCallKind::Close), 1u);
    EXPECT_EQ(Out().CountOf(HarnessCallKind::Open), 0u) << "the nested Play opened the output";
    EXPECT_FALSE(Out().IsOpen());
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    EXPECT_GT(answered, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectNextTrackPlaysExactly());
}

enum class Outer { PlayWithoutStop, Stop, Seek };
enum class Nested { Stop, QuitThenFreeLibrary };

struct NestedRow {
    const char* name;
    Outer outer;
    Nested nested;
};

// The host calls Stop, or Quit and then FreeLibrary (closing through the
// taskbar, at logoff), from a message it handles while Play, Stop or a seek
// waits: here an output whose Write sends to the host's window, sent once
// the outer entry has begun to wait for the streaming thread. A nested Stop
// used to be dropped (the output went on taking writes the host believed
// stopped), and a nested Quit did nothing, after which the host freed the
// DLL and crashed returning into it. Now the outer entry carries either
// out before it returns (Play then returns 1), nothing goes on running, and
// after a Quit the temp file is gone and the DLL stays loaded.
TEST(NestedInAWait, StopAndQuitAreCarriedOutByTheOuterEntry)
{
    const NestedRow rows[] = {
        {"Stop inside a seek", Outer::Seek, Nested::Stop},
        {"Stop inside Play without Stop", Outer::PlayWithoutStop, Nested::Stop},
        {"Stop inside Stop", Outer::Stop, Nested::Stop},
        {"Quit and FreeLibrary inside a seek", Outer::Seek, Nested::QuitThenFreeLibrary},
        {"Quit and FreeLibrary inside Play without Stop", Outer::PlayWithoutStop, Nested::QuitThenFreeLibrary},
        {"Quit and FreeLibrary inside Stop", Outer::Stop, Nested::QuitThenFreeLibrary},
    };
    const std::string temp = MakeScratchDir("e2e nested temp");
    TempFolderOverride override(temp);
    for (const NestedRow& row : rows) {
        SCOPED_TRACE(row.name);
        PluginHost host("e2e nested in a wait");
        host.WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        ASSERT_TRUE(host.Load());
        OutputHarness& out = host.Output();
        // Room at a device's pace (the track's 16 bytes a ms beyond a buffer
        // of four pieces), so Writes go on for the whole track: a constant
        // room would now take the 30 s track at the decoder's speed.
        const DWORD opened = GetTickCount();
        out.SetFreeSpaceFunction([&out, opened]() {
            constexpr uint64_t kBuffer = 4 * 576 * 2;
            const uint64_t limit = static_cast<uint64_t>(GetTickCount() - opened) * 16 + kBuffer;
            const uint64_t written = out.BytesWritten();
            return written >= limit ? 0 : static_cast<int>(std::min(limit - written, kBuffer));
        });
        out.SetAutoAdvance(1000);
        In_Module* record = host.Record();
        const std::string dll = host.DllPath();
        int handled = 0;
        host.OnMessage(kOutputAsksTheHost, [&](WPARAM, LPARAM) -> LRESULT {
            if (handled++ == 0) {
                if (row.nested == Nested::Stop) {
                    record->Stop();
                } else {
                    record->Quit();
                    host.FreeWithoutQuit();  // the host frees the DLL right after Quit
                }
            }
            return 0;
        });
        // The first Write after arming waits until the outer entry is about
        // to begin, then sends once it has had time to begin its wait.
        HANDLE inWrite = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE outerBegins = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        LONG armed = 0;
        const HWND window = host.MainWindow();
        out.SetAfterWrite([&] {
            if (InterlockedExchange(&armed, 0)) {
                SetEvent(inWrite);
                WaitForSingleObject(outerBegins, 10000);
                Sleep(100);
                DWORD_PTR result = 0;
                SendMessageTimeoutA(window, kOutputAsksTheHost, 0, 0, SMTO_NORMAL, 10000, &result);
            }
        });
        const std::string input = host.Folder() + "\\long.wav";
        WriteWholeFile(input, MakeWav(8000, 1, 16, 8000 * 30));
        ASSERT_EQ(host.Play(input), 0);
        for (DWORD start = GetTickCount(); out.BytesWritten() == 0 && GetTickCount() - start < kTrackTimeoutMs;)
            host.Pump(10);
        InterlockedExchange(&armed, 1);
        while (MsgWaitForMultipleObjects(1, &inWrite, FALSE, 10000, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            MSG message;
            PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        out.ClearRecord();
        SetEvent(outerBegins);
        int played = 0;
        std::string other = input;
        switch (row.outer) {
        case Outer::PlayWithoutStop: played = record->Play(&other[0]); break;
        case Outer::Stop: record->Stop(); break;
        case Outer::Seek: record->SetOutputTime(20000); break;
        }
        out.SetAfterWrite(nullptr);
        CloseHandle(inWrite);
        CloseHandle(outerBegins);

        EXPECT_EQ(handled, 1) << "the output's message did not come while the entry waited";
        if (row.outer == Outer::PlayWithoutStop) {
            EXPECT_EQ(played, 1) << "Play reported a playback the host had stopped";
        }
        EXPECT_FALSE(out.IsOpen()) << "the output stayed open";
        EXPECT_EQ(out.CountOf(HarnessCallKind::Open), 0u);
        const uint64_t written = out.BytesWritten();
        host.Pump(200);
        EXPECT_EQ(out.BytesWritten(), written) << "writes went on after the entry returned";
        for (DWORD start = GetTickCount(); LiveChildProcesses("aa_mp3dec.exe") > 0 && GetTickCount() - start < 5000;)
            Sleep(10);
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder was left running";
        if (row.nested == Nested::QuitThenFreeLibrary) {
            EXPECT_TRUE(FilesMatching(temp, "*").empty()) << "the temp file outlived Quit";
            EXPECT_NE(GetModuleHandleA(dll.c_str()), nullptr) << "freed while the entry's frame was on the stack";
        } else {
            EXPECT_EQ(record->IsPaused(), 0);
            host.OnMessage(kOutputAsksTheHost, nullptr);
        }
    }
    RemoveTree(temp);
}

// The streaming thread checks `running` and then posts the end of the
// track; a Stop between the two leaves the message queued, where it would
// end the next track. Here the message is already queued when Stop comes.
TEST_F(AwkwardHost, AStopAfterTheEndWasPostedTakesTheMessageBack)
{
    host_->AnswerEndWithStop(false);
    ASSERT_EQ(host_->Play(Input("short.wav", MakeWav(8000, 1, 16, 800))), 0);
    bool queued = false;
    for (DWORD start = GetTickCount(); !queued && GetTickCount() - start < kTrackTimeoutMs; Sleep(10))
        queued = host_->Window().EndOfStreamQueued();
    ASSERT_TRUE(queued) << "the track never ended";
    Rec()->Stop();
    host_->Pump(50);
    EXPECT_EQ(host_->EndOfStreamCount(), 0) << "the ended track's message outlived Stop";

    // The next track ends once, at its own end.
    host_->AnswerEndWithStop(true);
    Out().ClearRecord();
    const std::string wav = MakeWav(8000, 1, 16, 8000);
    ASSERT_EQ(host_->Play(Input("next.wav", wav)), 0);
    ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
    EXPECT_EQ(host_->EndOfStreamCount(), 1);
    EXPECT_TRUE(Out().Written() == WavPcm(wav)) << "the next track was cut short";
}

// Some hosts free the DLL without Quit while a track plays: the streaming
// thread keeps the code loaded until it has ended.
TEST_F(AwkwardHost, FreeLibraryWithoutQuitWhilePlayingDoesNotCrash)
{
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "no-window");
    // Three seconds that the output plays slowly: still playing when freed.
    Out().SetAutoAdvance(20);
    const std::string wav = MakeWav(8000, 1, 16, 8000 * 3);
    ASSERT_EQ(host_->Play(Input("freed.wav", wav)), 0);
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
    ASSERT_TRUE(PumpUntilWritten(1));
    const std::string dll = host_->DllPath();
    host_->FreeWithoutQuit();

    // The track goes on to its end and posts it; then the DLL goes.
    ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs)) << "the track did not end";
    bool unloaded = false;
    for (DWORD start = GetTickCount(); !unloaded && GetTickCount() - start < 10000; host_->Pump(10))
        unloaded = GetModuleHandleA(dll.c_str()) == nullptr;
    EXPECT_TRUE(unloaded) << "the thread's reference to the DLL was never dropped";
    EXPECT_TRUE(Out().Written() == WavPcm(wav));
    for (DWORD start = GetTickCount(); LiveChildProcesses("aa_mp3dec.exe") > 0 && GetTickCount() - start < 10000;)
        Sleep(10);
}

// A host that frees the DLL without Quit while a reader is open and a track
// plays, then loads it again, gets the same module, still mapped by their
// references: its Init ends the earlier life (the playback, the reader,
// their decoders and files) before it starts afresh, so a seek finds no
// playback of the earlier life to land in. Once the new life's Quit and free
// come, nothing holds the DLL any more.
TEST(FreedWithoutQuit, ALoadAgainEndsTheEarlierLifeAtInit)
{
    const std::string temp = MakeScratchDir("e2e reload temp");
    TempFolderOverride override(temp);
    {
        PluginHost host("e2e reload");
        host.WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        ASSERT_TRUE(host.Load());
        const std::string dll = host.DllPath();
        hostkit::ExtendedRead read;
        read.LookUp(GetModuleHandleA(dll.c_str()));
        ASSERT_TRUE(read.Usable());
        int size = 0, bps = 0, nch = 0, srate = 0;
        ASSERT_NE(read.open(MediaPath("stereo-44k-cbr128.mp3").c_str(), &size, &bps, &nch, &srate), 0);
        OutputHarness& out = host.Output();
        out.SetFreeSpace(65536);
        out.SetAutoAdvance(20);
        const std::string input = host.Folder() + "\\long.wav";
        WriteWholeFile(input, MakeWav(8000, 1, 16, 8000 * 30));
        ASSERT_EQ(host.Play(input), 0);
        host.FreeWithoutQuit();
        ASSERT_NE(GetModuleHandleA(dll.c_str()), nullptr) << "nothing kept the DLL mapped";

        ASSERT_TRUE(host.Load());
        EXPECT_FALSE(out.IsOpen()) << "the earlier life's playback goes on";
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder of the earlier life runs on";
        EXPECT_EQ(FilesMatching(temp, "orv*.tmp").size(), 1u) << "only the new life's temp file";
        out.ClearRecord();
        host.Record()->SetOutputTime(2000);
        host.Pump(100);
        EXPECT_EQ(out.CountOf(HarnessCallKind::Flush), 0u) << "the seek landed in the earlier life's playback";
        EXPECT_EQ(out.CountOf(HarnessCallKind::Write), 0u) << "the earlier life's playback goes on";
        host.Unload();
        for (DWORD start = GetTickCount(); GetModuleHandleA(dll.c_str()) && GetTickCount() - start < 5000;)
            Sleep(10);
        EXPECT_EQ(GetModuleHandleA(dll.c_str()), nullptr) << "a reference of the earlier life was never dropped";
    }
    EXPECT_TRUE(FilesMatching(temp, "orv*.tmp").empty());
    RemoveTree(temp);
}

// A host that calls Quit and then Init again gets a plug-in that works as
// after a fresh load.
TEST_F(AwkwardHost, InitAfterQuitWorksAsTheFirstTime)
{
    Rec()->SetPan(40);
    Rec()->Pause();
    Rec()->Quit();
    EXPECT_EQ(Rec()->IsPaused(), 0);
    Rec()->Init();
    EXPECT_STREQ(Rec()->FileExtensions, "mp3");
    ASSERT_NO_FATAL_FAILURE(ExpectNextTrackPlaysExactly());
    const auto pans = Out().CallsOf(HarnessCallKind::SetPan);
    ASSERT_EQ(pans.size(), 1u);
    EXPECT_EQ(pans[0].args[0], 0) << "the pan of before Quit";
}

}  // namespace
