// The decoder check on real files: executables built from a table of version
// resources (tests/fixtures/decoders), folders, other files and nothing at
// all; and the warning each result leads to, as the platform shows it.
#include "config/decoder_check.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "dialog_capture.h"
#include "harness_window.h"
#include "paths.h"
#include "core/texts.h"

namespace {

// Only code -1 leads to this text. Each other nonzero code, negative or positive, leads to the one
// below it.
const wchar_t kDecoderNotFoundW[] = L"Audioactive Decoderの実行ファイルが見つかりません.";
const wchar_t kNotDecoderW[] = L"Audioactive Decoderの実行ファイルではありません.";

// Takes the part of the file name that varies: "all_six" gives fixtures\decoder_all_six.exe under
// the binary folder.
std::string Fixture(const std::string& name)
{
    return BinPath("fixtures\\decoder_" + name + ".exe");
}

// One file and the code the check must give it. 0 accepts the file and -1 means that nothing was
// found. For the six strings, counted from InternalName to OriginalFilename, a missing n-th string
// gives -(4 + n) and a differing one gives n: ProductName is second, so -6 or 2.
struct CheckCase {
    const char* name;
    std::string path;
    int expected;
};

// Gives each test an empty-handed start: a scratch folder of its own, and a window that must turn
// up as the owner of the warning box.
class DecoderCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Made before the assertion, because TearDown runs even when SetUp fails and removes this
        // folder.
        scratch_ = MakeScratchDir("decoder-check");
        ASSERT_NE(owner_.Handle(), nullptr);
    }

    void TearDown() override { RemoveTree(scratch_); }

    // Runs the check and the validation on one row and asserts the code, the
    // result and the warning, if any.
    void ExpectRow(const CheckCase& row)
    {
        SCOPED_TRACE(row.name);
        SCOPED_TRACE(row.path);
        // Not fatal, so a wrong code still lets the validation below run and report its own
        // result.
        EXPECT_EQ(CheckDecoderFile(row.path.c_str()), row.expected);

        // The capture and its click must be in place before the validation, which returns only
        // once its modal box has been answered.
        DialogCapture capture;
        capture.ThenClick(IDOK);
        const int valid = ValidateDecoderPath(row.path.c_str(), owner_.Handle());
        // An accepted file ends here: the validation returned 1, and there is no box to examine.
        if (row.expected == 0) {
            EXPECT_EQ(valid, 1);
            EXPECT_TRUE(capture.Shown().empty()) << "a box for an accepted decoder";
            return;
        }
        EXPECT_EQ(valid, 0);
        // Fatal, because the next line reads the first entry.
        ASSERT_EQ(capture.Shown().size(), 1u);
        const ShownWindow& box = capture.Shown()[0];
        EXPECT_TRUE(box.answered);
        const bool notFound = row.expected == -1;
        // The Japanese warnings are Shift_JIS bytes; read back through the ANSI
        // API they compare as such only under code page 932.
        ASSERT_EQ(GetACP(), 932u) << "the test session must run with LC_ALL=ja_JP.UTF-8";
        ExpectWarningBox(box, owner_.Handle(), notFound ? kMsgDecoderNotFound : kMsgNotDecoder,
                         notFound ? kDecoderNotFoundW : kNotDecoderW);
    }

    std::string scratch_;
    OwnerWindow owner_;
};

