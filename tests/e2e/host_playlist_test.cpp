// The stand-in host's playlist as a plug-in's worker thread asks about it
// while each track plays: the version the host presents itself as, the
// playing entry advancing over the FILEs, the next entry and its names, none
// after the last, and none at all with --no-next. A fixture plug-in asks
// and writes down the answers.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "host_run.h"
#include "paths.h"

namespace {

struct PlaylistRow {
    const char* name;
    const char* program;
    const char* option;  // empty: none
    const char* version;
    bool next;
};

const PlaylistRow kPlaylistRows[] = {
    {"Host59", "orvalle_host.exe", "", "0x5090", true},
    {"Host295", "orvalle_host_2_95.exe", "", "0x2095", true},
    {"NoNext", "orvalle_host.exe", "--no-next", "0x5090", false},
};

class HostPlaylist : public ::testing::TestWithParam<PlaylistRow> {};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

TEST_P(HostPlaylist, AnswersTheWorkerWhileEachTrackPlays)
{
    const PlaylistRow& row = GetParam();
    const std::string folder = MakeScratchDir(std::string("host playlist ") + row.name);
    const std::string log = folder + "\\answers.log";
    std::vector<std::string> files;
    for (const char* stem : {"one", "two", "three"}) {
        files.push_back(folder + "\\" + stem + ".probe");
        WriteWholeFile(files.back(), "not audio");
    }
    std::vector<std::string> args = {"--plugin=" + BinPath("fixtures\\in_playlist_probe.dll"),
                                     "--out-dir=" + folder + "\\out", "--no-display"};
    if (row.option[0])
        args.push_back(row.option);
    args.insert(args.end(), files.begin(), files.end());
    SetEnvironmentVariableA("ORVALLE_FIXTURE_PLAYLIST_LOG", log.c_str());
    const HostRun run = RunHostProgram(row.program, args);
    SetEnvironmentVariableA("ORVALLE_FIXTURE_PLAYLIST_LOG", nullptr);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;

    const std::vector<std::string> lines = Lines(ReadWholeFile(log));
    ASSERT_EQ(lines.size(), files.size()) << ReadWholeFile(log);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const bool named = row.next && i + 1 < files.size();
        const std::string next = named ? files[i + 1] : "(none)";
        const std::string expected = "play=" + files[i] + " version=" + row.version + " playing=" + std::to_string(i) +
                                     " next=" + (named ? std::to_string(i + 1) : "-1") + " wide=" + next +
                                     " narrow=" + next;
        EXPECT_EQ(lines[i], expected);
    }
    RemoveTree(folder);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostPlaylist, ::testing::ValuesIn(kPlaylistRows),
                         [](const ::testing::TestParamInfo<PlaylistRow>& info) { return std::string(info.param.name); });

}  // namespace
