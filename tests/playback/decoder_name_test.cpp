// The name the decoder is given for a file: the name itself, its short name,
// a private hard link or a private copy, and nothing left behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ansi_path.h"
#include "core/host_wait.h"
#include "core/state.h"
#include "module_state.h"
#include "paths.h"
#include "playback/decoder_name.h"
#include "process_census.h"

namespace {

// A volume without short names, as most are on current systems; Wine makes
// one up for every file.
DWORD WINAPI NoShortNames(LPCWSTR, LPWSTR, DWORD)
{
    // Returning 0 with an error set is how GetShortPathNameW reports failure, so the caller takes
    // its ordinary failure path.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// Replaces the short-name source for one scope. The destructor also runs when an ASSERT leaves the
// test early, so the replacement cannot reach the next row or test. A copy would end it too soon,
// hence no copying.
class ShortNamesTakenAway {
public:
    ShortNamesTakenAway() { SetShortPathNameSource(NoShortNames); }
    ~ShortNamesTakenAway() { SetShortPathNameSource(nullptr); }
    ShortNamesTakenAway(const ShortNamesTakenAway&) = delete;
    ShortNamesTakenAway& operator=(const ShortNamesTakenAway&) = delete;
};

std::wstring ReadAllW(const std::wstring& path)
{
    std::wstring none;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return L"(cannot open)";
    std::string bytes;
    char block[65536];
    DWORD got = 0;
    // A successful read of 0 bytes means the end of the file, so both conditions are needed to
    // stop.
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        bytes.append(block, got);
    CloseHandle(file);
    // Each byte becomes one wide character with no code page conversion, so comparing two results
    // compares the files' bytes.
    return std::wstring(bytes.begin(), bytes.end());
}

bool WriteAllW(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    // A short write counts as failure, so no test goes on with a truncated source file.
    return ok && written == bytes.size();
}

// The folder for the private names, of its own, and one for the sources.
class DecoderNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = MakeScratchDir("decoder-name-temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        source_ = Widen(MakeScratchDir("decoder-name-files"));
    }

    void TearDown() override
    {
        // A held private name cannot be deleted, so the session must let go of it before the temp
        // folder is removed.
        ReleaseDecoderName(session_);
        tempOverride_.reset();
        RemoveTree(temp_);
        RemoveTreeW(source_);
        if (!otherVolume_.empty())
            RemoveTreeW(otherVolume_);
    }

    // A folder on another volume than the temp folder, where one can be made:
    // the memory file system of the machine running Wine.
    std::wstring OtherVolume()
    {
        const std::wstring folder = L"Z:\\dev\\shm\\orvalle-decoder-name-" + std::to_wstring(GetCurrentProcessId());
        // A folder left by an earlier process with the same id would make CreateDirectoryW fail,
        // and the test would be skipped for no reason.
        RemoveTreeW(folder);
        if (!CreateDirectoryW(folder.c_str(), nullptr))
            return L"";
        otherVolume_ = folder;
        return folder;
    }

    // These tests never create the session's temp file, so whatever matches in this folder is a
    // private link or copy.
    size_t PrivateNamesLeft() const { return FilesMatching(temp_, "orv*").size(); }

    LoadTimeModuleState moduleState_;
    DecodeSession session_;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
    std::wstring source_;
    std::wstring otherVolume_;
};

const char kContent[] = "ID3 not really an MP3, but the bytes that must arrive";

// A name with characters that code page 932 does not hold: Latin letters
// with accents, Korean.
const wchar_t kOutsideCodePage[] = L"Caf\u00E9 \uB178\uB798.mp3";

// A question mark is refused too: it is what a code page conversion commonly puts in place of a
// character it cannot hold, and no Windows file name may contain one.
bool IsAscii(const char* text)
{
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80 || *text == '?')
            return false;
    return true;
}

struct NameRow {
    const char* name;
    const wchar_t* file;        // under the sources' folder, or the other volume
    bool noShortNames;
    bool onOtherVolume;
    DecoderNameKind expected;
};

