// The configuration dialog driven for real: the template comes from a copy of
// the built in_orvalle.dll, loaded from a scratch folder and put into the
// record's hDllInstance, so plugin.ini and the default delegate path land in
// that folder. Only the copy's resources and file name are used; the code
// under test is the test program's own. Each dialog, message box and open-file
// dialog is answered by a WH_CBT hook on this thread; button presses are sent,
// so a press returns only once the boxes it opened are answered.
#include "config/config_dialog.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "default_decoder.h"
#include "dialog_capture.h"
#include "harness_window.h"
#include "module_state.h"
#include "paths.h"
#include "core/bounded_string.h"
#include "core/state.h"
#include "core/texts.h"
#include "res/resource.h"

namespace {

// The fallback handed to the profile reader, so a key that is missing can be told from one stored
// with an empty value.
const char kAbsent[] = "<absent>";
// The two paths every test starts with in memory. They differ from the paths the tests type, so a
// store that should not have happened shows up in ExpectMemoryUnchanged.
const char kOldDecoder[] = "D:\\old\\aa_mp3dec.exe";
const char kOldDelegate[] = "D:\\old\\in_mp3.dll";
// A file with an unrelated key before the two paths and another section after them, so a save that
// drops or rewrites its neighbours is noticed.
const char kSettingsWithNeighbours[] =
    "[Orvalle]\r\n"
    "Extra=keep me\r\n"
    "DecoderPath=D:\\custom\\aa_mp3dec.exe\r\n"
    "InputPlugin(MP3)DllPath=D:\\custom\\in_mp3.dll\r\n"
    "[Tail]\r\n"
    "A=1\r\n";

// A filter is one description and pattern, each NUL-terminated, and a
// further NUL.
const std::string kDecoderFilter("Audioactive MP3 Decoder\0aa_mp3dec.exe\0\0", 39);
// The explicit length is needed because the literal holds NULs, at which a plain conversion would
// stop: 20 characters and a NUL, 8 and a NUL, then the closing NUL make 31.
const std::string kDelegateFilter("WINAMP Input Plug-in\0in_*.dll\0\0", 31);

std::string Field(HWND dialog, int id)
{
    // Larger than any path under test, so text longer than a path comes back whole and is not
    // mistaken for text the dialog cut.
    char text[1024] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// Presses a button as a click does, returning when its work (and any box it
// opened) is done.
void Press(HWND dialog, int id)
{
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// Copies a double-NUL-terminated filter with all its NULs, so it can be compared with the
// constants above by content and length.
std::string FilterBytes(const char* filter)
{
    if (!filter)
        return "<null>";
    const char* end = filter;
    // Stops at the first of two NULs in a row. For "A", NUL, "B", NUL, NUL it stops at index 3,
    // and adding 2 returns all five bytes.
    while (end[0] || end[1])
        ++end;
    return std::string(filter, end + 2);
}

std::string ReadKey(const std::string& file, const char* key)
{
    char value[1024] = "";
    GetPrivateProfileStringA("Orvalle", key, kAbsent, value, sizeof value, file.c_str());
    return value;
}

// True for a folder as well as for a file.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The file-name field of the open-file dialog: a combo box in the Explorer
// style, an edit in the old one.
HWND FileNameField(HWND fileDialog)
{
    HWND field = GetDlgItem(fileDialog, cmb13);
    return field ? field : GetDlgItem(fileDialog, edt1);
}

// Gives each test a scratch folder of its own with a loaded copy of the plug-in, a decoder and a
// delegate that OK accepts, no plugin.ini yet, and the old paths in memory. A test that needs a
// settings file writes it itself; one that expects no save checks that iniFile_ still does not
// exist.
class ConfigDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = MakeScratchDir("config-dialog");
        pluginCopy_ = scratch_ + "\\in_orvalle.dll";
        ASSERT_TRUE(CopyFileTo(BinPath("in_orvalle.dll"), pluginCopy_));
        module_ = LoadLibraryA(pluginCopy_.c_str());
        ASSERT_NE(module_, nullptr) << pluginCopy_;
        // Has to come before LocateSettingsFile, which finds the folder for plugin.ini through
        // this handle.
        inModule.hDllInstance = module_;
        LocateSettingsFile();
        // Kept as a copy because a test may locate the settings again and change iniPath; iniFile_
        // goes on naming the file beside the DLL.
        iniFile_ = iniPath;
        // Paths are compared without regard to case, as the file system does.
        ASSERT_EQ(lstrcmpiA(iniFile_.c_str(), (scratch_ + "\\plugin.ini").c_str()), 0) << iniFile_;
        // Only the path is worked out here. Nothing exists there until a test copies a delegate to
        // it, which it must do before OK can accept the default.
        defaultDelegate_ = scratch_ + "\\in_mp3.dll";

        decoder_ = scratch_ + "\\aa_mp3dec.exe";
        ASSERT_TRUE(CopyFileTo(BinPath("fixtures\\decoder_all_six.exe"), decoder_));
        delegate_ = BinPath("in_mp3.dll");
        ASSERT_TRUE(Exists(delegate_)) << "the stand-in delegate is not built: " << delegate_;

        CopyBounded(decoderPath, sizeof decoderPath, kOldDecoder);
        CopyBounded(inputPluginPath, sizeof inputPluginPath, kOldDelegate);

        owner_ = ownerWindow_.Handle();
        ASSERT_NE(owner_, nullptr);
    }

    void TearDown() override
    {
        // The library is freed first, since the file of a loaded DLL cannot be deleted with its
        // folder. The handle is null when SetUp stopped early, and TearDown runs even then.
        if (module_)
            FreeLibrary(module_);
        RemoveTree(scratch_);
    }

    // Memory holds the values it had before the dialog.
    void ExpectMemoryUnchanged()
    {
        EXPECT_STREQ(decoderPath, kOldDecoder);
        EXPECT_STREQ(inputPluginPath, kOldDelegate);
    }

    // Declared first, so it is constructed before SetUp touches the module's globals and destroyed
    // after all other members.
    LoadTimeModuleState moduleState_;
    std::string scratch_;
    std::string pluginCopy_;
    HMODULE module_ = nullptr;
    std::string iniFile_;
    std::string defaultDelegate_;
    std::string decoder_;
    std::string delegate_;
    OwnerWindow ownerWindow_;
    HWND owner_ = nullptr;
};

// Opens the dialog the way a host does, through the record's Config entry. That entry returns
// nothing, so the results of the dialog procedure are taken by calling it directly while the
// dialog is open.
TEST_F(ConfigDialogTest, OpensThroughTheRecordWithThePathsInMemory)
{
    // All of this is gathered inside the callback, because the dialog and its controls are gone by
    // the time Config returns.
    std::string decoderField, delegateField;
    bool active = false;
    HWND focus = nullptr, okButton = nullptr;
    OPENFILENAMEA browse = {};
    // Start values that match none of the expected results, so a callback that never ran fails the
    // checks below.
    INT_PTR initResult = -1, otherMessageResult = -1, otherCommandResult = -1;
    HWND dialog = nullptr;
    DialogCapture capture;
    capture.Then([&](HWND window) {
        dialog = window;
        decoderField = Field(window, IDC_DECODER_PATH);
        delegateField = Field(window, IDC_INPUT_PLUGIN_PATH);
        active = GetActiveWindow() == window;
        focus = GetFocus();
        okButton = GetDlgItem(window, IDOK);
        // No Browse button has been pressed: the record is expected to be filled in already when
        // the dialog opens, with this dialog as its owner.
        browse = BrowseRecord();
        // TRUE lets the platform give the focus to the first tab stop.
        initResult = ConfigDialogProc(window, WM_INITDIALOG, 0, 0);
        // Messages and command ids the procedure does not handle have to give FALSE, so that the
        // platform's own handling goes on.
        otherMessageResult = ConfigDialogProc(window, WM_USER + 7, 0, 0);
        otherCommandResult = ConfigDialogProc(window, WM_COMMAND, MAKEWPARAM(1006, BN_CLICKED), 0);
        DialogCapture::Click(window, IDCANCEL);
    });
    inModule.Config(owner_);

    // Fatal on failure, because the next line reads the first entry.
    ASSERT_EQ(capture.Shown().size(), 1u);
    const ShownWindow& shown = capture.Shown()[0];
    EXPECT_FALSE(shown.isMessageBox);
    EXPECT_EQ(shown.owner, owner_);
    EXPECT_EQ(shown.caption, "Config");
    EXPECT_EQ(decoderField, kOldDecoder);
    EXPECT_EQ(delegateField, kOldDelegate);
    EXPECT_EQ(initResult, TRUE);
    EXPECT_EQ(otherMessageResult, FALSE);
    EXPECT_EQ(otherCommandResult, FALSE);
    // Another test's window may hold the activation; the focus is only ours
    // to see while the dialog is active.
    if (active) {
        EXPECT_EQ(focus, okButton) << "the first tab stop, OK, has the focus";
    }

    EXPECT_EQ(browse.lStructSize, 76u);
    EXPECT_EQ(browse.hwndOwner, dialog);
    EXPECT_EQ(browse.lpstrFile, BrowseBuffer());
    // The size counts the terminating NUL, so the longest path that fits has 259 characters.
    EXPECT_EQ(browse.nMaxFile, 260u);
    EXPECT_EQ(browse.Flags, 0x221004u);
    EXPECT_EQ(browse.lpstrCustomFilter, nullptr);
    EXPECT_EQ(browse.nFilterIndex, 0u);
    EXPECT_EQ(browse.lpstrInitialDir, nullptr);
    EXPECT_EQ(browse.lpstrTitle, nullptr);
    EXPECT_EQ(browse.lpstrDefExt, nullptr);
    EXPECT_EQ(browse.lpfnHook, nullptr);

    ExpectMemoryUnchanged();
    // Opening and cancelling alone must not create a settings file.
    EXPECT_FALSE(Exists(iniFile_));
}

TEST_F(ConfigDialogTest, ResultIsTheIdThatEndedIt)
{
    DialogCapture capture;
    capture.ThenClick(IDCANCEL);
    EXPECT_EQ(ShowConfigDialog(owner_), IDCANCEL);
    EXPECT_EQ(capture.Shown().size(), 1u);
}

TEST_F(ConfigDialogTest, WithoutTheTemplateNothingIsShown)
{
    // The test program itself holds no dialog 101.
    inModule.hDllInstance = GetModuleHandleA(nullptr);
    // No answer is queued, as no window is expected. TearDown frees module_ and not the record's
    // handle, so the copy is still released although hDllInstance was replaced.
    DialogCapture capture;
    // The value the platform's modal dialog call gives when it cannot create the dialog, distinct
    // from both button ids.
    EXPECT_EQ(ShowConfigDialog(owner_), -1);
    EXPECT_TRUE(capture.Shown().empty());
}

struct RefusedCase {
    const char* name;
    std::string decoder;
    std::string delegate;
    const char* message;
    // What ApplyConfigDialog returns: 1 when the decoder is refused, 2 when the delegate is. A
    // failed save gives 3, which a later test covers.
    int applyResult;
};

// A refused OK warns, owned by the dialog, keeps the dialog open with both
// texts, and stores nothing. OK is pressed, then ApplyConfigDialog is called
// once more for its result: two identical warnings.
TEST_F(ConfigDialogTest, RefusedOkStoresNothing)
{
    // The decoder is checked first, so with both fields bad only its message appears and the
    // result is 1. The rows about the delegate therefore need a valid decoder to get as far as the
    // second check. The last two rows name this plug-in by two different paths, the built file and
    // the copy loaded from the scratch folder, and both must be recognised.
    const std::vector<RefusedCase> rows = {
        {"empty decoder field", "", delegate_, kMsgDecoderNotFound, 1},
        {"a folder as the decoder", scratch_, delegate_, kMsgNotDecoder, 1},
        {"a bad decoder hides a bad delegate", "", "", kMsgDecoderNotFound, 1},
        {"empty delegate field", decoder_, "", kMsgPluginNotFound, 2},
        {"this plug-in as the delegate", decoder_, BinPath("in_orvalle.dll"), kMsgCannotSetSelf, 2},
        {"the loaded copy of this plug-in as the delegate", decoder_, pluginCopy_, kMsgCannotSetSelf, 2},
    };
    for (const RefusedCase& row : rows) {
        SCOPED_TRACE(row.name);
        bool openAfterOk = false;
        // A value that is no result of ApplyConfigDialog.
        int applyResult = -100;
        std::string decoderAfter, delegateAfter;
        DialogCapture capture;
        capture
            .Then([&](HWND dialog) {
                SetDlgItemTextA(dialog, IDC_DECODER_PATH, row.decoder.c_str());
                SetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, row.delegate.c_str());
                // The warning opens inside this press and is answered by the first queued IDOK;
                // the press returns only after that. The direct call below uses up the second one.
                Press(dialog, IDOK);
                // Visibility is asked, not existence: a dialog that has been ended is destroyed
                // only later, once its modal loop runs again.
                openAfterOk = IsWindowVisible(dialog) != FALSE;
                applyResult = ApplyConfigDialog(dialog);
                decoderAfter = Field(dialog, IDC_DECODER_PATH);
                delegateAfter = Field(dialog, IDC_INPUT_PLUGIN_PATH);
                // The refused dialog is still open and would wait for ever, so the callback has to
                // end it.
                DialogCapture::Click(dialog, IDCANCEL);
            })
            .ThenClick(IDOK)
            .ThenClick(IDOK);
        EXPECT_EQ(ShowConfigDialog(owner_), IDCANCEL);

        EXPECT_TRUE(openAfterOk);
        EXPECT_EQ(applyResult, row.applyResult);
        EXPECT_EQ(decoderAfter, row.decoder);
        EXPECT_EQ(delegateAfter, row.delegate);
        // The dialog itself, then one warning from the press and one from the direct call.
        ASSERT_EQ(capture.Shown().size(), 3u);
        const HWND dialog = capture.Shown()[0].window;
        for (size_t i = 1; i < 3; ++i)
            ExpectWarningBox(capture.Shown()[i], dialog, row.message);
        EXPECT_EQ(capture.UnusedAnswers(), 0u);
        EXPECT_FALSE(Exists(iniFile_));
        ExpectMemoryUnchanged();
    }
}