TEST_F(DecoderCheckTest, FixturesGiveTheirCodes)
{
    // The rows follow the order of the codes. The one with a missing ProductName and differing
    // later strings must still give -6, so a missing string is reported ahead of differences that
    // come after it.
    const std::vector<CheckCase> rows = {
        {"all six strings", Fixture("all_six"), 0},
        {"another file version", Fixture("other_file_version"), 0},
        {"six strings in a Japanese table", Fixture("japanese_table"), 0},
        {"no version resource", Fixture("no_version_resource"), -2},
        {"no translation list", Fixture("no_translation_list"), -4},
        {"translation list of 2 bytes", Fixture("short_translation"), -4},
        {"no table for the first translation", Fixture("no_table_for_translation"), -5},
        {"strings in the second translation only", Fixture("second_translation_only"), -5},
        {"InternalName missing", Fixture("missing_internal_name"), -5},
        {"ProductName missing", Fixture("missing_product_name"), -6},
        {"ProductName missing, later ones differ", Fixture("missing_product_name_later_differ"), -6},
        {"CompanyName missing", Fixture("missing_company_name"), -7},
        {"FileDescription missing", Fixture("missing_file_description"), -8},
        {"LegalTrademarks missing", Fixture("missing_legal_trademarks"), -9},
        {"OriginalFilename missing", Fixture("missing_original_filename"), -10},
        {"InternalName differs", Fixture("differs_internal_name"), 1},
        {"InternalName empty", Fixture("differs_internal_name_empty"), 1},
        {"ProductName differs in one letter's case", Fixture("differs_product_name_case"), 2},
        {"CompanyName differs", Fixture("differs_company_name"), 3},
        {"FileDescription lacks its full stop", Fixture("differs_file_description"), 4},
        {"LegalTrademarks differs", Fixture("differs_legal_trademarks"), 5},
        {"OriginalFilename differs in case", Fixture("differs_original_filename_case"), 6},
    };
    for (const CheckCase& row : rows) {
        // Without this, a fixture that was never built would show up as a puzzling -1 from the
        // check.
        ASSERT_NE(GetFileAttributesA(row.path.c_str()), INVALID_FILE_ATTRIBUTES) << "fixture not built: " << row.path;
        ExpectRow(row);
    }
}

// Separates -1 from -2: a folder or a file without version data exists and gives -2, while an
// empty path or a path into an absent folder gives -1.
TEST_F(DecoderCheckTest, PathsWithoutADecoder)
{
    const std::string textFile = scratch_ + "\\aa_mp3dec.exe";
    ASSERT_TRUE(WriteWholeFile(textFile, "not a program\r\n"));
    const std::vector<CheckCase> rows = {
        {"empty path", "", -1},
        {"nothing at the path", scratch_ + "\\absent\\aa_mp3dec.exe", -1},
        {"a folder", scratch_, -2},
        {"a folder with a trailing backslash", scratch_ + "\\", -2},
        {"a text file named like the decoder", textFile, -2},
        {"an MP3 file", MediaPath("stereo-44k-cbr128.mp3"), -2},
    };
    // A fatal assertion inside ExpectRow leaves only that helper, so the remaining rows still run.
    for (const CheckCase& row : rows)
        ExpectRow(row);
}

// The file's own name plays no part; the resource's OriginalFilename does.
TEST_F(DecoderCheckTest, RenamedCopyIsAccepted)
{
    const std::string copy = scratch_ + "\\decoder.exe";
    ASSERT_TRUE(CopyFileTo(Fixture("all_six"), copy));
    ExpectRow({"all six strings, renamed", copy, 0});

    // The reverse case: the file on disk has the expected name, but its resource differs in the
    // sixth string, so the code is 6.
    const std::string differs = scratch_ + "\\aa_mp3dec.exe";
    ASSERT_TRUE(CopyFileTo(Fixture("differs_original_filename_case"), differs));
    ExpectRow({"wrong OriginalFilename under the right name", differs, 6});
}

TEST_F(DecoderCheckTest, RenamedStandinDecoderIsAccepted)
{
    const std::string standin = BinPath("aa_mp3dec.exe");
    // This program is optional for the test run; its absence skips the test and does not fail it.
    if (GetFileAttributesA(standin.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "the stand-in decoder is not built: " << standin;
    const std::string copy = scratch_ + "\\decoder.exe";
    ASSERT_TRUE(CopyFileTo(standin, copy));
    ExpectRow({"the stand-in decoder, renamed", copy, 0});
}

}  // namespace
