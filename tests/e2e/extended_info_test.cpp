// The real DLL's extended-information exports as the newer host's library
// calls them: by name, from threads of its own, before Init, after Quit and
// while the main thread plays, stops and quits.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog_capture.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"
#include "sdk/in_module.h"
#include "tests/fixtures/plugins/fixture_plugin.h"

namespace {

constexpr unsigned char kSentinel = 0xCC;
constexpr wchar_t kWideSentinel = 0xCCCC;
constexpr DWORD kQuitBoundMs = 5000;

const char* const kFields[] = {"title",  "artist", "album",       "year",    "genre", "comment",
                               "track",  "albumartist", "length", "bitrate", "type",  "family",
                               "formatinformation", "publisher"};

struct Exports {
    ExtendedFileInfoFn narrow = nullptr;
    ExtendedFileInfoWFn wide = nullptr;
};

Exports ExportsOf(HMODULE dll)
{
    return {ExportOf<ExtendedFileInfoFn>(dll, kExtendedFileInfoExport),
            ExportOf<ExtendedFileInfoWFn>(dll, kExtendedFileInfoWExport)};
}

class ExtendedInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetACP(), 932u);
        host_ = std::make_unique<PluginHost>("e2e extended info");
        temp_ = MakeScratchDir("e2e extended info temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
    }
    void TearDown() override
    {
        host_.reset();
        tempOverride_.reset();
        RemoveTree(temp_);
    }

    // The exports of the plug-in the host has loaded.
    Exports Plugin() const { return ExportsOf(GetModuleHandleA((host_->Folder() + "\\in_orvalle.dll").c_str())); }

    // Both exports give 0 for a known field and write nothing.
    void ExpectNothing(const Exports& plugin)
    {
        const std::string file = MediaPath("id3v2-japanese.mp3");
        char ret[64];
        memset(ret, kSentinel, sizeof ret);
        wchar_t wideRet[64];
        wmemset(wideRet, kWideSentinel, 64);
        EXPECT_EQ(plugin.narrow(file.c_str(), "title", ret, 64), 0);
        EXPECT_EQ(plugin.wide(Wide(file).c_str(), "title", wideRet, 64), 0);
        EXPECT_EQ(static_cast<unsigned char>(ret[0]), kSentinel);
        EXPECT_EQ(wideRet[0], kWideSentinel);
    }

    std::unique_ptr<PluginHost> host_;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
};

// Every field of the two tagged samples, narrow and wide, as the stand-in
// delegate answers it when asked directly.
TEST_F(ExtendedInfo, EveryFieldIsTheDelegatesOwnAnswer)
{
    host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    ASSERT_TRUE(host_->Load(true));
    const Exports plugin = Plugin();
    ASSERT_NE(plugin.narrow, nullptr);
    ASSERT_NE(plugin.wide, nullptr);
    HMODULE standin = LoadLibraryA(StandinDelegatePath().c_str());
    ASSERT_NE(standin, nullptr);
    const Exports delegate = ExportsOf(standin);
    int answered = 0;
    for (const char* media : {"id3v2-japanese.mp3", "id3v2-latin1.mp3"}) {
        const std::string file = MediaPath(media);
        const std::wstring wideFile = Wide(file);
        for (const char* field : kFields) {
            SCOPED_TRACE(testing::Message() << media << " " << field);
            char direct[1024], forwarded[1024];
            memset(direct, kSentinel, sizeof direct);
            memset(forwarded, kSentinel, sizeof forwarded);
            const int expected = delegate.narrow(file.c_str(), field, direct, 1000);
            EXPECT_EQ(plugin.narrow(file.c_str(), field, forwarded, 1000), expected);
            EXPECT_EQ(memcmp(direct, forwarded, sizeof direct), 0) << forwarded;

            wchar_t wideDirect[1024], wideForwarded[1024];
            wmemset(wideDirect, kWideSentinel, 1024);
            wmemset(wideForwarded, kWideSentinel, 1024);
            const int wideExpected = delegate.wide(wideFile.c_str(), field, wideDirect, 1000);
            EXPECT_EQ(plugin.wide(wideFile.c_str(), field, wideForwarded, 1000), wideExpected);
            EXPECT_EQ(wmemcmp(wideDirect, wideForwarded, 1024), 0);
            answered += expected + wideExpected;
        }
    }
    EXPECT_EQ(answered, 2 * 2 * 13) << "every field but the unknown one has an answer";
    wchar_t artist[64];
    ASSERT_EQ(plugin.wide(Wide(MediaPath("id3v2-japanese.mp3")).c_str(), "artist", artist, 64), 1);
    EXPECT_EQ(std::wstring(artist), L"東京ソフト楽団");
    FreeLibrary(standin);
}

