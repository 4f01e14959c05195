// Loading of delegate candidates and the check that decides which of them may
// serve, on real DLLs: this plug-in's own, the stand-in in_mp3.dll and the
// fixtures in bin\fixtures.
#include "config/delegate.h"
#include "core/ansi_path.h"
#include "core/ansi_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "dialog_capture.h"
#include "harness_window.h"
#include "module_state.h"
#include "paths.h"
#include "core/state.h"
#include "core/texts.h"
#include <cstring>
#include "core/bounded_string.h"
#include "standins/delegate/last_calls.h"
#include "tests/fixtures/plugins/fixture_plugin.h"
#include "tests/standins/delegate_fixtures.h"

namespace {

// Takes the whole file name with its extension, since the fixtures here are DLLs with different
// prefixes.
std::string Fixture(const char* name)
{
    return BinPath(std::string("fixtures\\") + name);
}

// Asks Windows whether the process has this DLL loaded. GetModuleHandleA adds no reference, so the
// question does not change the answer to the next one. An empty path counts as not loaded.
bool LoadedAt(const std::string& path)
{
    return !path.empty() && GetModuleHandleA(path.c_str()) != nullptr;
}

// Calls the DLL's export directly, without PluginModule, so that the tests have an independent
// pointer to compare with. Null means either that the export is absent or that it returned no
// record.
In_Module* ExportedRecord(HMODULE dll)
{
    const auto get = reinterpret_cast<GetInModuleFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, kGetInModuleExport)));
    return get ? get() : nullptr;
}

// Base for the tests of loading, checking and attaching. They count on no delegate being attached
// at the start, and they judge references by whether Windows still knows the DLL.
class PluginModuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = MakeScratchDir("plugin-module");
        owner_ = ownerWindow_.Handle();
        ASSERT_NE(owner_, nullptr);
    }

    void TearDown() override
    {
        // A test that stopped on a fatal assertion may still have its delegate attached. It is
        // released here so that the next test starts without one, and before the folder is
        // removed, since Windows does not delete the file of a loaded DLL.
        DetachDelegate();
        RemoveTree(scratch_);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    LoadTimeModuleState moduleState_;
    std::string scratch_;
    OwnerWindow ownerWindow_;
    // Borrowed from ownerWindow_, which owns the window; null until SetUp has run.
    HWND owner_ = nullptr;
};

// One candidate, the code of the check and the warning that goes with it. A null message also
// means that the validation must return 1; with a message it must return 0.
struct CheckCase {
    const char* name;
    std::string path;
    int code;
    const char* message;       // nullptr: accepted without a box
    const wchar_t* messageW;
};

// Runs the silent check and then the validation with its box on the same candidates. The usable
// rows matter as much as the refused ones: they mark how close to this plug-in another DLL may
// come without being taken for it.
TEST_F(PluginModuleTest, CheckAndWarningForEachKindOfCandidate)
{
    ASSERT_EQ(GetACP(), 932u) << "the warnings' ANSI read-back is CP932 text";
    // A copy under another name is a different module to Windows, so neither the path nor the
    // module handle can give it away. It must still be recognised as this plug-in.
    const std::string renamed = scratch_ + "\\in_renamed.dll";
    ASSERT_TRUE(CopyFileTo(BinPath("in_orvalle.dll"), renamed));
    const std::string textFile = scratch_ + "\\notes.dll";
    ASSERT_TRUE(WriteWholeFile(textFile, "This is a text file, not a DLL.\r\n"));
    // A folder whose name ends in .dll exists but cannot be loaded, so it has to give "not a
    // plug-in" and not "missing".
    const std::string folder = scratch_ + "\\folder.dll";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));

    const wchar_t* notFound = L"Winampの Input Plug-in のファイルが見つかりません.";
    const wchar_t* notPlugin = L"Winampの Input Plug-in のファイルではありません.";
    const wchar_t* self = L"このプラグイン自身を設定することはできません.";
    // Being this plug-in takes a match in all the compared strings, in exact case and under the
    // first translation. A different original file name, one letter in another case, or strings
    // found only under the second translation each leave the candidate usable. A DLL with no
    // version resource at all is usable too, because only the export and its record are required.
    const CheckCase rows[] = {
        {"this plug-in's own DLL", BinPath("in_orvalle.dll"), kPluginCheckIsSelf, kMsgCannotSetSelf, self},
        {"renamed copy of this plug-in", renamed, kPluginCheckIsSelf, kMsgCannotSetSelf, self},
        {"stand-in delegate", BinPath("in_mp3.dll"), kPluginCheckUsable, nullptr, nullptr},
        {"input plug-in without a version resource", Fixture("in_plain.dll"), kPluginCheckUsable, nullptr, nullptr},
        {"own product name and description, other original file name", Fixture("in_lookalike.dll"),
         kPluginCheckUsable, nullptr, nullptr},
        {"product name differs only in letter case", Fixture("in_case_variant.dll"), kPluginCheckUsable, nullptr,
         nullptr},
        {"own strings but no translation list", Fixture("in_no_translation.dll"), kPluginCheckUsable, nullptr,
         nullptr},
        {"own strings in the second translation only", Fixture("in_second_translation.dll"), kPluginCheckUsable,
         nullptr, nullptr},
        {"DLL without the export", Fixture("out_plain.dll"), kPluginCheckNotPlugin, kMsgNotInputPlugin, notPlugin},
        {"export that hands out no record", Fixture("in_no_record.dll"), kPluginCheckNotPlugin, kMsgNotInputPlugin,
         notPlugin},
        {"text file named .dll", textFile, kPluginCheckNotPlugin, kMsgNotInputPlugin, notPlugin},
        {"folder", folder, kPluginCheckNotPlugin, kMsgNotInputPlugin, notPlugin},
        {"empty path", "", kPluginCheckMissing, kMsgPluginNotFound, notFound},
        {"missing file", scratch_ + "\\missing.dll", kPluginCheckMissing, kMsgPluginNotFound, notFound},
    };
    for (const CheckCase& row : rows) {
        SCOPED_TRACE(row.name);
        // If the DLL were already loaded, the checks below for a leftover reference could not tell
        // whose reference it was.
        ASSERT_FALSE(LoadedAt(row.path)) << "loaded before the check";

        EXPECT_EQ(CheckInputPluginFile(row.path.c_str()), row.code);
        // The check has to load the DLL to call its export, so it must also release it, whatever
        // the result.
        EXPECT_FALSE(LoadedAt(row.path)) << "left loaded by the check";

        DialogCapture capture;
        // Only a refused candidate gets a click queued, because an accepted one must not open a
        // box at all.
        if (row.message)
            capture.ThenClick(IDOK);
        EXPECT_EQ(ValidateInputPluginPath(row.path.c_str(), owner_), row.message ? 0 : 1);
        if (!row.message) {
            EXPECT_TRUE(capture.Shown().empty());
            continue;
        }
        // Stops before the first entry is read if there was no box, or more than one.
        ASSERT_EQ(capture.Shown().size(), 1u);
        const ShownWindow& box = capture.Shown()[0];
        EXPECT_TRUE(box.answered);
        ExpectWarningBox(box, owner_, row.message, row.messageW);
        // The validation is tested apart from the check above, since a reference could be lost on
        // the way through the warning as well.
        EXPECT_FALSE(LoadedAt(row.path)) << "left loaded by the validation";
    }
}