TEST_F(ConfigDialogTest, DefaultThenCancelChangesNothing)
{
    ASSERT_TRUE(WriteWholeFile(iniFile_, kSettingsWithNeighbours));
    std::string decoderField, delegateField;
    DialogCapture capture;
    capture.Then([&](HWND dialog) {
        // The Default buttons only fill the fields. Neither default file has to exist here,
        // because nothing checks the paths before OK.
        Press(dialog, IDC_DEFAULT_DECODER);
        Press(dialog, IDC_DEFAULT_INPUT_PLUGIN);
        decoderField = Field(dialog, IDC_DECODER_PATH);
        delegateField = Field(dialog, IDC_INPUT_PLUGIN_PATH);
        Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(ShowConfigDialog(owner_), IDCANCEL);

    EXPECT_EQ(decoderField, kDefaultDecoderPath);
    EXPECT_EQ(lstrcmpiA(delegateField.c_str(), defaultDelegate_.c_str()), 0) << delegateField;
    // The whole file is compared, so even a rewrite that kept the values but changed the layout
    // would fail.
    EXPECT_EQ(ReadWholeFile(iniFile_), kSettingsWithNeighbours);
    ExpectMemoryUnchanged();
}

TEST_F(ConfigDialogTest, DefaultsThenOkRemoveBothKeys)
{
    // OK checks that the files are really there, so a decoder has to stand at the default path
    // and, below, a delegate at the default one.
    DefaultDecoderInstall installed(BinPath("fixtures\\decoder_all_six.exe"));
    ASSERT_TRUE(installed.Installed()) << kDefaultDecoderPath;
    ASSERT_TRUE(CopyFileTo(delegate_, defaultDelegate_));
    ASSERT_TRUE(WriteWholeFile(iniFile_, kSettingsWithNeighbours));

    DialogCapture capture;
    capture.Then([&](HWND dialog) {
        Press(dialog, IDC_DEFAULT_DECODER);
        Press(dialog, IDC_DEFAULT_INPUT_PLUGIN);
        Press(dialog, IDOK);
    });
    EXPECT_EQ(ShowConfigDialog(owner_), IDOK);

    EXPECT_EQ(capture.Shown().size(), 1u) << "no warning";
    // The file started with a custom value for both keys, so their absence shows they were
    // deleted: a path equal to its default is stored as no key at all.
    EXPECT_EQ(ReadKey(iniFile_, kDecoderPathKey), kAbsent);
    EXPECT_EQ(ReadKey(iniFile_, kInputPluginPathKey), kAbsent);
    EXPECT_EQ(ReadKey(iniFile_, "Extra"), "keep me");
    EXPECT_STREQ(decoderPath, kDefaultDecoderPath);
    // Memory takes the default paths themselves, although the file no longer names them.
    EXPECT_EQ(lstrcmpiA(inputPluginPath, defaultDelegate_.c_str()), 0) << inputPluginPath;
}

// As when Init opens the dialog because the decoder failed: the delegate field
// starts empty, and OK is refused until its Default button has filled it.
TEST_F(ConfigDialogTest, EmptyDelegateFieldIsMendedWithItsDefault)
{
    inputPluginPath[0] = '\0';
    ASSERT_TRUE(CopyFileTo(delegate_, defaultDelegate_));
    std::string delegateAtStart = "<not read>";
    bool openAfterFirstOk = false;
    DialogCapture capture;
    capture
        .Then([&](HWND dialog) {
            delegateAtStart = Field(dialog, IDC_INPUT_PLUGIN_PATH);
            // The decoder is made valid first; otherwise OK would stop at it and never reach the
            // empty delegate field.
            SetDlgItemTextA(dialog, IDC_DECODER_PATH, decoder_.c_str());
            Press(dialog, IDOK);
            openAfterFirstOk = IsWindowVisible(dialog) != FALSE;
            Press(dialog, IDC_DEFAULT_INPUT_PLUGIN);
            // The second OK passes without a box, so the single queued answer belongs to the first
            // one.
            Press(dialog, IDOK);
        })
        .ThenClick(IDOK);
    EXPECT_EQ(ShowConfigDialog(owner_), IDOK);

    EXPECT_EQ(delegateAtStart, "");
    EXPECT_TRUE(openAfterFirstOk);
    ASSERT_EQ(capture.Shown().size(), 2u);
    ExpectWarningBox(capture.Shown()[1], capture.Shown()[0].window, kMsgPluginNotFound);
    // The decoder lies outside its default path and gets a key; the delegate is now at its default
    // and gets none.
    EXPECT_EQ(ReadKey(iniFile_, kDecoderPathKey), decoder_);
    EXPECT_EQ(ReadKey(iniFile_, kInputPluginPathKey), kAbsent);
    EXPECT_EQ(decoderPath, decoder_);
    EXPECT_EQ(lstrcmpiA(inputPluginPath, defaultDelegate_.c_str()), 0) << inputPluginPath;
}

// Settings that cannot be stored are not taken as saved: OK warns, owned by
// the dialog, keeps it open with both texts, and changes neither the file
// nor memory. Once the file can be written, OK stores them.
TEST_F(ConfigDialogTest, SettingsThatCannotBeSavedWarnAndKeepTheDialogOpen)
{
    ASSERT_TRUE(WriteWholeFile(iniFile_, kSettingsWithNeighbours));
    // Keeps the settings file from being written until Release is called inside the callback. It
    // can still be read meanwhile, as fileAfter needs.
    UnwritableFile unwritable(iniFile_);
    ASSERT_TRUE(unwritable.Held());
    bool openAfterOk = false;
    int applyResult = -100;
    std::string decoderAfter, delegateAfter, fileAfter, decoderInMemory, delegateInMemory;
    DialogCapture capture;
    capture
        .Then([&](HWND dialog) {
            SetDlgItemTextA(dialog, IDC_DECODER_PATH, decoder_.c_str());
            SetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, delegate_.c_str());
            Press(dialog, IDOK);
            openAfterOk = IsWindowVisible(dialog) != FALSE;
            applyResult = ApplyConfigDialog(dialog);
            decoderAfter = Field(dialog, IDC_DECODER_PATH);
            delegateAfter = Field(dialog, IDC_INPUT_PLUGIN_PATH);
            // Copied at this point because the last OK, once it succeeds, changes both paths in
            // memory.
            decoderInMemory = decoderPath;
            delegateInMemory = inputPluginPath;
            fileAfter = ReadWholeFile(iniFile_);
            // From here on the same dialog, with the same texts, can save. The press that follows
            // must open no box and end the dialog with IDOK.
            unwritable.Release();
            Press(dialog, IDOK);
        })
        .ThenClick(IDOK)
        .ThenClick(IDOK);
    EXPECT_EQ(ShowConfigDialog(owner_), IDOK);

    EXPECT_TRUE(openAfterOk);
    // Both paths were accepted and only the save failed.
    EXPECT_EQ(applyResult, 3);
    EXPECT_EQ(decoderAfter, decoder_);
    EXPECT_EQ(delegateAfter, delegate_);
    EXPECT_EQ(decoderInMemory, kOldDecoder);
    EXPECT_EQ(delegateInMemory, kOldDelegate);
    EXPECT_EQ(fileAfter, kSettingsWithNeighbours);
    // The dialog and two warnings: the first press and the direct call each open one, the press
    // after Release none.
    ASSERT_EQ(capture.Shown().size(), 3u);
    const HWND dialog = capture.Shown()[0].window;
    for (size_t i = 1; i < 3; ++i)
        ExpectWarningBox(capture.Shown()[i], dialog, kMsgSettingsNotSaved, L"設定を保存できませんでした.");
    EXPECT_EQ(capture.UnusedAnswers(), 0u);

    EXPECT_EQ(ReadKey(iniFile_, kDecoderPathKey), decoder_);
    EXPECT_EQ(ReadKey(iniFile_, kInputPluginPathKey), delegate_);
    EXPECT_EQ(ReadKey(iniFile_, "Extra"), "keep me");
    EXPECT_EQ(decoderPath, decoder_);
    EXPECT_EQ(inputPluginPath, delegate_);
}

// A host that names its settings folder gets the dialog's settings in its
// Plugins folder, which the save makes; nothing is written beside the DLL.
TEST_F(ConfigDialogTest, HostsSettingsFolderReceivesTheSave)
{
    const std::string profile = scratch_ + "\\profile";
    ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
    HostSettingsWindow host;
    host.AnswerFolder(profile);
    // The host window stands in the record only while the settings file is located. The path found
    // then stays in iniPath, so the dialog saves there although the record has its former window
    // back.
    const HWND savedMainWindow = inModule.hMainWindow;
    inModule.hMainWindow = host.Handle();
    LocateSettingsFile();
    inModule.hMainWindow = savedMainWindow;
    const std::string hostFile = profile + "\\Plugins\\plugin.ini";
    // Only the profile folder exists so far; the test does not create Plugins, so the save has to.
    ASSERT_EQ(std::string(iniPath), hostFile);

    DialogCapture capture;
    capture.Then([&](HWND dialog) {
        SetDlgItemTextA(dialog, IDC_DECODER_PATH, decoder_.c_str());
        SetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, delegate_.c_str());
        Press(dialog, IDOK);
    });
    EXPECT_EQ(ShowConfigDialog(owner_), IDOK);
    EXPECT_EQ(capture.Shown().size(), 1u) << "no warning";
    EXPECT_EQ(ReadKey(hostFile, kDecoderPathKey), decoder_);
    EXPECT_EQ(ReadKey(hostFile, kInputPluginPathKey), delegate_);
    // iniFile_ still names the file beside the DLL, where nothing may appear.
    EXPECT_FALSE(Exists(iniFile_));
    EXPECT_EQ(decoderPath, decoder_);
}

