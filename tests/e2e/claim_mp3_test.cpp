// IsOurFile of the real DLL as the host asks it before it looks at any
// extension list: .mp3 files are claimed while ClaimMp3 (plugin.ini) allows
// it and Init has enabled the plug-in.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "dialog_capture.h"
#include "paths.h"
#include "plugin_host.h"

namespace {

int Claims(PluginHost& host, const char* name)
{
    std::string copy = name;
    return host.Record()->IsOurFile(&copy[0]);
}

TEST(ClaimMp3, FollowsTheSettingAndTheState)
{
    const struct {
        const char* name;
        const char* extra;  // appended to plugin.ini
        bool disabled;
        int mp3;
    } rows[] = {
        {"no key: claimed", "", false, 1},
        {"ClaimMp3=1", "ClaimMp3=1\r\n", false, 1},
        {"ClaimMp3=0", "ClaimMp3=0\r\n", false, 0},
        {"disabled at start-up", "", true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PluginHost host("e2e claim mp3");
        host.WriteSettings(StandinDecoderPath(),
                           row.disabled ? host.Folder() + "\\missing\\in_mp3.dll" : StandinDelegatePath());
        const std::string ini = host.Folder() + "\\plugin.ini";
        ASSERT_TRUE(WriteWholeFile(ini, ReadWholeFile(ini) + row.extra));
        ASSERT_TRUE(host.Load(false));
        EXPECT_EQ(Claims(host, "C:\\Music\\a.mp3"), 0) << "before Init";
        DialogCapture capture;
        if (row.disabled)
            capture.ThenClick(IDOK).ThenClick(IDCANCEL).ThenClick(IDOK).ThenClick(IDOK);
        host.Record()->Init();
        EXPECT_EQ(Claims(host, "C:\\Music\\a.mp3"), row.mp3);
        EXPECT_EQ(Claims(host, "\\\\server\\share\\A.MP3"), row.mp3);
        EXPECT_EQ(Claims(host, "http://x/y.mp3"), 0);
        EXPECT_EQ(Claims(host, "C:\\Music\\a.wav"), 0);
        EXPECT_EQ(host.Record()->IsOurFile(nullptr), 0);
        host.Record()->Quit();
        EXPECT_EQ(Claims(host, "C:\\Music\\a.mp3"), 0) << "after Quit";
    }
}

}  // namespace