TEST_F(DecoderNameTest, EachFileGetsANameTheDecoderCanOpen)
{
    // The rows depend on this code page: the first row's character has to be inside it and the
    // Korean and accented ones outside, or the expected kinds would be different.
    ASSERT_EQ(GetACP(), 932u);
    const NameRow rows[] = {
        {"in the code page", L"\u66F2 track.mp3", false, false, DecoderNameKind::kOwn},
        {"outside it, short name", kOutsideCodePage, false, false, DecoderNameKind::kShort},
        {"outside it, no short name: link", kOutsideCodePage, true, false, DecoderNameKind::kLink},
        {"outside it, no short name, other volume: copy", kOutsideCodePage, true, true, DecoderNameKind::kCopy},
        {"upper-case extension", L"\uB178\uB798.MP3", true, false, DecoderNameKind::kLink},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring folder = source_;
        if (row.onOtherVolume) {
            folder = OtherVolume();
            if (folder.empty())
                GTEST_SKIP() << "no other volume to copy from";
        }
        const std::wstring file = folder + L"\\" + row.file;
        ASSERT_TRUE(WriteAllW(file, kContent));
        std::unique_ptr<ShortNamesTakenAway> seam;
        if (row.noShortNames)
            seam = std::make_unique<ShortNamesTakenAway>();

        char name[kPathChars];
        // The fill holds no terminator and no ASCII byte, so a name left unwritten or unterminated
        // cannot pass for a good one.
        memset(name, 0xCC, sizeof name);
        DecoderNameKind kind = DecoderNameKind::kOwn;
        ASSERT_TRUE(PrepareDecoderName(session_, file.c_str(), Budget(kMainThreadBudgetMs), name, &kind));
        EXPECT_EQ(kind, row.expected);
        // A file's own name may hold double-byte characters of the code page, as the first row's
        // does, so only the other kinds must be plain ASCII.
        if (row.expected != DecoderNameKind::kOwn) {
            EXPECT_TRUE(IsAscii(name)) << name;
        }
        // The decoder opens the name through the code page, as a narrow
        // program does.
        EXPECT_EQ(ReadAllW(Wide(name)), ReadAllW(file));
        if (row.expected == DecoderNameKind::kLink || row.expected == DecoderNameKind::kCopy) {
            const std::string ansi = name;
            // The comparison ignores case because the upper-case row may keep its .MP3.
            EXPECT_EQ(lstrcmpiA(ansi.substr(ansi.size() - 4).c_str(), ".mp3"), 0) << "its own extension: " << ansi;
            EXPECT_EQ(PrivateNamesLeft(), 1u);
            // Another instance's clean-up cannot take it while it is in use.
            EXPECT_FALSE(DeleteFileA(name)) << "a held private name was deleted";
        } else {
            EXPECT_EQ(PrivateNamesLeft(), 0u);
        }
        ReleaseDecoderName(session_);
        EXPECT_EQ(PrivateNamesLeft(), 0u) << "the private name stays after the session";
        // A hard link is a second name for the same data, so releasing it must remove that name
        // only. The terminator of kContent was never written to the file, hence the - 1.
        EXPECT_EQ(ReadAllW(file), std::wstring(kContent, kContent + sizeof kContent - 1)) << "the file itself stays";
        DeleteFileW(file.c_str());
    }
}

