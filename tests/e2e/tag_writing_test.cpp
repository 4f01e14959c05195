// Tag edits through the real DLL as the newer host's library, its ratings
// and its Replay Gain scanner make them: Set per field, then Write, through
// the exports looked up by name; read back through the DLL's own extended
// information, with the audio after the tag unchanged byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "dialog_capture.h"
#include "paths.h"
#include "plugin_host.h"
#include "sdk/in_module.h"

namespace {

// Drives the loaded DLL through one sequence: set or setW stages an edit, write commits what has
// been staged, and getW reads a field back. TagExports gathers the four entry points of one loaded
// module; StageEdit and ReadField wrap them for the table test, while the fixture's tests mostly
// call them directly, to mix bad arguments, several rounds or two threads. The pointers are plain
// addresses inside the DLL, so they are looked up again for each new host and must not be called
// once the module is gone. The editing tests compare raw bytes as well as fields, with AfterTag
// cutting the tag off so that the audio can be checked alone.
struct TagExports {
    SetExtendedFileInfoFn set = nullptr;
    SetExtendedFileInfoWFn setW = nullptr;
    WriteExtendedFileInfoFn write = nullptr;
    ExtendedFileInfoWFn getW = nullptr;
};

// The initialisers go by position, so their order must follow the members of TagExports.
TagExports TagExportsOf(HMODULE dll)
{
    return {ExportOf<SetExtendedFileInfoFn>(dll, kSetExtendedFileInfoExport),
            ExportOf<SetExtendedFileInfoWFn>(dll, kSetExtendedFileInfoWExport),
            ExportOf<WriteExtendedFileInfoFn>(dll, kWriteExtendedFileInfoExport),
            ExportOf<ExtendedFileInfoWFn>(dll, kExtendedFileInfoWExport)};
}

// Converts to the system's ANSI code page, so the Japanese values survive only under code page
// 932, which the tests assert first. The length of -1 makes the count include the terminator: an
// empty input gives 1, and 0 means failure, such as a result longer than the 1024 bytes, which
// comes back as an empty string.
std::string Narrow(const std::wstring& wide)
{
    char text[1024];
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text, sizeof text, nullptr, nullptr);
    return n > 0 ? std::string(text) : std::string();
}

// What follows the ID3v2 tag at the start: the audio frames (and any ID3v1).
std::string AfterTag(const std::string& bytes)
{
    // Without a whole ten-byte header there is no tag to skip, and the bytes come back as they
    // are.
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0)
        return bytes;
    size_t body = 0;
    // The size is held in bytes 6 to 9, seven bits in each, highest first: 00 00 02 01 gives (2 <<
    // 7) | 1 = 257, so the audio starts at 267. The cast keeps a byte above 0x7F from being
    // sign-extended.
    for (int i = 6; i < 10; ++i)
        body = (body << 7) | (static_cast<unsigned char>(bytes[static_cast<size_t>(i)]) & 0x7F);
    // The stored size leaves out the ten bytes of the header itself. A tag that claims more than
    // the file holds gives an empty string, where substr would throw.
    return bytes.size() < 10 + body ? std::string() : bytes.substr(10 + body);
}

// Used one at a time and as a batch. Each value must be expressible in code page 932, or the
// narrow round could not read back the same text.
const struct Edit {
    const char* field;
    const wchar_t* value;
} kEdits[] = {
    {"title", L"新しい題名"},
    {"artist", L"東京ソフト楽団"},
    {"album", L"日本の音 第二集"},
    {"albumartist", L"表示アーティスト"},
    {"year", L"2031"},
    {"genre", L"Ambient"},
    {"comment", L"書き込みのテスト"},
    {"track", L"4/9"},
    {"replaygain_track_gain", L"-6.54 dB"},
    {"replaygain_track_peak", L"0.988525"},
    {"replaygain_album_gain", L"-7.01 dB"},
    {"replaygain_album_peak", L"1.000000"},
};

