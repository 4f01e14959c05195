// Extended file information forwarded to the delegate: what reaches the
// caller compared byte for byte with the delegate's own answer, the cuts,
// the arguments refused, the fallbacks between the two widths, and the gate
// that Quit closes while the host's threads are still asking.
#include "config/extended_info.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/delegate.h"
#include "paths.h"
#include "core/state.h"
#include "tests/fixtures/plugins/fixture_plugin.h"

namespace {

// Buffers are filled with this before a call, so a byte the call never wrote can be told from one
// it did. Comparisons cast the char to unsigned char first: where char is signed, a stored 0xCC
// reads back as -52 and would never equal 204.
constexpr unsigned char kSentinel = 0xCC;
constexpr wchar_t kWideSentinel = 0xCCCC;

// No expected values are listed, since each answer is compared with the delegate's own. That lets
// the list hold names a delegate may refuse, such as the empty one, and "Title" next to "title",
// which would expose a forward that changed the letter case of the name.
const char* const kFields[] = {"title",  "artist", "album",   "year",   "genre",  "comment",
                               "track",  "albumartist", "length", "bitrate", "type", "family",
                               "formatinformation", "publisher", "Title", ""};

class ExtendedInfoTest : public testing::Test {
protected:
    // The narrow strings in these tests are CP932 bytes and the conversions between the widths go
    // through the ANSI code page. With another code page the comparisons would mean nothing, so
    // the fatal check stops the test before its body runs.
    void SetUp() override { ASSERT_EQ(GetACP(), 932u); }
    // Runs even when an ASSERT has ended the body early, so the next test does not start with a
    // delegate attached. The result is ignored because many tests have already detached.
    void TearDown() override { DetachDelegate(); }

    // Attaches through the plug-in's own code, then looks up both exports in the module it loaded.
    // Tests can thus call the delegate directly and through the forward, and compare the two.
    void Attach(const std::string& dll)
    {
        ASSERT_EQ(AttachDelegate(dll.c_str()), 1) << dll;
        narrow_ = ExportOf<ExtendedFileInfoFn>(Delegate().GetInstance(), kExtendedFileInfoExport);
        wide_ = ExportOf<ExtendedFileInfoWFn>(Delegate().GetInstance(), kExtendedFileInfoWExport);
    }

