/*
 * Exercises the temp file that a decoder fills and the playback code reads back: creation, header
 * reading, seeking, end detection, deletion and the clean-up of stale files. The functions under
 * test share the globals tempFile, tempPath and waveHeader, so the tests set and inspect those
 * directly, while a WaveFileWriter opens the same file by name and plays the decoder. The layout
 * they rely on is a 56-byte header followed by frames, with frame n at 56 + n * blockAlign. The
 * stale-file test also starts this program a second time, as a child that holds a file open until
 * it is killed. The last tests cover temp folders that are hard or impossible to name in the ANSI
 * code page.
 */
#include "playback/temp_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "harness_wave_writer.h"
#include "module_state.h"
#include "paths.h"
#include "core/state.h"
#include "process_census.h"

namespace {

// Asks the file system, so the path must exist: a failed lookup leaves the buffer as the empty
// string it started as, and a comparison with the real path then fails.
std::string LongForm(const std::string& path)
{
    char longPath[MAX_PATH] = "";
    GetLongPathNameA(path.c_str(), longPath, MAX_PATH);
    return longPath;
}

// Keeps the trailing backslash, as GetTempPathA does. Without a backslash npos + 1 wraps to 0, so
// the folder is empty and NameOf gives the whole string.
std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.find_last_of('\\') + 1);
}

std::string NameOf(const std::string& path)
{
    return path.substr(path.find_last_of('\\') + 1);
}

// Moves the pointer of the handle that the functions under test use themselves. The target may lie
// past the end of the file; moving there does not make the file grow.
bool MoveTempFileTo(int64_t position)
{
    LARGE_INTEGER target;
    target.QuadPart = position;
    return SetFilePointerEx(tempFile, target, nullptr, FILE_BEGIN) != 0;
}

// Each test has a temp folder of its own: Init's clean-up of stale files in
// another test's folder would be a race between tests, not a result.
class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // FileHolder's destructor builds the name of its child's scratch folder from this same
        // "temp-file" prefix, so the two have to change together.
        temp_ = MakeScratchDir("temp-file");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
    }

    // Runs after a failed assertion too. The order matters: the writer lets go of the file before
    // it is deleted, and the override ends before the folder it points to is removed.
    void TearDown() override
    {
        writer.Close();
        DeleteTempFile();
        tempOverride_.reset();
        RemoveTree(temp_);
    }

    // A failed ASSERT here returns from this helper alone; the calling test carries on with its
    // next statement.
    void CreateAndOpenWriter(const PcmFormat& format = PcmFormat())
    {
        CreateTempFile();
        ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(writer.Open(tempPath, format));
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    LoadTimeModuleState moduleState_;
    WaveFileWriter writer;
    std::string temp_;
    // Held by pointer because it can start only once SetUp knows the folder, and has to end in
    // TearDown before that folder goes.
    std::unique_ptr<TempFolderOverride> tempOverride_;
};