// One field staged through the narrow or the wide export.
int StageEdit(const TagExports& plugin, bool wide, const std::string& file, const Edit& edit)
{
    // The field name is narrow in both exports; only the path and the value change width. The
    // converted strings are temporaries that last just until the call returns.
    if (wide)
        return plugin.setW(Wide(file).c_str(), edit.field, edit.value);
    return plugin.set(file.c_str(), edit.field, Narrow(edit.value).c_str());
}

std::wstring ReadField(const TagExports& plugin, const std::string& file, const char* field)
{
    wchar_t ret[512];
    // Filled with junk so that a getter reporting success without writing anything cannot pass for
    // one that returned an empty value. The count is in characters, not bytes.
    wmemset(ret, 0xCCCC, 512);
    // A return of 0 becomes a text of its own, which keeps a field that is absent apart from one
    // that is known but empty; the tests expect both cases.
    if (!plugin.getW(Wide(file).c_str(), field, ret, 512))
        return L"(none)";
    return ret;
}


class TagWriting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body. TearDown still runs, and resetting the null
        // host_ does nothing.
        ASSERT_EQ(GetACP(), 932u);
        host_ = std::make_unique<PluginHost>("e2e tag writing");
    }
    void TearDown() override { host_.reset(); }

    // Finds the module by path without adding a reference, so the DLL must already be loaded and
    // the result does not keep it loaded.
    TagExports Plugin() const { return TagExportsOf(GetModuleHandleA(host_->DllPath().c_str())); }

    // A copy of a sample in the host's folder, to be edited.
    std::string Sample(const char* media, const char* name)
    {
        const std::string copy = host_->Folder() + "\\" + name;
        // EXPECT, because the fatal ASSERT form returns without a value and cannot be used in a
        // function returning a string. After a failed copy the test goes on, already marked as
        // failed.
        EXPECT_TRUE(CopyFileTo(MediaPath(media), copy));
        return copy;
    }

    std::unique_ptr<PluginHost> host_;
};

// Each kind is run with both widths, six rounds in all, so the width of the host's call varies
// independently of the delegate behind it.
const struct DelegateKind {
    const char* name;
    const char* dll;
} kDelegates[] = {
    {"Unicode delegate", "in_mp3w.dll"},
    {"ANSI delegate", "in_mp3.dll"},
    {"ANSI delegate with only the narrow exports", "fixtures\\in_mp3_narrow.dll"},
};