struct EndingCase {
    const char* name;
    int field;          // the field that has the focus
    // A plain function pointer, so the lambdas in the table cannot capture anything and get both
    // windows as arguments.
    void (*end)(HWND dialog, HWND field);
    INT_PTR result;
};

// The messages are posted because the dialog manager sees only what the modal loop takes from the
// queue. A sent key would go straight to the edit control and never become OK or Cancel. It takes
// effect after the callback has returned.
void PressKey(HWND field, WPARAM key)
{
    // The modal loop's dialog manager turns the key into the command.
    PostMessageA(field, WM_KEYDOWN, key, 1);
    // The two top bits mark a key that was down and is now being released; the low part is a
    // repeat count of 1.
    PostMessageA(field, WM_KEYUP, key, 0xC0000001u);
}

// Enter is OK (the default button), Esc and the close box are Cancel.
TEST_F(ConfigDialogTest, KeysAndButtonsEndTheDialog)
{
    const std::vector<EndingCase> rows = {
        {"OK button", IDC_DECODER_PATH, [](HWND dialog, HWND) { DialogCapture::Click(dialog, IDOK); }, IDOK},
        {"Enter in the decoder field", IDC_DECODER_PATH, [](HWND, HWND field) { PressKey(field, VK_RETURN); },
         IDOK},
        {"Enter in the delegate field", IDC_INPUT_PLUGIN_PATH,
         [](HWND, HWND field) { PressKey(field, VK_RETURN); }, IDOK},
        {"Cancel button", IDC_DECODER_PATH, [](HWND dialog, HWND) { DialogCapture::Click(dialog, IDCANCEL); },
         IDCANCEL},
        {"Esc in the delegate field", IDC_INPUT_PLUGIN_PATH, [](HWND, HWND field) { PressKey(field, VK_ESCAPE); },
         IDCANCEL},
        {"close box", IDC_DECODER_PATH,
         [](HWND dialog, HWND) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
    };
    for (const EndingCase& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so what an earlier OK stored in the file and in memory is
        // undone here. Otherwise a Cancel row would find the saved settings and fail.
        DeleteFileA(iniFile_.c_str());
        CopyBounded(decoderPath, sizeof decoderPath, kOldDecoder);
        CopyBounded(inputPluginPath, sizeof inputPluginPath, kOldDelegate);

        DialogCapture capture;
        capture.Then([&](HWND dialog) {
            // Valid paths are typed in every row, so a Cancel row shows that acceptable input is
            // dropped as well.
            SetDlgItemTextA(dialog, IDC_DECODER_PATH, decoder_.c_str());
            SetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, delegate_.c_str());
            HWND field = GetDlgItem(dialog, row.field);
            SetFocus(field);
            row.end(dialog, field);
        });
        EXPECT_EQ(ShowConfigDialog(owner_), row.result);
        EXPECT_EQ(capture.Shown().size(), 1u) << "no warning";

        if (row.result == IDOK) {
            EXPECT_EQ(ReadKey(iniFile_, kDecoderPathKey), decoder_);
            EXPECT_EQ(ReadKey(iniFile_, kInputPluginPathKey), delegate_);
            EXPECT_EQ(decoderPath, decoder_);
            EXPECT_EQ(inputPluginPath, delegate_);
        } else {
            EXPECT_FALSE(Exists(iniFile_));
            ExpectMemoryUnchanged();
        }
    }
}