TEST_F(TempFileTest, CreateMakesALongNamedOrvFileWithAHandleTheDecoderDoesNotInherit)
{
    CreateTempFile();
    ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);

    const std::string path = tempPath;
    // GetTempPathA follows the fixture's override but may answer with short folder names, so the
    // expected folder is brought to its long form before the comparison.
    char folder[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, folder);
    EXPECT_EQ(FolderOf(path), LongForm(folder));
    EXPECT_EQ(path, LongForm(path)) << "the name is in its long form";
    const std::string name = NameOf(path);
    EXPECT_EQ(_strnicmp(name.c_str(), "orv", 3), 0) << name;

    DWORD flags = 0xCCCCCCCC;
    ASSERT_TRUE(GetHandleInformation(tempFile, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_EQ(TempFileSize(), 0);
    const DWORD attributes = GetFileAttributesA(tempPath);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    // The decoder opens the same file by name for writing while the handle
    // is held.
    ASSERT_TRUE(writer.Open(tempPath, PcmFormat()));
    ASSERT_TRUE(writer.WriteHeader());
    EXPECT_EQ(TempFileSize(), 56);
}

// A second call must leave both handle and path alone; a new handle in tempFile would lose the
// only reference to the first one. The path is copied so that a change to tempPath would show.
TEST_F(TempFileTest, CreateWhileHeldKeepsTheFirstFile)
{
    CreateTempFile();
    const HANDLE first = tempFile;
    const std::string firstPath = tempPath;
    CreateTempFile();
    EXPECT_EQ(tempFile, first);
    EXPECT_EQ(std::string(tempPath), firstPath);
}

TEST_F(TempFileTest, WithoutAFileEveryOperationIsHarmless)
{
    ASSERT_EQ(tempFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TempFileSize(), -1) << "a failed query must not pass as 56 bytes";
    EXPECT_EQ(TempFilePosition(), -1);
    TruncateTempFile();
    RefreshFrameCount();
    SeekTempFile(10);
    DWORD bytesRead = 0;
    EXPECT_FALSE(ReadWaveHeader(&bytesRead));
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_FALSE(ReadWaveHeader(nullptr));
    // With a frame count of 0 the answer would be false anyway. One frame of 4 bytes puts the end
    // at 60, so the result now hangs on the failed position of -1, which read as an unsigned
    // number would lie far beyond that end.
    waveHeader.blockAlign = 4;
    waveHeader.frameCount = 1;
    EXPECT_FALSE(DataHasEnded());
    DeleteTempFile();
    EXPECT_EQ(tempFile, INVALID_HANDLE_VALUE);
}

TEST_F(TempFileTest, TruncateEmptiesTheFileAndRewinds)
{
    CreateAndOpenWriter();
    ASSERT_TRUE(writer.WriteHeader());
    ASSERT_TRUE(writer.WriteFrames(250));
    // Moves off both the start and the end, so that the position of 0 below can come only from the
    // truncation. The size is 250 frames of 4 bytes after the header, 1,056 bytes.
    ASSERT_TRUE(MoveTempFileTo(300));
    ASSERT_EQ(TempFileSize(), 56 + 1000);

    TruncateTempFile();
    EXPECT_EQ(TempFileSize(), 0);
    EXPECT_EQ(TempFilePosition(), 0);
}

// The header arrives in the pieces the decoder writes; each read takes what
// is there and the next one continues at the byte where it stopped.
TEST_F(TempFileTest, ReadWaveHeaderCollectsTheHeaderInPieces)
{
    struct Case {
        const char* name;
        // Running totals, not piece sizes: {0, 20, 20, 56} writes nothing, then bytes 0 to 19,
        // then nothing, then bytes 20 to 55, and the reads must report 0, 20, 20 and 56.
        std::vector<size_t> writtenUpTo;  // the decoder's header bytes before each read
    };
    const Case cases[] = {
        {"whole", {56}},
        {"two parts", {30, 56}},
        {"split inside the frame count", {46, 56}},
        {"nothing, then a part, then nothing more, then the rest", {0, 20, 20, 56}},
        {"byte by byte at the end", {53, 54, 55, 56}},
    };
    const PcmFormat format = {2, 48000, 24};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        CreateAndOpenWriter(format);
        // Fills the header with a pattern so that a field the reads skip cannot pass by holding a
        // value from the row before. Setting bytesRead to 0 is what starts a new header; it
        // carries the progress from one read to the next.
        memset(static_cast<void*>(&waveHeader), 0xCC, sizeof waveHeader);
        DWORD bytesRead = 0;
        size_t written = 0;
        for (size_t i = 0; i < row.writtenUpTo.size(); ++i) {
            ASSERT_TRUE(writer.WriteHeaderPart(written, row.writtenUpTo[i]));
            written = row.writtenUpTo[i];
            const bool complete = ReadWaveHeader(&bytesRead);
            EXPECT_EQ(bytesRead, written);
            EXPECT_EQ(complete, written == 56);
        }
        // Puts 60 bytes of audio behind the header. A further read must leave them alone: the
        // count and the position both stay at 56, where the first frame begins.
        ASSERT_TRUE(writer.WriteFrames(10));
        EXPECT_TRUE(ReadWaveHeader(&bytesRead)) << "a complete header stays complete";
        EXPECT_EQ(bytesRead, 56u);
        EXPECT_EQ(TempFilePosition(), 56);
        EXPECT_EQ(waveHeader.channels, 2);
        EXPECT_EQ(waveHeader.sampleRate, 48000u);
        EXPECT_EQ(waveHeader.blockAlign, 6);
        EXPECT_EQ(waveHeader.bitsPerSample, 24);
        EXPECT_EQ(waveHeader.frameCount.load(), 0u);
        EXPECT_EQ(memcmp(waveHeader.riff, "RIFF", 4), 0);
        writer.Close();
        DeleteTempFile();
    }
}