// Each field alone, in the room of a padded tag (the file keeps its size
// and the other fields), and then all of them at once into a file without
// a tag (through a temp file). Both widths, three kinds of delegate.
TEST(TagWritingTable, EveryFieldBothWidthsEveryDelegate)
{
    // This is a plain TEST, so the fixture's SetUp, with its code page check, does not run for it.
    ASSERT_EQ(GetACP(), 932u);
    for (const DelegateKind& kind : kDelegates) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind.name << (wide ? ", wide" : ", narrow"));
            // Local to the round: each combination gets its own settings and its own load of the
            // DLL.
            PluginHost host("e2e tag writing table");
            host.WriteSettings(StandinDecoderPath(), BinPath(kind.dll));
            ASSERT_TRUE(host.Load(true));
            const TagExports plugin = TagExportsOf(GetModuleHandleA(host.DllPath().c_str()));
            ASSERT_NE(plugin.set, nullptr);
            ASSERT_NE(plugin.setW, nullptr);
            ASSERT_NE(plugin.write, nullptr);

            for (const Edit& edit : kEdits) {
                SCOPED_TRACE(edit.field);
                const std::string file = host.Folder() + "\\padded.mp3";
                // A new copy for every edit, so that no field written by an earlier pass can hide
                // a loss in this one.
                ASSERT_TRUE(CopyFileTo(MediaPath("id3v2-tagged.mp3"), file));
                const std::string before = ReadWholeFile(file);
                ASSERT_EQ(StageEdit(plugin, wide, file, edit), 1);
                ASSERT_EQ(plugin.write(), 1);
                const std::string after = ReadWholeFile(file);
                EXPECT_EQ(after.size(), before.size()) << "written in the old tag's room";
                EXPECT_TRUE(AfterTag(after) == AfterTag(before)) << "the audio frames are unchanged";
                EXPECT_EQ(ReadField(plugin, file, edit.field), edit.value);
                // Title and artist stand for the fields that must survive. Whichever is being
                // edited is left out, as it now holds the new value.
                if (strcmp(edit.field, "title") != 0) {
                    EXPECT_EQ(ReadField(plugin, file, "title"), L"Orvalle Sample Title");
                }
                if (strcmp(edit.field, "artist") != 0) {
                    EXPECT_EQ(ReadField(plugin, file, "artist"), L"Orvalle Tests");
                }
            }

            const std::string bare = host.Folder() + "\\bare.mp3";
            ASSERT_TRUE(CopyFileTo(MediaPath("stereo-16k-mpeg2.mp3"), bare));
            const std::string before = ReadWholeFile(bare);
            EXPECT_EQ(ReadField(plugin, bare, "replaygain_track_gain"), L"") << "known, and empty";
            // Twelve edits and a single write: edits staged for one file must add up, not replace
            // one another.
            for (const Edit& edit : kEdits)
                ASSERT_EQ(StageEdit(plugin, wide, bare, edit), 1) << edit.field;
            ASSERT_EQ(plugin.write(), 1);
            const std::string after = ReadWholeFile(bare);
            EXPECT_GT(after.size(), before.size());
            // Compared with the whole of the old file, since it had no tag: everything after the
            // new one must be exactly what was there.
            EXPECT_TRUE(AfterTag(after) == before) << "a new tag before the same audio";
            for (const Edit& edit : kEdits)
                EXPECT_EQ(ReadField(plugin, bare, edit.field), edit.value) << edit.field;
            WIN32_FIND_DATAA found;
            // Failure is the wanted result, as FindFirstFile returns INVALID_HANDLE_VALUE when
            // nothing matches. Only the folder of the edited files is searched.
            HANDLE search = FindFirstFileA((host.Folder() + "\\*.tmp").c_str(), &found);
            EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "no temp file left behind";
            if (search != INVALID_HANDLE_VALUE)
                FindClose(search);
        }
    }
}

// An edit of a field to nothing takes it out; a second round of edits of
// a tag the DLL wrote keeps what the first round wrote.
TEST_F(TagWriting, EmptyValueRemovesAndSecondRoundKeepsTheFirst)
{
    host_->WriteSettings(StandinDecoderPath(), BinPath("in_mp3w.dll"));
    ASSERT_TRUE(host_->Load(true));
    const TagExports plugin = Plugin();
    const std::string file = Sample("id3v2-japanese.mp3", "japanese.mp3");
    // Taken before the first round, so the last check covers both rewrites.
    const std::string audio = AfterTag(ReadWholeFile(file));
    ASSERT_EQ(plugin.setW(Wide(file).c_str(), "comment", L""), 1);
    ASSERT_EQ(plugin.setW(Wide(file).c_str(), "replaygain_album_gain", L"+1.20 dB"), 1);
    ASSERT_EQ(plugin.write(), 1);
    // The removed field must be reported as absent, not as present with an empty value.
    EXPECT_EQ(ReadField(plugin, file, "comment"), L"(none)");
    // The second round names only the title. The gain has to survive from the first round, and the
    // artist and album artist from the sample itself.
    ASSERT_EQ(plugin.setW(Wide(file).c_str(), "title", L"二度目"), 1);
    ASSERT_EQ(plugin.write(), 1);
    EXPECT_EQ(ReadField(plugin, file, "title"), L"二度目");
    EXPECT_EQ(ReadField(plugin, file, "replaygain_album_gain"), L"+1.20 dB");
    EXPECT_EQ(ReadField(plugin, file, "artist"), L"東京ソフト楽団");
    EXPECT_EQ(ReadField(plugin, file, "albumartist"), L"表示アーティスト");
    EXPECT_TRUE(AfterTag(ReadWholeFile(file)) == audio);
}

