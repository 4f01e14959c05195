// Loading of delegate candidates and the check that decides which of them may
// serve, on real DLLs: this plug-in's own, the stand-in in_mp3.dll and the
// fixtures in bin\fixtures.
#include "config/plugin_module.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "dialog_capture.h"
#include "harness_window.h"
#include "module_state.h"
#include "paths.h"
#include "core/state.h"
#include "core/texts.h"

namespace {

std::string Fixture(const char* name)
{
    return BinPath(std::string("fixtures\\") + name);
}

// Asking for the handle adds no reference, so the question does not disturb the counts these tests
// measure. The empty path from the table is answered without asking Windows.
bool LoadedAt(const std::string& path)
{
    return !path.empty() && GetModuleHandleA(path.c_str()) != nullptr;
}

// Calls the export directly, giving the tests a record pointer to compare with the one the
// plug-in's code holds. It returns null when the export is absent or hands out nothing.
In_Module* ExportedRecord(HMODULE dll)
{
    const auto get = reinterpret_cast<GetInModuleFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, kGetInModuleExport)));
    return get ? get() : nullptr;
}

class PluginModuleTest : public testing::Test {
protected:
    // Each test gets its own scratch folder and a real window, which serves as owner of the
    // warning boxes and as the host window written into a delegate.
    void SetUp() override
    {
        scratch_ = MakeScratchDir("plugin-module");
        owner_ = ownerWindow_.Handle();
        ASSERT_NE(owner_, nullptr);
    }

    void TearDown() override
    {
        // The delegate object is global and outlives the test, so it is cleared here even if the
        // body stopped early. Calling this with nothing attached is allowed and gives 0.
        DetachInputPlugin(inputPlugin);
        RemoveTree(scratch_);
    }

    LoadTimeModuleState moduleState_;
    std::string scratch_;
    OwnerWindow ownerWindow_;
    // Borrowed from ownerWindow_, so it is not destroyed here.
    HWND owner_ = nullptr;
};

// One row drives both the silent check, through code, and the validation that may show a box,
// through message. The wide text is the same warning as it should appear on screen.
struct CheckCase {
    const char* name;
    std::string path;
    int code;
    const char* message;       // nullptr: accepted without a box
    const wchar_t* messageW;
};

TEST_F(PluginModuleTest, CheckAndWarningForEachKindOfCandidate)
{
    ASSERT_EQ(GetACP(), 932u) << "the warnings are CP932 text shown through the ANSI box";
    // A copy under another name must still be recognised as this plug-in, so the check cannot rest
    // on the path or file name.
    const std::string renamed = scratch_ + "\\in_renamed.dll";
    ASSERT_TRUE(CopyFileTo(BinPath("in_orvalle.dll"), renamed));
    // This file and the folder below exist but cannot be loaded as DLLs. They must be reported as
    // not being a plug-in, which keeps that answer apart from the one for a missing file.
    const std::string textFile = scratch_ + "\\notes.dll";
    ASSERT_TRUE(WriteWholeFile(textFile, "This is a text file, not a DLL.\r\n"));
    const std::string folder = scratch_ + "\\folder.dll";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));

    const wchar_t* notFound = L"Winampの Input Plug-in のファイルが見つかりません.";
    const wchar_t* notPlugin = L"Winampの Input Plug-in のファイルではありません.";
    const wchar_t* self = L"このプラグイン自身を設定することはできません.";
    // Only the plug-in's DLL and its copy count as itself. The rows that resemble it in some of
    // their version data must be accepted, so a check made looser would fail on them.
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
        // If the DLL were already loaded, the later checks that it is gone could not tell a
        // reference leaked by the check from the older one.
        ASSERT_FALSE(LoadedAt(row.path)) << "loaded before the check";

        EXPECT_EQ(CheckInputPluginFile(row.path.c_str()), row.code);
        EXPECT_FALSE(LoadedAt(row.path)) << "left loaded by the check";

        DialogCapture capture;
        // The click is arranged before the call because a message box does not return until it is
        // answered. Accepted rows arrange none, as no box should appear.
        if (row.message)
            capture.ThenClick(IDOK);
        // A row with a message expects the refusal, 0, and one without expects 1.
        EXPECT_EQ(ValidateInputPluginPath(row.path.c_str(), owner_), row.message ? 0 : 1);
        if (!row.message) {
            EXPECT_TRUE(capture.Shown().empty());
            continue;
        }
        // Fatal because the next line takes the first element, which must exist. It also rules out
        // a second box for the same refusal.
        ASSERT_EQ(capture.Shown().size(), 1u);
        const ShownWindow& box = capture.Shown()[0];
        EXPECT_TRUE(box.answered);
        ExpectWarningBox(box, owner_, row.message, row.messageW);
        EXPECT_FALSE(LoadedAt(row.path)) << "left loaded by the validation";
    }
}

