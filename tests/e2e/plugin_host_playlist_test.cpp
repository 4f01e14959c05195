// The test host's playlist as the plug-in meets it: a host that says it is
// 5.9, with entries that play one after the other by their index, each
// byte for byte, the playing entry moving on and no entry after the last;
// nothing is left running when the host quits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hostkit/playlist.h"
#include "paths.h"
#include "plugin_host.h"

namespace {

constexpr DWORD kTrackTimeoutMs = 60000;

TEST(PluginHostPlaylist, PlaysItsEntriesInOrderByteForByte)
{
    auto host = std::make_unique<PluginHost>("e2e playlist host");
    host->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    host->Playlist().SetVersion(hostkit::kHostVersion59);
    ASSERT_TRUE(host->Load());
    host->Output().SetFreeSpace(65536);
    host->Output().SetAutoAdvance(1000);
    // WAV files named as the plug-in's own type: the stand-in decoder reads either.
    const std::string first = MakeWav(8000, 1, 16, 3000);
    const std::string second = MakeWav(22050, 2, 16, 5000);
    const std::string firstPath = host->Folder() + "\\first.mp3";
    const std::string secondPath = host->Folder() + "\\second.mp3";
    ASSERT_TRUE(WriteWholeFile(firstPath, first));
    ASSERT_TRUE(WriteWholeFile(secondPath, second));
    host->Playlist().SetEntries({Widen(firstPath), Widen(secondPath)});

    ASSERT_EQ(host->PlayEntry(0), 0);
    EXPECT_EQ(host->Playlist().Next(), 1);
    ASSERT_TRUE(host->PlayToEnd(kTrackTimeoutMs));
    EXPECT_TRUE(host->Output().Written() == WavPcm(first)) << "the first entry's bytes";

    host->Output().ClearRecord();
    ASSERT_EQ(host->PlayEntry(1), 0);
    EXPECT_EQ(host->Playlist().Playing(), 1);
    EXPECT_EQ(host->Playlist().Next(), hostkit::kNoNextEntry);
    ASSERT_TRUE(host->PlayToEnd(kTrackTimeoutMs));
    EXPECT_TRUE(host->Output().Written() == WavPcm(second)) << "the second entry's bytes";

    host.reset();
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder was left behind";
}

}  // namespace
