// The next track started early, through the real DLL: a host that says it
// is 5.61 or later names the next playlist entry, the plug-in starts that
// file's decoder once the playing track's decoder has finished, and a Play
// of that file takes it over. Every other way the early session can go
// ends it with nothing left: no decoder, no temp file.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/playlist.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"
#include "sdk/in_module.h"

namespace {

constexpr DWORD kTrackTimeoutMs = 60000;
constexpr DWORD kSettleMs = 10000;
constexpr LRESULT kHost560 = 0x5060;
const char kDecoder[] = "aa_mp3dec.exe";

class EarlySession : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = MakeScratchDir("e2e early session temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        host_ = std::make_unique<PluginHost>("e2e early session");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        List().SetVersion(hostkit::kHostVersion59);
    }
    void TearDown() override
    {
        host_.reset();
        EXPECT_EQ(LiveChildProcessesOnceSettled(kDecoder, 0), 0) << "a decoder was left behind";
        EXPECT_EQ(FilesMatchingOnceSettled(temp_, "orv*.tmp", 0), 0u) << "a temp file was left behind";
        tempOverride_.reset();
        RemoveTree(temp_);
    }

    // The host's playlist, as it answers the plug-in's questions.
    hostkit::Playlist& List() { return host_->Playlist(); }
    void SetEntries(const std::vector<std::string>& entries)
    {
        std::vector<std::wstring> wide;
        for (const std::string& entry : entries)
            wide.push_back(Wide(entry));
        List().SetEntries(wide);
        entries_ = entries;
    }

    void Load(const std::string& extraSettings = "")
    {
        if (!extraSettings.empty()) {
            const std::string ini = host_->Folder() + "\\plugin.ini";
            WriteWholeFile(ini, ReadWholeFile(ini) + extraSettings);
        }
        ASSERT_TRUE(host_->Load());
        ASSERT_NE(host_->Record()->FileExtensions[0], '\0') << "Init disabled the plug-in";
        Out().SetFreeSpace(65536);
        Out().SetAutoAdvance(1000);
    }

    std::string Input(const std::string& name, const std::string& bytes)
    {
        const std::string path = host_->Folder() + "\\" + name;
        WriteWholeFile(path, bytes);
        return path;
    }
    // A track of 'seconds' at 8 kHz mono, under an MP3 name (the stand-in
    // decoder reads WAV content as it is).
    std::string Track(const std::string& name, int seconds, int extraFrames = 0)
    {
        const std::string wav = MakeWav(8000, 1, 16, 8000 * seconds + extraFrames);
        pcm_[name] = WavPcm(wav);
        return Input(name, wav);
    }

    std::vector<DWORD> Decoders() const { return ChildProcessIds(GetCurrentProcessId(), kDecoder); }
    size_t TempFiles() const { return FilesMatching(temp_, "orv*.tmp").size(); }

    // Plays file to its end, the end answered with Stop; true when the
    // output got exactly the track's PCM.
    bool PlayedWhole(const std::string& file, const std::string& name)
    {
        Out().ClearRecord();
        if (host_->Play(file) != 0)
            return false;
        return host_->PlayToEnd(kTrackTimeoutMs) && Out().Written() == pcm_[name];
    }

    // Pumps until the early session's decoder runs beside the playback's,
    // with a temp file of its own beside the playback's.
    bool AwaitEarlyDecoder()
    {
        return host_->Window().PumpUntil([&] { return Decoders().size() == 2 && TempFiles() == 2; }, kSettleMs);
    }

    OutputHarness& Out() { return host_->Output(); }
    In_Module* Rec() { return host_->Record(); }

    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
    std::unique_ptr<PluginHost> host_;
    std::vector<std::string> entries_;
    std::map<std::string, std::string> pcm_;
};

// The track named next is decoded while the playing one still plays; its
// Play starts no decoder, its bytes are the decoder's, and the track taken
// over starts the one after it early in turn.
TEST_F(EarlySession, EachNextTrackIsTakenOverByteExact)
{
    Load();
    const std::vector<std::string> names = {"first.mp3", "second.mp3", "third.mp3"};
    SetEntries({Track(names[0], 3), Track(names[1], 2, 17), Track(names[2], 1, 5)});
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        List().AnswerNext(i + 1 < names.size() ? static_cast<int>(i + 1) : -1);
        const std::vector<DWORD> before = Decoders();
        ASSERT_EQ(before.size(), i == 0 ? 0u : 1u) << "the early decoder, and no other, runs before the Play";
        Out().ClearRecord();
        Out().SetAutoAdvance(0);  // the track plays until the test lets it end
        ASSERT_EQ(host_->Play(entries_[i]), 0);
        if (i > 0)
            EXPECT_EQ(Decoders(), before) << "the Play started a decoder of its own";
        if (i + 1 < names.size())
            ASSERT_TRUE(AwaitEarlyDecoder()) << "no early decoder beside the playback's";
        Out().SetAutoAdvance(1000);
        ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
        EXPECT_TRUE(Out().Written() == pcm_[names[i]])
            << "written " << Out().BytesWritten() << " of " << pcm_[names[i]].size();
    }
    EXPECT_EQ(List().Asked(hostkit::kQueryNextIndex), 3);
    EXPECT_EQ(Decoders().size(), 0u) << "Stop ended the decoder it took over";
    host_->Unload();
}