    // Null when the attached delegate lacks the export. Both pointers lead into the delegate's
    // DLL, so they must not be called after a detach; the next Attach looks them up again.
    ExtendedFileInfoFn narrow_ = nullptr;
    ExtendedFileInfoWFn wide_ = nullptr;
};

// Every field, narrow and wide, from both kinds of stand-in: the caller's
// buffer ends up byte for byte as the delegate itself leaves it.
TEST_F(ExtendedInfoTest, EveryFieldReachesTheCallerByteForByte)
{
    for (const char* dll : {"in_mp3.dll", "in_mp3w.dll"}) {
        SCOPED_TRACE(dll);
        Attach(BinPath(dll));
        ASSERT_NE(narrow_, nullptr);
        ASSERT_NE(wide_, nullptr);
        for (const char* media : {"id3v2-japanese.mp3", "id3v2-latin1.mp3", "id3v1-tagged.mp3"}) {
            const std::string file = MediaPath(media);
            const std::wstring wideFile = Wide(file);
            for (const char* field : kFields) {
                SCOPED_TRACE(testing::Message() << media << " " << field);
                char direct[512], forwarded[512];
                // Both buffers start out the same, so comparing all 512 bytes also covers the 12
                // past the 500 the calls are told about. A write beyond retlen, or a differing
                // byte after the terminator, shows up as a mismatch.
                memset(direct, kSentinel, sizeof direct);
                memset(forwarded, kSentinel, sizeof forwarded);
                const int expected = narrow_(file.c_str(), field, direct, 500);
                EXPECT_EQ(ForwardExtendedFileInfo(file.c_str(), field, forwarded, 500), expected);
                EXPECT_EQ(memcmp(direct, forwarded, sizeof direct), 0) << forwarded;

                wchar_t wideDirect[512], wideForwarded[512];
                wmemset(wideDirect, kWideSentinel, 512);
                wmemset(wideForwarded, kWideSentinel, 512);
                // The wide size is counted in characters, not bytes: 500 of the 512 elements are
                // offered, and the last 12 serve as a guard.
                const int wideExpected = wide_(wideFile.c_str(), field, wideDirect, 500);
                EXPECT_EQ(ForwardExtendedFileInfoW(wideFile.c_str(), field, wideForwarded, 500), wideExpected);
                EXPECT_EQ(wmemcmp(wideDirect, wideForwarded, 512), 0);
            }
        }
        // Detaching inside the loop lets the second DLL be attached on its own. The result 1 also
        // confirms that there was a delegate to let go.
        EXPECT_EQ(DetachDelegate(), 1);
    }
}

TEST_F(ExtendedInfoTest, ShortBuffersGetATerminatedCutAnswer)
{
    Attach(BinPath("in_mp3.dll"));
    const std::string file = MediaPath("id3v2-japanese.mp3");
    const std::wstring wideFile = Wide(file);
    char whole[256];
    ASSERT_EQ(narrow_(file.c_str(), "artist", whole, sizeof whole), 1);
    // Both lengths are measured from the delegate's full answer, so the last two rows below sit
    // exactly on the boundary where the terminator stops or starts to fit.
    const int narrowLength = static_cast<int>(strlen(whole));
    wchar_t wideWhole[256];
    ASSERT_EQ(wide_(wideFile.c_str(), "artist", wideWhole, 256), 1);
    const int wideLength = static_cast<int>(wcslen(wideWhole));
    // With seven characters, the wide retlens 1, 2, 3 and 7 all force a cut, and 8 is the first
    // that holds the whole answer. A shorter answer would turn some of the cut rows into plain
    // copies.
    ASSERT_EQ(wideLength, 7);

    const struct {
        const char* name;
        int narrowRetlen, wideRetlen;
    } rows[] = {
        {"retlen 1", 1, 1},
        {"retlen 2", 2, 2},
        {"retlen 3", 3, 3},
        {"exactly the answer's length", narrowLength, wideLength},
        {"the answer's length and its terminator", narrowLength + 1, wideLength + 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Eight extra elements follow the part the call may use. The second vector is a copy of
        // the first, so both calls start from identical contents.
        std::vector<char> direct(static_cast<size_t>(row.narrowRetlen) + 8, static_cast<char>(kSentinel));
        std::vector<char> got(direct);
        ASSERT_EQ(narrow_(file.c_str(), "artist", direct.data(), row.narrowRetlen), 1);
        ASSERT_EQ(ForwardExtendedFileInfo(file.c_str(), "artist", got.data(), row.narrowRetlen), 1);
        EXPECT_EQ(got, direct);
        // The search is limited to retlen bytes, because the terminator has to lie inside the part
        // offered to the call. The strlen calls below rely on it being there.
        EXPECT_NE(memchr(got.data(), 0, static_cast<size_t>(row.narrowRetlen)), nullptr);
        for (size_t i = static_cast<size_t>(row.narrowRetlen); i < got.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char>(got[i]), kSentinel) << i;
        // Only a prefix is required here, with an upper bound on its length below. A narrow cut
        // may end one byte early so as not to split a double-byte character, so its exact length
        // does not follow from retlen alone.
        EXPECT_EQ(std::string(got.data()), std::string(whole).substr(0, strlen(got.data())));
        EXPECT_LE(static_cast<int>(strlen(got.data())), row.narrowRetlen - 1);

        std::vector<wchar_t> wideDirect(static_cast<size_t>(row.wideRetlen) + 8, kWideSentinel);
        std::vector<wchar_t> wideGot(wideDirect);
        ASSERT_EQ(wide_(wideFile.c_str(), "artist", wideDirect.data(), row.wideRetlen), 1);
        ASSERT_EQ(ForwardExtendedFileInfoW(wideFile.c_str(), "artist", wideGot.data(), row.wideRetlen), 1);
        EXPECT_EQ(wideGot, wideDirect);
        // A wide cut has an exact length, the smaller of retlen - 1 and the full seven. Retlen 3
        // gives two characters, 7 gives six, and 8 gives all seven.
        EXPECT_EQ(std::wstring(wideGot.data()), std::wstring(wideWhole, static_cast<size_t>(row.wideRetlen - 1 < wideLength ? row.wideRetlen - 1 : wideLength)));
        for (size_t i = static_cast<size_t>(row.wideRetlen); i < wideGot.size(); ++i)
            EXPECT_EQ(wideGot[i], kWideSentinel) << i;
    }
}

TEST_F(ExtendedInfoTest, BadArgumentsGiveZeroWithoutReachingTheDelegate)
{
    // The fixture answers everything but "unknown", so only the plug-in's
    // own checks can give 0 here.
    Attach(BinPath("fixtures\\in_wide_info_only.dll"));
    // Each row spoils one argument and keeps the others valid, so a 0 can be put down to that
    // argument. The name is held in both widths because the same row drives both forwards.
    const struct {
        const char* name;
        const char* file;
        const wchar_t* wideFile;
        const char* field;
        // The buffers are made afresh for each row inside the loop, so the table can only say
        // whether to pass null in their place.
        bool nullRet;
        int retlen;
    } rows[] = {
        {"null name", nullptr, nullptr, "title", false, 16},
        {"empty name", "", L"", "title", false, 16},
        {"null field", "D:\\a.mp3", L"D:\\a.mp3", nullptr, false, 16},
        {"null ret", "D:\\a.mp3", L"D:\\a.mp3", "title", true, 16},
        {"retlen 0", "D:\\a.mp3", L"D:\\a.mp3", "title", false, 0},
        {"retlen -5", "D:\\a.mp3", L"D:\\a.mp3", "title", false, -5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char ret[16];
        memset(ret, kSentinel, sizeof ret);
        wchar_t wideRet[16];
        wmemset(wideRet, kWideSentinel, 16);
        EXPECT_EQ(ForwardExtendedFileInfo(row.file, row.field, row.nullRet ? nullptr : ret, row.retlen), 0);
        EXPECT_EQ(ForwardExtendedFileInfoW(row.wideFile, row.field, row.nullRet ? nullptr : wideRet, row.retlen), 0);
        // A refusal must leave the caller's buffer as it was, without even an empty string written
        // to it.
        EXPECT_EQ(static_cast<unsigned char>(ret[0]), kSentinel);
        EXPECT_EQ(wideRet[0], kWideSentinel);
    }
    char ret[64];
    // With valid arguments the same delegate answers, which shows that the zeros above came from
    // the refused arguments and not from a delegate that never replies.
    EXPECT_EQ(ForwardExtendedFileInfo("D:\\a.mp3", "title", ret, sizeof ret), 1) << "the fixture does answer";
}

TEST_F(ExtendedInfoTest, WithoutADelegateEveryForwardGivesZero)
{
    const std::string file = MediaPath("id3v2-japanese.mp3");
    const std::wstring wideFile = Wide(file);
    // Shared by the four states below: both widths must give 0 and leave the first element of the
    // buffer alone.
    const auto expectZero = [&]() {
        char ret[64];
        memset(ret, kSentinel, sizeof ret);
        wchar_t wideRet[64];
        wmemset(wideRet, kWideSentinel, 64);
        EXPECT_EQ(ForwardExtendedFileInfo(file.c_str(), "title", ret, 64), 0);
        EXPECT_EQ(ForwardExtendedFileInfoW(wideFile.c_str(), "title", wideRet, 64), 0);
        EXPECT_EQ(static_cast<unsigned char>(ret[0]), kSentinel);
        EXPECT_EQ(wideRet[0], kWideSentinel);
    };
    {
        SCOPED_TRACE("never attached");
        // The delegate is global state, so this confirms that no earlier test left one attached
        // before the zeros are credited to its absence.
        ASSERT_FALSE(Delegate().IsLoaded());
        expectZero();
    }
    {
        SCOPED_TRACE("detached");
        Attach(BinPath("in_mp3.dll"));
        char ret[64];
        // An answer while attached shows that the zeros after the detach come from the detach
        // itself.
        EXPECT_EQ(ForwardExtendedFileInfo(file.c_str(), "title", ret, 64), 1);
        ASSERT_EQ(DetachDelegate(), 1);
        expectZero();
    }
    {
        SCOPED_TRACE("closed as Quit begins, the delegate still loaded");
        Attach(BinPath("in_mp3.dll"));
        CloseExtendedInfo();
        // The DLL is still held at this point, so the zeros that follow can only come from the
        // closed gate.
        ASSERT_TRUE(Delegate().IsLoaded());
        expectZero();
        CloseExtendedInfo();  // a second close changes nothing
        expectZero();
    }
    {
        SCOPED_TRACE("a delegate with neither export");
        // Closing the gate did not let go of the delegate, so a detach still finds one and returns
        // 1.
        ASSERT_EQ(DetachDelegate(), 1);
        Attach(BinPath("fixtures\\in_plain.dll"));
        expectZero();
    }
}

// A delegate with only the narrow export: the wide name goes as ANSI, or as
// its short name when it holds a letter outside the code page.
TEST_F(ExtendedInfoTest, NarrowOnlyDelegateServesTheWideExport)
{
    Attach(BinPath("fixtures\\in_mp3_narrow.dll"));
    // These two checks pin down the shape of the fixture. If it had a wide export, the calls below
    // would never reach the fallback under test.
    ASSERT_NE(narrow_, nullptr);
    ASSERT_EQ(wide_, nullptr);
    const std::string scratch = MakeScratchDir("extended-info-narrow");
    const std::wstring folder = Wide(scratch);
    const std::string media = ReadWholeFile(MediaPath("id3v2-japanese.mp3"));
    const std::wstring outside = folder + L"\\\u0141\u00f3d\u017a \u591c.mp3";  // Ł, ó, ź: not in CP932
    const std::wstring inside = folder + L"\\\u591c\u660e\u3051.mp3";
    for (const std::wstring& name : {outside, inside}) {
        // The wide call is needed because one of the two names has no CP932 form. Each file gets a
        // full copy of the tagged MP3, so the same field values are expected whichever way the
        // name is passed on.
        HANDLE f = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, media.data(), static_cast<DWORD>(media.size()), &written, nullptr);
        CloseHandle(f);
    }
    const struct {
        const char* field;
        std::wstring value;
    } rows[] = {
        {"title", L"夜明けの表示"},
        {"artist", L"東京ソフト楽団"},
        {"comment", L"テスト用の日本語タグ"},
        {"bitrate", L"32"},
    };
    for (const std::wstring& name : {outside, inside}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.field);
            wchar_t ret[128];
            wmemset(ret, kWideSentinel, 128);
            ASSERT_EQ(ForwardExtendedFileInfoW(name.c_str(), row.field, ret, 100), 1);
            EXPECT_EQ(std::wstring(ret), row.value);
        }
        wchar_t ret[4];
        // Retlen counts wide characters here as well: 4 leaves room for three and the terminator.
        // Those three take six bytes in CP932, so a cut made by bytes on the narrow side would
        // give a shorter text.
        ASSERT_EQ(ForwardExtendedFileInfoW(name.c_str(), "artist", ret, 4), 1);
        EXPECT_EQ(std::wstring(ret), L"東京ソ");
        // There is room for the terminator only. That still counts as an answer, so the result is
        // 1 with an empty string.
        ASSERT_EQ(ForwardExtendedFileInfoW(name.c_str(), "artist", ret, 1), 1);
        EXPECT_EQ(std::wstring(ret), L"");
        // A field the delegate does not answer stays a 0 through the fallback and is not turned
        // into an empty answer.
        EXPECT_EQ(ForwardExtendedFileInfoW(name.c_str(), "publisher", ret, 4), 0);
    }
    // Without a file there is no short name either.
    wchar_t ret[16];
    EXPECT_EQ(ForwardExtendedFileInfoW((folder + L"\\\u0141 missing.mp3").c_str(), "title", ret, 16), 0);
    RemoveTree(scratch);
}

