// Names of every script through the stand-in hosts: the newer one, which
// gets the Unicode record, and one that presents itself as 2.95 and gets the
// ANSI record (and hands it the short names Wine makes for every file, as
// the older host does). Each file is converted through playback and through the
// extended read and must give the same PCM as the same file under a plain
// name, its title from the tags must show without '?', and the temp folder
// must be empty afterwards (no temp file, private link or private copy).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_run.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The title the tags of id3v2-japanese.mp3 give, as the host prints it.
const char kTaggedTitle[] = u8"\u6771\u4EAC\u30BD\u30D5\u30C8\u697D\u56E3 - \u591C\u660E\u3051\u306E\u8868\u793A";

// The rows hold names outside code page 932 (Latin letters with accents,
// Korean), outside 1252 (Japanese, Korean) and none outside UTF-8: the table
// runs under each (tests/CMakeLists.txt).
struct NameRow {
    const char* name;
    const wchar_t* file;  // under the test's folder
    size_t depth;         // under folders until the path is this long (0: none)
    // The older host's own conversion gives Play a name (the short one).
    bool ansiHostPlays;
};

// Wine makes up a short name for every file, so the private link shows only
// where even the short name does not fit: a path of so many folders that
// their short names too pass MAX_PATH.
constexpr size_t kBeyondShortNames = 700;

const NameRow kNames[] = {
    {"in the code page", L"\u6771\u4EAC track.mp3", 0, true},
    {"Latin letters with accents", L"Caf\u00E9 Mot\u00F6rhead Sigur R\u00F3s.mp3", 0, true},
    {"Korean", L"\uB178\uB798.mp3", 0, true},
    {"the wave dash", L"\u301C dash \u301C.mp3", 0, true},
    {"a path of 300 characters", L"\uB178\uB798 deep.mp3", 300, true},
    {"beyond short names: a private link", L"\uB178\uB798 deeper.mp3", kBeyondShortNames, false},
};

struct HostKind {
    const char* name;
    const char* program;
    bool unicode;
    const char* delegate;  // the stand-in MP3 plug-in: in_mp3.dll (ANSI) or in_mp3w.dll (Unicode)
};

class Names : public ::testing::TestWithParam<HostKind> {
protected:
    void SetUp() override
    {
        // The run under a locale without an ANSI code page has UTF-8 as its.
        const char* locale = getenv("ORVALLE_LOCALE");
        if (locale && strncmp(locale, "hi_IN", 5) == 0) {
            ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
        }
        folder_ = MakeScratchDir("names");
        plugins_ = folder_ + "\\Plugins";
        ASSERT_TRUE(PreparePluginsFolder(plugins_, BinPath(GetParam().delegate)));
        temp_ = folder_ + "\\temp";
        CreateDirectoryA(temp_.c_str(), nullptr);
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
    }
    void TearDown() override
    {
        tempOverride_.reset();
        for (const std::wstring& path : madeFiles_)
            DeleteFileW(path.c_str());
        for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
            RemoveDirectoryW(it->c_str());
        RemoveTree(folder_);
    }

    // The sample under the row's name; its full path.
    std::wstring Place(const NameRow& row, const char* media = "id3v2-japanese.mp3")
    {
        std::wstring dir = Widen(folder_);
        while (dir.size() + 20 < row.depth) {
            dir += L"\\\u30D5\u30A9\u30EB\u30C0 \uB178\uB798 long";
            madeFolders_.push_back(L"\\\\?\\" + dir);
            CreateDirectoryW(madeFolders_.back().c_str(), nullptr);
        }
        const std::wstring path = dir + L"\\" + row.file;
        const std::wstring extended = row.depth ? L"\\\\?\\" + path : path;
        CopyFileW(Widen(MediaPath(media)).c_str(), extended.c_str(), FALSE);
        madeFiles_.push_back(extended);
        return path;
    }

    HostRun Convert(const std::wstring& file, const std::string& wav, bool read)
    {
        std::vector<std::string> args = {"--plugins=" + plugins_, "--convert=" + wav};
        if (read)
            args.push_back("--read");
        args.push_back(Utf8(file));
        return RunHostProgram(GetParam().program, args, kHostTimeoutMs, nullptr, true);
    }

    std::string folder_;
    std::string plugins_;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
    std::vector<std::wstring> madeFiles_;
    std::vector<std::wstring> madeFolders_;
};

