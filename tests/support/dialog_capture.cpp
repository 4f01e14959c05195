/*
 * A CBT hook on the test's thread notices each dialog as it activates, records what it shows and
 * queues it. A thread timer then fires inside the dialog's own modal loop and gives the oldest
 * waiting window the oldest planned answer. Hook and timer callbacks receive no object, so both
 * find theirs through a thread-local pointer, which the last capture constructed on the thread
 * owns. The remaining functions help tests check a record against the expected warning box.
 */
#include "dialog_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {
thread_local DialogCapture* current = nullptr;

std::string TextA(HWND window)
{
    char text[4096] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::wstring TextW(HWND window)
{
    wchar_t text[4096] = L"";
    GetWindowTextW(window, text, 4096);
    return text;
}

std::string ClassOf(HWND window)
{
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Wraps the vector so that its address can travel through the LPARAM of EnumChildWindows.
struct Children {
    std::vector<HWND> list;
};

BOOL CALLBACK CollectChild(HWND child, LPARAM param)
{
    reinterpret_cast<Children*>(param)->list.push_back(child);
    // FALSE would end the enumeration at this child.
    return TRUE;
}

// Recognises the icon by its handle: LoadIcon returns the same shared handle each time for a
// system icon, so no pixels need comparing. Returns 0 when no visible icon matches.
UINT IconStyle(HWND box)
{
    Children children;
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children.list) {
        if (ClassOf(child) != "Static")
            continue;
        // The static's type is a number in the low style bits, not a flag, so the bits are masked
        // and compared as a whole.
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            continue;
        // IsWindowVisible would also demand a visible parent, and the box is still hidden when it
        // activates.
        if (!(GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE))
            continue;
        HICON icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
        if (!icon)
            continue;
        if (icon == LoadIcon(nullptr, IDI_WARNING))
            return MB_ICONWARNING;
        if (icon == LoadIcon(nullptr, IDI_ERROR))
            return MB_ICONERROR;
        if (icon == LoadIcon(nullptr, IDI_INFORMATION))
            return MB_ICONINFORMATION;
        if (icon == LoadIcon(nullptr, IDI_QUESTION))
            return MB_ICONQUESTION;
    }
    return 0;
}

// Derives the MB_* button set from the ids of the visible buttons. Both lists are sorted, so the
// order of creation does not matter: Yes, No and Cancel give {2, 6, 7} on either side.
UINT ButtonStyle(HWND box)
{
    Children children;
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
    std::vector<int> ids;
    for (HWND child : children.list)
        // The box is not shown yet when it activates: look at the style.
        if (ClassOf(child) == "Button" && (GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE))
            ids.push_back(GetDlgCtrlID(child));
    std::sort(ids.begin(), ids.end());
    const auto is = [&](std::vector<int> want) {
        std::sort(want.begin(), want.end());
        return ids == want;
    };
    if (is({IDOK}))
        return MB_OK;
    if (is({IDOK, IDCANCEL}))
        return MB_OKCANCEL;
    if (is({IDYES, IDNO}))
        return MB_YESNO;
    if (is({IDYES, IDNO, IDCANCEL}))
        return MB_YESNOCANCEL;
    if (is({IDRETRY, IDCANCEL}))
        return MB_RETRYCANCEL;
    if (is({IDABORT, IDRETRY, IDIGNORE}))
        return MB_ABORTRETRYIGNORE;
    // Combined with any icon flag this stays 0xFFFF, so it cannot equal an expected style.
    return 0xFFFF;  // not a known set
}
}  // namespace

DialogCapture::DialogCapture()
{
    current = this;
    hook_ = SetWindowsHookExA(WH_CBT, HookProc, nullptr, GetCurrentThreadId());
}

DialogCapture::~DialogCapture()
{
    if (hook_)
        UnhookWindowsHookEx(hook_);
    // A capture constructed later may have taken the pointer over; it must keep it.
    if (current == this)
        current = nullptr;
}

DialogCapture& DialogCapture::Then(Action action)
{
    answers_.push_back(std::move(action));
    return *this;
}

DialogCapture& DialogCapture::ThenClick(int controlId)
{
    return Then([controlId](HWND window) { Click(window, controlId); });
}

// Posts instead of sending, so the caller returns before the dialog reacts. Without such a
// control, the window gets the WM_COMMAND that a button would have caused.
void DialogCapture::Click(HWND window, int controlId)
{
    HWND control = GetDlgItem(window, controlId);
    if (control)
        PostMessageA(control, BM_CLICK, 0, 0);
    else
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(controlId, BN_CLICKED), 0);
}