TEST_F(DecoderNameTest, APathOf300CharactersIsNeverCutShort)
{
    std::wstring folder = source_;
    std::vector<std::wstring> made;
    // Deep enough that the file's whole name passes 300, whatever the
    // length of the scratch folder it starts from.
    while (folder.size() + 1 + std::wstring(kOutsideCodePage).size() < 300) {
        // Each round adds 25 characters and the file name with its backslash 12, so the loop ends
        // once the folder has 288 or more. From 60 characters it takes ten rounds: 310, and 322
        // with the file.
        folder += L"\\\u30D5\u30A9\u30EB\u30C0 with a long name \uB178\uB798";
        // The prefix lifts the path length limit for creating and removing these folders. The path
        // given to PrepareDecoderName goes without it.
        made.push_back(L"\\\\?\\" + folder);
        ASSERT_TRUE(CreateDirectoryW(made.back().c_str(), nullptr));
    }
    const std::wstring file = folder + L"\\" + kOutsideCodePage;
    ASSERT_GE(file.size(), 300u);
    ASSERT_TRUE(WriteAllW(L"\\\\?\\" + file, kContent));
    for (const bool noShortNames : {false, true}) {
        SCOPED_TRACE(noShortNames ? "no short names" : "short names");
        std::unique_ptr<ShortNamesTakenAway> seam;
        if (noShortNames)
            seam = std::make_unique<ShortNamesTakenAway>();
        char name[kPathChars];
        DecoderNameKind kind = DecoderNameKind::kOwn;
        ASSERT_TRUE(PrepareDecoderName(session_, file.c_str(), Budget(kMainThreadBudgetMs), name, &kind));
        EXPECT_EQ(kind, noShortNames ? DecoderNameKind::kLink : DecoderNameKind::kShort);
        // A path cut short would pass this length check as well; reading the content back through
        // the name shows that it leads to the right file.
        EXPECT_LT(strlen(name), static_cast<size_t>(MAX_PATH));
        EXPECT_EQ(ReadAllW(Wide(name)), std::wstring(kContent, kContent + sizeof kContent - 1)) << name;
        ReleaseDecoderName(session_);
    }
    EXPECT_EQ(PrivateNamesLeft(), 0u);
    DeleteFileW((L"\\\\?\\" + file).c_str());
    // RemoveDirectoryW takes only empty folders, so the deepest goes first.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        RemoveDirectoryW(it->c_str());
}

TEST_F(DecoderNameTest, NoNameForAMissingFileAndNothingLeft)
{
    // With short names out of the way, a missing file cannot be settled by one, and the link and
    // copy routes must leave nothing behind either.
    const ShortNamesTakenAway seam;
    char name[kPathChars];
    memset(name, 0xCC, sizeof name);
    const std::wstring file = source_ + L"\\" + kOutsideCodePage;
    EXPECT_FALSE(PrepareDecoderName(session_, file.c_str(), Budget(kMainThreadBudgetMs), name));
    // Failure also empties the caller's buffer, so the fill bytes are never taken for a name.
    EXPECT_EQ(name[0], '\0');
    EXPECT_FALSE(PrepareDecoderName(session_, nullptr, Budget(kMainThreadBudgetMs), name));
    EXPECT_FALSE(PrepareDecoderName(session_, L"", Budget(kMainThreadBudgetMs), name));
    // This path exists, so the refusal must come from its being a folder and not from a failed
    // lookup.
    const std::wstring folder = source_ + L"\\" + L"\uB178\uB798";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_FALSE(PrepareDecoderName(session_, folder.c_str(), Budget(kMainThreadBudgetMs), name)) << "a folder";
    EXPECT_EQ(PrivateNamesLeft(), 0u);
}

// A copy that the entry's budget cannot cover is abandoned and deleted.
TEST_F(DecoderNameTest, ACopyThatCannotFinishInTimeIsAbandoned)
{
    const std::wstring folder = OtherVolume();
    if (folder.empty())
        GTEST_SKIP() << "no other volume to copy from";
    // Without short names and on another volume, where a hard link is impossible, only the copy is
    // left to try.
    const ShortNamesTakenAway seam;
    const std::wstring file = folder + L"\\" + kOutsideCodePage;
    ASSERT_TRUE(WriteAllW(file, std::string(4 * 1024 * 1024, 'x')));
    char name[kPathChars];
    // The budget starts 20 ms above the reserve and the sleep below uses about 40, so the call
    // begins with less than the reserve left.
    const Budget almostSpent(kPrivateCopyReserveMs + 20);
    const DWORD start = GetTickCount();
    Sleep(40);
    EXPECT_FALSE(PrepareDecoderName(session_, file.c_str(), almostSpent, name));
    // The measured time includes the sleep. The bound shows that the call gives up promptly and
    // does not run on past its budget.
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_EQ(PrivateNamesLeft(), 0u) << "the unfinished copy stays";
}

}  // namespace
