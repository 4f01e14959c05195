#include "playback/temp_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness_wave_writer.h"
#include "paths.h"
#include "plugin/state.h"

namespace {

void ClearWaveHeader()
{
    memset(static_cast<void*>(&waveHeader), 0, sizeof waveHeader);
}

std::string LongForm(const std::string& path)
{
    char longPath[MAX_PATH] = "";
    GetLongPathNameA(path.c_str(), longPath, MAX_PATH);
    return longPath;
}

std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.find_last_of('\\') + 1);
}

std::string NameOf(const std::string& path)
{
    return path.substr(path.find_last_of('\\') + 1);
}

bool MoveTempFileTo(int64_t position)
{
    LARGE_INTEGER target;
    target.QuadPart = position;
    return SetFilePointerEx(tempFile, target, nullptr, FILE_BEGIN) != 0;
}

class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tempFile, INVALID_HANDLE_VALUE) << "an earlier test left the temp file open";
        ClearWaveHeader();
    }

    void TearDown() override
    {
        writer.Close();
        DeleteTempFile();
        ClearWaveHeader();
    }

    void CreateAndOpenWriter(const PcmFormat& format = PcmFormat())
    {
        CreateTempFile();
        ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(writer.Open(tempPath, format));
    }

    WaveFileWriter writer;
};

TEST_F(TempFileTest, CreateMakesALongNamedOrvFileWithAHandleTheDecoderDoesNotInherit)
{
    CreateTempFile();
    ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);

    const std::string path = tempPath;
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
    ASSERT_TRUE(MoveTempFileTo(56 + 132));

    RefreshFrameCount();
    EXPECT_EQ(waveHeader.frameCount.load(), 0u) << "the decoder is still writing";
    EXPECT_EQ(TempFilePosition(), 56 + 132);

    ASSERT_TRUE(writer.SetFrameCount(0x12345678));
    RefreshFrameCount();
    EXPECT_EQ(waveHeader.frameCount.load(), 0x12345678u);
    EXPECT_EQ(TempFilePosition(), 56 + 132);
}

// Offsets are 64-bit: a frame whose offset passes 2^32 lands exactly there
// (the position may lie beyond the end of the file; nothing is written).
TEST_F(TempFileTest, SeekMovesToTheFrameInSixtyFourBits)
{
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
        waveHeader.blockAlign = row.blockAlign;
        EXPECT_EQ(FrameOffset(row.frame, row.blockAlign), static_cast<uint64_t>(row.position));
        if (!row.reachable)
            continue;
        SeekTempFile(row.frame);
        EXPECT_EQ(TempFilePosition(), row.position);
    }
    EXPECT_EQ(TempFileSize(), 0) << "moving the position writes nothing";
}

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
        ASSERT_TRUE(MoveTempFileTo(row.position));
        EXPECT_EQ(DataHasEnded(), row.ended);
    }
}

TEST_F(TempFileTest, DeleteRemovesTheFileAndASecondCallDoesNothing)
{
    CreateTempFile();
    ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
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

}  // namespace