// A null path gives the same code as an empty one, and Load refuses it and leaves the object
// empty.
TEST_F(PluginModuleTest, NullPathIsMissing)
{
    EXPECT_EQ(CheckInputPluginFile(nullptr), kPluginCheckMissing);
    PluginModule plugin;
    EXPECT_FALSE(plugin.Load(nullptr));
    EXPECT_FALSE(plugin.IsLoaded());
}

TEST_F(PluginModuleTest, ClearedObjectHoldsNothingAndFreesNothing)
{
    PluginModule plugin;
    EXPECT_FALSE(plugin.IsLoaded());
    EXPECT_EQ(plugin.GetModule(), nullptr);
    EXPECT_EQ(plugin.GetInstance(), nullptr);
    // False tells the caller that there was nothing to release.
    EXPECT_FALSE(plugin.Free());
    EXPECT_FALSE(Delegate().IsLoaded()) << "the delegate starts cleared";
}

// The plain path through the object: load, read both handles, free. GetInstance must be the module
// Windows lists for that path, and GetModule the very record that the export hands out.
TEST_F(PluginModuleTest, LoadTakesTheRecordTheDllExports)
{
    const std::string path = Fixture("in_plain.dll");
    PluginModule plugin;
    ASSERT_TRUE(plugin.Load(path.c_str()));
    EXPECT_TRUE(plugin.IsLoaded());
    EXPECT_EQ(plugin.GetInstance(), GetModuleHandleA(path.c_str()));
    EXPECT_EQ(plugin.GetModule(), ExportedRecord(plugin.GetInstance()));
    EXPECT_TRUE(plugin.Free());
    // The object held the only reference, so a single Free unloads the DLL.
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
}

