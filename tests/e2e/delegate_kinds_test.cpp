// The real DLL with each kind of delegate a host may have: the older host's
// ANSI in_mp3.dll and the newer host's Unicode one (the stand-in's two
// builds). The host sees the same titles, lengths and information boxes
// through either.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialog_capture.h"
#include "paths.h"
#include "plugin_host.h"
#include "tests/standins/delegate_fixtures.h"

namespace {

using namespace fixture;

// Loads the plug-in twice, once set up with each delegate, asks it about the same list of files
// and compares the answers field by field. SetUp builds files_ from sample media and from
// generated tags put in front of one sample's audio. AskEveryFile returns one Info per entry in
// the same order, so an index means the same file in files_, in both answer lists and in the table
// of known values.
constexpr int kHostTitleBytes = 2048;
constexpr unsigned char kSentinel = 0xCC;
// Inserting an entry before kana.mp3 shifts this index and the file numbers in known[] as well.
constexpr size_t kKanaFile = 8;  // files_: a title too long for the host

struct Info {
    std::string title;
    int lengthMs = 0;
    int boxResult = 0;
    std::string boxText;

    bool operator==(const Info& o) const
    {
        return title == o.title && lengthMs == o.lengthMs && boxResult == o.boxResult && boxText == o.boxText;
    }
};

class DelegateKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetACP(), 932u) << "the Japanese rows need code page 932";
        scratch_ = MakeScratchDir("e2e delegate kinds");
        // The generated files carry this sample's bytes after their tag, which is why they are
        // expected to last its 3000 ms too.
        const std::string audio = ReadWholeFile(MediaPath("stereo-44k-cbr128.mp3"));
        ASSERT_FALSE(audio.empty());
        // The generated titles probe the 2048-byte buffer. 2047 letters just fit with the
        // terminator, 3000 are cut to 2047, and x plus 1500 two-byte kana (3001 bytes) is cut at 1
        // + 2 * 1023 = 2047, between two characters. The last path is never written.
        files_ = {
            MediaPath("stereo-44k-cbr128.mp3"),
            MediaPath("id3v2-tagged.mp3"),
            MediaPath("id3v1-tagged.mp3"),
            MediaPath("mono-8k-mpeg25.mp3"),
            Write("japanese.mp3", Tag(3, Frame23("TIT2", Utf16BomText(L"日本語のタイトル表示"))) + audio),
            Write("utf8.mp3", Tag(4, Frame24("TIT2", Utf8Text(L"ソフト表示の曲"))) + audio),
            Write("long.mp3", Tag(3, Frame23("TIT2", Latin1Text(std::string(2047, 'L')))) + audio),
            Write("longer.mp3", Tag(3, Frame23("TIT2", Latin1Text(std::string(3000, 'M')))) + audio),
            Write("kana.mp3", Tag(3, Frame23("TIT2", Utf16BomText(L"x" + std::wstring(1500, L'あ')))) + audio),
            scratch_ + "\\missing file.mp3",
        };
    }
    void TearDown() override { RemoveTree(scratch_); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = scratch_ + "\\" + name;
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        return path;
    }

    // Title, length and information box of every file, as the host sees
    // them with this delegate.
    std::vector<Info> AskEveryFile(const std::string& delegate)
    {
        std::vector<Info> answers;
        PluginHost host("e2e delegate kinds host");
        host.WriteSettings(StandinDecoderPath(), BinPath(delegate));
        // Has to exist before Load, or a box raised during start-up would go unrecorded.
        DialogCapture startup;
        if (!host.Load(true)) {
            ADD_FAILURE() << "cannot load the plug-in";
            // The empty list fails the caller's size check, which stops the test before it indexes
            // the answers.
            return answers;
        }
        EXPECT_TRUE(startup.Shown().empty()) << delegate << " must be accepted without a word";
        EXPECT_NE(host.Record()->FileExtensions[0], '\0') << "the plug-in disabled itself";
        for (const std::string& file : files_) {
            SCOPED_TRACE(file);
            Info info;
            // The 64 bytes beyond the host's size are a guard zone that must keep the sentinel.
            std::vector<char> title(kHostTitleBytes + 64, static_cast<char>(kSentinel));
            std::string name = file;
            // Differs from every length in known[], even the -1 of the missing file, so a length
            // left unwritten is noticed there.
            info.lengthMs = -12345;
            host.Record()->GetFileInfo(&name[0], title.data(), &info.lengthMs);
            EXPECT_NE(memchr(title.data(), 0, kHostTitleBytes), nullptr) << "title not terminated";
            for (size_t i = kHostTitleBytes; i < title.size(); ++i)
                if (static_cast<unsigned char>(title[i]) != kSentinel) {
                    ADD_FAILURE() << "title written past the host's buffer at " << i;
                    break;
                }
            // The check for a terminator does not stop the loop, so one is forced here to keep the
            // copy below inside the buffer.
            title[kHostTitleBytes - 1] = 0;
            info.title = title.data();

            DialogCapture box;
            box.ThenClick(IDOK);
            info.boxResult = host.Record()->InfoBox(&name[0], host.MainWindow());
            // ASSERT_EQ needs a function returning void, so the count is only recorded and the
            // test below guards Shown()[0].
            EXPECT_EQ(box.Shown().size(), 1u);
            if (!box.Shown().empty()) {
                EXPECT_EQ(box.Shown()[0].owner, host.MainWindow());
                info.boxText = box.Shown()[0].text;
            }
            answers.push_back(info);
        }
        return answers;
    }

    std::string scratch_;
    std::vector<std::string> files_;
};

