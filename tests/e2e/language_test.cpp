// The seven messages of the real DLL, each provoked as a user provokes it,
// read back from the box as UTF-16: the Japanese text for a Japanese user,
// the English one for everyone else, whatever the system's code page. The
// suite also runs under an English locale with code page 1252
// (tests/CMakeLists.txt), where an ANSI box would show mojibake.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "dialog_capture.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

// The paths a row puts into the settings.
enum class Setting { kMissingDecoder, kFolder, kDecoder, kDelegate, kMissingDelegate, kTextDll, kOwnDll };

struct MessageCase {
    const char* name;
    Setting decoder;
    Setting delegate;
    bool onSave;   // shown when OK in the dialog cannot save; else at start-up, the dialog cancelled
    size_t box;    // which of the windows shown
    bool warning;  // a warning; else the disabled message, which has no caption or icon of its own
    const wchar_t* japanese;
    const wchar_t* english;
};

const MessageCase kMessages[] = {
    {"decoder not found", Setting::kMissingDecoder, Setting::kDelegate, false, 0, true,
     L"Audioactive Decoderの実行ファイルが見つかりません.", L"The Audioactive MP3 Decoder executable was not found."},
    {"not the decoder", Setting::kFolder, Setting::kDelegate, false, 0, true,
     L"Audioactive Decoderの実行ファイルではありません.", L"This is not the Audioactive MP3 Decoder executable."},
    {"input plug-in not found", Setting::kDecoder, Setting::kMissingDelegate, false, 0, true,
     L"Winampの Input Plug-in のファイルが見つかりません.", L"The Winamp MP3 input plug-in file was not found."},
    {"not an input plug-in", Setting::kDecoder, Setting::kTextDll, false, 0, true,
     L"Winampの Input Plug-in のファイルではありません.", L"This is not a Winamp input plug-in file."},
    {"cannot set itself", Setting::kDecoder, Setting::kOwnDll, false, 0, true,
     L"このプラグイン自身を設定することはできません.", L"This plug-in cannot be set as its own MP3 input plug-in."},
    {"plug-in disabled", Setting::kMissingDecoder, Setting::kDelegate, false, 3, false, L"プラグインは無効です.",
     L"The plug-in is disabled."},
    {"settings not saved", Setting::kDecoder, Setting::kDelegate, true, 1, true, L"設定を保存できませんでした.",
     L"The settings could not be saved."},
};

class Language : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = MakeScratchDir("e2e language temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
    }
    void TearDown() override
    {
        tempOverride_.reset();
        RemoveTree(temp_);
    }

    std::string PathOf(const PluginHost& host, Setting setting) const
    {
        switch (setting) {
        case Setting::kMissingDecoder: return host.Folder() + "\\missing\\aa_mp3dec.exe";
        case Setting::kFolder: return host.Folder();
        case Setting::kDecoder: return StandinDecoderPath();
        case Setting::kDelegate: return StandinDelegatePath();
        case Setting::kMissingDelegate: return host.Folder() + "\\missing.dll";
        case Setting::kTextDll: return host.Folder() + "\\in_text.dll";
        case Setting::kOwnDll: return host.DllPath();
        }
        return std::string();
    }

    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
};

TEST_F(Language, EveryMessageInTheUsersLanguage)
{
    const bool english = !UserLanguageIsJapanese();
    SCOPED_TRACE(testing::Message() << "code page " << GetACP() << ", UI language " << std::hex
                                    << GetUserDefaultUILanguage());
    for (const MessageCase& row : kMessages) {
        SCOPED_TRACE(row.name);
        PluginHost host("e2e language");
        ASSERT_TRUE(WriteWholeFile(host.Folder() + "\\in_text.dll", "not a DLL"));
        host.WriteSettings(PathOf(host, row.decoder), PathOf(host, row.delegate));
        DialogCapture capture;
        if (!row.onSave) {
            capture.ThenClick(IDOK).ThenClick(IDCANCEL).ThenClick(IDOK).ThenClick(IDOK);
            ASSERT_TRUE(host.Load(true));
        } else {
            ASSERT_TRUE(host.Load(true));
            UnwritableFile unwritable(host.Folder() + "\\plugin.ini");
            ASSERT_TRUE(unwritable.Held());
            capture
                .Then([](HWND dialog) {
                    SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
                    DialogCapture::Click(dialog, IDCANCEL);
                })
                .ThenClick(IDOK);
            host.Record()->Config(host.MainWindow());
        }
        ASSERT_GT(capture.Shown().size(), row.box);
        const ShownWindow& box = capture.Shown()[row.box];
        const HWND owner = row.onSave ? capture.Shown()[0].window : host.MainWindow();
        const wchar_t* expected = english ? row.english : row.japanese;
        if (!row.warning) {
            ASSERT_TRUE(box.isMessageBox);
            EXPECT_EQ(box.owner, owner);
            EXPECT_EQ(box.textW, expected);
            EXPECT_NE(box.captionW, L"Orvalle");
        } else {
            ExpectWarningBox(box, owner, nullptr, expected);
        }
        EXPECT_EQ(capture.UnusedAnswers(), 0u);
    }
}

}  // namespace