TEST_F(TempFileTest, RefreshFrameCountReadsOffset44AndKeepsThePosition)
{
    CreateAndOpenWriter();
    ASSERT_TRUE(writer.WriteHeader());
    ASSERT_TRUE(writer.WriteFrames(100));
    DWORD bytesRead = 0;
    ASSERT_TRUE(ReadWaveHeader(&bytesRead));
    // Stands 33 frames into the data, as playback would. The refresh reads through the same handle
    // and so moves the same pointer; unless it puts it back, the next audio read would start in
    // the header.
    ASSERT_TRUE(MoveTempFileTo(56 + 132));

    RefreshFrameCount();
    EXPECT_EQ(waveHeader.frameCount.load(), 0u) << "the decoder is still writing";
    EXPECT_EQ(TempFilePosition(), 56 + 132);

    // Four different bytes, so a read at a wrong offset or in the wrong byte order gives another
    // number.
    ASSERT_TRUE(writer.SetFrameCount(0x12345678));
    RefreshFrameCount();
    EXPECT_EQ(waveHeader.frameCount.load(), 0x12345678u);
    EXPECT_EQ(TempFilePosition(), 56 + 132);
}

// Offsets are 64-bit: a frame whose offset passes 2^32 lands exactly there
// (the position may lie beyond the end of the file; nothing is written).
TEST_F(TempFileTest, SeekMovesToTheFrameInSixtyFourBits)
{
    // The rows past 2 and 4 GiB catch narrow arithmetic: 0x60000000 frames of 4 bytes are
    // 0x180000000 bytes, which 32 bits would cut to 0x80000000.
    struct Case {
        const char* name;
        uint16_t blockAlign;
        uint32_t frame;
        int64_t position;
        bool reachable;  // within the largest file the platform allows
    };
    const Case cases[] = {
        {"first frame", 4, 0, 56, true},
        {"one 24-bit stereo frame", 6, 1, 62, true},
        {"past 2 GiB", 4, 0x20000000u, 56 + 0x80000000ll, true},
        {"past 4 GiB", 4, 0x60000000u, 56 + 0x180000000ll, true},
        {"largest frame of 8 channels of 32 bits", 32, 0xFFFFFFFFu, 56 + 32 * 0xFFFFFFFFll, true},
        {"largest frame and block", 0xFFFF, 0xFFFFFFFFu, 56 + 0xFFFFll * 0xFFFFFFFFll, false},
    };
    CreateTempFile();
    ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // SeekTempFile takes just the frame and finds the block size in the shared header, whereas
        // FrameOffset is handed both. The unreachable row therefore still checks the arithmetic,
        // without a seek.
        waveHeader.blockAlign = row.blockAlign;
        EXPECT_EQ(FrameOffset(row.frame, row.blockAlign), static_cast<uint64_t>(row.position));
        if (!row.reachable)
            continue;
        SeekTempFile(row.frame);
        EXPECT_EQ(TempFilePosition(), row.position);
    }
    EXPECT_EQ(TempFileSize(), 0) << "moving the position writes nothing";
}

// A frame count of 0 means that the length is not known yet, so no position counts as the end.
// Otherwise the end is 56 + frameCount * 4: for 100 frames 455 is still short and 456 has ended.
// For 0x50000000 frames the data is 0x140000000 bytes; cut to 32 bits that would be 0x40000000,
// and the row just short of the end would wrongly report it.
TEST_F(TempFileTest, DataEndsOnlyWithAFrameCountAndThePositionAtItsEnd)
{
    struct Case {
        const char* name;
        uint32_t frameCount;
        int64_t position;
        bool ended;
    };
    const Case cases[] = {
        {"frame count 0, far beyond any data", 0, 56 + 4000000, false},
        {"frame count 0, at the header", 0, 56, false},
        {"one frame short", 100, 56 + 396, false},
        {"a byte short", 100, 56 + 399, false},
        {"at the end", 100, 56 + 400, true},
        {"beyond the end", 100, 56 + 1000, true},
        {"frame count past 4 GiB of data, short of it", 0x50000000, 56 + 0x13FFFFFFFll, false},
        {"frame count past 4 GiB of data, at it", 0x50000000, 56 + 0x140000000ll, true},
    };
    CreateTempFile();
    ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
    waveHeader.blockAlign = 4;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        waveHeader.frameCount = row.frameCount;
        // The file stays empty throughout, so the answer has to come from the position and the
        // frame count, not from the file's size.
        ASSERT_TRUE(MoveTempFileTo(row.position));
        EXPECT_EQ(DataHasEnded(), row.ended);
    }
}