// Load can fail before the DLL is in the process (a missing file, a text file) or after it (no
// export, no record). In the second case Load itself has to release the DLL, because the object
// reports nothing held and Free will not do it.
TEST_F(PluginModuleTest, LoadFailuresReleaseTheCandidateAndHoldNothing)
{
    const std::string textFile = scratch_ + "\\notes.dll";
    ASSERT_TRUE(WriteWholeFile(textFile, "text"));
    const struct {
        const char* name;
        std::string path;
    } rows[] = {
        {"no export", Fixture("out_plain.dll")},
        {"no record", Fixture("in_no_record.dll")},
        {"not a DLL", textFile},
        {"missing", scratch_ + "\\missing.dll"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PluginModule plugin;
        EXPECT_FALSE(plugin.Load(row.path.c_str()));
        EXPECT_FALSE(plugin.IsLoaded());
        EXPECT_EQ(plugin.GetModule(), nullptr);
        EXPECT_EQ(plugin.GetInstance(), nullptr);
        // A Free that returned true here would mean that the failed Load had kept a handle.
        EXPECT_FALSE(plugin.Free());
        EXPECT_FALSE(LoadedAt(row.path));
    }
}

// An object holds at most one DLL. To change to another one the caller must call Free first; until
// then Load returns false and both pointers stay as they were.
TEST_F(PluginModuleTest, LoadOnAnObjectThatHoldsADllChangesNothing)
{
    const std::string first = Fixture("in_plain.dll");
    const std::string second = Fixture("in_lookalike.dll");
    PluginModule plugin;
    ASSERT_TRUE(plugin.Load(first.c_str()));
    In_Module* module = plugin.GetModule();
    HINSTANCE instance = plugin.GetInstance();

    // The refusal covers another DLL as well as the one already held. The second case is the
    // easier one to get wrong, since LoadLibrary would succeed and quietly add a reference.
    EXPECT_FALSE(plugin.Load(second.c_str()));
    EXPECT_FALSE(plugin.Load(first.c_str()));
    EXPECT_TRUE(plugin.IsLoaded());
    EXPECT_EQ(plugin.GetModule(), module);
    EXPECT_EQ(plugin.GetInstance(), instance);
    EXPECT_EQ(GetModuleHandleA(second.c_str()), nullptr) << "the second DLL was loaded";

    // One Free releases the DLL: the refused Load of the same file added no reference.
    EXPECT_TRUE(plugin.Free());
    EXPECT_EQ(GetModuleHandleA(first.c_str()), nullptr);
}

// The test's own reference keeps the DLL loaded; the object must drop its
// reference exactly once.
TEST_F(PluginModuleTest, FreeTwiceReleasesOnce)
{
    const std::string path = Fixture("in_plain.dll");
    // With this reference the count goes from 1 to 2 at Load and back to 1 at the first Free. A
    // second release by the object would take it to 0 and unload the DLL, which the handle check
    // further down would notice.
    HMODULE own = LoadLibraryA(path.c_str());
    ASSERT_NE(own, nullptr);

    PluginModule plugin;
    ASSERT_TRUE(plugin.Load(path.c_str()));
    EXPECT_EQ(plugin.GetInstance(), own);
    EXPECT_TRUE(plugin.Free());
    EXPECT_FALSE(plugin.IsLoaded());
    EXPECT_EQ(plugin.GetModule(), nullptr);
    EXPECT_EQ(plugin.GetInstance(), nullptr);
    EXPECT_FALSE(plugin.Free());
    // The detach function has to treat the emptied object the same way as Free does, and reports 0
    // for nothing detached.
    EXPECT_EQ(DetachInputPlugin(plugin), 0);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), own) << "released more than once";

    // Drops the last reference. If the DLL is still there afterwards, the object never gave its
    // own back.
    FreeLibrary(own);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << "a reference was left behind";
}

// Attaching fills in two fields of the delegate's record: the host's window, taken from this
// plug-in's own record, and the instance handle of the delegate, not that of this plug-in.
TEST_F(PluginModuleTest, AttachWritesTheHostWindowAndTheDelegatesOwnHandle)
{
    const std::string path = BinPath("in_mp3.dll");
    // Loading the DLL first gives access to the same record that AttachDelegate will find, as one
    // process has a single copy of the module.
    HMODULE own = LoadLibraryA(path.c_str());
    ASSERT_NE(own, nullptr);
    In_Module* record = ExportedRecord(own);
    ASSERT_NE(record, nullptr);
    // Wrong values planted in both fields, so that the comparisons after the attach can only pass
    // if both were written.
    record->hMainWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0xCCCCCCCC));
    record->hDllInstance = reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0xCCCCCCCC));
    // AttachDelegate takes the window from here, so it must be set before the call.
    inModule.hMainWindow = owner_;

    EXPECT_EQ(AttachDelegate(path.c_str()), 1);
    ASSERT_TRUE(Delegate().IsLoaded());
    EXPECT_EQ(Delegate().GetModule(), record);
    EXPECT_EQ(Delegate().GetInstance(), own);
    EXPECT_EQ(record->hMainWindow, owner_);
    EXPECT_EQ(record->hDllInstance, own);

    // The first detach reports 1 and the second 0, and between them the test's own reference keeps
    // the DLL loaded.
    EXPECT_EQ(DetachDelegate(), 1);
    EXPECT_FALSE(Delegate().IsLoaded());
    EXPECT_EQ(DetachDelegate(), 0);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), own);
    FreeLibrary(own);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
}

// The attach counterpart of the failing loads: a result of 0 must leave no delegate, no loaded DLL
// and nothing to detach.
TEST_F(PluginModuleTest, FailedAttachLeavesTheObjectHoldingNothing)
{
    const struct {
        const char* name;
        std::string path;
    } rows[] = {
        {"missing file", scratch_ + "\\missing.dll"},
        {"no record", Fixture("in_no_record.dll")},
        {"no export", Fixture("out_plain.dll")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AttachDelegate(row.path.c_str()), 0);
        EXPECT_FALSE(Delegate().IsLoaded());
        EXPECT_FALSE(LoadedAt(row.path));
        EXPECT_EQ(DetachDelegate(), 0);
    }
}

// The check of the path in use, as the dialog runs it while the delegate is
// attached, drops only its own reference.
TEST_F(PluginModuleTest, CheckOfTheAttachedDelegateLeavesItAttached)
{
    const std::string path = BinPath("in_mp3.dll");
    inModule.hMainWindow = owner_;
    ASSERT_EQ(AttachDelegate(path.c_str()), 1);
    // Kept for comparison after the check, which calls the export of the same module again.
    In_Module* record = Delegate().GetModule();

    // The check takes the count from 1 to 2 and back to 1. One release too many would unload the
    // delegate while it is in use.
    EXPECT_EQ(CheckInputPluginFile(path.c_str()), kPluginCheckUsable);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), Delegate().GetInstance());
    EXPECT_EQ(ExportedRecord(Delegate().GetInstance()), record);
    // The check works on the live record, so it must not touch the two fields that the attach
    // filled in.
    EXPECT_EQ(record->hMainWindow, owner_);
    EXPECT_EQ(record->hDllInstance, Delegate().GetInstance());

    EXPECT_EQ(DetachDelegate(), 1);
    // The detach removes the last reference, which shows that the check left none of its own.
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
}

}  // namespace