// A Play that comes while the early session is still starting waits for it
// rather than starting a second decoder: a converter's track ends moments
// after its decoder.
TEST_F(EarlySession, APlayWhileTheEarlyStartRunsTakesItOver)
{
    Load();
    const std::string first = Track("first.mp3", 1);
    const std::string second = Track("second.mp3", 1, 5);
    const std::string third = Track("third.mp3", 1, 9);
    SetEntries({first, second, third});
    const char* names[] = {"first.mp3", "second.mp3", "third.mp3"};
    // Each decoder writes its process id into the log as it starts.
    const std::string log = host_->Folder() + "\\decoders.log";
    SetEnvironmentVariableA("ORVALLE_DECODER_LOG", log.c_str());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        List().AnswerNext(i + 1 < 3 ? i + 1 : -1);
        EXPECT_TRUE(PlayedWhole(entries_[i], names[i])) << "written " << Out().BytesWritten();
    }
    host_->Unload();
    SetEnvironmentVariableA("ORVALLE_DECODER_LOG", nullptr);
    const std::string lines = ReadWholeFile(log);
    size_t starts = 0;
    for (size_t at = lines.find("pid "); at != std::string::npos; at = lines.find("pid ", at + 1))
        ++starts;
    EXPECT_EQ(starts, 3u) << "one decoder a track: " << lines;
}

