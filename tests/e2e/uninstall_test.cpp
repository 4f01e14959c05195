// The host's "Uninstall" of the real DLL (winampUninstallPlugin): the
// plug-in's section leaves both settings files it may have used, every other
// section stays as it was, and a playback still running is ended first, so
// the host may delete the DLL at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "dialog_capture.h"
#include "hostkit/extended_read.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

using UninstallFn = int(__cdecl*)(HINSTANCE, HWND, int);

const char kOtherSections[] = "[Other]\r\nKey=kept\r\n[Another]\r\nName=also kept\r\n";

class Uninstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = std::make_unique<PluginHost>("e2e uninstall");
        temp_ = MakeScratchDir("e2e uninstall temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        profile_ = host_->Folder() + "\\profile";
        ASSERT_TRUE(CreateDirectoryA(profile_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((profile_ + "\\Plugins").c_str(), nullptr));
        host_->AnswerSettingsFolder(profile_);
        // Both files hold the plug-in's section among other plug-ins' ones.
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        const std::string beside = ReadWholeFile(BesideFile());
        ASSERT_NE(beside.find("[Orvalle]"), std::string::npos);
        ASSERT_TRUE(WriteWholeFile(BesideFile(), kOtherSections + beside));
        ASSERT_TRUE(WriteWholeFile(HostFile(), kOtherSections + beside));
    }
    void TearDown() override
    {
        host_.reset();
        tempOverride_.reset();
        RemoveTree(temp_);
    }

    std::string BesideFile() const { return host_->Folder() + "\\plugin.ini"; }
    std::string HostFile() const { return profile_ + "\\Plugins\\plugin.ini"; }

    int CallUninstall()
    {
        const HMODULE dll = GetModuleHandleA(host_->DllPath().c_str());
        const auto uninstall = ExportOf<UninstallFn>(dll, "winampUninstallPlugin");
        if (!uninstall) {
            ADD_FAILURE() << "no winampUninstallPlugin export";
            return -1;
        }
        return uninstall(dll, host_->MainWindow(), 0);
    }

    // Neither file has the section; the other sections are exactly as written.
    void ExpectSettingsGone()
    {
        for (const std::string& file : {BesideFile(), HostFile()}) {
            SCOPED_TRACE(file);
            const std::string text = ReadWholeFile(file);
            EXPECT_EQ(text.find("Orvalle"), std::string::npos) << text;
            EXPECT_EQ(text.find(kOtherSections), 0u) << text;
            char value[64] = "";
            GetPrivateProfileStringA("Another", "Name", "", value, sizeof value, file.c_str());
            EXPECT_STREQ(value, "also kept");
        }
    }

    size_t TempFiles() const { return FilesMatching(temp_, "orv*.tmp").size(); }

    std::unique_ptr<PluginHost> host_;
    std::string temp_;
    std::string profile_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
};

TEST_F(Uninstall, RemovesTheSectionFromBothFilesAndLetsTheDllGo)
{
    DialogCapture capture;
    ASSERT_TRUE(host_->Load(true));
    ASSERT_EQ(TempFiles(), 1u);
    EXPECT_EQ(CallUninstall(), 1);
    ExpectSettingsGone();
    EXPECT_EQ(TempFiles(), 0u) << "the temp file goes with the plug-in";
    EXPECT_EQ(host_->Record()->FileExtensions[0], '\0') << "it claims no more files";
    EXPECT_TRUE(capture.Shown().empty()) << "nothing to ask";
    host_->Unload();  // a host that calls Quit afterwards finds nothing left
    EXPECT_EQ(TempFiles(), 0u);
}