// ---- the entries forwarded to the delegate ----------------------------------

// GetFileInfo and InfoBox of the plug-in's record, forwarded to a real
// delegate: the stand-in in_mp3.dll, whose export StandinGetLastCalls tells
// what its entries received, and a fixture plug-in with known answers.




namespace {

// Fill byte for output buffers: a byte that still has this value was not written.
constexpr unsigned char kSentinel = 0xCC;
// The same byte four times over, which as an int is -858993460. No real length is negative, so a
// length that was never written stands out.
const int kSentinelLength = static_cast<int>(0xCCCCCCCCu);

// Returns a pointer into the DLL's own memory. It is valid only while that DLL stays loaded.
StandinLastCalls* LastCallsOf(HMODULE standin)
{
    const auto get = reinterpret_cast<StandinGetLastCallsFn>(
        reinterpret_cast<void*>(GetProcAddress(standin, kStandinGetLastCallsExport)));
    return get ? get() : nullptr;
}

// Base for the tests of the forwarded entries. GetFileInfo and InfoBox work on globals (the
// attached delegate, currentFile and inModule), so each test starts with no file playing and puts
// the host window back at the end.
class FileInfoTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Saved before anything can fail, because TearDown writes it back in every case.
        savedMainWindow_ = inModule.hMainWindow;
        currentFile[0] = '\0';
        // Created without WS_VISIBLE, so it never appears; it is only a valid handle to serve as
        // host window and as owner of boxes.
        parent_ = CreateWindowExA(0, "STATIC", "parent", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        inModule.hMainWindow = parent_;
    }

    void TearDown() override
    {
        // The delegate was given parent_ as its host window, so it goes first and the window last.
        DetachDelegate();
        currentFile[0] = '\0';
        inModule.hMainWindow = savedMainWindow_;
        // Null when SetUp failed at creating the window.
        if (parent_)
            DestroyWindow(parent_);
    }

    // Attaches the stand-in as the delegate; the same DLL loaded here is the
    // same module, so its record of calls is the delegate's. in_mp3w.dll is
    // its Unicode build.
    void AttachStandin(const char* dll = "in_mp3.dll")
    {
        ASSERT_EQ(AttachDelegate(BinPath(dll).c_str()), 1);
        calls_ = LastCallsOf(Delegate().GetInstance());
        ASSERT_NE(calls_, nullptr);
        // The counters may hold calls from an earlier test, since a delegate that was abandoned
        // stays loaded with its data. Clearing them lets a test expect a count of 1 after one
        // call.
        memset(calls_, 0, sizeof *calls_);
    }

    HWND savedMainWindow_ = nullptr;
    HWND parent_ = nullptr;
    // Points into the attached DLL, so it must not be read after the DLL is unloaded.
    StandinLastCalls* calls_ = nullptr;
};

struct ForwardCase {
    const char* name;
    const char* playing;    // what Play stored in currentFile; "" before any Play
    bool nullName;          // the host passes a null pointer
    const char* file;       // otherwise this name
    const char* forwarded;  // the name the delegate must receive
};

TEST_F(FileInfoTest, GetFileInfoForwardsTheNameOrTheFileBeingPlayed)
{
    AttachStandin();
    const std::string track = MediaPath("stereo-44k-cbr128.mp3");
    const std::string other = MediaPath("mono-22k-cbr48.mp3");
    // 0x95 0x5C: a CP932 character whose second byte is a backslash.
    const std::string japanese = "D:\\\x95\x5C\\\x89\xb9\x8a\x79.mp3";
    const ForwardCase rows[] = {
        {"null name before any Play", "", true, nullptr, ""},
        {"empty name before any Play", "", false, "", ""},
        {"null name while a file plays", track.c_str(), true, nullptr, track.c_str()},
        {"empty name while a file plays", track.c_str(), false, "", track.c_str()},
        {"a name before any Play", "", false, other.c_str(), other.c_str()},
        {"a name while another file plays", track.c_str(), false, other.c_str(), other.c_str()},
        {"a CP932 name", track.c_str(), false, japanese.c_str(), japanese.c_str()},
    };
    for (const ForwardCase& row : rows) {
        SCOPED_TRACE(row.name);
        AnsiToWideBounded(row.playing, -1, currentFile, kHostNameChars);
        char name[kPathChars] = "";
        if (!row.nullName)
            CopyBounded(name, sizeof name, row.file);
        char* file = row.nullName ? nullptr : name;
        char title[kTitleChars];
        int length = 0;
        const int before = calls_->getFileInfoCount;

        GetFileInfo(file, title, &length);

        EXPECT_EQ(calls_->getFileInfoCount, before + 1);
        ASSERT_NE(calls_->getFileInfoFilePointer, nullptr);
        EXPECT_STREQ(calls_->getFileInfoFile, row.forwarded);
        if (file && file[0]) {
            EXPECT_EQ(calls_->getFileInfoFilePointer, file) << "not the caller's own name";
        }
        EXPECT_EQ(calls_->getFileInfoTitle, title);
        EXPECT_EQ(calls_->getFileInfoLength, &length);
    }
}