// A field holds more than a path can; OK reads its first 259 characters, so
// a path of 259 followed by more text is accepted as that path.
TEST_F(ConfigDialogTest, LongFieldIsReadAsItsFirst259Characters)
{
    // The file names carry the length: a folder name that long is beyond the
    // platform's limit for folders.
    const auto pathOf259 = [&](const std::string& prefix, const std::string& suffix) {
        // Fills up with x to the exact length. With a scratch folder of 40 characters, the prefix
        // "aa_mp3dec" gives 50, the suffix takes 4, and 205 x make 259. The folder has to be short
        // enough to leave room for prefix and suffix.
        std::string path = scratch_ + "\\" + prefix;
        path.append(259 - path.size() - suffix.size(), 'x');
        return path + suffix;
    };
    const std::string longDecoder = pathOf259("aa_mp3dec", ".exe");
    const std::string longDelegate = pathOf259("in_mp3", ".dll");
    ASSERT_EQ(longDecoder.size(), 259u);
    ASSERT_EQ(longDelegate.size(), 259u);
    ASSERT_TRUE(CopyFileTo(decoder_, longDecoder));
    ASSERT_TRUE(CopyFileTo(delegate_, longDelegate));

    DialogCapture capture;
    capture.Then([&](HWND dialog) {
        // Only the cut path names a file that exists; read whole, the text would be refused with a
        // warning.
        SetDlgItemTextA(dialog, IDC_DECODER_PATH, (longDecoder + "-and-more-text").c_str());
        // Just one character too many, to test the limit exactly: 260 characters would leave no
        // room for the terminating NUL.
        SetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, (longDelegate + "x").c_str());
        Press(dialog, IDOK);
    });
    EXPECT_EQ(ShowConfigDialog(owner_), IDOK);

    EXPECT_EQ(capture.Shown().size(), 1u) << "no warning";
    EXPECT_EQ(ReadKey(iniFile_, kDecoderPathKey), longDecoder);
    EXPECT_EQ(ReadKey(iniFile_, kInputPluginPathKey), longDelegate);
    EXPECT_EQ(decoderPath, longDecoder);
    EXPECT_EQ(inputPluginPath, longDelegate);
}