// A delegate with only the wide export serves the narrow one.
TEST_F(ExtendedInfoTest, WideOnlyDelegateServesTheNarrowExport)
{
    Attach(BinPath("fixtures\\in_wide_info_only.dll"));
    ASSERT_EQ(narrow_, nullptr);
    // The second byte of the first character is 0x5C, the same as a backslash. Code that walks the
    // path byte by byte would take it for a separator, so the name tests that the conversion works
    // by characters.
    const std::string name = "D:\\\x95\x5C\\\x89\xb9\x8a\x79.mp3";  // D:\表\音楽.mp3
    char ret[64];
    memset(ret, kSentinel, sizeof ret);
    ASSERT_EQ(ForwardExtendedFileInfo(name.c_str(), "title", ret, 60), 1);
    // The fixture answers with the field, a bar and the file name it received. The reply therefore
    // shows that the name survived the trip to wide characters and back.
    EXPECT_EQ(std::string(ret), "title|" + name);
    // Retlen 10 leaves nine bytes for text: six for "title|" and three for the drive and its
    // backslash, so the cut falls just before the first double-byte character.
    ASSERT_EQ(ForwardExtendedFileInfo(name.c_str(), "title", ret, 10), 1);
    EXPECT_EQ(std::string(ret), "title|D:\\");
    // Ten bytes are available now, but the tenth would hold only the lead byte 0x95, so the text
    // stays at nine.
    ASSERT_EQ(ForwardExtendedFileInfo(name.c_str(), "title", ret, 11), 1);
    EXPECT_EQ(std::string(ret), "title|D:\\") << "half of a double-byte character is left out";
    // Eleven bytes take the nine and both halves of the character.
    ASSERT_EQ(ForwardExtendedFileInfo(name.c_str(), "title", ret, 12), 1);
    EXPECT_EQ(std::string(ret), "title|D:\\\x95\x5C");
    EXPECT_EQ(ForwardExtendedFileInfo(name.c_str(), "unknown", ret, 60), 0);
}