TEST_F(FileInfoTest, GetFileInfoPassesMissingTitleAndLengthOnAsTheyAre)
{
    AttachStandin();
    AnsiToWideBounded(MediaPath("stereo-44k-cbr128.mp3").c_str(), -1, currentFile, kHostNameChars);
    GetFileInfo(nullptr, nullptr, nullptr);
    EXPECT_EQ(calls_->getFileInfoCount, 1);
    EXPECT_EQ(calls_->getFileInfoTitle, nullptr);
    EXPECT_EQ(calls_->getFileInfoLength, nullptr);
}

// Uses a delegate with fixed answers, so that the values in the caller's buffers can be compared
// and not only the pointers.
TEST_F(FileInfoTest, DelegatesTitleAndLengthReachTheCaller)
{
    ASSERT_EQ(AttachDelegate(BinPath("fixtures\\in_plain.dll").c_str()), 1);
    char name[] = "D:\\any.mp3";
    char title[kTitleChars];
    // Filled beforehand, so that leftover text cannot pass for the delegate's title.
    memset(title, kSentinel, sizeof title);
    int length = kSentinelLength;
    GetFileInfo(name, title, &length);
    EXPECT_STREQ(title, FIXTURE_PLUGIN_TITLE);
    EXPECT_EQ(length, kFixturePluginLengthMs);
}

TEST_F(FileInfoTest, InfoBoxForwardsBothArgumentsAndReturnsTheDelegatesResult)
{
    AttachStandin();
    AnsiToWideBounded(MediaPath("mono-22k-cbr48.mp3").c_str(), -1, currentFile, kHostNameChars);
    char name[kPathChars];
    CopyBounded(name, sizeof name, MediaPath("stereo-44k-cbr128.mp3").c_str());

    DialogCapture capture;
    capture.ThenClick(IDOK);
    EXPECT_EQ(InfoBox(name, parent_), 0);  // what the stand-in's InfoBox returns
    EXPECT_EQ(calls_->infoBoxCount, 1);
    EXPECT_EQ(calls_->infoBoxFilePointer, name);
    EXPECT_EQ(calls_->infoBoxParent, parent_);
    ASSERT_EQ(capture.Shown().size(), 1u);
    EXPECT_EQ(capture.Shown()[0].owner, parent_);
    EXPECT_TRUE(capture.Shown()[0].answered);

    // Unlike GetFileInfo, a null name is passed on as null.
    DialogCapture second;
    second.ThenClick(IDOK);
    EXPECT_EQ(InfoBox(nullptr, nullptr), 0);
    EXPECT_EQ(calls_->infoBoxCount, 2);
    EXPECT_EQ(calls_->infoBoxFilePointer, nullptr);
    EXPECT_EQ(calls_->infoBoxParent, nullptr);
    EXPECT_EQ(second.Shown().size(), 1u);
}

// The delegate's information box runs a modal loop on the host's main
// thread; a host that closes (through the taskbar, at logoff) dispatches
// its Quit from there. Releasing the delegate then would pull its code from
// under the box, and the host crashed as the box returned: the delegate is
// abandoned instead, and stays loaded with this DLL for the rest of the
// process. Once the box has returned, nothing is left in progress.
TEST_F(FileInfoTest, QuitFromInsideTheInfoBoxAbandonsTheDelegate)
{
    AttachStandin();
    // Read while the delegate is attached. After the detach Delegate() no longer knows the handle,
    // but the test still has to ask about this module.
    const HMODULE standin = Delegate().GetInstance();
    char name[kPathChars];
    CopyBounded(name, sizeof name, MediaPath("stereo-44k-cbr128.mp3").c_str());
    // Starts at a value that neither result can have, so a callback that never ran is told apart
    // from one that saw 0.
    long inProgress = -1;
    int detached = -1;
    DialogCapture capture;
    // Runs while the box is open, that is, before the delegate's InfoBox has returned. The detach
    // therefore happens in the middle of a call, and only then does the click let the call finish.
    capture.Then([&](HWND box) {
        inProgress = DelegateCallsInProgress();
        detached = DetachDelegate();  // what Quit does with the delegate
        DialogCapture::Click(box, IDOK);
    });

    EXPECT_EQ(InfoBox(name, parent_), 0);

    ASSERT_EQ(capture.Shown().size(), 1u);
    EXPECT_EQ(inProgress, 1);
    // Abandoning still counts as a detach for the caller: it returns 1 and the object is empty at
    // once, although the DLL remains.
    EXPECT_EQ(detached, 1);
    EXPECT_FALSE(Delegate().IsLoaded());
    HMODULE still = nullptr;
    // Looks the module up by its address and not by its path, and leaves the reference count
    // alone, so the question itself does not keep the DLL loaded.
    EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(standin), &still) &&
                still == standin)
        << "the delegate was released while its box was open";
    // The count must fall back after the call even though the delegate it was made for is no
    // longer held.
    EXPECT_EQ(DelegateCallsInProgress(), 0);
    // A delegate no longer held answers as none.
    EXPECT_EQ(InfoBox(name, parent_), 1);
}

