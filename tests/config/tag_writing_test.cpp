// Tag writing forwarded to the delegate: the staged file that Write is
// about, the fallback to the delegate's narrow export, and the gate that
// Quit closes.
#include "config/tag_writing.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "config/delegate.h"
#include "config/extended_info.h"
#include "paths.h"

namespace {

class TagWritingTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetACP(), 932u);
        folder_ = MakeScratchDir("tag writing unit");
        file_ = folder_ + "\\song.mp3";
        ASSERT_TRUE(CopyFileTo(MediaPath("id3v2-tagged.mp3"), file_));
    }
    void TearDown() override
    {
        DetachDelegate();
        RemoveTree(folder_);
    }

    std::wstring Staged()
    {
        wchar_t name[1024];
        wmemset(name, 0xCCCC, 1024);
        return StagedTagFile(name, 1024) ? std::wstring(name) : std::wstring(L"(nothing)");
    }

    std::wstring Title()
    {
        wchar_t ret[64] = L"";
        return ForwardExtendedFileInfoW(Wide(file_).c_str(), "title", ret, 64) ? std::wstring(ret) : L"(none)";
    }

    std::string folder_;
    std::string file_;
};

// Both widths, to a delegate with both exports and to one with only the
// narrow one: the file is remembered for Write, which forgets it again.
TEST_F(TagWritingTest, SetRemembersTheFileAndWriteCommitsIt)
{
    for (const char* dll : {"in_mp3w.dll", "fixtures\\in_mp3_narrow.dll"}) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << dll << (wide ? " wide" : " narrow"));
            ASSERT_EQ(AttachDelegate(BinPath(dll).c_str()), 1);
            EXPECT_EQ(Staged(), L"(nothing)");
            const int staged = wide ? ForwardSetExtendedFileInfoW(Wide(file_).c_str(), "title", L"題名")
                                    : ForwardSetExtendedFileInfo(file_.c_str(), "title", "\x91\xe8\x96\xbc");
            ASSERT_EQ(staged, 1);
            EXPECT_EQ(Staged(), Wide(file_));
            EXPECT_EQ(ForwardWriteExtendedFileInfo(), 1);
            EXPECT_EQ(Staged(), L"(nothing)");
            EXPECT_EQ(Title(), L"題名");
            EXPECT_EQ(ForwardWriteExtendedFileInfo(), 0) << "nothing staged";
            DetachDelegate();
        }
    }
}

// A field staged and never written is forgotten with its delegate: the
// next Write, after the next Init, is about nothing.
TEST_F(TagWritingTest, AStagedFileIsForgottenWithItsDelegate)
{
    ASSERT_EQ(AttachDelegate(BinPath("in_mp3w.dll").c_str()), 1);
    ASSERT_EQ(ForwardSetExtendedFileInfoW(Wide(file_).c_str(), "title", L"x"), 1);
    EXPECT_EQ(Staged(), Wide(file_));
    ForgetStagedTagFile();
    EXPECT_EQ(Staged(), L"(nothing)");
}

// Once Quit has closed the gate, nothing is staged or written.
TEST_F(TagWritingTest, NothingPassesOnceTheGateIsClosed)
{
    ASSERT_EQ(AttachDelegate(BinPath("in_mp3w.dll").c_str()), 1);
    CloseExtendedInfo();
    EXPECT_EQ(ForwardSetExtendedFileInfoW(Wide(file_).c_str(), "title", L"x"), 0);
    EXPECT_EQ(ForwardSetExtendedFileInfo(file_.c_str(), "title", "x"), 0);
    EXPECT_EQ(Staged(), L"(nothing)");
    EXPECT_EQ(ForwardWriteExtendedFileInfo(), 0);
    EXPECT_TRUE(ReadWholeFile(file_) == ReadWholeFile(MediaPath("id3v2-tagged.mp3")));
}

}  // namespace