// Short buffers and refused arguments, through the DLL's own exports.
TEST_F(ExtendedInfo, ShortBuffersAreCutAndBadArgumentsRefused)
{
    host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    ASSERT_TRUE(host_->Load(true));
    const Exports plugin = Plugin();
    const std::string file = MediaPath("id3v2-japanese.mp3");
    const std::wstring wideFile = Wide(file);
    const std::string title = "\x96\xe9\x96\xbe\x82\xaf\x82\xcc\x95\x5c\x8e\xa6";  // 夜明けの表示 in CP932
    const struct {
        const char* name;
        int retlen;
        std::string narrow;
        std::wstring wide;
    } rows[] = {
        {"retlen 1", 1, "", L""},
        {"retlen 2", 2, "", L"夜"},
        {"retlen 3", 3, title.substr(0, 2), L"夜明"},
        {"exactly the wide answer's length", 6, title.substr(0, 4), L"夜明けの表"},
        {"exactly the narrow answer's length", 12, title.substr(0, 10), L"夜明けの表示"},
        {"room for all", 13, title, L"夜明けの表示"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<char> ret(static_cast<size_t>(row.retlen) + 8, static_cast<char>(kSentinel));
        ASSERT_EQ(plugin.narrow(file.c_str(), "title", ret.data(), row.retlen), 1);
        EXPECT_EQ(std::string(ret.data()), row.narrow);
        std::vector<wchar_t> wideRet(static_cast<size_t>(row.retlen) + 8, kWideSentinel);
        ASSERT_EQ(plugin.wide(wideFile.c_str(), "title", wideRet.data(), row.retlen), 1);
        EXPECT_EQ(std::wstring(wideRet.data()), row.wide);
        for (int i = row.retlen; i < row.retlen + 8; ++i) {
            EXPECT_EQ(static_cast<unsigned char>(ret[static_cast<size_t>(i)]), kSentinel) << i;
            EXPECT_EQ(wideRet[static_cast<size_t>(i)], kWideSentinel) << i;
        }
    }

    const struct {
        const char* name;
        const char* file;
        const wchar_t* wideFile;
        const char* field;
        bool nullRet;
        int retlen;
    } refused[] = {
        {"null name", nullptr, nullptr, "title", false, 16},
        {"empty name", "", L"", "title", false, 16},
        {"null field", file.c_str(), wideFile.c_str(), nullptr, false, 16},
        {"null ret", file.c_str(), wideFile.c_str(), "title", true, 16},
        {"retlen 0", file.c_str(), wideFile.c_str(), "title", false, 0},
        {"unknown field", file.c_str(), wideFile.c_str(), "publisher", false, 16},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        char ret[16];
        memset(ret, kSentinel, sizeof ret);
        wchar_t wideRet[16];
        wmemset(wideRet, kWideSentinel, 16);
        EXPECT_EQ(plugin.narrow(row.file, row.field, row.nullRet ? nullptr : ret, row.retlen), 0);
        EXPECT_EQ(plugin.wide(row.wideFile, row.field, row.nullRet ? nullptr : wideRet, row.retlen), 0);
        EXPECT_EQ(static_cast<unsigned char>(ret[0]), kSentinel);
        EXPECT_EQ(wideRet[0], kWideSentinel);
    }
}

// An MP3 plug-in that has only the narrow export still serves the wide one,
// even for a name the code page cannot hold (through its short name).
TEST_F(ExtendedInfo, NarrowOnlyDelegateServesTheWideExport)
{
    host_->WriteSettings(StandinDecoderPath(), BinPath("fixtures\\in_mp3_narrow.dll"));
    ASSERT_TRUE(host_->Load(true));
    const Exports plugin = Plugin();
    const std::wstring name = Wide(host_->Folder()) + L"\\\u0141\u00f3d\u017a.mp3";
    const std::string media = ReadWholeFile(MediaPath("id3v2-japanese.mp3"));
    HANDLE f = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, media.data(), static_cast<DWORD>(media.size()), &written, nullptr);
    CloseHandle(f);
    wchar_t ret[64];
    ASSERT_EQ(plugin.wide(name.c_str(), "artist", ret, 64), 1);
    EXPECT_EQ(std::wstring(ret), L"東京ソフト楽団");
    ASSERT_EQ(plugin.wide(name.c_str(), "title", ret, 64), 1);
    EXPECT_EQ(std::wstring(ret), L"夜明けの表示");
    DeleteFileW(name.c_str());
}