// Events the fixture's "wait" field uses, made by the test.
class HeldForward {
public:
    // Both events are manual-reset and start unsignalled. Once set they stay set, so a release
    // that comes before the delegate begins to wait is not lost.
    HeldForward()
        : entered_(CreateEventA(nullptr, TRUE, FALSE, Name(kFixtureInfoEnteredEvent).c_str())),
          release_(CreateEventA(nullptr, TRUE, FALSE, Name(kFixtureInfoReleaseEvent).c_str()))
    {
    }
    // The process id keeps two test runs on one machine from signalling each other. In process
    // 4120 the name ends in "-4120".
    static std::string Name(const char* base) { return base + std::string("-") + std::to_string(GetCurrentProcessId()); }
    // The release has to come before the join, or a test that ended early would hang here on a
    // forward still waiting. The handles are closed last, when the thread no longer needs them.
    ~HeldForward()
    {
        Release();
        if (thread_.joinable())
            thread_.join();
        CloseHandle(entered_);
        CloseHandle(release_);
    }
    // Starts a forward on a thread of its own and waits until it is inside
    // the delegate.
    bool Start()
    {
        // The answer is a plain string written after the result, so a result seen early does not
        // mean the answer is ready. Read it only after Join.
        thread_ = std::thread([this] {
            wchar_t ret[64];
            result_ = ForwardExtendedFileInfoW(L"D:\\held.mp3", "wait", ret, 64);
            if (result_)
                answer_ = ret;
        });
        // The limit of ten seconds turns a forward that never reaches the delegate into a failed
        // Start instead of a hang.
        return WaitForSingleObject(entered_, 10000) == WAIT_OBJECT_0;
    }
    void Release() { SetEvent(release_); }
    // Needs a Start before it and may be called once; the destructor then finds the thread no
    // longer joinable and skips its own join.
    void Join() { thread_.join(); }
    int Result() const { return result_; }
    const std::wstring& Answer() const { return answer_; }

private:
    HANDLE entered_;
    HANDLE release_;
    std::thread thread_;
    // Stays at -1 until the forward returns, which sets it apart from both a refusal, 0, and an
    // answer, 1.
    std::atomic<int> result_{-1};
    std::wstring answer_;
};

