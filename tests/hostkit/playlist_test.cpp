// The host kit's playlist answers: the version, the playing and the next
// entry (by order, fixed, or changing between two questions), the names of
// good and bad indexes in one reused buffer per form, beside the other
// questions the window answers, and to a plug-in's worker thread while the
// window's thread pumps.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "hostkit/host_window.h"
#include "hostkit/playlist.h"
#include "sdk/host_services.h"
#include "sdk/messages.h"

namespace {

const std::wstring kFirst = L"C:\\Music\\one.mp3";
const std::wstring kSecond = L"C:\\Music\\two.mp3";
// The space after 66F2 also ends the hex escape, which would otherwise take in every hex digit
// that follows.
const std::wstring kThird = L"C:\\Music\\\x66F2 three.mp3";  // a name the code page 932 holds

// The question's number travels in lParam and its argument in wParam, so the parameters here stand
// in the reverse of SendMessageW's order. When the calling thread owns the window, the window
// procedure is called directly and no pumping is needed.
LRESULT Ask(hostkit::HostWindow& window, LPARAM number, WPARAM wParam = 0)
{
    return SendMessageW(window.Handle(), WM_USER, wParam, number);
}

// The length of -1 converts the terminator too, so the buffer can be returned as a C string. Two
// bytes per character are enough for names shorter than MAX_PATH in a double-byte code page; the
// overlong name of the tests below never comes here.
std::string InCodePage(const std::wstring& name)
{
    char narrow[MAX_PATH * 2] = "";
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

struct AnswerRow {
    const char* name;
    // Runs after the three entries are set, so a row can move the playing index, replace the list
    // or override the next answer.
    std::function<void(hostkit::Playlist&)> arrange;
    LPARAM number;
    LRESULT answer;
};

TEST(Playlist, AnswersTheVersionThePlayingAndTheNextEntry)
{
    const AnswerRow rows[] = {
        {"version unset: what a window that is no host's answers", [](hostkit::Playlist&) {},
         hostkit::kQueryVersion, 0},
        {"version 5.9", [](hostkit::Playlist& p) { p.SetVersion(hostkit::kHostVersion59); }, hostkit::kQueryVersion,
         0x5090},
        {"version 2.95", [](hostkit::Playlist& p) { p.SetVersion(hostkit::kHostVersion295); },
         hostkit::kQueryVersion, 0x2095},
        {"playing entry", [](hostkit::Playlist& p) { p.SetPlaying(1); }, hostkit::kQueryPlayingIndex, 1},
        {"entries set: playing from the first",
         [](hostkit::Playlist& p) {
             // Moved off the first entry beforehand, so that the expected 0 can only come from
             // SetEntries resetting the index.
             p.SetPlaying(2);
             p.SetEntries({kFirst});
         },
         hostkit::kQueryPlayingIndex, 0},
        {"next follows the playing one", [](hostkit::Playlist& p) { p.SetPlaying(1); }, hostkit::kQueryNextIndex, 2},
        {"none after the last", [](hostkit::Playlist& p) { p.SetPlaying(2); }, hostkit::kQueryNextIndex, -1},
        {"none in an empty list", [](hostkit::Playlist& p) { p.SetEntries({}); }, hostkit::kQueryNextIndex, -1},
        {"none while nothing plays", [](hostkit::Playlist& p) { p.SetPlaying(-1); }, hostkit::kQueryNextIndex, -1},
        {"a fixed answer", [](hostkit::Playlist& p) { p.AnswerNext(0); }, hostkit::kQueryNextIndex, 0},
        {"a fixed -1 mid-list", [](hostkit::Playlist& p) { p.AnswerNext(-1); }, hostkit::kQueryNextIndex, -1},
        {"a function's answer", [](hostkit::Playlist& p) { p.AnswerNextWith([] { return 2; }); },
         hostkit::kQueryNextIndex, 2},
        {"by order again after an override",
         [](hostkit::Playlist& p) {
             // The fixed 0 differs from the answer by order, which is 0 + 1 = 1 with the first
             // entry playing, so an override left in force would show.
             p.AnswerNext(0);
             p.AnswerNextByOrder();
         },
         hostkit::kQueryNextIndex, 1},
    };
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh window and playlist for each row keep one row's overrides from the next and let
        // the count of questions below be exactly 1.
        hostkit::HostWindow window;
        hostkit::Playlist playlist(window);
        // This leaves entry 0 playing. A row that sets 1 therefore expects 2 as the next, and one
        // that sets 2, the last of three, expects -1.
        playlist.SetEntries({kFirst, kSecond, kThird});
        row.arrange(playlist);
        EXPECT_EQ(Ask(window, row.number), row.answer);
        EXPECT_EQ(playlist.Asked(row.number), 1);
    }
}

TEST(Playlist, TheNextAnswerChangesBetweenTwoQuestions)
{
    hostkit::HostWindow window;
    hostkit::Playlist playlist(window);
    playlist.SetEntries({kFirst, kSecond, kThird});
    int next = 1;
    // Captured by reference: changing the variable changes the next answer without another call on
    // the playlist.
    playlist.AnswerNextWith([&next] { return next; });
    EXPECT_EQ(Ask(window, hostkit::kQueryNextIndex), 1);
    next = 2;
    EXPECT_EQ(Ask(window, hostkit::kQueryNextIndex), 2);
    // The direct call consults the same function as the window's question.
    EXPECT_EQ(playlist.Next(), 2);
}

TEST(Playlist, NamesGoodIndexesInBothFormsAndBadOnesAsZero)
{
    hostkit::HostWindow window;
    hostkit::Playlist playlist(window);
    // With the drive and the extension the name is seven characters longer than
    // kPlaylistNameChars. Its index is a good one, so the 0 expected for it is due to length
    // alone.
    const std::wstring tooLong = L"C:\\" + std::wstring(hostkit::kPlaylistNameChars, L'x') + L".mp3";
    playlist.SetEntries({kFirst, kSecond, kThird, tooLong});
    const struct {
        const char* name;
        // Unsigned, so the -1 that means no next entry arrives as the largest possible value and
        // has to be refused like any index past the end.
        WPARAM index;
        const std::wstring* entry;  // null: answered 0
    } rows[] = {
        {"first", 0, &kFirst},
        {"second", 1, &kSecond},
        {"in the code page's own letters", 2, &kThird},
        {"longer than the buffer", 3, nullptr},
        {"past the end", 4, nullptr},
        {"far past the end", 0x7FFFFFFF, nullptr},
        {"-1 (no next entry)", static_cast<WPARAM>(-1), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The answer is an address carried in an LRESULT; it can be read here because the window
        // belongs to this same process.
        const auto* wide = reinterpret_cast<const wchar_t*>(Ask(window, hostkit::kQueryWideName, row.index));
        const auto* narrow = reinterpret_cast<const char*>(Ask(window, hostkit::kQueryNarrowName, row.index));
        if (row.entry == nullptr) {
            EXPECT_EQ(wide, nullptr);
            EXPECT_EQ(narrow, nullptr);
            // The row has no entry to compare with, so the dereferences below must not be reached.
            continue;
        }
        // These stop the test before a string is built from a null pointer.
        ASSERT_NE(wide, nullptr);
        ASSERT_NE(narrow, nullptr);
        EXPECT_EQ(std::wstring(wide), *row.entry);
        EXPECT_EQ(std::string(narrow), InCodePage(*row.entry));
    }
}

TEST(Playlist, EachFormReusesItsBufferForTheNextAnswer)
{
    hostkit::HostWindow window;
    hostkit::Playlist playlist(window);
    playlist.SetEntries({kFirst, kSecond});
    // Both pointers are kept across the later questions, so the checks can read the buffers again
    // through them.
    const auto* wide = reinterpret_cast<const wchar_t*>(Ask(window, hostkit::kQueryWideName, 0));
    const auto* narrow = reinterpret_cast<const char*>(Ask(window, hostkit::kQueryNarrowName, 0));
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::wstring(wide), kFirst);
    EXPECT_EQ(reinterpret_cast<const wchar_t*>(Ask(window, hostkit::kQueryWideName, 1)), wide);
    EXPECT_EQ(std::wstring(wide), kSecond) << "the first answer's text is overwritten, so a plug-in copies it";
    EXPECT_EQ(std::string(narrow), InCodePage(kFirst)) << "the narrow buffer is the narrow answers' alone";
    EXPECT_EQ(reinterpret_cast<const char*>(Ask(window, hostkit::kQueryNarrowName, 1)), narrow);
    EXPECT_EQ(std::string(narrow), InCodePage(kSecond));
}

TEST(Playlist, AnswersBesideTheOtherQuestionsAndHandsItsNumbersBack)
{
    hostkit::HostWindow window;
    // Static, so the lambda can use it without a capture and the address stays good for as long as
    // the window answers with it.
    static const char kFolder[] = "C:\\Settings";
    window.OnQuery(kHostQuerySettingsFolder, [](WPARAM) { return reinterpret_cast<LRESULT>(kFolder); });
    window.OnQuery(kHostQueryServices, [](WPARAM) -> LRESULT { return 1; });
    // Numbers nobody answers by number reach the WM_USER handler.
    window.OnMessage(WM_USER, [](WPARAM, LPARAM lParam) -> LRESULT { return lParam == 777 ? 7 : 0; });
    {
        // The inner scope ends the playlist while the window lives on, so the questions after it
        // show what the playlist's destruction leaves behind.
        hostkit::Playlist playlist(window);
        playlist.SetVersion(hostkit::kHostVersion59);
        playlist.SetEntries({kFirst, kSecond});
        EXPECT_EQ(Ask(window, hostkit::kQueryVersion), 0x5090);
        EXPECT_EQ(Ask(window, hostkit::kQueryNextIndex), 1);
        EXPECT_EQ(Ask(window, kHostQuerySettingsFolder), reinterpret_cast<LRESULT>(kFolder));
        EXPECT_EQ(Ask(window, kHostQueryServices), 1);
        EXPECT_EQ(Ask(window, 777), 7);
    }
    // The question now falls through to the WM_USER handler above, which answers 0 to everything
    // but 777.
    EXPECT_EQ(Ask(window, hostkit::kQueryVersion), 0) << "a playlist that went answers nothing";
    EXPECT_EQ(Ask(window, hostkit::kQueryWideName, 0), 0);
    EXPECT_EQ(Ask(window, kHostQuerySettingsFolder), reinterpret_cast<LRESULT>(kFolder));
    // A null handler takes the number off the window; the answer changes from the 1 set above to
    // the WM_USER handler's 0.
    window.OnQuery(kHostQueryServices, nullptr);
    EXPECT_EQ(Ask(window, kHostQueryServices), 0) << "a number handed back goes to the WM_USER handler";
}

// Filled in by the worker and read by the test's thread once the worker has ended, so it needs no
// lock.
struct SentQuestion {
    HWND window;
    LPARAM number;
    WPARAM wParam;
    DWORD_PTR answer;
    // Tells a question that timed out from one that was answered with 0.
    BOOL delivered;
    std::wstring name;  // copied at once, as a plug-in's worker does
};

DWORD WINAPI AskFromAnotherThread(void* parameter)
{
    auto* question = static_cast<SentQuestion*>(parameter);
    // The time limit lets the worker end even if the window's thread never pumps; the test then
    // fails instead of hanging.
    question->delivered = SendMessageTimeoutW(question->window, WM_USER, question->wParam, question->number,
                                              SMTO_BLOCK, 5000, &question->answer) != 0;
    // Only the name question answers with an address. The next index comes back as a plain number,
    // here 1, which must not be read through.
    if (question->delivered && question->number == hostkit::kQueryWideName && question->answer)
        question->name = reinterpret_cast<const wchar_t*>(question->answer);
    return 0;
}

// The plug-in asks from a worker thread of its own: the answer comes while
// the window's thread pumps.
TEST(Playlist, AnswersAnotherThreadWhileTheWindowPumps)
{
    hostkit::HostWindow window;
    hostkit::Playlist playlist(window);
    playlist.SetVersion(hostkit::kHostVersion59);
    playlist.SetEntries({kFirst, kSecond});
    for (LPARAM number : {hostkit::kQueryNextIndex, hostkit::kQueryWideName}) {
        SCOPED_TRACE(number);
        // The argument 1 asks for the second entry's name. The next index is also 1, because the
        // first of the two entries is playing.
        SentQuestion question = {window.Handle(), number, 1, 0, FALSE, L""};
        HANDLE thread = CreateThread(nullptr, 0, AskFromAnotherThread, &question, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // A plain wait would block the very thread that has to dispatch the worker's message, so
        // the wait is a zero-time check made between pumps.
        EXPECT_TRUE(window.PumpUntil([thread] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, 5000));
        // If the pump gave up first, this gives the worker more time to finish with the question,
        // which lives on this stack frame.
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
        EXPECT_TRUE(question.delivered);
        if (number == hostkit::kQueryNextIndex)
            EXPECT_EQ(question.answer, 1u);
        else
            EXPECT_EQ(question.name, kSecond);
    }
}

}  // namespace
