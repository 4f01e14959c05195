// A host that is killed (or crashes) calls neither Stop nor Quit, so nothing
// of the plug-in gets to close its decoder: the platform has to end it with
// the host. The test starts this test program again as a doomed host that
// plays a long track through the real DLL, kills that host mid-playback with
// TerminateProcess, and checks that its decoder went with it; and the same
// with the next track's decoder started early beside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "hostkit/playlist.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"
#include "soak_driver.h"

namespace {

// Set in the doomed host's environment: the folder it works in.
const char kChildVariable[] = "ORVALLE_HOST_KILL_CHILD";
const char kTestName[] = "HostKill.DecoderEndsWithItsHost";
const char kPlayingMarker[] = "playing";

// Time the doomed host waits to be killed before it gives up and fails.
constexpr DWORD kDoomedHostLifeMs = 60000;
constexpr DWORD kStartTimeoutMs = 30000;
// The platform ends a job's processes as the last handle to the job closes;
// the bound is only there to fail instead of hanging.
constexpr DWORD kDecoderEndTimeoutMs = 10000;

std::string ChildFolder()
{
    char folder[MAX_PATH] = "";
    const DWORD length = GetEnvironmentVariableA(kChildVariable, folder, sizeof folder);
    return length > 0 && length < sizeof folder ? std::string(folder, length) : std::string();
}

// Set in the doomed host's environment when it is to have the next track
// started early: it says it is 5.9 and names the long track as the next
// entry, and plays a short one first whose output never plays out.
const char kEarlyVariable[] = "ORVALLE_HOST_KILL_EARLY";

// The doomed host: plays the track and pumps messages until it is killed.
void RunDoomedHost(const std::string& folder)
{
    PluginHost host("e2e doomed host");
    host.WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    const bool early = GetEnvironmentVariableA(kEarlyVariable, nullptr, 0) != 0;
    if (early) {
        hostkit::Playlist& playlist = host.Playlist();
        playlist.SetVersion(hostkit::kHostVersion59);
        playlist.SetEntries({Wide(folder + "\\short track.mp3"), Wide(folder + "\\long track.mp3")});
        playlist.AnswerNext(1);
    }
    ASSERT_TRUE(host.Load());
    host.Output().SetBufferCapacity(16000);
    const int code = host.Play(folder + (early ? "\\short track.mp3" : "\\long track.mp3"));
    printf("Play gave %d\n", code);
    fflush(stdout);
    if (code == 0)
        WriteWholeFile(folder + "\\" + kPlayingMarker, "");
    // The short track never plays out, so its next one stays started early.
    if (early)
        host.Pump(kDoomedHostLifeMs);
    else
        PumpPlaying(host, kDoomedHostLifeMs, 1);
    ADD_FAILURE() << "the doomed host was not killed";
}

// Sets an environment variable for as long as it lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        char old[4096];
        const DWORD length = GetEnvironmentVariableA(name, old, sizeof old);
        had_ = length > 0 && length < sizeof old;
        if (had_)
            old_.assign(old, length);
        SetEnvironmentVariableA(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableA(name_, had_ ? old_.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

struct KillRow {
    const char* name;
    const char* behaviour;    // of the stand-in decoder
    bool killWhilePlaying;    // else killed while Play still waits for the header
    bool early;               // the next track's decoder runs beside the playing one's
};

const KillRow kKillRows[] = {
    {"killed while the track streams", nullptr, true, false},
    {"killed while Play waits for the header", "never-write", false, false},
    {"killed while the next track was started early", nullptr, true, true},
};

// A killed process's files may stay open for a moment after it has ended.
void RemoveTreeSoon(const std::string& folder)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        RemoveTree(folder);
        if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
            return;
        Sleep(20);
    }
}

// The killed host could not remove its own scratch folder.
void RemoveScratchOf(DWORD processId)
{
    const std::string scratch = ORVALLE_SCRATCH_DIR;
    const std::string pattern = scratch + "\\e2e doomed host-" + std::to_string(processId) + "-*";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveTreeSoon(scratch + "\\" + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Waits until nothing holds the file any more (the killed host's handles
// close as it goes), so that what the next Init does is what is seen.
bool WaitUntilUnheld(const std::string& path)
{
    const double deadline = NowMs() + kDecoderEndTimeoutMs;
    while (NowMs() < deadline) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        Sleep(20);
    }
    return false;
}

// The killed host never called Quit: its decoded audio stays in the temp
// folder until the next host's Init, which removes it.
void ExpectNextInitRemovesTheTempFilesOf(const std::string& temp, size_t files)
{
    const std::vector<std::string> left = FilesMatching(temp, "orv*.tmp");
    ASSERT_EQ(left.size(), files) << "the killed host's temp files";
    for (const std::string& file : left)
        ASSERT_TRUE(WaitUntilUnheld(temp + "\\" + file));
    TempFolderOverride override(temp);
    PluginHost next("e2e next host");
    next.WriteSettings(StandinDecoderPath(), StandinDelegatePath());
    ASSERT_TRUE(next.Load());
    const std::vector<std::string> afterInit = FilesMatching(temp, "orv*.tmp");
    EXPECT_EQ(afterInit.size(), 1u) << "only the next host's own";
    next.Unload();
    EXPECT_TRUE(FilesMatching(temp, "orv*.tmp").empty());
}

bool Contains(const std::string& path, const char* text)
{
    return ReadWholeFile(path).find(text) != std::string::npos;
}

void KillHostMidPlayback(const KillRow& row)
{
    SCOPED_TRACE(row.name);
    const std::string folder = MakeScratchDir("e2e host kill");
    const std::string temp = folder + "\\temp";
    CreateDirectoryA(temp.c_str(), nullptr);
    // Two minutes in real time: the decoder is far from done when the host dies.
    // (WAV audio under an MP3 name, which the stand-in decoder reads as it is
    // and the plug-in's early start takes as its own.)
    WriteWholeFile(folder + "\\long track.mp3", MakeWav(8000, 1, 16, 8000 * 120));
    WriteWholeFile(folder + "\\short track.mp3", MakeWav(8000, 1, 16, 8000 / 2));
    const std::string decoderLog = folder + "\\decoder.log";
    const std::string childLog = folder + "\\host.log";

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    // The decoder inherits this handle from its host; it may close a moment
    // after the decoder has ended, so deleting must not wait for it.
    HANDLE output = CreateFileA(childLog.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inheritable, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    ChildOptions options;
    options.creationFlags = CREATE_NO_WINDOW;
    options.stdOutput = output;
    options.stdError = output;
    const std::string command = Quoted(BinPath("e2e_tests.exe")) + " --gtest_filter=" + kTestName;
    Child host;
    {
        ScopedVariable child(kChildVariable, folder.c_str());
        ScopedVariable tmp("TMP", temp.c_str());
        ScopedVariable tempVariable("TEMP", temp.c_str());
        ScopedVariable behaviour("ORVALLE_DECODER_BEHAVIOUR", row.behaviour);
        ScopedVariable pace("ORVALLE_DECODER_PACE", "1");
        ScopedVariable log("ORVALLE_DECODER_LOG", decoderLog.c_str());
        ScopedVariable early(kEarlyVariable, row.early ? "1" : nullptr);
        host = StartChild(command, options);
    }
    CloseHandle(output);
    ASSERT_TRUE(host.Started()) << command;

    // Ready when the decoder runs (its log has its windows, written after the
    // plug-in put it into its job and let it start) and, for the first row,
    // Play has returned.
    const double deadline = NowMs() + kStartTimeoutMs;
    // The early row: both decoders have started, the early one with its
    // header written (its temp file holds more than the header).
    const size_t expected = row.early ? 2 : 1;
    bool ready = false;
    while (!ready && NowMs() < deadline && !host.WaitEnded(20))
        ready = Contains(decoderLog, "windows ") &&
                (!row.killWhilePlaying || GetFileAttributesA((folder + "\\" + kPlayingMarker).c_str()) !=
                                              INVALID_FILE_ATTRIBUTES) &&
                ChildProcessIds(host.Id(), "aa_mp3dec.exe").size() == expected &&
                FilesMatching(temp, "orv*.tmp").size() == expected;
    if (row.early)
        Sleep(200);  // the early decoder writes its header within moments of its start
    const std::vector<DWORD> decoderIds = ChildProcessIds(host.Id(), "aa_mp3dec.exe");
    const DWORD access = SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE;
    std::vector<HANDLE> decoders;
    for (DWORD id : decoderIds)
        if (HANDLE process = OpenProcess(access, FALSE, id))
            decoders.push_back(process);
    EXPECT_TRUE(ready) << "the doomed host did not get to play:\n" << ReadWholeFile(childLog);
    EXPECT_EQ(decoders.size(), expected) << "decoders of the doomed host";

    for (HANDLE decoder : decoders) {
        EXPECT_EQ(WaitForSingleObject(decoder, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the decoder ended early";
        // Wine answers this only with full query rights.
        BOOL inJob = FALSE;
        EXPECT_TRUE(IsProcessInJob(decoder, nullptr, &inJob) && inJob) << "the decoder is in no job";
    }
    EXPECT_TRUE(host.Terminate(9, kDecoderEndTimeoutMs));
    const std::string hostSaid = ReadWholeFile(childLog);
    if (row.killWhilePlaying) {
        EXPECT_NE(hostSaid.find("Play gave 0"), std::string::npos) << hostSaid;
    } else {
        EXPECT_EQ(hostSaid.find("Play gave"), std::string::npos) << "Play had returned before the kill";
    }
    for (HANDLE decoder : decoders) {
        EXPECT_EQ(WaitForSingleObject(decoder, kDecoderEndTimeoutMs), static_cast<DWORD>(WAIT_OBJECT_0))
            << "the decoder outlived its host";
        TerminateProcess(decoder, 0);  // in case it did: it must not outlive the test
        WaitForSingleObject(decoder, kDecoderEndTimeoutMs);
        CloseHandle(decoder);
    }
    EXPECT_TRUE(ChildProcessIds(host.Id(), "aa_mp3dec.exe").empty()) << "a decoder of the killed host runs";
    RemoveScratchOf(host.Id());
    ExpectNextInitRemovesTheTempFilesOf(temp, row.early ? 2 : 1);
    RemoveTreeSoon(folder);
}

TEST(HostKill, DecoderEndsWithItsHost)
{
    const std::string childFolder = ChildFolder();
    if (!childFolder.empty()) {
        RunDoomedHost(childFolder);
        return;
    }
    for (const KillRow& row : kKillRows)
        KillHostMidPlayback(row);
}

}  // namespace