TEST_F(ExtendedInfoTest, DetachWaitsForAForwardInProgressAndThenReleasesTheDelegate)
{
    const std::string dll = BinPath("fixtures\\in_wide_info_only.dll");
    Attach(dll);
    HeldForward held;
    ASSERT_TRUE(held.Start());
    EXPECT_EQ(ExtendedInfoForwardsInProgress(), 1);
    // The main thread is about to block in the detach, so another thread has to let the forward
    // go. The pause must stay shorter than the detach's own limit, or the DLL would be abandoned
    // and the check for its release would fail.
    std::thread releaser([&held] {
        Sleep(300);
        held.Release();
    });
    EXPECT_EQ(DetachDelegate(), 1);
    releaser.join();
    held.Join();
    EXPECT_EQ(held.Result(), 1);
    EXPECT_EQ(held.Answer(), L"wait|D:\\held.mp3");
    EXPECT_EQ(GetModuleHandleA(dll.c_str()), nullptr) << "released once the forward was back";
    EXPECT_EQ(ExtendedInfoForwardsInProgress(), 0);
}

// A forward that does not come back: Detach gives up within its bound and
// keeps the DLL loaded, so the forward can still return safely.
TEST_F(ExtendedInfoTest, AForwardThatDoesNotReturnKeepsTheDelegateLoaded)
{
    const std::string dll = BinPath("fixtures\\in_wide_info_only.dll");
    Attach(dll);
    HeldForward held;
    ASSERT_TRUE(held.Start());
    const DWORD start = GetTickCount();
    EXPECT_EQ(DetachDelegate(), 1);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms. The extra 500 ms below allow for scheduling delays.
    const DWORD spent = GetTickCount() - start;
    EXPECT_LE(spent, kForwardDrainMs + 500);
    EXPECT_FALSE(Delegate().IsLoaded());
    // The DLL is left mapped here. By default tests run in the order written, so the test above,
    // which expects this same DLL to be gone, has already finished.
    EXPECT_NE(GetModuleHandleA(dll.c_str()), nullptr) << "abandoned, not released";
    wchar_t ret[16];
    EXPECT_EQ(ForwardExtendedFileInfoW(L"D:\\a.mp3", "title", ret, 16), 0) << "the gate stays closed";
    // Only now does the held call go back through the delegate's code, after the detach has
    // returned. Its result of 1 shows that the code was still there to return through.
    held.Release();
    held.Join();
    EXPECT_EQ(held.Result(), 1);
    EXPECT_EQ(ExtendedInfoForwardsInProgress(), 0);
}

// Forwards from several threads while the main thread attaches and detaches
// over and over: each forward either answers in full or gives 0.
TEST_F(ExtendedInfoTest, ForwardsFromOtherThreadsRaceAttachAndDetach)
{
    const std::string file = MediaPath("id3v2-japanese.mp3");
    const std::wstring wideFile = Wide(file);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, refused{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                wchar_t ret[64];
                if (ForwardExtendedFileInfoW(wideFile.c_str(), "artist", ret, 64)) {
                    ++answered;
                    // Any answer given must be the complete artist. A partial or damaged text is
                    // counted here rather than checked on the spot, and the main thread judges the
                    // total after the join.
                    if (std::wstring(ret) != L"東京ソフト楽団")
                        ++wrong;
                } else {
                    ++refused;
                }
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        Attach(BinPath("in_mp3.dll"));
        // Gives the threads a moment with the delegate attached, so that some forwards get through
        // before the next detach.
        Sleep(2);
        ASSERT_EQ(DetachDelegate(), 1);
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // Both counts must be above zero, or the loop never exercised one of the two states and the
    // absence of wrong answers would prove little.
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ExtendedInfoForwardsInProgress(), 0);
}

}  // namespace
