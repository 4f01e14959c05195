// A tag edit of the file that plays, or that a reader decodes, through the
// real DLL, with the stand-in decoder holding its input without write
// sharing (the worst decoder): the tag is written, the playback goes on at
// its position (paused when it was), the output's bytes are the decoder's,
// and the host's main thread is never held past 5 s.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "hostkit/extended_read.h"
#include "paths.h"
#include "plugin_host.h"
#include "sdk/in_module.h"

namespace {

constexpr DWORD kMainThreadBoundMs = 5000;
constexpr int kBytesPerFrame = 4;  // the sample: 16-bit stereo
constexpr int kSampleRate = 44100;

class Environment {
public:
    Environment(const char* behaviour, const char* pace)
    {
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", behaviour);
        SetEnvironmentVariableA("ORVALLE_DECODER_PACE", pace);
    }
    ~Environment()
    {
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        SetEnvironmentVariableA("ORVALLE_DECODER_PACE", nullptr);
    }
};

struct Exports {
    SetExtendedFileInfoWFn setW = nullptr;
    WriteExtendedFileInfoFn write = nullptr;
    ExtendedFileInfoWFn getW = nullptr;
};

class PlayingFileWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = std::make_unique<PluginHost>("e2e playing file write");
        host_->WriteSettings(StandinDecoderPath(), BinPath("in_mp3w.dll"));
        ASSERT_TRUE(host_->Load(true));
        HMODULE dll = GetModuleHandleA(host_->DllPath().c_str());
        plugin_ = {ExportOf<SetExtendedFileInfoWFn>(dll, kSetExtendedFileInfoWExport),
                   ExportOf<WriteExtendedFileInfoFn>(dll, kWriteExtendedFileInfoExport),
                   ExportOf<ExtendedFileInfoWFn>(dll, kExtendedFileInfoWExport)};
        file_ = host_->Folder() + "\\playing.mp3";
        ASSERT_TRUE(CopyFileTo(MediaPath("stereo-44k-cbr128.mp3"), file_));
        decoded_ = DecodeWithStandin(file_, host_->Folder());
        ASSERT_FALSE(decoded_.empty());
    }
    void TearDown() override
    {
        host_.reset();
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder was left behind";
    }

    // Edits the title and commits it, timing the call.
    int WriteTitle(const wchar_t* title, DWORD* ms)
    {
        EXPECT_EQ(plugin_.setW(Wide(file_).c_str(), "title", title), 1);
        const DWORD start = GetTickCount();
        const int written = plugin_.write();
        *ms = GetTickCount() - start;
        return written;
    }

    std::wstring Title()
    {
        wchar_t ret[256] = L"";
        plugin_.getW(Wide(file_).c_str(), "title", ret, 256);
        return ret;
    }

    std::unique_ptr<PluginHost> host_;
    Exports plugin_;
    std::string file_;
    std::string decoded_;
};

// The playback at the moment of the edit, and what must follow.
const struct PlayingCase {
    const char* name;
    const char* behaviour;
    const char* pace;      // of the decoder
    DWORD decodeMs;        // time given to the decoder before the edit
    bool pause;
    bool restarts;         // the decoder is still decoding: stop, write, start again
} kPlayingCases[] = {
    {"still decoding, input held", "hold-input", "0.5", 300, false, true},
    {"still decoding, paused", "hold-input", "0.5", 300, true, true},
    {"finished, input held until closed", "hold-input", "0", 1500, false, false},
    {"finished, input closed", "", "0", 1500, false, false},
};

