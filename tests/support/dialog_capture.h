// Sees every message box and dialog that the test's thread shows, records what
// it showed, and answers it, through a WH_CBT hook on that thread. Answers are
// given in the order the windows appear, once each is shown; a window with no
// answer left is cancelled (or its only button clicked), so a test fails
// instead of hanging. Windows of other threads are left alone.
#pragma once

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

struct ShownWindow {
    HWND window = nullptr;
    HWND owner = nullptr;
    std::string caption;        // ANSI bytes as the platform gives them back
    std::wstring captionW;
    std::string text;           // a message box's text (static 0xFFFF)
    std::wstring textW;
    bool isMessageBox = false;
    UINT style = 0;             // a message box's MB_ICON* | MB_* buttons, as shown
    bool answered = false;
};

class DialogCapture {
public:
    using Action = std::function<void(HWND window)>;

    DialogCapture();
    ~DialogCapture();
    DialogCapture(const DialogCapture&) = delete;
    DialogCapture& operator=(const DialogCapture&) = delete;

    // The next window that appears gets this answer.
    DialogCapture& Then(Action action);
    // Clicks the control with this id (IDOK, IDCANCEL, a dialog's button).
    DialogCapture& ThenClick(int controlId);

    const std::vector<ShownWindow>& Shown() const { return shown_; }
    // How many answers were queued but not used.
    size_t UnusedAnswers() const { return answers_.size(); }

    static void Click(HWND window, int controlId);

private:
    static LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam);
    static void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD);
    void OnActivate(HWND window);
    void AnswerNext();

    static constexpr int kShowRetries = 200;
    HHOOK hook_ = nullptr;
    int retries_ = 0;
    std::vector<ShownWindow> shown_;
    std::vector<Action> answers_;
    std::vector<HWND> waiting_;
    std::set<HWND> seen_;
};

// Builds a readable name for a message box style, for failure messages.
std::string DescribeStyle(UINT style);

// Expects the plug-in's warning: a message box owned by owner, captioned
// "Orvalle", with OK and the warning icon, showing text (the ANSI bytes; not
// checked when null) and textW (the same text as the platform reads it back;
// not checked when null). A failure names the caller's line.
void ExpectWarningBox(const ShownWindow& shown, HWND owner, const char* text, const wchar_t* textW = nullptr,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE());

// True when the user's UI language is Japanese: the plug-in then shows its
// Japanese texts, otherwise its English ones.
bool UserLanguageIsJapanese();