// Where nothing may be written: 0 from every export, the file untouched.
TEST_F(TagWriting, NothingWrittenWithoutExportsBeforeInitWhenDisabledOrForBadArguments)
{
    // The write after the two refused edits must give 0 as well, which shows that neither was
    // staged in spite of its return value.
    const auto expectNothing = [this](const TagExports& plugin, const std::string& file) {
        const std::string before = ReadWholeFile(file);
        EXPECT_EQ(plugin.setW(Wide(file).c_str(), "title", L"x"), 0);
        EXPECT_EQ(plugin.set(file.c_str(), "title", "x"), 0);
        EXPECT_EQ(plugin.write(), 0);
        EXPECT_TRUE(ReadWholeFile(file) == before);
    };
    {
        SCOPED_TRACE("before Init");
        host_->WriteSettings(StandinDecoderPath(), BinPath("in_mp3w.dll"));
        // Loaded but not initialised: the exports can already be looked up, yet must refuse. Init
        // is called by hand at the end of the block, so the next one runs on the same host, now
        // live.
        ASSERT_TRUE(host_->Load(false));
        expectNothing(Plugin(), Sample("id3v2-tagged.mp3", "a.mp3"));
        host_->Record()->Init();
    }
    {
        SCOPED_TRACE("bad arguments");
        const TagExports plugin = Plugin();
        const std::string file = Sample("id3v2-tagged.mp3", "b.mp3");
        const std::string before = ReadWholeFile(file);
        // Some rows borrow the pointer of the string file, which must therefore stay alive and
        // unchanged while they are used.
        const struct {
            const char* name;
            const char* file;
            const char* field;
            const char* value;
        } rows[] = {
            {"null name", nullptr, "title", "x"},
            {"empty name", "", "title", "x"},
            {"null field", file.c_str(), nullptr, "x"},
            {"empty field", file.c_str(), "", "x"},
            {"null value", file.c_str(), "title", nullptr},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // Named variables keep the converted text alive for the call below. A null stays null
            // there, while an empty name goes through as an empty string, so the two cases remain
            // distinct in the wide export too.
            const std::wstring wideFile = row.file ? Wide(row.file) : L"";
            const std::wstring wideValue = row.value ? Wide(row.value) : L"";
            EXPECT_EQ(plugin.set(row.file, row.field, row.value), 0);
            EXPECT_EQ(plugin.setW(row.file ? wideFile.c_str() : nullptr, row.field,
                                  row.value ? wideValue.c_str() : nullptr),
                      0);
        }
        EXPECT_EQ(plugin.write(), 0) << "nothing staged";
        EXPECT_TRUE(ReadWholeFile(file) == before);
        host_->Unload();
    }
    {
        SCOPED_TRACE("a delegate without the exports");
        // The new host is built before the assignment destroys the old one, so the old plug-in is
        // unloaded beforehand.
        host_ = std::make_unique<PluginHost>("e2e tag writing plain");
        host_->WriteSettings(StandinDecoderPath(), BinPath("fixtures\\in_plain.dll"));
        ASSERT_TRUE(host_->Load(true));
        expectNothing(Plugin(), Sample("id3v2-tagged.mp3", "c.mp3"));
        host_->Unload();
    }
    {
        SCOPED_TRACE("disabled at start-up");
        host_ = std::make_unique<PluginHost>("e2e tag writing disabled");
        host_->WriteSettings(StandinDecoderPath(), host_->Folder() + "\\missing\\in_mp3.dll");
        DialogCapture capture;
        // The answers must be queued before Load, which shows the windows: OK to the warning,
        // Cancel in the configuration dialog, OK to the repeated warning and OK to the notice that
        // the plug-in is disabled.
        capture.ThenClick(IDOK).ThenClick(IDCANCEL).ThenClick(IDOK).ThenClick(IDOK);
        ASSERT_TRUE(host_->Load(true));
        // The empty extension list confirms the disabled state; without it the refusals below
        // would prove nothing about that case.
        ASSERT_EQ(host_->Record()->FileExtensions[0], '\0');
        expectNothing(Plugin(), Sample("id3v2-tagged.mp3", "d.mp3"));
    }
}