// The host's converter may hold a reader open while a track plays: both
// decoders and both temp files go, and the old handle reads nothing.
TEST_F(Uninstall, EndsAPlayingTrackAndAnOpenReaderFirst)
{
    DialogCapture capture;  // a box would fail the test instead of hanging it
    ASSERT_TRUE(host_->Load(true));
    const HMODULE dll = GetModuleHandleA(host_->DllPath().c_str());
    hostkit::ExtendedRead read;
    read.LookUp(dll);
    const auto open = read.open;
    const auto getData = read.getData;
    ASSERT_TRUE(open && getData);
    int size = 0, bps = 0, nch = 0, srate = 0;
    const intptr_t reader = open(MediaPath("stereo-48k-vbr.mp3").c_str(), &size, &bps, &nch, &srate);
    ASSERT_NE(reader, 0);
    ASSERT_EQ(host_->Play(MediaPath("stereo-44k-cbr128.mp3")), 0);
    host_->Pump(300);
    ASSERT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 2) << "both decoders run";
    EXPECT_EQ(CallUninstall(), 1);
    char piece[4096];
    EXPECT_EQ(getData(reader, piece, sizeof piece, nullptr), 0u) << "the reader was not ended";
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "no decoder left";
    EXPECT_EQ(TempFiles(), 0u) << "no temp file left";
    EXPECT_EQ(host_->Output().IsOpen(), false) << "the output is closed";
    ExpectSettingsGone();
    // The host's Stop and Quit that may follow find nothing to end.
    host_->Record()->Stop();
    host_->Unload();
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    EXPECT_TRUE(capture.Shown().empty());
}

// After "now" the host frees the DLL and deletes it at once. Every reader's
// reference to the DLL is dropped by the uninstall itself, and so is that of
// the retiring worker that readers closed just before have left their
// sessions to, so the free unmaps it and the delete succeeds, whatever
// number of readers was open.
TEST_F(Uninstall, ThenFreeLibraryThenDeleteFileSucceedsWithReadersOpen)
{
    struct CountRow {
        const char* name;
        int readers;
        bool closedBefore;  // closed just before the uninstall
    };
    const CountRow rows[] = {{"no reader", 0, false},
                             {"one reader", 1, false},
                             {"64 readers, the table full", 64, false},
                             {"8 readers closed just before", 8, true}};
    for (const CountRow& row : rows) {
        SCOPED_TRACE(row.name);
        PluginHost host("e2e uninstall delete");
        host.WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        DialogCapture capture;
        ASSERT_TRUE(host.Load(true));
        const std::string dllPath = host.DllPath();
        const HMODULE dll = GetModuleHandleA(dllPath.c_str());
        hostkit::ExtendedRead read;
        read.LookUp(dll);
        ASSERT_TRUE(read.Usable());
        // A decoder that stalls keeps every reader's decoder and file alive.
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "stall-after=4096");
        const std::string wav = host.Folder() + "\\reader.wav";
        WriteWholeFile(wav, MakeWav(8000, 1, 16, 8000));
        std::vector<intptr_t> opened;
        for (int i = 0; i < row.readers; ++i) {
            int size = 0, bps = 0, nch = 0, srate = 0;
            if (const intptr_t handle = read.open(wav.c_str(), &size, &bps, &nch, &srate))
                opened.push_back(handle);
        }
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        ASSERT_EQ(static_cast<int>(opened.size()), row.readers);
        if (row.closedBefore)
            for (const intptr_t handle : opened)
                read.close(handle);
        const auto uninstall = ExportOf<UninstallFn>(dll, "winampUninstallPlugin");
        ASSERT_NE(uninstall, nullptr);
        const DWORD start = GetTickCount();
        EXPECT_EQ(uninstall(dll, host.MainWindow(), 0), 1);
        EXPECT_LT(GetTickCount() - start, 5000u) << "the host's thread was kept";
        host.FreeWithoutQuit();
        EXPECT_EQ(GetModuleHandleA(dllPath.c_str()), nullptr) << "the DLL stayed mapped after the host's free";
        EXPECT_TRUE(DeleteFileA(dllPath.c_str())) << "error " << GetLastError();
        for (DWORD wait = GetTickCount(); LiveChildProcesses("aa_mp3dec.exe") > 0 && GetTickCount() - wait < 5000;)
            Sleep(10);
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
        EXPECT_EQ(TempFiles(), 0u);
    }
}

TEST_F(Uninstall, BeforeInitStillRemovesBothSections)
{
    DialogCapture capture;
    ASSERT_TRUE(host_->Load(false));
    EXPECT_EQ(CallUninstall(), 1);
    ExpectSettingsGone();
}

}  // namespace