TEST_P(Names, EveryNamePlaysByteExactWithItsTitleAndLeavesNothing)
{
    const std::string referenceWav = folder_ + "\\reference.wav";
    const HostRun reference = Convert(Widen(MediaPath("id3v2-japanese.mp3")), referenceWav, false);
    ASSERT_EQ(reference.exitCode, 0u) << reference.output;
    // The record the host got: the newer host's is Unicode, the older's ANSI.
    EXPECT_EQ(reference.output.find("Loaded in_orvalle.dll: Orvalle (Unicode record)") != std::string::npos,
              GetParam().unicode)
        << reference.output;
    const std::string pcm = ReadWholeFile(referenceWav);
    ASSERT_GT(pcm.size(), 44u);

    for (const NameRow& row : kNames) {
        SCOPED_TRACE(testing::Message() << row.name << ", code page " << GetACP());
        const std::wstring file = Place(row);
        // Where the code page is UTF-8 every name has a narrow form, however
        // long, and the older host hands it over.
        const bool ansiHostPlays = row.ansiHostPlays || GetACP() == CP_UTF8;
        for (const bool read : {false, true}) {
            SCOPED_TRACE(read ? "through the extended read" : "through playback");
            const std::string wav = folder_ + (read ? "\\read.wav" : "\\played.wav");
            DeleteFileA(wav.c_str());
            const HostRun run = Convert(file, wav, read);
            ASSERT_TRUE(run.finished) << run.output;
            EXPECT_TRUE(FilesMatching(temp_, "*").empty()) << "left in the temp folder\n" << run.output;
            // Through the extended read the host hands every name wide.
            if (!GetParam().unicode && !read && !ansiHostPlays) {
                EXPECT_NE(run.exitCode, 0u) << "the older host has no name to give\n" << run.output;
                continue;
            }
            EXPECT_EQ(run.exitCode, 0u) << run.output;
            EXPECT_TRUE(ReadWholeFile(wav) == pcm) << "not the same PCM\n" << run.output;
            // The older host lists only the files it has a narrow name for.
            if (!GetParam().unicode && !ansiHostPlays)
                continue;
            const size_t line = run.output.find("1. ");
            ASSERT_NE(line, std::string::npos) << run.output;
            const std::string listed = run.output.substr(line, run.output.find('\n', line) - line);
            EXPECT_NE(listed.find(kTaggedTitle), std::string::npos) << listed;
            EXPECT_EQ(listed.find('?'), std::string::npos) << listed;
        }
    }
}

// With the temp folder on another volume (the memory file system of the
// machine running Wine) no link can be made: the file is copied, and the
// copy goes with the track.
// What only the newer host can play: a name beyond short names.
class NewerHostNames : public Names {};

TEST_P(NewerHostNames, APrivateCopyOnAnotherVolumePlaysAndGoes)
{
    const std::wstring otherTemp = L"Z:\\dev\\shm\\orvalle-names-" + std::to_wstring(GetCurrentProcessId());
    if (!CreateDirectoryW(otherTemp.c_str(), nullptr))
        GTEST_SKIP() << "no other volume for the temp folder";
    const std::string referenceWav = folder_ + "\\reference.wav";
    ASSERT_EQ(Convert(Widen(MediaPath("id3v2-japanese.mp3")), referenceWav, false).exitCode, 0u);
    const NameRow& deepest = kNames[sizeof kNames / sizeof kNames[0] - 1];
    const std::wstring file = Place(deepest);
    {
        const TempFolderOverride elsewhere(otherTemp);
        for (const bool read : {false, true}) {
            SCOPED_TRACE(read ? "through the extended read" : "through playback");
            const std::string wav = folder_ + "\\copied.wav";
            const HostRun run = Convert(file, wav, read);
            EXPECT_EQ(run.exitCode, 0u) << run.output;
            EXPECT_TRUE(ReadWholeFile(wav) == ReadWholeFile(referenceWav)) << "not the same PCM\n" << run.output;
            WIN32_FIND_DATAW found;
            HANDLE search = FindFirstFileW((otherTemp + L"\\*.*").c_str(), &found);
            int left = 0;
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                        ++left;
                } while (FindNextFileW(search, &found));
                FindClose(search);
            }
            EXPECT_EQ(left, 0) << "left in the temp folder";
        }
    }
    RemoveTreeW(otherTemp);
}

// A host killed mid-track leaves its temp file and the private link behind;
// the next start of the plug-in deletes both.
TEST_P(NewerHostNames, APrivateLinkLeftByAKilledHostGoesAtTheNextStart)
{
    const NameRow& deepest = kNames[sizeof kNames / sizeof kNames[0] - 1];
    ASSERT_EQ(deepest.depth, kBeyondShortNames);
    const std::wstring file = Place(deepest, "stereo-44k-cbr128.mp3");
    bool killed = false;
    const HostRun run = RunHostProgram(
        GetParam().program, {"--plugins=" + plugins_, "--realtime", Utf8(file)}, kHostTimeoutMs,
        [&killed](const Child& host, const std::string& output) {
            if (output.find("[1/1]") == std::string::npos)
                return false;
            killed = TerminateProcess(host.Process(), 99) != FALSE;
            return true;
        },
        true);
    ASSERT_TRUE(killed) << run.output;
    EXPECT_EQ(FilesMatching(temp_, "orv*.tmp.mp3").size(), 1u) << "the private link the killed host left";

    const HostRun next = Convert(Widen(MediaPath("mono-8k-mpeg25.mp3")), folder_ + "\\next.wav", false);
    EXPECT_EQ(next.exitCode, 0u) << next.output;
    EXPECT_TRUE(FilesMatching(temp_, "*").empty()) << "left in the temp folder";
}

INSTANTIATE_TEST_SUITE_P(Hosts, Names,
                         ::testing::Values(HostKind{"Unicode", "orvalle_host.exe", true, "in_mp3.dll"},
                                           HostKind{"UnicodeWithAUnicodeDelegate", "orvalle_host.exe", true,
                                                    "in_mp3w.dll"},
                                           HostKind{"Ansi", "orvalle_host_2_95.exe", false, "in_mp3.dll"}),
                         [](const ::testing::TestParamInfo<HostKind>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Hosts, NewerHostNames,
                         ::testing::Values(HostKind{"Unicode", "orvalle_host.exe", true, "in_mp3.dll"}),
                         [](const ::testing::TestParamInfo<HostKind>& info) { return std::string(info.param.name); });

}  // namespace