// Quit shuts the gate first: an edit staged while Quit is still ending
// the playback (at the moment it closes the visualisation, with the
// delegate still loaded) gets 0, and the file stays as it was.
TEST_F(TagWriting, AnEditOnceQuitHasBegunGetsZero)
{
    host_->WriteSettings(StandinDecoderPath(), BinPath("in_mp3w.dll"));
    ASSERT_TRUE(host_->Load(true));
    const TagExports plugin = Plugin();
    const std::string file = Sample("id3v2-tagged.mp3", "quit.mp3");
    const std::string before = ReadWholeFile(file);
    const std::string track = host_->Folder() + "\\long.wav";
    ASSERT_TRUE(WriteWholeFile(track, MakeWav(22050, 1, 16, 22050 * 10)));
    OutputHarness& output = host_->Output();
    output.SetAutoAdvance(1 << 20);
    // Room is offered until 65536 bytes have been written and none after that. The track holds
    // 22050 * 2 * 10 = 441000 bytes of sound, so it cannot run out and playback is still open when
    // Quit is called.
    output.SetFreeSpaceFunction([&output]() { return output.BytesWritten() < 65536 ? 65536 : 0; });
    ASSERT_EQ(host_->Play(track), 0);
    host_->Pump(30);

    const DWORD mainThread = GetCurrentThreadId();
    // Starting at -1 tells an observer that never ran from an edit that was refused with 0.
    int staged = -1, written = -1;
    output.SetObserver([&](const HarnessCall& call) {
        // Only a call on the thread running Quit counts, as that places the edit inside Quit
        // itself.
        if (call.kind == HarnessCallKind::SAVSADeInit && call.threadId == mainThread) {
            staged = plugin.setW(Wide(file).c_str(), "title", L"too late");
            written = plugin.write();
        }
    });
    host_->Record()->Quit();
    // The observer refers to locals of this test, while the harness lives on until TearDown, so it
    // has to be taken off before they go out of scope.
    output.SetObserver(nullptr);
    EXPECT_EQ(staged, 0) << "-1: Quit did not end the playback";
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(ReadWholeFile(file) == before);
}