struct BrowseCase {
    const char* name;
    int button;
    int field;
    // Points at one of the filter constants above, which live as long as the program.
    const std::string* filter;
};

// The order matters: a later test picks the decoder row as index 0 and the delegate row as index
// 1.
const BrowseCase kBrowseRows[] = {
    {"decoder", IDC_BROWSE_DECODER, IDC_DECODER_PATH, &kDecoderFilter},
    {"delegate", IDC_BROWSE_INPUT_PLUGIN, IDC_INPUT_PLUGIN_PATH, &kDelegateFilter},
};

// Browses from a field that holds start and answers the open-file dialog with
// answer; gives the field's text afterwards and the open-file dialog as shown.
struct BrowseOutcome {
    std::string field;
    std::string otherField;
    // Stays empty when no second window appeared; callers check shownCount before they look at it.
    ShownWindow fileDialog;
    HWND configDialog = nullptr;
    OPENFILENAMEA record = {};
    // Copied while the open-file dialog is up, because the record holds only a pointer to the
    // text.
    std::string filter;
    size_t shownCount = 0;
    INT_PTR result = 0;
};

// The two callbacks nest. The first runs for the configuration dialog and presses Browse; that
// press returns only after the second has answered the open-file dialog, so the fields read next
// show the effect of the answer. The configuration dialog is then cancelled, which makes IDCANCEL
// the expected result for every answer.
BrowseOutcome Browse(HWND owner, const BrowseCase& row, const std::string& start,
                     const std::function<void(HWND)>& answer)
{
    BrowseOutcome outcome;
    const int otherField = row.field == IDC_DECODER_PATH ? IDC_INPUT_PLUGIN_PATH : IDC_DECODER_PATH;
    DialogCapture capture;
    capture
        .Then([&](HWND dialog) {
            outcome.configDialog = dialog;
            SetDlgItemTextA(dialog, row.field, start.c_str());
            // A marker in the field that is not browsed for, so a path written to the wrong one is
            // noticed.
            SetDlgItemTextA(dialog, otherField, "other");
            Press(dialog, row.button);
            outcome.field = Field(dialog, row.field);
            outcome.otherField = Field(dialog, otherField);
            DialogCapture::Click(dialog, IDCANCEL);
        })
        .Then([&](HWND fileDialog) {
            outcome.record = BrowseRecord();
            outcome.filter = FilterBytes(BrowseRecord().lpstrFilter);
            answer(fileDialog);
        });
    outcome.result = ShowConfigDialog(owner);
    outcome.shownCount = capture.Shown().size();
    // Guards the index for the case that Browse opened nothing; the caller then reports the count.
    if (capture.Shown().size() > 1)
        outcome.fileDialog = capture.Shown()[1];
    return outcome;
}