// While the information box holds the delegate's one turn, a question from
// another thread (a reader asking for a length) waits a bounded while and
// then answers as for a file nobody knows, on the narrow and the wide entry
// alike: it never enters the delegate beside the box.
TEST_F(FileInfoTest, AQuestionWithoutTheDelegatesTurnAnswersUnknown)
{
    AttachStandin();
    char name[kPathChars];
    CopyBounded(name, sizeof name, MediaPath("stereo-44k-cbr128.mp3").c_str());
    const std::wstring wide = Wide(name);
    int narrowLength = 0;
    int wideLength = 0;
    char narrowTitle[kTitleChars] = "sentinel";
    wchar_t wideTitle[kInModuleWideTitleChars] = L"sentinel";
    DialogCapture capture;
    capture.Then([&](HWND box) {
        std::thread asker([&] {
            GetFileInfo(name, narrowTitle, &narrowLength);
            GetFileInfoW(wide.c_str(), wideTitle, &wideLength);
        });
        asker.join();
        DialogCapture::Click(box, IDOK);
    });

    EXPECT_EQ(InfoBox(name, parent_), 0);

    ASSERT_EQ(capture.Shown().size(), 1u);
    EXPECT_EQ(narrowLength, -1);
    EXPECT_STREQ(narrowTitle, "");
    EXPECT_EQ(wideLength, -1);
    EXPECT_EQ(std::wstring(wideTitle), L"");
    // With the turn free again, the same question is answered.
    GetFileInfoW(wide.c_str(), wideTitle, &wideLength);
    EXPECT_GT(wideLength, 0);
}

// This delegate shows no box and answers with a known value, so the result can only have come from
// the delegate.
TEST_F(FileInfoTest, InfoBoxReturnsWhatEverTheDelegateReturns)
{
    ASSERT_EQ(AttachDelegate(BinPath("fixtures\\in_plain.dll").c_str()), 1);
    char name[] = "D:\\any.mp3";
    DialogCapture capture;
    EXPECT_EQ(InfoBox(name, parent_), kFixturePluginInfoBoxResult);
    EXPECT_TRUE(capture.Shown().empty());
}

// A Unicode delegate receives the same names, widened from the code page,
// and a wide title buffer of its own; the caller's buffers never reach it.
TEST_F(FileInfoTest, UnicodeDelegateGetsWideNamesOrTheFileBeingPlayed)
{
    ASSERT_EQ(GetACP(), 932u);
    AttachStandin("in_mp3w.dll");
    ASSERT_EQ(Delegate().GetModule()->version & 0x0F000000, 0x0F000000);
    const std::string track = MediaPath("stereo-44k-cbr128.mp3");
    const std::string other = MediaPath("mono-22k-cbr48.mp3");
    const std::string japanese = "D:\\\x95\x5C\\\x89\xb9\x8a\x79.mp3";
    const ForwardCase rows[] = {
        {"null name before any Play", "", true, nullptr, ""},
        {"empty name before any Play", "", false, "", ""},
        {"null name while a file plays", track.c_str(), true, nullptr, track.c_str()},
        {"empty name while a file plays", track.c_str(), false, "", track.c_str()},
        {"a name while another file plays", track.c_str(), false, other.c_str(), other.c_str()},
        {"a CP932 name", track.c_str(), false, japanese.c_str(), japanese.c_str()},
    };
    for (const ForwardCase& row : rows) {
        SCOPED_TRACE(row.name);
        AnsiToWideBounded(row.playing, -1, currentFile, kHostNameChars);
        char name[kPathChars] = "";
        if (!row.nullName)
            CopyBounded(name, sizeof name, row.file);
        char* file = row.nullName ? nullptr : name;
        char title[kTitleChars];
        int length = 0;
        const int before = calls_->getFileInfoCount;

        GetFileInfo(file, title, &length);

        EXPECT_EQ(calls_->getFileInfoCount, before + 1);
        ASSERT_NE(calls_->getFileInfoFilePointer, nullptr);
        EXPECT_NE(calls_->getFileInfoFilePointer, static_cast<const void*>(file));
        EXPECT_EQ(std::wstring(calls_->getFileInfoFileW), Wide(row.forwarded));
        EXPECT_NE(calls_->getFileInfoTitle, static_cast<void*>(title)) << "the host's buffer holds bytes";
        EXPECT_EQ(calls_->getFileInfoLength, &length);
    }
    EXPECT_EQ(std::wstring(calls_->getFileInfoFileW), L"D:\\表\\音楽.mp3");

    // No title buffer: none is passed on; the length still comes back.
    AnsiToWideBounded(track.c_str(), -1, currentFile, kHostNameChars);
    int length = kSentinelLength;
    GetFileInfo(nullptr, nullptr, &length);
    EXPECT_EQ(calls_->getFileInfoTitle, nullptr);
    EXPECT_GT(length, 0);
    GetFileInfo(nullptr, nullptr, nullptr);
    EXPECT_EQ(calls_->getFileInfoLength, nullptr);
}