TEST_F(ExtendedInfo, NothingBeforeInitAfterQuitOrWhenDisabled)
{
    {
        SCOPED_TRACE("before Init");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        ASSERT_TRUE(host_->Load(false));
        ExpectNothing(Plugin());
    }
    {
        SCOPED_TRACE("after Quit");
        host_->Record()->Init();
        wchar_t ret[16];
        ASSERT_EQ(Plugin().wide(Wide(MediaPath("id3v2-japanese.mp3")).c_str(), "year", ret, 16), 1);
        host_->Record()->Quit();
        ExpectNothing(Plugin());
        host_->Unload();
    }
    {
        SCOPED_TRACE("disabled at start-up");
        host_ = std::make_unique<PluginHost>("e2e extended info disabled");
        host_->WriteSettings(StandinDecoderPath(), host_->Folder() + "\\missing\\in_mp3.dll");
        DialogCapture capture;
        capture.ThenClick(IDOK).ThenClick(IDCANCEL).ThenClick(IDOK).ThenClick(IDOK);
        ASSERT_TRUE(host_->Load(true));
        ASSERT_EQ(capture.Shown().size(), 4u) << "warning, dialog, warning, disabled";
        ASSERT_EQ(host_->Record()->FileExtensions[0], '\0');
        ExpectNothing(Plugin());
    }
}

// Quit shuts the gate before anything else: a question asked while Quit
// is still ending the playback (here at the moment it closes the
// visualisation, with the delegate still loaded) gets 0.
TEST_F(ExtendedInfo, AQuestionAskedOnceQuitHasBegunGetsZero)
{
    host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    ASSERT_TRUE(host_->Load(true));
    const Exports plugin = Plugin();
    const std::wstring file = Wide(MediaPath("id3v2-japanese.mp3"));
    const std::string track = host_->Folder() + "\\long.wav";
    ASSERT_TRUE(WriteWholeFile(track, MakeWav(22050, 1, 16, 22050 * 10)));
    host_->Output().SetAutoAdvance(1 << 20);
    // Room for the first 64 KiB only, so the track is still playing when
    // Quit comes: a stream fed as fast as the output takes it would end
    // within the pump.
    OutputHarness& output = host_->Output();
    output.SetFreeSpaceFunction([&output]() { return output.BytesWritten() < 65536 ? 65536 : 0; });
    ASSERT_EQ(host_->Play(track), 0);
    host_->Pump(30);
    wchar_t ret[64];
    ASSERT_EQ(plugin.wide(file.c_str(), "artist", ret, 64), 1) << "answered while playing";

    const DWORD mainThread = GetCurrentThreadId();
    int duringQuit = -1;
    host_->Output().SetObserver([&](const HarnessCall& call) {
        if (call.kind == HarnessCallKind::SAVSADeInit && call.threadId == mainThread) {
            wchar_t answer[64];
            duringQuit = plugin.wide(file.c_str(), "artist", answer, 64);
        }
    });
    host_->Record()->Quit();
    host_->Output().SetObserver(nullptr);
    EXPECT_EQ(duringQuit, 0) << "-1: Quit did not end the playback";
}

