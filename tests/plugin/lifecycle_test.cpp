// Init and Quit as the host calls them, with the plug-in's code linked into
// the test program: the host's window names a scratch settings folder whose
// plugin.ini points at a decoder fixture and the stand-in delegate, and the
// temp file goes into a scratch temp folder.
#include "plugin/lifecycle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/delegate.h"
#include "config/settings.h"
#include "core/state.h"
#include "core/texts.h"
#include "dialog_capture.h"
#include "harness_window.h"
#include "module_state.h"
#include "output_harness.h"
#include "paths.h"
#include "playback/transport.h"
#include "plugin/record.h"
#include "process_census.h"

namespace {

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ClaimsMp3()
{
    return inModule.FileExtensions == kClaimedExtensions;
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = MakeScratchDir("lifecycle");
        temp_ = scratch_ + "\\temp";
        ASSERT_TRUE(CreateDirectoryA(temp_.c_str(), nullptr));
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        const std::string profile = scratch_ + "\\profile";
        ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((profile + "\\Plugins").c_str(), nullptr));
        iniFile_ = profile + "\\Plugins\\plugin.ini";
        decoder_ = BinPath("fixtures\\decoder_all_six.exe");
        delegate_ = BinPath("in_mp3.dll");
        ASSERT_TRUE(Exists(decoder_)) << decoder_;
        ASSERT_TRUE(Exists(delegate_)) << delegate_;
        WriteSettings(decoder_, delegate_);
        host_.AnswerFolder(profile);
        harness_.FillHostFields(&inModule, host_.Handle());
    }

    void TearDown() override
    {
        thread_.End();
        Quit();
        tempOverride_.reset();
        RemoveTree(scratch_);
    }

    void WriteSettings(const std::string& decoder, const std::string& delegate)
    {
        ASSERT_TRUE(WritePrivateProfileStringA(kSettingsSection, kDecoderPathKey, decoder.c_str(), iniFile_.c_str()));
        ASSERT_TRUE(
            WritePrivateProfileStringA(kSettingsSection, kInputPluginPathKey, delegate.c_str(), iniFile_.c_str()));
    }

    size_t TempFiles() const { return FilesMatching(temp_, "orv*.tmp").size(); }

    // A thread in the streaming thread's place, running body (by default,
    // until `running` is lowered), with the output open and the
    // visualisation started as Play leaves them.
    void StartPlayback(std::function<void()> body = nullptr)
    {
        openOutput = harness_.Module();
        outputLatency = openOutput->Open(44100, 2, 16, 0, 0);
        inModule.SAVSAInit(outputLatency, 44100);
        visStarted = true;
        waveHeader.sampleRate = 44100;
        if (!body)
            body = [] {
                while (running)
                    Sleep(1);
            };
        ASSERT_TRUE(thread_.Start(std::move(body)));
    }

    LoadTimeModuleState moduleState_;
    std::string scratch_, temp_, iniFile_, decoder_, delegate_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
    HostSettingsWindow host_;
    OutputHarness harness_;
    StandInStreamThread thread_;
};

// Init finds its settings through the host's window, checks both paths
// without a word, loads the delegate and makes the temp file.
TEST_F(LifecycleTest, InitTakesTheSettingsTheDelegateAndATempFile)
{
    DialogCapture capture;
    Init();

    EXPECT_TRUE(capture.Shown().empty()) << "a box for usable settings";
    EXPECT_TRUE(initialized);
    EXPECT_EQ(std::string(iniPath), iniFile_);
    EXPECT_EQ(std::string(decoderPath), decoder_);
    EXPECT_EQ(std::string(inputPluginPath), delegate_);
    EXPECT_TRUE(Delegate().IsLoaded());
    EXPECT_NE(tempFile, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Exists(tempPath));
    EXPECT_EQ(TempFiles(), 1u);
    EXPECT_TRUE(ClaimsMp3());
}