LRESULT CALLBACK DialogCapture::HookProc(int code, WPARAM wParam, LPARAM lParam)
{
    DialogCapture* self = current;
    if (self) {
        HWND window = reinterpret_cast<HWND>(wParam);
        // "#32770" is the system's window class for dialogs, message boxes included.
        if (code == HCBT_ACTIVATE && ClassOf(window) == "#32770")
            self->OnActivate(window);
        else if (code == HCBT_DESTROYWND)
            self->seen_.erase(window);
    }
    // The result must go back to the system, since a nonzero value from a CBT hook forbids the
    // activation or destruction.
    return CallNextHookEx(self ? self->hook_ : nullptr, code, wParam, lParam);
}

void DialogCapture::OnActivate(HWND window)
{
    // Wine may call this thread's hook for a box of another process; only
    // windows of this thread are ours to record and answer.
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId())
        return;
    // A dialog is activated again when a box it owns closes; count it once.
    if (!seen_.insert(window).second)
        return;
    ShownWindow shown;
    shown.window = window;
    shown.owner = GetWindow(window, GW_OWNER);
    shown.caption = TextA(window);
    shown.captionW = TextW(window);
    HWND text = GetDlgItem(window, 0xFFFF);
    shown.isMessageBox = text != nullptr;
    if (text) {
        shown.text = TextA(text);
        shown.textW = TextW(text);
        // The two parts use separate bits: MB_ICONWARNING (0x30) with MB_YESNO (0x04) gives 0x34.
        shown.style = IconStyle(window) | ButtonStyle(window);
    }
    shown_.push_back(shown);
    waiting_.push_back(window);
    // Answer from the window's own modal loop, once it runs.
    SetTimer(nullptr, 0, 1, TimerProc);
}

void CALLBACK DialogCapture::TimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    // Timers repeat until killed, and each one stands for a single attempt to answer.
    KillTimer(nullptr, id);
    if (current)
        current->AnswerNext();
}

// Handles at most the front window per call. OnActivate starts one timer for each window it
// queues, and a retry starts another in place of the one that fired.
void DialogCapture::AnswerNext()
{
    if (waiting_.empty())
        return;
    HWND window = waiting_.front();
    // The first timer of a modal loop may come before the loop has shown
    // the dialog; an answer then waits until it shows (for a while).
    if (IsWindow(window) && !IsWindowVisible(window) && retries_ < kShowRetries) {
        // The window stays at the front, so later windows wait behind it. After 200 retries of 10
        // ms, about two seconds, it is answered even if still hidden.
        ++retries_;
        SetTimer(nullptr, 0, 10, TimerProc);
        return;
    }
    retries_ = 0;
    waiting_.erase(waiting_.begin());
    for (ShownWindow& shown : shown_)
        if (shown.window == window && !shown.answered) {
            // Stays false for a window that only gets the fallback click below.
            shown.answered = !answers_.empty();
        }
    if (!answers_.empty()) {
        Action action = std::move(answers_.front());
        // The answer leaves the queue before it runs, because it may open another dialog whose
        // modal loop enters this function again and must find the next answer.
        answers_.erase(answers_.begin());
        action(window);
        return;
    }
    // Nobody planned for this window: close it so the test goes on and fails.
    if (GetDlgItem(window, IDCANCEL))
        Click(window, IDCANCEL);
    else
        Click(window, IDOK);
}

std::string DescribeStyle(UINT style)
{
    char text[64];
    snprintf(text, sizeof text, "0x%X", style);
    return text;
}

void ExpectWarningBox(const ShownWindow& shown, HWND owner, const char* text, const wchar_t* textW, const char* file,
                      int line)
{
    const ::testing::ScopedTrace trace(file, line, "the warning box expected here");
    // A failed ASSERT returns from this function only; the caller goes on, with the fields below
    // unchecked.
    ASSERT_TRUE(shown.isMessageBox) << "a dialog, not a message box: \"" << shown.caption << "\"";
    EXPECT_EQ(shown.owner, owner);
    EXPECT_EQ(shown.caption, "Orvalle");
    EXPECT_EQ(shown.style, static_cast<UINT>(MB_OK | MB_ICONWARNING)) << DescribeStyle(shown.style);
    if (text) {
        EXPECT_EQ(shown.text, text);
    }
    if (textW) {
        EXPECT_EQ(shown.textW, textW);
    }
}

bool UserLanguageIsJapanese()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}