TEST_F(PluginModuleTest, NullPathIsMissing)
{
    EXPECT_EQ(CheckInputPluginFile(nullptr), kPluginCheckMissing);
    PluginModule plugin;
    // A null path is refused like any other failed load and leaves the object empty.
    EXPECT_FALSE(plugin.Load(nullptr));
    EXPECT_FALSE(plugin.IsLoaded());
}

TEST_F(PluginModuleTest, ClearedObjectHoldsNothingAndFreesNothing)
{
    PluginModule plugin;
    EXPECT_FALSE(plugin.IsLoaded());
    EXPECT_EQ(plugin.GetModule(), nullptr);
    EXPECT_EQ(plugin.GetInstance(), nullptr);
    // With nothing held, the answer is false, which lets callers free without first asking whether
    // a load succeeded.
    EXPECT_FALSE(plugin.Free());
    EXPECT_FALSE(inputPlugin.IsLoaded()) << "the delegate starts cleared";
}

TEST_F(PluginModuleTest, LoadTakesTheRecordTheDllExports)
{
    const std::string path = Fixture("in_plain.dll");
    PluginModule plugin;
    ASSERT_TRUE(plugin.Load(path.c_str()));
    EXPECT_TRUE(plugin.IsLoaded());
    // The handle held must be the one Windows gives for the path, and the record must be the very
    // pointer the export returns, not a copy of it.
    EXPECT_EQ(plugin.GetInstance(), GetModuleHandleA(path.c_str()));
    EXPECT_EQ(plugin.GetModule(), ExportedRecord(plugin.GetInstance()));
    EXPECT_TRUE(plugin.Free());
    // The object held the only reference, so a single Free must unload the DLL.
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
}

TEST_F(PluginModuleTest, LoadFailuresReleaseTheCandidateAndHoldNothing)
{
    const std::string textFile = scratch_ + "\\notes.dll";
    ASSERT_TRUE(WriteWholeFile(textFile, "text"));
    // In the first two rows the DLL itself can be loaded and the failure comes later, so Load has
    // to drop the reference it took. In the last two there is nothing to release.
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
        EXPECT_FALSE(plugin.Free());
        EXPECT_FALSE(LoadedAt(row.path));
    }
}

TEST_F(PluginModuleTest, LoadOnAnObjectThatHoldsADllChangesNothing)
{
    const std::string first = Fixture("in_plain.dll");
    const std::string second = Fixture("in_lookalike.dll");
    PluginModule plugin;
    ASSERT_TRUE(plugin.Load(first.c_str()));
    // Both values are kept from before the refused loads, to be compared with what the object
    // holds after them.
    In_Module* module = plugin.GetModule();
    HINSTANCE instance = plugin.GetInstance();

    // A different DLL and the one already held are both refused. The caller has to Free first to
    // switch.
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
    // The count goes to 1 here, to 2 with Load and back to 1 with the first Free. The second Free
    // and the detach must leave it at 1, so the FreeLibrary below brings it to 0 and unloads the
    // DLL.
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
    // Detaching an object that has already been freed reports 0 and must not touch the reference
    // count either.
    EXPECT_EQ(DetachInputPlugin(plugin), 0);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), own) << "released more than once";

    FreeLibrary(own);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << "a reference was left behind";
}