TEST_F(ConfigDialogTest, CancelledBrowseLeavesTheField)
{
    for (const BrowseCase& row : kBrowseRows) {
        SCOPED_TRACE(row.name);
        // No such file exists, so the field must keep its text as typed even when it names
        // nothing.
        const std::string start = scratch_ + "\\typed by hand.exe";
        const BrowseOutcome outcome =
            Browse(owner_, row, start, [](HWND fileDialog) { DialogCapture::Click(fileDialog, IDCANCEL); });

        EXPECT_EQ(outcome.result, IDCANCEL);
        // Fatal, because the checks below read what only the second callback fills in.
        ASSERT_EQ(outcome.shownCount, 2u) << "the open-file dialog was not shown";
        EXPECT_FALSE(outcome.fileDialog.isMessageBox);
        EXPECT_EQ(outcome.fileDialog.owner, outcome.configDialog);
        EXPECT_EQ(outcome.field, start);
        EXPECT_EQ(outcome.otherField, "other");
        EXPECT_EQ(outcome.filter, *row.filter);
        EXPECT_EQ(outcome.record.lStructSize, 76u);
        EXPECT_EQ(outcome.record.hwndOwner, outcome.configDialog);
        EXPECT_EQ(outcome.record.lpstrFile, BrowseBuffer());
        EXPECT_EQ(outcome.record.nMaxFile, 260u);
        // The platform adds OFN_PATHMUSTEXIST, which OFN_FILEMUSTEXIST implies.
        EXPECT_EQ(outcome.record.Flags & ~static_cast<DWORD>(OFN_PATHMUSTEXIST), 0x221004u);
        EXPECT_FALSE(Exists(iniFile_));
        ExpectMemoryUnchanged();
    }
}