// Every way an early session goes without its Play leaves nothing: the
// early decoder ends and its file goes, and the next Play plays the file it
// names from its own bytes.
TEST_F(EarlySession, EndsWithNothingLeftWhenItsPlayDoesNotCome)
{
    enum class Then { kPlayAnother, kStopThenNothing, kQuit, kUninstall, kFileChanged };
    const struct {
        const char* name;
        Then then;
    } rows[] = {
        {"a Play of another file", Then::kPlayAnother},
        {"a Stop and no Play", Then::kStopThenNothing},
        {"Quit", Then::kQuit},
        {"the uninstall", Then::kUninstall},
        {"the file changed before its Play", Then::kFileChanged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
                Load();
        const std::string first = Track("first.mp3", 2);
        const std::string second = Track("second.mp3", 2, 3);
        const std::string other = Track("other.mp3", 1, 7);
        SetEntries({first, second, other});
        List().AnswerNext(1);
        Out().SetAutoAdvance(0);
        ASSERT_EQ(host_->Play(first), 0);
        ASSERT_TRUE(AwaitEarlyDecoder());
        Out().SetAutoAdvance(1000);
        List().AnswerNext(-1);
        switch (row.then) {
        case Then::kPlayAnother: {
            ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
            // The other file plays from its own decoder, and starts its own
            // next entry early in turn, beside nothing of the one ended.
            const std::string fourth = Track("fourth.mp3", 1, 2);
            SetEntries({first, second, other, fourth});
            List().AnswerNext(3);
            Out().SetAutoAdvance(0);
            Out().ClearRecord();
            ASSERT_EQ(host_->Play(other), 0);
            EXPECT_TRUE(AwaitEarlyDecoder()) << "the track played instead started no next one early";
            List().AnswerNext(-1);
            Out().SetAutoAdvance(1000);
            ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
            EXPECT_TRUE(Out().Written() == pcm_["other.mp3"]) << "written " << Out().BytesWritten();
            host_->Unload();
            break;
        }
        case Then::kStopThenNothing:
            ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
            EXPECT_EQ(Decoders().size(), 1u) << "kept for the Play that may follow";
            host_->Pump(2500);
            EXPECT_EQ(LiveChildProcessesOnceSettled(kDecoder, 0), 0) << "the early decoder was not ended";
            EXPECT_EQ(FilesMatchingOnceSettled(temp_, "orv*.tmp", 1), 1u) << "only the playback's file";
            host_->Unload();
            break;
        case Then::kQuit:
            host_->Unload();
            EXPECT_EQ(Decoders().size(), 0u) << "Quit ended the early decoder";
            break;
        case Then::kUninstall: {
            using UninstallFn = int(__cdecl*)(HINSTANCE, HWND, int);
            const HMODULE dll = GetModuleHandleA(host_->DllPath().c_str());
            const auto uninstall = ExportOf<UninstallFn>(dll, "winampUninstallPlugin");
            ASSERT_TRUE(uninstall);
            EXPECT_EQ(uninstall(dll, host_->MainWindow(), 0), 1) << "the DLL can go at once";
            EXPECT_EQ(Decoders().size(), 0u) << "the uninstall ended the early decoder";
            host_->Unload();
            break;
        }
        case Then::kFileChanged: {
            ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
            const std::vector<DWORD> early = Decoders();
            ASSERT_EQ(early.size(), 1u);
            // The same name, other audio: a tag editor or a download that
            // replaced the file after the early start.
            Track("second.mp3", 1, 11);
            EXPECT_TRUE(PlayedWhole(second, "second.mp3")) << "the new audio, not the early decode";
            EXPECT_EQ(LiveChildProcessesOnceSettled(kDecoder, 0), 0);
            host_->Unload();
            break;
        }
        }
    }
}

// Hosts and settings that give no early session: the host is not asked
// more than it can answer, no decoder is started, and the track plays.
TEST_F(EarlySession, NoEarlySessionWhereTheHostOrTheSettingsSayNone)
{
    const struct {
        const char* name;
        LRESULT version;
        int next;
        const char* nextName;
        const char* settings;
        int versionAsked;  // -1: any number of times
        int nextAsked;
        int namesAsked;
    } rows[] = {
        {"a host below 5.61", kHost560, 1, "second.mp3", "", -1, 0, 0},
        {"a host that is not the player", 1, 1, "second.mp3", "", -1, 0, 0},
        {"no next entry", hostkit::kHostVersion59, -1, "second.mp3", "", -1, 1, 0},
        {"a next entry of another type", hostkit::kHostVersion59, 1, "second.ogg", "", -1, 1, 1},
        {"a next entry that does not exist", hostkit::kHostVersion59, 1, "missing.mp3", "", -1, 1, 1},
        {"PrestartNext=0", hostkit::kHostVersion59, 1, "second.mp3", "PrestartNext=0\r\n", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
                List().SetVersion(row.version);
        Load(row.settings);
        const std::string first = Track("first.mp3", 1);
        Track("second.mp3", 1);
        Track("second.ogg", 1);
        SetEntries({first, host_->Folder() + "\\" + row.nextName});
        List().AnswerNext(row.next);
        Out().SetAutoAdvance(0);
        ASSERT_EQ(host_->Play(first), 0);
        // The decoder has long finished a second of audio by then.
        host_->Pump(1000);
        EXPECT_EQ(Decoders().size(), 1u) << "a second decoder was started";
        Out().SetAutoAdvance(1000);
        ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
        EXPECT_TRUE(Out().Written() == pcm_["first.mp3"]);
        if (row.versionAsked >= 0)
            EXPECT_EQ(List().Asked(hostkit::kQueryVersion), row.versionAsked);
        EXPECT_EQ(List().Asked(hostkit::kQueryNextIndex), row.nextAsked);
        EXPECT_EQ((List().Asked(hostkit::kQueryWideName) + List().Asked(hostkit::kQueryNarrowName)), row.namesAsked);
        EXPECT_EQ(Decoders().size(), 0u);
        host_->Unload();
    }
}

// A tag edit of the next track while its decoder, started early, holds the
// file without write sharing: that decoder is ended first, the edit is
// written, and the Play that follows decodes the edited file.
TEST_F(EarlySession, ATagEditOfTheNextTrackEndsItsEarlyDecoderFirst)
{
    host_->WriteSettings(StandinDecoderPath(), BinPath("in_mp3w.dll"));
    const std::string second = host_->Folder() + "\\second.mp3";
    ASSERT_TRUE(CopyFileTo(MediaPath("stereo-44k-cbr128.mp3"), second));
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "hold-input");
    Load();
    const std::string first = Track("first.mp3", 2);
    SetEntries({first, second});
    List().AnswerNext(1);
    Out().SetAutoAdvance(0);
    ASSERT_EQ(host_->Play(first), 0);
    ASSERT_TRUE(AwaitEarlyDecoder());

    const HMODULE dll = GetModuleHandleA(host_->DllPath().c_str());
    const auto set = ExportOf<SetExtendedFileInfoWFn>(dll, kSetExtendedFileInfoWExport);
    const auto write = ExportOf<WriteExtendedFileInfoFn>(dll, kWriteExtendedFileInfoExport);
    const auto get = ExportOf<ExtendedFileInfoWFn>(dll, kExtendedFileInfoWExport);
    ASSERT_TRUE(set && write && get);
    EXPECT_EQ(set(Wide(second).c_str(), "title", L"次の曲"), 1);
    EXPECT_EQ(write(), 1) << "the early decoder still held the file";
    wchar_t title[64] = L"";
    get(Wide(second).c_str(), "title", title, 64);
    EXPECT_STREQ(title, L"次の曲");
    EXPECT_EQ(Decoders().size(), 1u) << "the early decoder was not ended for the edit";

    Out().SetAutoAdvance(1000);
    ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
    List().AnswerNext(-1);
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
    pcm_["second.mp3"] = DecodeWithStandin(second, host_->Folder());
    ASSERT_FALSE(pcm_["second.mp3"].empty());
    EXPECT_TRUE(PlayedWhole(second, "second.mp3")) << "written " << Out().BytesWritten();
    host_->Unload();
}

}  // namespace