TEST_F(PluginModuleTest, AttachWritesTheHostWindowAndTheDelegatesOwnHandle)
{
    const std::string path = BinPath("in_mp3.dll");
    // This reference keeps the DLL mapped throughout, so the record and the marks written into it
    // below are still in place when the attach loads the same file.
    HMODULE own = LoadLibraryA(path.c_str());
    ASSERT_NE(own, nullptr);
    In_Module* record = ExportedRecord(own);
    ASSERT_NE(record, nullptr);
    // Recognisable wrong values go in first, so the checks after the attach pass only if it really
    // wrote both fields.
    record->hMainWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0xCCCCCCCC));
    record->hDllInstance = reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0xCCCCCCCC));
    // The attach takes the window from the plug-in's own record, so this has to be set before the
    // call.
    inModule.hMainWindow = owner_;

    EXPECT_EQ(AttachInputPlugin(inputPlugin, path.c_str()), 1);
    ASSERT_TRUE(inputPlugin.IsLoaded());
    EXPECT_EQ(inputPlugin.GetModule(), record);
    EXPECT_EQ(inputPlugin.GetInstance(), own);
    EXPECT_EQ(record->hMainWindow, owner_);
    EXPECT_EQ(record->hDllInstance, own);

    EXPECT_EQ(DetachInputPlugin(inputPlugin), 1);
    EXPECT_FALSE(inputPlugin.IsLoaded());
    EXPECT_EQ(DetachInputPlugin(inputPlugin), 0);
    // Still loaded after two detaches, so the second released nothing; only the test's own
    // reference is left, and the FreeLibrary below ends it.
    EXPECT_EQ(GetModuleHandleA(path.c_str()), own);
    FreeLibrary(own);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
}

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
    // All rows use the same global object in turn, so a failure that left something behind would
    // also upset the rows after it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AttachInputPlugin(inputPlugin, row.path.c_str()), 0);
        EXPECT_FALSE(inputPlugin.IsLoaded());
        EXPECT_FALSE(LoadedAt(row.path));
        // The 0 confirms that the failed attach left nothing to detach.
        EXPECT_EQ(DetachInputPlugin(inputPlugin), 0);
    }
}

// The check of the path in use, as the dialog runs it while the delegate is
// attached, drops only its own reference.
TEST_F(PluginModuleTest, CheckOfTheAttachedDelegateLeavesItAttached)
{
    const std::string path = BinPath("in_mp3.dll");
    inModule.hMainWindow = owner_;
    ASSERT_EQ(AttachInputPlugin(inputPlugin, path.c_str()), 1);
    In_Module* record = inputPlugin.GetModule();

    // The file is already loaded, so the check works on the same module and the same record as the
    // live delegate. Releasing once too often would unload it under the plug-in.
    EXPECT_EQ(CheckInputPluginFile(path.c_str()), kPluginCheckUsable);
    EXPECT_EQ(GetModuleHandleA(path.c_str()), inputPlugin.GetInstance());
    EXPECT_EQ(ExportedRecord(inputPlugin.GetInstance()), record);
    // The check must not write to the record either: the host window and handle set by the attach
    // have to survive it.
    EXPECT_EQ(record->hMainWindow, owner_);
    EXPECT_EQ(record->hDllInstance, inputPlugin.GetInstance());

    EXPECT_EQ(DetachInputPlugin(inputPlugin), 1);
    // The detach drops the last reference. A DLL still loaded here would mean that the check had
    // kept one of its own.
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
}

}  // namespace