// What a Unicode delegate's title becomes in the host's 2048-byte buffer.
TEST_F(FileInfoTest, UnicodeTitlesComeBackInTheCodePageWholeAndBounded)
{
    using namespace fixture;
    ASSERT_EQ(GetACP(), 932u);
    AttachStandin("in_mp3w.dll");
    // A plain local folder: this test base has no scratch member, so the test removes it itself at
    // the end.
    const std::string scratch = MakeScratchDir("file-info-unicode");
    // One recording serves all rows; only the tag put in front of it changes.
    const std::string audio = ReadWholeFile(MediaPath("stereo-44k-cbr128.mp3"));
    ASSERT_FALSE(audio.empty());
    const std::wstring kana1023(1023, L'あ');  // 2046 bytes in CP932
    // The buffer takes 2047 bytes and a terminator. "x" and 1023 kana make 1 + 2046 = 2047 and
    // fit. "xy" and 1023 kana make 2048, one too many, and since half a character must not be left
    // behind, 1022 kana remain: 2 + 2044 = 2046 bytes. 2047 kana would need 4094 bytes and are cut
    // to 1023, which is 2046.
    const struct {
        const char* name;
        std::wstring tagTitle;
        std::string title;  // as the host must see it, in CP932
    } rows[] = {
        {"Japanese, with trail bytes 0x5C", L"日本語のタイトル表示", Ansi(L"日本語のタイトル表示")},
        {"2047 characters fit exactly", std::wstring(2047, L'x'), std::string(2047, 'x')},
        {"one byte and 1023 kana fill 2047 bytes", L"x" + kana1023, "x" + Ansi(kana1023)},
        {"two bytes and 1023 kana: the last kana goes whole", L"xy" + kana1023,
         "xy" + Ansi(kana1023.substr(0, 1022))},
        {"2047 kana are cut to 1023", std::wstring(2047, L'あ'), Ansi(kana1023)},
        {"letters outside the code page become its default character", L"\u0141\u00F3d\u017A and \u0107",
         "??d? and ?"},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new file for each row, so that no title can come from an earlier one.
        const std::string path = scratch + "\\t" + std::to_string(index++) + ".mp3";
        // The tag goes in front of the audio and holds the title as UTF-16, so letters outside the
        // code page reach the delegate intact and are lost only on the way back to the host.
        ASSERT_TRUE(WriteWholeFile(path, Tag(3, Frame23("TIT2", Utf16BomText(row.tagTitle))) + audio));
        char name[kPathChars];
        CopyBounded(name, sizeof name, path.c_str());
        // The 64 extra bytes are not part of the host's buffer; they are there to catch a write
        // beyond its end.
        char title[kTitleChars + 64];
        memset(title, kSentinel, sizeof title);
        int length = kSentinelLength;

        GetFileInfo(name, title, &length);

        // Searches only the host's part of the array. A terminator found later would already be an
        // overrun, and reading the title as a string needs one here.
        const void* end = memchr(title, 0, kTitleChars);
        ASSERT_NE(end, nullptr) << "not terminated within the host's buffer";
        EXPECT_EQ(std::string(title), row.title);
        for (size_t i = kTitleChars; i < sizeof title; ++i)
            ASSERT_EQ(static_cast<unsigned char>(title[i]), kSentinel) << "written past the buffer at " << i;
        // The audio is the same in each row, so the length must not vary with the size of the tag;
        // 1 ms either way is allowed for rounding.
        EXPECT_NEAR(length, 3000, 1);
    }
    RemoveTree(scratch);
}