// A question the delegate never answers: Quit gives up waiting within its
// bound and keeps both DLLs loaded, so that when the delegate does answer
// at last, after the host has unloaded the plug-in, the thread comes back
// through code that is still there.
TEST_F(ExtendedInfo, AQuestionThatHangsInTheDelegateDoesNotHoldQuitOrCrashLater)
{
    const std::string fixture = BinPath("fixtures\\in_wide_info_only.dll");
    host_->WriteSettings(StandinDecoderPath(), fixture);
    ASSERT_TRUE(host_->Load(true));
    const std::string plugin = host_->Folder() + "\\in_orvalle.dll";
    const Exports exports = Plugin();
    const std::string suffix = "-" + std::to_string(GetCurrentProcessId());
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, (kFixtureInfoEnteredEvent + suffix).c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, (kFixtureInfoReleaseEvent + suffix).c_str());
    std::atomic<int> result{-1};
    std::thread library([&] {
        wchar_t ret[64];
        result = exports.wide(L"D:\\held.mp3", "wait", ret, 64);
    });
    ASSERT_EQ(WaitForSingleObject(entered, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    const DWORD start = GetTickCount();
    host_->Record()->Quit();
    const DWORD quitMs = GetTickCount() - start;
    EXPECT_LT(quitMs, kQuitBoundMs);
    host_->Unload();  // FreeLibrary while the thread is still inside
    EXPECT_NE(GetModuleHandleA(plugin.c_str()), nullptr) << "the plug-in stays while a question is out";
    EXPECT_NE(GetModuleHandleA(fixture.c_str()), nullptr) << "so does the delegate";
    SetEvent(release);
    library.join();
    EXPECT_EQ(result.load(), 1);
    CloseHandle(entered);
    CloseHandle(release);
}

// The host's library thread asks all the time; the main thread plays, stops
// and quits, many times over. No crash, no hang, Quit within its bound, and
// after Quit only refusals.
TEST_F(ExtendedInfo, LibraryThreadAsksWhileTheMainThreadPlaysStopsAndQuits)
{
    const std::string file = MediaPath("id3v2-japanese.mp3");
    const std::wstring wideFile = Wide(file);
    const char* const fields[] = {"artist", "title", "length", "formatinformation"};
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        host_ = std::make_unique<PluginHost>("e2e extended info round");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        ASSERT_TRUE(host_->Load(true));
        // PCM that the stand-in decoder passes through at once.
        const std::string track = host_->Folder() + "\\track.wav";
        ASSERT_TRUE(WriteWholeFile(track, MakeWav(22050, 1, 16, 22050 * 10)));
        const Exports plugin = Plugin();
        ASSERT_NE(plugin.wide, nullptr);

        std::atomic<bool> stop{false}, quitDone{false};
        std::atomic<int> answered{0}, wrong{0}, answeredAfterQuit{0};
        std::thread library([&] {
            for (int i = 0; !stop; ++i) {
                const bool afterQuit = quitDone;
                wchar_t ret[512];
                wmemset(ret, kWideSentinel, 512);
                const int result = plugin.wide(wideFile.c_str(), fields[i % 4], ret, 500);
                if (result == 1) {
                    ++answered;
                    if (afterQuit)
                        ++answeredAfterQuit;
                    if (i % 4 == 0 && std::wstring(ret) != L"東京ソフト楽団")
                        ++wrong;
                } else if (ret[0] != kWideSentinel) {
                    ++wrong;
                }
                if (ret[500] != kWideSentinel)
                    ++wrong;
                // Every answer opens the file; without a pause the Wine
                // server would be busy with little else.
                Sleep(1);
            }
        });
        // An output that plays what it is given at once, so each track's end
        // drains at once.
        host_->Output().SetAutoAdvance(1 << 20);
        for (int play = 0; play < 2; ++play) {
            ASSERT_EQ(host_->Play(track), 0);
            host_->Pump(40 + 30 * play);
            host_->Record()->Stop();
        }
        ASSERT_EQ(host_->Play(track), 0);
        host_->Pump(30);
        const DWORD start = GetTickCount();
        host_->Record()->Quit();  // while playing: Quit ends the playback too
        const DWORD quitMs = GetTickCount() - start;
        quitDone = true;
        Sleep(20);
        stop = true;
        library.join();
        host_->Unload();
        EXPECT_LT(quitMs, kQuitBoundMs);
        EXPECT_GT(answered.load(), 0);
        EXPECT_EQ(answeredAfterQuit.load(), 0);
        EXPECT_EQ(wrong.load(), 0);
    }
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
}

}  // namespace
