// Init and Quit of the real DLL as a host calls them: the boxes and dialogs
// each start-up shows, in order, answered for real; what the plug-in claims
// afterwards; what Quit leaves behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog_capture.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

// What one shown window must be.
struct Expected {
    // Goes into the failure trace and is never compared with what was shown.
    const char* what;
    const wchar_t* text;  // null for the configuration dialog
};

const Expected kDecoderMissing = {"decoder missing", L"Audioactive Decoderの実行ファイルが見つかりません."};
const Expected kCannotSetSelf = {"cannot set itself", L"このプラグイン自身を設定することはできません."};
const Expected kConfigDialog = {"configuration dialog", nullptr};
const Expected kDisabled = {"disabled", L"プラグインは無効です."};

// The tests write their settings themselves and then call Load, because Init reads the settings
// and acts on them at once.
class Startup : public ::testing::Test {
protected:
    // The temp folder is redirected before a test can call Load, so the file that Init creates
    // lands in temp_, where TempFiles counts it.
    void SetUp() override
    {
        host_ = std::make_unique<PluginHost>("e2e startup");
        temp_ = MakeScratchDir("e2e startup temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
    }
    void TearDown() override
    {
        // The host goes first, while the temp folder is still redirected; the folder is removed
        // last, when the plug-in no longer has a file in it. Left to the destructors, the order
        // would be the reverse of the declarations and the redirection would end before the host.
        host_.reset();
        tempOverride_.reset();
        RemoveTree(temp_);
    }

    // Compares the captured windows with the expected ones by position, so a missing, extra or
    // swapped window fails. The ASSERTs here leave this helper but not the test that called it.
    void ExpectShown(const DialogCapture& capture, const std::vector<Expected>& expected)
    {
        const auto& shown = capture.Shown();
        // Must stop here on a mismatch: the loop indexes shown by the positions of expected.
        ASSERT_EQ(shown.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(testing::Message() << i << ": " << expected[i].what);
            EXPECT_EQ(shown[i].owner, host_->MainWindow());
            if (!expected[i].text) {
                EXPECT_FALSE(shown[i].isMessageBox);
                EXPECT_EQ(shown[i].captionW, L"Config");
                continue;
            }
            // Compares pointers, not characters. That works because copying an Expected copies the
            // pointer, so an entry made from kDisabled still holds the same one. This box is a
            // plain MB_OK, so it is checked by hand below instead of as a warning.
            if (expected[i].text != kDisabled.text) {
                ExpectWarningBox(shown[i], host_->MainWindow(), nullptr, expected[i].text);
                continue;
            }
            ASSERT_TRUE(shown[i].isMessageBox);
            EXPECT_EQ(shown[i].textW, expected[i].text);
            EXPECT_NE(shown[i].caption, "Orvalle") << "no caption of its own";
            EXPECT_EQ(shown[i].style, static_cast<UINT>(MB_OK)) << DescribeStyle(shown[i].style);
        }
    }

    // Looks at the first byte of the extension list: a plug-in that disabled itself leaves the
    // list empty, so that byte is zero.
    bool ClaimsMp3() const { return host_->Record()->FileExtensions[0] != '\0'; }
    size_t TempFiles() const { return FilesMatching(temp_, "orv*.tmp").size(); }
    std::string MissingDecoder() const { return host_->Folder() + "\\missing\\aa_mp3dec.exe"; }
    std::string OwnDll() const { return host_->Folder() + "\\in_orvalle.dll"; }

    std::unique_ptr<PluginHost> host_;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
};

TEST_F(Startup, MissingDecoderAndTheUserCancels)
{
    host_->WriteSettings(MissingDecoder(), StandinDelegatePath());
    DialogCapture capture;
    char decoderField[1024] = "";
    char pluginField[1024] = "";
    capture.ThenClick(IDOK)
        .Then([&](HWND dialog) {
            // The field of the MP3 plug-in shows what the settings name,
            // although only the decoder was checked (and failed).
            GetDlgItemTextA(dialog, 1002, decoderField, sizeof decoderField);
            GetDlgItemTextA(dialog, 1003, pluginField, sizeof pluginField);
            DialogCapture::Click(dialog, IDCANCEL);
        })
        .ThenClick(IDOK)
        .ThenClick(IDOK);
    ASSERT_TRUE(host_->Load(true));
    ExpectShown(capture, {kDecoderMissing, kConfigDialog, kDecoderMissing, kDisabled});
    EXPECT_EQ(std::string(decoderField), MissingDecoder());
    EXPECT_EQ(std::string(pluginField), StandinDelegatePath());
    EXPECT_EQ(std::string(host_->Record()->FileExtensions, 2), std::string("\0\0", 2)) << "an empty list";
    EXPECT_EQ(TempFiles(), 1u) << "the temp file is created in every case";
}

TEST_F(Startup, ThisPlugInAsItsOwnDelegateAndTheUserCancels)
{
    host_->WriteSettings(StandinDecoderPath(), OwnDll());
    DialogCapture capture;
    // Cancelling keeps the bad delegate, so the same warning comes a second time before the
    // plug-in gives up.
    capture.ThenClick(IDOK).ThenClick(IDCANCEL).ThenClick(IDOK).ThenClick(IDOK);
    ASSERT_TRUE(host_->Load(true));
    ExpectShown(capture, {kCannotSetSelf, kConfigDialog, kCannotSetSelf, kDisabled});
    EXPECT_FALSE(ClaimsMp3());
    EXPECT_EQ(TempFiles(), 1u);
}

TEST_F(Startup, BadDecoderMendedInTheDialog)
{
    // The default delegate lies beside the plug-in.
    ASSERT_TRUE(CopyFileTo(StandinDelegatePath(), host_->Folder() + "\\in_mp3.dll"));
    host_->WriteSettings(MissingDecoder(), "");
    const std::string decoder = StandinDecoderPath();
    DialogCapture capture;
    // The lambda holds decoder by reference and runs while Load is showing the dialog, so the
    // string has to be declared before it and outlive that call.
    capture.ThenClick(IDOK).Then([&](HWND dialog) {
        SetDlgItemTextA(dialog, 1002, decoder.c_str());
        // SendMessage returns after the click has been handled, so the delegate is set before OK
        // closes the dialog.
        SendMessageA(GetDlgItem(dialog, 1011), BM_CLICK, 0, 0);  // the default delegate
        DialogCapture::Click(dialog, IDOK);
    });
    ASSERT_TRUE(host_->Load(true));
    // Two windows and no more: the mended settings pass the second check, so neither the repeated
    // warning nor the disabled box follows.
    ExpectShown(capture, {kDecoderMissing, kConfigDialog});
    EXPECT_TRUE(ClaimsMp3());
    const std::string ini = ReadWholeFile(host_->Folder() + "\\plugin.ini");
    EXPECT_NE(ini.find("DecoderPath=" + decoder), std::string::npos) << ini;
    EXPECT_EQ(ini.find("InputPlugin(MP3)DllPath"), std::string::npos) << "the default is not stored";

    // The delegate is attached: titles come from it.
    char title[2048] = "";
    int length = 0;
    std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    // GetFileInfo takes a writable char pointer, hence the non-const string and &mp3[0].
    host_->Record()->GetFileInfo(&mp3[0], title, &length);
    EXPECT_STREQ(title, "stereo-44k-cbr128");
    EXPECT_GT(length, 2900);
}

TEST_F(Startup, ValidSettingsShowNothingAndASecondInitStartsAfresh)
{
    host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    DialogCapture capture;
    ASSERT_TRUE(host_->Load(true));
    EXPECT_TRUE(capture.Shown().empty());
    EXPECT_TRUE(ClaimsMp3());
    EXPECT_EQ(TempFiles(), 1u);

    // A second Init without Quit (a host that freed the DLL while something
    // of it kept it loaded, and loaded it again) ends the earlier life and
    // starts afresh: its temp file goes, and the new life has one.
    host_->Record()->Init();
    EXPECT_TRUE(capture.Shown().empty());
    EXPECT_TRUE(ClaimsMp3());
    EXPECT_EQ(TempFiles(), 1u) << "the earlier life's temp file stayed";
}

TEST_F(Startup, ValidSettingsThenASampleMp3Plays)
{
    host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    DialogCapture capture;
    ASSERT_TRUE(host_->Load(true));
    // The output moves on by 1000 ms a pass, so the track drains much faster than in real time.
    host_->Output().SetAutoAdvance(1000);
    ASSERT_EQ(host_->Play(MediaPath("mono-22k-cbr48.mp3")), 0);
    EXPECT_TRUE(host_->PlayToEnd(60000));
    EXPECT_GT(host_->Output().BytesWritten(), 0u);
    EXPECT_TRUE(capture.Shown().empty());
}

TEST_F(Startup, QuitRemovesTheTempFileAndReleasesTheDelegate)
{
    // A delegate of its own, so that only the plug-in holds it.
    const std::string delegate = host_->Folder() + "\\in_delegate_copy.dll";
    ASSERT_TRUE(CopyFileTo(StandinDelegatePath(), delegate));
    host_->WriteSettings(StandinDecoderPath(), delegate);
    ASSERT_TRUE(host_->Load(true));
    // GetModuleHandle adds no reference, so this check does not itself keep the delegate loaded
    // and spoil the one after Quit.
    EXPECT_NE(GetModuleHandleA(delegate.c_str()), nullptr) << "attached at Init";
    EXPECT_EQ(TempFiles(), 1u);
    // Quit is called directly, not through Unload, so the DLL stays loaded and its record can be
    // used for the second call.
    host_->Record()->Quit();
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_EQ(GetModuleHandleA(delegate.c_str()), nullptr) << "released at Quit";
    host_->Record()->Quit();  // a second Quit releases nothing twice
    EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(Startup, QuitDuringPlaybackWithoutStopEndsItAndTheDllCanGo)
{
    host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    ASSERT_TRUE(host_->Load(true));
    const std::string input = host_->Folder() + "\\long.wav";
    // 30 s of 16-bit stereo is 44100 * 30 * 4 = 5292000 bytes, against an output buffer of 176400,
    // which is one second. With no automatic advance the track cannot run out before Unload.
    WriteWholeFile(input, MakeWav(44100, 2, 16, 44100 * 30));
    host_->Output().SetAutoAdvance(0);
    host_->Output().SetBufferCapacity(176400);
    ASSERT_EQ(host_->Play(input), 0);
    host_->Pump(200);
    host_->Unload();  // Quit, then FreeLibrary at once
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    EXPECT_EQ(TempFiles(), 0u);
    // Counted after Unload has returned, so calls that Quit itself makes to the output are not
    // mistaken for late ones.
    const size_t calls = host_->Output().CallCount();
    Sleep(200);  // a thread left in the unloaded DLL would crash or call on
    EXPECT_EQ(host_->Output().CallCount(), calls);
}

// A host that keeps its settings per user: Init takes the settings from
// beside the DLL into Plugins\plugin.ini under the host's folder and uses
// them from there; the dialog's save goes there too.
TEST_F(Startup, HostsSettingsFolderTakesTheSettingsOver)
{
    const std::string profile = host_->Folder() + "\\profile";
    ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
    // Has to be in place before Load, since Init is what asks for the folder.
    host_->AnswerSettingsFolder(profile);
    host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    DialogCapture capture;
    ASSERT_TRUE(host_->Load(true));
    EXPECT_TRUE(capture.Shown().empty());
    EXPECT_TRUE(ClaimsMp3());
    const std::string hostFile = profile + "\\Plugins\\plugin.ini";
    const std::string taken = ReadWholeFile(hostFile);
    EXPECT_NE(taken.find("DecoderPath=" + StandinDecoderPath()), std::string::npos) << taken;
    EXPECT_NE(taken.find("InputPlugin(MP3)DllPath=" + StandinDelegatePath()), std::string::npos) << taken;

    const std::string other = host_->Folder() + "\\other decoder.exe";
    // A working copy under another name: the new path differs from the stored one, yet passes the
    // check, so saving brings up no warning.
    ASSERT_TRUE(CopyFileTo(StandinDecoderPath(), other));
    const std::string besideBefore = ReadWholeFile(host_->Folder() + "\\plugin.ini");
    // Queued before Config is called, because the dialog is answered while that call is running.
    capture.Then([&](HWND dialog) {
        SetDlgItemTextA(dialog, 1002, other.c_str());
        DialogCapture::Click(dialog, IDOK);
    });
    host_->Record()->Config(host_->MainWindow());
    // Init showed nothing, so the one window counted is the dialog itself.
    EXPECT_EQ(capture.Shown().size(), 1u) << "no warning";
    EXPECT_NE(ReadWholeFile(hostFile).find("DecoderPath=" + other), std::string::npos);
    EXPECT_EQ(ReadWholeFile(host_->Folder() + "\\plugin.ini"), besideBefore) << "nothing changes beside the DLL";
}

}  // namespace