TEST_F(FileInfoTest, UnicodeInfoBoxGetsTheWideNameAndItsResultComesBack)
{
    AttachStandin("in_mp3w.dll");
    AnsiToWideBounded(MediaPath("mono-22k-cbr48.mp3").c_str(), -1, currentFile, kHostNameChars);
    char name[kPathChars];
    CopyBounded(name, sizeof name, MediaPath("stereo-44k-cbr128.mp3").c_str());
    const struct {
        const char* name;
        char* file;
        HWND parent;
    } rows[] = {
        {"a name", name, parent_},
        {"a null name stays null", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = calls_->infoBoxCount;
        DialogCapture capture;
        capture.ThenClick(IDOK);
        EXPECT_EQ(InfoBox(row.file, row.parent), 0);
        EXPECT_EQ(calls_->infoBoxCount, before + 1);
        EXPECT_EQ(calls_->infoBoxParent, row.parent);
        if (row.file) {
            EXPECT_EQ(std::wstring(calls_->infoBoxFileW), Wide(row.file));
        } else {
            EXPECT_EQ(calls_->infoBoxFilePointer, nullptr);
        }
        ASSERT_EQ(capture.Shown().size(), 1u);
        EXPECT_EQ(capture.Shown()[0].owner, row.parent);
    }
}

// A source of short names for a volume that keeps none.
DWORD WINAPI NoShortNames(LPCWSTR, LPWSTR, DWORD)
{
    return 0;
}

// The Unicode record's entries: a Unicode delegate gets the name whole and
// its title reaches the host as written; an ANSI delegate gets the name
// itself or its short name, and a name with neither gets nothing.
TEST_F(FileInfoTest, WideEntriesGiveEachDelegateANameItTakes)
{
    using namespace fixture;
    ASSERT_EQ(GetACP(), 932u);
    const std::string audio = ReadWholeFile(MediaPath("stereo-44k-cbr128.mp3"));
    const std::wstring scratch = Widen(MakeScratchDir("file-info-wide"));
    const std::wstring file = scratch + L"\\Caf\u00E9 \uB178\uB798.mp3";
    const std::wstring tagTitle = L"\uB178\uB798 Caf\u00E9 \u301C";
    const std::string bytes = Tag(3, Frame23("TIT2", Utf16BomText(tagTitle))) + audio;
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(out);
    char shortName[kPathChars];
    ASSERT_TRUE(AnsiPathOf(file.c_str(), shortName));

    const struct {
        const char* name;
        const char* dll;
        bool noShortNames;
        bool playing;        // asked with an empty name while the file plays
        bool called;
        std::wstring title;  // what the host's buffer must hold
    } rows[] = {
        {"Unicode delegate", "in_mp3w.dll", false, false, true, tagTitle},
        {"Unicode delegate, the file being played", "in_mp3w.dll", false, true, true, tagTitle},
        {"Unicode delegate, no short names", "in_mp3w.dll", true, false, true, tagTitle},
        // The ANSI delegate's own title is in the code page: what it lacks
        // it writes as '?'.
        {"ANSI delegate: the short name", "in_mp3.dll", false, false, true, Wide(Ansi(tagTitle))},
        {"ANSI delegate, the file being played", "in_mp3.dll", false, true, true, Wide(Ansi(tagTitle))},
        {"ANSI delegate, no short names: no call", "in_mp3.dll", true, false, false, L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AttachStandin(row.dll);
        SetShortPathNameSource(row.noShortNames ? NoShortNames : nullptr);
        lstrcpynW(currentFile, row.playing ? file.c_str() : L"", kHostNameChars);
        wchar_t title[kInModuleWideTitleChars + 16];
        for (wchar_t& c : title)
            c = 0xCCCC;
        int length = kSentinelLength;

        GetFileInfoW(row.playing ? L"" : file.c_str(), title, &length);

        EXPECT_EQ(calls_->getFileInfoCount, row.called ? 1 : 0);
        EXPECT_EQ(std::wstring(title), row.title);
        for (size_t i = kInModuleWideTitleChars; i < sizeof title / sizeof title[0]; ++i)
            ASSERT_EQ(title[i], 0xCCCC) << "written past the host's buffer at " << i;
        if (!row.called) {
            EXPECT_EQ(length, -1);
        } else if (IsUnicodeInModule(Delegate().GetModule())) {
            EXPECT_EQ(std::wstring(calls_->getFileInfoFileW), file) << "the name whole";
        } else {
            EXPECT_STREQ(calls_->getFileInfoFile, shortName);
        }
        // The information box takes the same names.
        DialogCapture capture;
        capture.ThenClick(IDOK);
        EXPECT_EQ(InfoBoxW(file.c_str(), parent_), row.called ? 0 : 1);
        EXPECT_EQ(calls_->infoBoxCount, row.called ? 1 : 0);
        if (row.called && IsUnicodeInModule(Delegate().GetModule())) {
            EXPECT_EQ(std::wstring(calls_->infoBoxFileW), file);
        } else if (row.called) {
            EXPECT_STREQ(calls_->infoBoxFile, shortName);
        }
        SetShortPathNameSource(nullptr);
        DetachDelegate();
    }
    DeleteFileW(file.c_str());
    RemoveTreeW(scratch);
}

// No delegate: Init disabled the plug-in, or Quit has released it. The
// stand-in stays loaded by the test's own reference in the second row, so
// its record of calls shows that the released record was not used.
TEST_F(FileInfoTest, WithoutADelegateNoTitleUnknownLengthAndNoBox)
{
    const std::string standin = BinPath("in_mp3.dll");
    HMODULE own = LoadLibraryA(standin.c_str());
    ASSERT_NE(own, nullptr);
    StandinLastCalls* calls = LastCallsOf(own);
    ASSERT_NE(calls, nullptr);
    memset(calls, 0, sizeof *calls);

    const struct {
        const char* name;
        bool attachAndDetach;
    } rows[] = {
        {"never attached", false},
        {"detached", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.attachAndDetach) {
            ASSERT_EQ(AttachDelegate(standin.c_str()), 1);
            ASSERT_EQ(DetachDelegate(), 1);
        }
        ASSERT_FALSE(Delegate().IsLoaded());
        AnsiToWideBounded(MediaPath("stereo-44k-cbr128.mp3").c_str(), -1, currentFile, kHostNameChars);

        char name[kPathChars];
        CopyBounded(name, sizeof name, MediaPath("stereo-44k-cbr128.mp3").c_str());
        char title[kTitleChars];
        memset(title, kSentinel, sizeof title);
        int length = kSentinelLength;
        GetFileInfo(name, title, &length);
        EXPECT_EQ(title[0], '\0');
        EXPECT_EQ(static_cast<unsigned char>(title[1]), kSentinel) << "more than the terminator written";
        EXPECT_EQ(length, -1);

        memset(title, kSentinel, sizeof title);
        GetFileInfo(nullptr, title, nullptr);
        EXPECT_EQ(title[0], '\0');
        length = kSentinelLength;
        GetFileInfo(nullptr, nullptr, &length);
        EXPECT_EQ(length, -1);
        GetFileInfo(nullptr, nullptr, nullptr);

        DialogCapture capture;
        EXPECT_EQ(InfoBox(name, parent_), 1);
        EXPECT_EQ(InfoBox(nullptr, nullptr), 1);
        EXPECT_TRUE(capture.Shown().empty());

        EXPECT_EQ(calls->getFileInfoCount, 0);
        EXPECT_EQ(calls->infoBoxCount, 0);
    }
    FreeLibrary(own);
}

}  // namespace