TEST_F(DelegateKinds, AnsiAndUnicodeDelegatesGiveTheSameTitlesLengthsAndBoxes)
{
    const std::vector<Info> ansi = AskEveryFile("in_mp3.dll");
    const std::vector<Info> unicode = AskEveryFile("in_mp3w.dll");
    ASSERT_EQ(ansi.size(), files_.size());
    ASSERT_EQ(unicode.size(), files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
        SCOPED_TRACE(files_[i]);
        EXPECT_EQ(unicode[i].title, ansi[i].title);
        EXPECT_EQ(unicode[i].lengthMs, ansi[i].lengthMs);
        EXPECT_EQ(unicode[i].boxResult, ansi[i].boxResult);
        // The box is the delegate's own: a Unicode one shows all of a title
        // that holds more than the host's 2047 bytes.
        if (i != kKanaFile) {
            EXPECT_EQ(unicode[i].boxText, ansi[i].boxText);
        }
    }

    // What they both give, so that neither can be wrong in the same way.
    const struct {
        size_t file;
        std::string title;
        int lengthMs;
    } known[] = {
        {0, "stereo-44k-cbr128", 3000},
        {1, "Orvalle Sample Title", 2000},
        {2, "Orvalle ID3v1 Title", 2000},
        {4, Ansi(L"日本語のタイトル表示"), 3000},
        {5, Ansi(L"ソフト表示の曲"), 3000},
        {6, std::string(2047, 'L'), 3000},
        {7, std::string(2047, 'M'), 3000},
        {kKanaFile, "x" + Ansi(std::wstring(1023, L'あ')), 3000},
        {9, "missing file", -1},
    };
    // Checking the Unicode answers is enough, as the loop above ties the ANSI ones to them, except
    // for the kana box text. File 3 has no row and is only compared.
    for (const auto& row : known) {
        SCOPED_TRACE(files_[row.file]);
        EXPECT_EQ(unicode[row.file].title, row.title);
        EXPECT_NEAR(unicode[row.file].lengthMs, row.lengthMs, 1);
        EXPECT_EQ(unicode[row.file].boxResult, 0);
        // The search is by bytes: for the kana row the 900 bytes are x, 449 whole kana and the
        // lead byte of the next, which still match.
        EXPECT_NE(unicode[row.file].boxText.find("Title: " + row.title.substr(0, 900)), std::string::npos)
            << unicode[row.file].boxText.substr(0, 200);
    }
}

}  // namespace