TEST_F(ConfigDialogTest, ChosenFileFillsTheFieldWithItsFullPath)
{
    const std::string chosenDecoder = scratch_ + "\\chosen decoder.exe";
    const std::string chosenDelegate = scratch_ + "\\in_chosen.dll";
    ASSERT_TRUE(CopyFileTo(decoder_, chosenDecoder));
    ASSERT_TRUE(CopyFileTo(delegate_, chosenDelegate));
    struct ChoiceCase {
        const char* name;
        const BrowseCase& browse;
        std::string typed;      // into the open-file dialog's name field
        std::string expected;
    };
    // A bare name works only if the open-file dialog starts in the folder of the path the field
    // holds. Every row starts from a path in the scratch folder, where both chosen files lie, so
    // the delegate rows resolve there too.
    const std::vector<ChoiceCase> rows = {
        {"decoder by full path", kBrowseRows[0], chosenDecoder, chosenDecoder},
        {"decoder by name in the field's folder", kBrowseRows[0], "chosen decoder.exe", chosenDecoder},
        {"delegate by full path", kBrowseRows[1], chosenDelegate, chosenDelegate},
        {"delegate by name in the field's folder", kBrowseRows[1], "in_chosen.dll", chosenDelegate},
    };
    for (const ChoiceCase& row : rows) {
        SCOPED_TRACE(row.name);
        const BrowseOutcome outcome = Browse(owner_, row.browse, scratch_ + "\\aa_mp3dec.exe", [&](HWND fileDialog) {
            // Typing the name and pressing OK stands for picking the file in the list.
            SetWindowTextA(FileNameField(fileDialog), row.typed.c_str());
            DialogCapture::Click(fileDialog, IDOK);
        });

        ASSERT_EQ(outcome.shownCount, 2u) << "the open-file dialog was not shown";
        // The platform may give the path back in another case, so only the spelling is compared.
        EXPECT_EQ(lstrcmpiA(outcome.field.c_str(), row.expected.c_str()), 0) << outcome.field;
        EXPECT_EQ(outcome.otherField, "other");
        EXPECT_EQ(outcome.filter, *row.browse.filter);
        // Choosing only changes the field.
        EXPECT_FALSE(Exists(iniFile_));
        ExpectMemoryUnchanged();
    }
}

}  // namespace