// A library thread edits while the main thread quits and unloads: every
// edit either lands whole or not at all, and nothing crashes.
TEST_F(TagWriting, ALibraryThreadEditsWhileTheMainThreadQuits)
{
    host_->WriteSettings(StandinDecoderPath(), BinPath("in_mp3w.dll"));
    ASSERT_TRUE(host_->Load(true));
    const TagExports plugin = Plugin();
    const std::string file = Sample("id3v2-tagged.mp3", "race.mp3");
    const std::string audio = AfterTag(ReadWholeFile(file));
    // The library holds its own reference, as a host's thread that is
    // still running when the plug-in is unloaded would find the code gone.
    HMODULE held = LoadLibraryA(host_->DllPath().c_str());
    ASSERT_NE(held, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> landed{0};
    std::thread library([&] {
        // Bounded, so the thread ends even if stop is never seen. Once Quit has begun the edits
        // are refused and the loop merely runs on.
        for (int i = 0; !stop.load() && i < 2000; ++i) {
            const std::wstring title = L"edit " + std::to_wstring(i);
            // Write is tried only after a successful staging, and an edit counts as landed only if
            // both succeed.
            if (plugin.setW(Wide(file).c_str(), "title", title.c_str()) && plugin.write())
                landed.fetch_add(1);
        }
    });
    // Gives the thread time to land at least one edit, which the check on landed needs.
    Sleep(50);
    host_->Unload();
    stop.store(true);
    // Join before FreeLibrary: the thread may still be inside the DLL, and only the held reference
    // keeps that code mapped after Unload. Nothing between the thread's start and this line may
    // return early, because destroying a joinable std::thread terminates the process.
    library.join();
    FreeLibrary(held);
    EXPECT_GT(landed.load(), 0) << "some edits before Quit";
    const std::string after = ReadWholeFile(file);
    EXPECT_TRUE(AfterTag(after) == audio) << "the audio is whole";
    // The plug-in has been unloaded by now, so the title is read through the delegate DLL
    // directly.
    HMODULE standin = LoadLibraryA(BinPath("in_mp3w.dll").c_str());
    ASSERT_NE(standin, nullptr);
    const auto get = ExportOf<ExtendedFileInfoWFn>(standin, kExtendedFileInfoWExport);
    wchar_t title[64] = L"";
    ASSERT_EQ(get(Wide(file).c_str(), "title", title, 64), 1);
    // Only the five characters of the prefix are compared, as the number of the last edit depends
    // on timing. The sample's own title does not begin this way.
    EXPECT_EQ(std::wstring(title).compare(0, 5, L"edit "), 0) << "the last edit that landed is whole";
    FreeLibrary(standin);
}

// The host's own information dialog gets the delegate's pane.
TEST_F(TagWriting, UnifiedDialogIsTheDelegates)
{
    host_->WriteSettings(StandinDecoderPath(), BinPath("in_mp3w.dll"));
    ASSERT_TRUE(host_->Load(true));
    HMODULE dll = GetModuleHandleA(host_->DllPath().c_str());
    const auto use = ExportOf<UseUnifiedFileInfoDlgFn>(dll, kUseUnifiedFileInfoDlgExport);
    const auto add = ExportOf<AddUnifiedFileInfoPaneFn>(dll, kAddUnifiedFileInfoPaneExport);
    ASSERT_NE(use, nullptr);
    ASSERT_NE(add, nullptr);
    const std::wstring file = Wide(MediaPath("id3v2-tagged.mp3"));
    EXPECT_EQ(use(file.c_str()), 1);
    EXPECT_EQ(use(L""), 0);
    EXPECT_EQ(use(nullptr), 0);
    wchar_t name[64];
    // Junk first, so the name checked below must have been written and terminated by the call.
    wmemset(name, 0xCCCC, 64);
    HWND pane = add(0, file.c_str(), host_->MainWindow(), name, 64);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(GetParent(pane), host_->MainWindow());
    EXPECT_EQ(std::wstring(name), L"Stand-in tags");
    // Destroyed before Unload, so that no window is left whose code is about to go.
    DestroyWindow(pane);
    EXPECT_EQ(add(1, file.c_str(), host_->MainWindow(), name, 64), nullptr) << "one pane only";
    host_->Unload();

    host_ = std::make_unique<PluginHost>("e2e unified dialog plain");
    host_->WriteSettings(StandinDecoderPath(), BinPath("fixtures\\in_plain.dll"));
    ASSERT_TRUE(host_->Load(true));
    // The handle and the two pointers from the first host are stale after its Unload, so all are
    // looked up again. The plug-in has these exports even when its delegate offers nothing, and
    // then answers 0 and null.
    dll = GetModuleHandleA(host_->DllPath().c_str());
    EXPECT_EQ(ExportOf<UseUnifiedFileInfoDlgFn>(dll, kUseUnifiedFileInfoDlgExport)(file.c_str()), 0);
    EXPECT_EQ(ExportOf<AddUnifiedFileInfoPaneFn>(dll, kAddUnifiedFileInfoPaneExport)(0, file.c_str(),
                                                                                   host_->MainWindow(), name, 64),
              nullptr);
}

}  // namespace