TEST_F(TempFileTest, DeleteRemovesTheFileAndASecondCallDoesNothing)
{
    CreateTempFile();
    ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
    // Copied because DeleteTempFile empties tempPath, and the checks below still need the name.
    const std::string path = tempPath;
    ASSERT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);

    DeleteTempFile();
    EXPECT_EQ(tempFile, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(tempPath, "");
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);

    // A file that appears under the old name afterwards is not ours to delete.
    ASSERT_TRUE(WriteWholeFile(path, "not ours"));
    DeleteTempFile();
    EXPECT_EQ(tempFile, INVALID_HANDLE_VALUE);
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(path.c_str());
}

// Set in the environment of a child of this test program: the file the child
// holds open, as another running host holds its temp file.
const char kHoldVariable[] = "ORVALLE_TEMP_FILE_HOLD";
// Has to match the test's suite and name exactly. With a filter that matches nothing the child
// would run no test, no marker would appear and Holding() would stay false.
const char kStaleTestName[] = "TempFileTest.StaleFilesOfThePrefixGoUnlessHeld";
constexpr DWORD kHolderStartMs = 30000;

// The file by which the child tells its parent that the hold is in place. It lies beside the held
// file, where both processes can find it.
std::string HeldMarker(const std::string& path)
{
    return path + ".held";
}