namespace {

// The check box shows ClaimMp3, OK stores it ("0", or no key for the
// default), memory follows, and the next dialog and the next start read it
// back.
TEST_F(ConfigDialogTest, ClaimMp3CheckBoxSavesAndReloads)
{
    // The file holds no key for the check box yet, so the first row has to create it.
    ASSERT_TRUE(WriteWholeFile(iniFile_, kSettingsWithNeighbours));
    const struct {
        const char* name;
        bool before;
        bool after;
        const char* stored;
    } rows[] = {
        {"unchecked", true, false, "0"},
        {"unchanged while off", false, false, "0"},
        {"checked again", false, true, kAbsent},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set directly in memory, since that is what the dialog shows when it opens.
        claimMp3 = row.before;
        // Neither of the two states compared below, so a callback that did not run is noticed.
        UINT shown = 99;
        DialogCapture capture;
        capture.Then([&](HWND dialog) {
            shown = IsDlgButtonChecked(dialog, IDC_CLAIM_MP3);
            SetDlgItemTextA(dialog, IDC_DECODER_PATH, decoder_.c_str());
            SetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, delegate_.c_str());
            // A click flips the box, so it is pressed only in the rows that change the setting.
            if (row.after != row.before)
                Press(dialog, IDC_CLAIM_MP3);
            Press(dialog, IDOK);
        });
        EXPECT_EQ(ShowConfigDialog(owner_), IDOK);
        EXPECT_EQ(shown, row.before ? static_cast<UINT>(BST_CHECKED) : static_cast<UINT>(BST_UNCHECKED));
        EXPECT_EQ(claimMp3, row.after);
        EXPECT_EQ(ReadKey(iniFile_, kClaimMp3Key), row.stored);
        EXPECT_EQ(ReadKey(iniFile_, "Extra"), "keep me");
        // Reads the setting back from the file as a new start would, which also covers the case
        // where the missing key means the default.
        EXPECT_EQ(ReadClaimMp3Setting(), row.after);
    }
    // The setting is a global that outlives this test, so the default is put back for the tests
    // that follow.
    claimMp3 = kDefaultClaimMp3;
}

}  // namespace