TEST_F(PlayingFileWrite, TagIsWrittenAndThePlaybackGoesOn)
{
    for (const PlayingCase& row : kPlayingCases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(CopyFileTo(MediaPath("stereo-44k-cbr128.mp3"), file_));
        const Environment environment(row.behaviour, row.pace);
        OutputHarness& out = host_->Output();
        out.ClearRecord();
        out.SetBufferCapacity(kSampleRate * kBytesPerFrame);  // one second
        ASSERT_EQ(host_->Play(file_), 0);
        host_->Pump(row.decodeMs);
        out.AdvanceOutputTime(700);
        if (row.pause)
            host_->Record()->Pause();
        const int position = host_->Record()->GetOutputTime();
        const std::string before = out.Written();
        ASSERT_EQ(before, decoded_.substr(0, before.size())) << "the decoder's bytes before the edit";

        DWORD ms = 0;
        EXPECT_EQ(WriteTitle(L"再生中の題名", &ms), 1);
        EXPECT_LT(ms, kMainThreadBoundMs);
        EXPECT_EQ(Title(), L"再生中の題名");
        EXPECT_EQ(out.CountOf(HarnessCallKind::Open), row.restarts ? 2u : 1u);
        EXPECT_EQ(host_->Record()->IsPaused(), row.pause ? 1 : 0);
        EXPECT_EQ(out.IsPaused(), row.pause);
        const int after = host_->Record()->GetOutputTime();
        EXPECT_GE(after, position - 50) << "the playback goes on where it was";
        EXPECT_LE(after, position + 500);

        if (row.pause)
            host_->Record()->UnPause();
        out.AdvanceOutputTime(200);
        host_->Pump(500);
        const HarnessSnapshot snapshot = out.Snapshot();
        const size_t from = row.restarts ? static_cast<size_t>(position) * kSampleRate / 1000 * kBytesPerFrame : 0;
        const std::string since = row.restarts ? snapshot.WrittenAfterLastFlush() : snapshot.written;
        ASSERT_FALSE(since.empty());
        EXPECT_TRUE(since == decoded_.substr(from, since.size())) << "the decoder's bytes after the edit";
        host_->Record()->Stop();
    }
}

// A reader of the file is ended first; its next call fails, its close is
// harmless, and nothing of it stays.
TEST_F(PlayingFileWrite, AReaderOfTheFileIsEndedFirst)
{
    const Environment environment("hold-input", "0.5");
    hostkit::ExtendedRead read;
    read.LookUp(GetModuleHandleA(host_->DllPath().c_str()));
    ASSERT_TRUE(read.Usable());
    int size = 0, bps = 0, nch = 0, srate = 0;
    const intptr_t reader = read.open(file_.c_str(), &size, &bps, &nch, &srate);
    ASSERT_NE(reader, 0);
    char buffer[4096];
    ASSERT_GT(read.getData(reader, buffer, sizeof buffer, nullptr), 0u);
    DWORD ms = 0;
    EXPECT_EQ(WriteTitle(L"読まれている題名", &ms), 1);
    EXPECT_LT(ms, kMainThreadBoundMs);
    EXPECT_EQ(Title(), L"読まれている題名");
    EXPECT_EQ(read.getData(reader, buffer, sizeof buffer, nullptr), 0u);
    read.close(reader);
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
}

// A Quit the host handles while the write waits for the decoder: the edit
// is written first, then everything ends; nothing is left.
TEST_F(PlayingFileWrite, QuitDuringTheWrite)
{
    const Environment environment("hold-input", "0.5");
    constexpr UINT kQuitNow = WM_APP + 26;
    bool quitAnswered = false;
    host_->OnMessage(kQuitNow, [&](WPARAM, LPARAM) {
        host_->Record()->Quit();
        quitAnswered = true;
        return LRESULT(0);
    });
    ASSERT_EQ(host_->Play(file_), 0);
    host_->Pump(300);
    HWND window = host_->MainWindow();
    std::thread other([window] {
        Sleep(300);
        SendMessageA(window, kQuitNow, 0, 0);
    });
    DWORD ms = 0;
    EXPECT_EQ(WriteTitle(L"終わる前の題名", &ms), 1);
    other.join();
    EXPECT_LT(ms, kMainThreadBoundMs);
    EXPECT_TRUE(quitAnswered);
    EXPECT_EQ(host_->Record()->IsOurFile(&file_[0]), 0) << "Quit has been carried out";
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    // Read straight from the stand-in delegate: the DLL has quit.
    HMODULE standin = LoadLibraryA(BinPath("in_mp3w.dll").c_str());
    ASSERT_NE(standin, nullptr);
    const auto get = ExportOf<ExtendedFileInfoWFn>(standin, kExtendedFileInfoWExport);
    wchar_t title[64] = L"";
    ASSERT_EQ(get(Wide(file_).c_str(), "title", title, 64), 1);
    EXPECT_EQ(std::wstring(title), L"終わる前の題名");
    FreeLibrary(standin);
}

}  // namespace