// Whatever Init and a playback changed, Quit leaves what a fresh load of the
// DLL gives, so a host that calls Init again gets a plug-in that works as
// the first time; the host's own fields stay as the host filled them.
TEST_F(LifecycleTest, QuitReturnsTheStateToTheValuesOfAFreshLoad)
{
    Init();
    ASSERT_TRUE(initialized);
    const std::string madeTempFile = tempPath;
    ASSERT_TRUE(Exists(madeTempFile));
    // What a played and steered track leaves behind.
    lstrcpyW(currentFile, L"D:\\music\\last track.mp3");
    lengthMs = 183000;
    volume = 31;
    pan = -90;
    paused = true;
    outputPaused = true;
    seekRequest = 4410;
    timeOffset = -777;

    Quit();

    const struct {
        const char* name;
        bool atLoadValue;
    } rows[] = {
        {"initialized", !initialized},
        {"extensions", ClaimsMp3()},
        {"settings file", iniPath[0] == '\0'},
        {"decoder path", decoderPath[0] == '\0'},
        {"delegate path", inputPluginPath[0] == '\0'},
        {"current file", currentFile[0] == '\0'},
        {"length", lengthMs == 0},
        {"volume", volume == kInitialVolume},
        {"pan", pan == kInitialPan},
        {"paused", !paused},
        {"output paused", !outputPaused},
        {"seek request", seekRequest == -1},
        {"time offset", timeOffset == 0},
        {"temp file", tempFile == INVALID_HANDLE_VALUE},
        {"temp path", tempPath[0] == '\0'},
        {"delegate", !Delegate().IsLoaded()},
        {"running", !running},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(row.atLoadValue) << row.name;
    EXPECT_FALSE(Exists(madeTempFile)) << "the temp file was left on disk";
    EXPECT_EQ(GetModuleHandleA(delegate_.c_str()), nullptr) << "the delegate's DLL stayed loaded";
    EXPECT_EQ(inModule.hMainWindow, host_.Handle());
    EXPECT_EQ(inModule.outMod, harness_.Module());
    EXPECT_NE(inModule.SAVSAInit, nullptr);

    DialogCapture capture;
    Init();
    EXPECT_TRUE(capture.Shown().empty());
    EXPECT_TRUE(initialized);
    EXPECT_EQ(std::string(decoderPath), decoder_);
    EXPECT_TRUE(Delegate().IsLoaded());
    EXPECT_NE(tempFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TempFiles(), 1u);
}

// A plug-in that Init disabled claims no extension until Quit; then it
// claims mp3 again, so the next Init starts afresh.
TEST_F(LifecycleTest, QuitGivesADisabledPlugInItsExtensionsBack)
{
    const std::string missing = scratch_ + "\\missing\\aa_mp3dec.exe";
    WriteSettings(missing, delegate_);
    DialogCapture capture;
    capture.ThenClick(IDOK).ThenClick(IDOK).ThenClick(IDOK);
    Init();
    ASSERT_FALSE(capture.Shown().empty());
    ExpectWarningBox(capture.Shown()[0], host_.Handle(), kMsgDecoderNotFound);
    EXPECT_EQ(capture.Shown().back().text, kMsgPluginDisabled);
    EXPECT_STREQ(inModule.FileExtensions, "");
    EXPECT_FALSE(Delegate().IsLoaded());

    Quit();
    EXPECT_TRUE(ClaimsMp3());
    EXPECT_FALSE(initialized);
}

// An Init that finds the module never quit (a host that freed the DLL
// without Quit while a reader or the streaming thread kept it loaded, then
// loaded it again) ends the earlier life as Quit would and starts afresh:
// the settings are read again, and the earlier temp file goes.
TEST_F(LifecycleTest, SecondInitEndsTheEarlierLifeAndStartsAfresh)
{
    Init();
    ASSERT_TRUE(initialized);
    const std::string otherDecoder = scratch_ + "\\other\\aa_mp3dec.exe";
    CreateDirectoryA((scratch_ + "\\other").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(decoder_.c_str(), otherDecoder.c_str(), FALSE));
    WriteSettings(otherDecoder, delegate_);

    DialogCapture capture;
    Init();

    EXPECT_TRUE(capture.Shown().empty());
    EXPECT_TRUE(initialized);
    EXPECT_EQ(std::string(decoderPath), otherDecoder) << "the settings of the earlier life stayed";
    EXPECT_EQ(std::string(inputPluginPath), delegate_);
    EXPECT_NE(tempFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TempFiles(), 1u) << "the earlier life's temp file stayed";
    EXPECT_TRUE(Delegate().IsLoaded());
}

// A Quit without an Init before it, or a second Quit, finds nothing to
// release and changes nothing.
TEST_F(LifecycleTest, QuitWithoutInitIsHarmless)
{
    ASSERT_TRUE(WriteWholeFile(temp_ + "\\orvABCD.tmp", "a file of another instance"));
    DialogCapture capture;
    Quit();
    EXPECT_TRUE(capture.Shown().empty());
    EXPECT_FALSE(initialized);
    EXPECT_TRUE(ClaimsMp3());
    EXPECT_EQ(tempFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(harness_.CallCount(), 0u) << "the output was called";
    EXPECT_TRUE(Exists(temp_ + "\\orvABCD.tmp"));

    Init();
    Quit();
    Quit();
    EXPECT_FALSE(initialized);
    EXPECT_TRUE(ClaimsMp3());
    EXPECT_TRUE(capture.Shown().empty());
}

// A host that unloads the plug-in without Stop: Quit ends the thread and
// closes the output at once (the host is going away; nothing is drained),
// and the temp file goes.
TEST_F(LifecycleTest, QuitEndsAPlaybackThatWasNotStopped)
{
    Init();
    const std::string madeTempFile = tempPath;
    ASSERT_NO_FATAL_FAILURE(StartPlayback());
    harness_.SetPlaying(PlayingMode::Always);
    harness_.ClearRecord();

    Quit();

    EXPECT_EQ(playThread, nullptr);
    EXPECT_FALSE(running);
    EXPECT_EQ(harness_.CountOf(HarnessCallKind::SAVSADeInit), 1u);
    EXPECT_EQ(harness_.CountOf(HarnessCallKind::Close), 1u);
    EXPECT_EQ(harness_.CountOf(HarnessCallKind::IsPlaying), 0u) << "Quit waited for the output to drain";
    EXPECT_FALSE(Exists(madeTempFile));
    EXPECT_FALSE(initialized);
}

struct NestedQuitCase {
    const char* name;
    // The streaming thread's part: sends to the window once the outer
    // entry waits.
    std::function<void(HWND)> thread;
    // The outer entry, called through the record as the host calls it.
    std::function<void()> outer;
};

// A Quit from a message the host handles while a seek or Stop waits would
// pull the temp file and the delegate from under the entry, and the host
// then frees the DLL while the entry's frame is still on the stack (it used
// to return at once and do nothing, and the host crashed returning into the
// freed code). Inside, it changes nothing but the DLL's pin; the outer entry
// does all that Quit does before it returns.
TEST_F(LifecycleTest, QuitNestedInAWaitIsCarriedOutByTheOuterEntry)
{
    const NestedQuitCase rows[] = {
        {"inside a seek's wait",
         [](HWND target) {
             bool sent = false;
             while (running) {
                 int32_t frame = seekRequest;
                 if (frame >= 0 && !sent) {
                     SendMessageA(target, WM_APP, 0, 0);
                     sent = true;
                     if (seekRequest.compare_exchange_strong(frame, kSeekInService))
                         seekRequest = -1;
                 }
                 Sleep(1);
             }
         },
         [] { inModule.SetOutputTime(1000); }},
        {"inside Stop's wait for the thread",
         [](HWND target) {
             while (running)
                 Sleep(1);
             SendMessageA(target, WM_APP, 0, 0);
         },
         [] { inModule.Stop(); }},
    };
    for (const NestedQuitCase& row : rows) {
        SCOPED_TRACE(row.name);
        Init();
        ASSERT_TRUE(initialized);
        const std::string madeTempFile = tempPath;
        bool initializedAfter = false, tempFileAfter = false, delegateAfter = false;
        SentMessageWindow nesting([&] {
            Quit();
            initializedAfter = initialized;
            tempFileAfter = tempFile != INVALID_HANDLE_VALUE;
            delegateAfter = Delegate().IsLoaded();
        });
        const HWND target = nesting.Handle();
        ASSERT_NO_FATAL_FAILURE(StartPlayback([&row, target] { row.thread(target); }));
        harness_.ClearRecord();

        row.outer();

        ASSERT_EQ(nesting.Handled(), 1);
        EXPECT_TRUE(initializedAfter);
        EXPECT_TRUE(tempFileAfter) << "the nested Quit deleted the temp file under the entry";
        EXPECT_TRUE(delegateAfter) << "the nested Quit released the delegate under the entry";
        // What Quit does, done before the outer entry returned.
        EXPECT_FALSE(initialized) << "the nested Quit was dropped";
        EXPECT_EQ(playThread, nullptr);
        EXPECT_FALSE(running);
        EXPECT_EQ(harness_.CountOf(HarnessCallKind::Close), 1u);
        EXPECT_EQ(tempFile, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(Exists(madeTempFile));
        EXPECT_EQ(TempFiles(), 0u);
        EXPECT_FALSE(Delegate().IsLoaded());
        EXPECT_EQ(GetModuleHandleA(delegate_.c_str()), nullptr) << "the delegate's DLL stayed loaded";
        EXPECT_TRUE(thread_.End());
    }
}

}  // namespace