// Gives an empty string both when the variable is unset (length 0) and when the value does not
// fit, in which case the call returns the size it needs, at least 260 here.
std::string HoldVariable()
{
    char value[MAX_PATH] = "";
    const DWORD length = GetEnvironmentVariableA(kHoldVariable, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Another process that holds a file open, without sharing its deletion, until
// it is killed.
class FileHolder {
public:
    explicit FileHolder(const std::string& path) : path_(path)
    {
        char self[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        ChildOptions options;
        options.creationFlags = CREATE_NO_WINDOW;
        // Set just around the start, so that the child inherits it. If it stayed set, a repeated
        // run of the stale-file test in this process would take the child's branch and sleep.
        SetEnvironmentVariableA(kHoldVariable, path.c_str());
        child_ = StartChild(Quoted(self) + " --gtest_filter=" + kStaleTestName, options);
        SetEnvironmentVariableA(kHoldVariable, nullptr);
        if (!child_.Started())
            return;
        const DWORD start = GetTickCount();
        // Ends at the marker, at the time limit or when the child exits early; the wait of 20 also
        // paces the loop. The unsigned difference stays right when the tick count wraps.
        while (GetFileAttributesA(HeldMarker(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
               GetTickCount() - start < kHolderStartMs && !child_.WaitEnded(20)) {
        }
        // The loop can end for reasons other than the marker, so the marker decides once more.
        holding_ = GetFileAttributesA(HeldMarker(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    ~FileHolder()
    {
        if (child_.Started()) {
            child_.Terminate(0);
            // The killed child could not remove its own scratch folder.
            RemoveTree(std::string(ORVALLE_SCRATCH_DIR) + "\\temp-file-" + std::to_string(child_.Id()) + "-0");
        }
        DeleteFileA(HeldMarker(path_).c_str());
    }
    // A copy would end the same child and remove the same marker a second time.
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Holding() const { return holding_; }

private:
    std::string path_;
    Child child_;
    bool holding_ = false;
};

// Runs in the child. The open leaves out FILE_SHARE_DELETE, so a deletion from another process
// fails for as long as this handle lives.
void HoldUntilKilled(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    // Written after the open has succeeded, so a parent that sees the marker can rely on the hold.
    ASSERT_TRUE(WriteWholeFile(HeldMarker(path), ""));
    // Twice the parent's start limit. The bound keeps a child whose parent died from staying
    // forever.
    Sleep(60000);
    CloseHandle(file);
    ADD_FAILURE() << "the holder was not killed";
}

// Lists files and folders alike. A folder that is missing gives an empty list, which
// NoNameMadeLeavesNoFile makes use of.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// Ignores case, as Windows file names do.
bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& each : names)
        if (_stricmp(each.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// The state each stale name is in when the clean-up runs: a closed file, a file open in this
// process, one open in a child, or a folder that merely bears such a name.
enum class Left { Alone, HeldHere, HeldByAnotherProcess, Folder };

struct StaleRow {
    const char* name;
    Left how;
    bool goes;
};

// Files that hosts killed before Quit left behind go when a temp file is
// created; what a running instance holds, and every name the platform did
// not make for the prefix, stays.
TEST_F(TempFileTest, StaleFilesOfThePrefixGoUnlessHeld)
{
    // In the child this same test is the holder. The fixture's SetUp has run there as well, which
    // is why the child has a scratch folder that its parent must remove.
    const std::string held = HoldVariable();
    if (!held.empty()) {
        HoldUntilKilled(held);
        return;
    }
    // The rows mark the border of the pattern: the prefix in either case, one to four hexadecimal
    // digits, .tmp, and optionally .mp3 or .mp2. Five digits, no digits, a letter such as g or a
    // further ending keep a file.
    const StaleRow rows[] = {
        {"orv1.tmp", Left::Alone, true},
        {"ORVABCD.TMP", Left::Alone, true},
        {"orv0f3e.tmp", Left::Alone, true},
        {"orv5.tmp", Left::HeldHere, false},
        {"orv6.tmp", Left::HeldByAnotherProcess, false},
        {"orv77.tmp", Left::Folder, false},
        {"orv12345.tmp", Left::Alone, false},
        {"orvieto.tmp", Left::Alone, false},
        {"orv.tmp", Left::Alone, false},
        {"orv1.tmp.bak", Left::Alone, false},
        // Private names the decoder was given for a file (a host killed
        // mid-track left them); held ones belong to a running decoder.
        {"orv2.tmp.mp3", Left::Alone, true},
        {"ORV3A.TMP.MP2", Left::Alone, true},
        {"orv7.tmp.mp3", Left::HeldByAnotherProcess, false},
        {"orv8.tmp.mp3.bak", Left::Alone, false},
        {"orv9.tmp.ogg", Left::Alone, false},
        {"orvg.tmp", Left::Alone, false},
        {"tmp1A2B.tmp", Left::Alone, false},
    };
    std::vector<HANDLE> handles;
    // Held by pointer because a FileHolder can be neither copied nor moved into a vector.
    std::vector<std::unique_ptr<FileHolder>> holders;
    for (const StaleRow& row : rows) {
        const std::string path = temp_ + "\\" + row.name;
        if (row.how == Left::Folder) {
            ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
            continue;
        }
        ASSERT_TRUE(WriteWholeFile(path, "left behind")) << path;
        if (row.how == Left::HeldHere) {
            // As the temp file of another copy of the plug-in in this host.
            handles.push_back(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
        } else if (row.how == Left::HeldByAnotherProcess) {
            holders.push_back(std::make_unique<FileHolder>(path));
            ASSERT_TRUE(holders.back()->Holding()) << "the other process did not open " << path;
        }
    }

    // Creating the temp file is what triggers the clean-up; the test calls it directly only
    // further down.
    CreateTempFile();
    ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
    const std::vector<std::string> names = NamesIn(temp_);
    for (const StaleRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Contains(names, row.name), !row.goes);
    }
    EXPECT_TRUE(Contains(names, NameOf(tempPath))) << tempPath;

    for (HANDLE handle : handles)
        CloseHandle(handle);
    // Destroys the holders, which kills the children and so releases their files. The clean-up is
    // then run again: orv5.tmp must go now, which shows that the handle alone had kept it, while
    // this instance's own file matches the pattern and stays because it is open.
    holders.clear();
    DeleteStaleTempFiles();
    EXPECT_TRUE(Contains(NamesIn(temp_), NameOf(tempPath))) << "the file this instance holds stays";
    EXPECT_FALSE(Contains(NamesIn(temp_), "orv5.tmp")) << "no longer held";
}

std::wstring WideOf(const char* ansi)
{
    wchar_t wide[MAX_PATH] = L"";
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, MAX_PATH);
    return wide;
}

// The wide counterpart of LongForm, since a folder name outside the code page would not survive an
// ANSI call.
std::wstring LongFormW(const std::wstring& path)
{
    wchar_t longPath[MAX_PATH] = L"";
    GetLongPathNameW(path.c_str(), longPath, MAX_PATH);
    return longPath;
}

// The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and pass
// as ASCII.
bool IsAscii(const char* text)
{
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

// A folder that cannot be searched, for example a missing one, also counts as empty.
bool FolderIsEmpty(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    bool empty = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            empty = empty && (name == L"." || name == L"..");
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return empty;
}

struct FolderRow {
    const char* name;
    std::wstring folder;  // under the test's temp folder
    bool namedInTheCodePage;
};

// Sixty-five Japanese letters: two such folders make a path that the code
// page holds only in more than 260 bytes.
const std::wstring kJapanese65(65, L'\x6F22');

// The decoder is given the file by an ANSI name: the long name where the code
// page holds it, else the short one, never a best fit or '?' that names some
// other file.
TEST_F(TempFileTest, TempFolderTheCodePageCannotNameIsGivenByItsShortName)
{
    // The expectations below hold for this code page alone: it has the Japanese letters but not
    // the accented ones.
    ASSERT_EQ(GetACP(), 932u) << "the test session must run with LC_ALL=ja_JP.UTF-8";
    // In the last row each letter takes two bytes, so the two folders need 130 + 1 + 130 = 261
    // bytes before the path in front of them is counted, though they are just 131 wide characters.
    const std::vector<FolderRow> rows = {
        {"letters outside code page 932", L"\x0141\x00F3" L"d\x017A", false},
        {"a letter only a best fit gives", L"caf\x00E9", false},
        {"Japanese letters", L"\x65E5\x672C\x8A9E", true},
        {"Japanese letters that take more than 260 bytes", kJapanese65 + L"\\" + kJapanese65, false},
    };
    for (const FolderRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring folder = Widen(temp_) + L"\\" + row.folder;
        const size_t split = row.folder.find(L'\\');
        // CreateDirectoryW makes one level at a time, so the outer folder of a two-level row comes
        // first. Without a backslash split is npos and substr(0, split) is the whole name, so the
        // removal at the end of the loop serves both kinds of row.
        if (split != std::wstring::npos) {
            ASSERT_TRUE(CreateDirectoryW((Widen(temp_) + L"\\" + row.folder.substr(0, split)).c_str(), nullptr));
        }
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
        {
            // The override is needed just while the name is made; the steps after this block go by
            // tempPath.
            TempFolderOverride inner(folder);
            CreateTempFile();
        }
        ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
        const std::wstring name = WideOf(tempPath);
        // Resolves the ANSI name through the file system and compares long forms, so a name with a
        // replaced letter fails here even if it looks plausible.
        EXPECT_EQ(LongFormW(name), LongFormW(folder) + L"\\" + name.substr(name.find_last_of(L'\\') + 1))
            << "the ANSI name is the file in that folder";
        if (row.namedInTheCodePage) {
            EXPECT_EQ(name, LongFormW(name)) << "the long form";
        } else {
            EXPECT_TRUE(IsAscii(tempPath)) << tempPath;
        }
        // The decoder opens it by that name.
        ASSERT_TRUE(writer.Open(tempPath, PcmFormat()));
        ASSERT_TRUE(writer.WriteHeader());
        EXPECT_EQ(TempFileSize(), 56);
        writer.Close();

        DeleteTempFile();
        EXPECT_TRUE(FolderIsEmpty(folder)) << "Quit leaves nothing";
        RemoveTreeW(Widen(temp_) + L"\\" + row.folder.substr(0, split));
    }
}

// Without a folder in which a name can be made, no file is held and none is
// left, and every operation stays harmless.
TEST_F(TempFileTest, NoNameMadeLeavesNoFile)
{
    // Pads the path to 250 characters: a temp_ of 60 gets a backslash and 189 letters. MAX_PATH
    // then leaves 9 before the terminating null, too few for a backslash and a name like
    // orvABCD.tmp, which take 12. temp_ may have at most 249 characters, or the unsigned count
    // wraps.
    const std::string tooLong = temp_ + "\\" + std::string(250 - temp_.size() - 1, 'L');
    ASSERT_EQ(tooLong.size(), 250u);
    ASSERT_TRUE(CreateDirectoryA(tooLong.c_str(), nullptr));
    const struct {
        const char* name;
        std::string folder;
    } rows[] = {
        {"missing folder", temp_ + "\\missing"},
        {"folder too long for a name in it", tooLong},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            TempFolderOverride inner(row.folder);
            CreateTempFile();
        }
        EXPECT_EQ(tempFile, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(tempPath, "");
        EXPECT_EQ(TempFileSize(), -1);
        EXPECT_TRUE(NamesIn(row.folder).empty());
        DeleteTempFile();
    }
}

}  // namespace
