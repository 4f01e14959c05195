#include "host/unseen_boxes.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "host/console.h"

namespace {

std::atomic<HHOOK> hook{nullptr};
std::atomic<bool> interrupted{false};
// Boxes activated but not yet answered, and those answered that still
// exist (a dialog is activated again when a box it owns closes).
std::vector<HWND> waiting;
std::vector<HWND> answered;

std::wstring TextOf(HWND window)
{
    wchar_t text[4096] = L"";
    GetWindowTextW(window, text, ARRAYSIZE(text));
    return text;
}

std::string ClassOf(HWND window)
{
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// A button's label without its mnemonic marks: "&Yes" reads "Yes".
std::string Label(HWND button)
{
    std::wstring text = TextOf(button);
    text.erase(std::remove(text.begin(), text.end(), L'&'), text.end());
    return WideToUtf8(text);
}

std::string Indented(const std::wstring& text)
{
    std::string out = "    ";
    for (char c : WideToUtf8(text)) {
        if (c == '\r') continue;
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

bool IsPushButton(HWND child)
{
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    const LONG kind = style & BS_TYPEMASK;
    return ClassOf(child) == "Button" && (style & WS_VISIBLE) && (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON);
}

// Prints the window and presses the button a user's default choice is.
void Answer(HWND box)
{
    std::vector<HWND> children;
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
    // As a reader reads the box: by line, then from the left.
    std::stable_sort(children.begin(), children.end(), [](HWND a, HWND b) {
        RECT ra, rb;
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
    });
    const HWND messageText = GetDlgItem(box, 0xFFFF);
    const bool messageBox = messageText != nullptr;
    std::vector<std::string> lines;
    lines.push_back(Format("%s \"%s\" opened%s:", messageBox ? "A message box" : "A dialog",
                           WideToUtf8(TextOf(box)).c_str(), interrupted ? "" : " on a display nobody sees"));
    std::string buttons;
    for (HWND child : children) {
        if (IsPushButton(child)) {
            buttons += "[" + Label(child) + "] ";
            continue;
        }
        if (!(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) continue;
        const std::string kind = ClassOf(child);
        const std::wstring text = TextOf(child);
        if (!text.empty() && (kind == "Static" || kind == "Edit")) lines.push_back(Indented(text));
    }
    if (!buttons.empty()) lines.push_back("    " + buttons.substr(0, buttons.size() - 1));

    int id = IDCANCEL;
    if (messageBox && !interrupted) {
        const LRESULT defaultId = SendMessageW(box, DM_GETDEFID, 0, 0);
        id = HIWORD(defaultId) == DC_HASDEFID ? LOWORD(defaultId) : IDOK;
    }
    const HWND button = GetDlgItem(box, id);
    if (interrupted)
        lines.push_back("  closed, as the host was interrupted");
    else
        lines.push_back(Format("  answered %s, as %s", button ? Label(button).c_str() : (id == IDOK ? "OK" : "Cancel"),
                               messageBox ? "its default button" : "a user who closes it"));
    for (const std::string& line : lines) PrintLine(line);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    std::vector<HWND> boxes;
    boxes.swap(waiting);
    for (HWND box : boxes) {
        if (!IsWindow(box)) continue;
        answered.push_back(box);
        Answer(box);
    }
}

LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam)
{
    const HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE && ClassOf(window) == "#32770" &&
        GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId() &&
        std::find(answered.begin(), answered.end(), window) == answered.end() &&
        std::find(waiting.begin(), waiting.end(), window) == waiting.end()) {
        waiting.push_back(window);
        // Answered from the box's own modal loop, once it runs.
        SetTimer(nullptr, 0, 1, OnTimer);
    } else if (code == HCBT_DESTROYWND) {
        answered.erase(std::remove(answered.begin(), answered.end(), window), answered.end());
        waiting.erase(std::remove(waiting.begin(), waiting.end(), window), waiting.end());
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

BOOL CALLBACK CloseBox(HWND window, LPARAM)
{
    if (ClassOf(window) == "#32770") PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
}

void Hook(DWORD thread)
{
    HHOOK none = nullptr;
    const HHOOK made = SetWindowsHookExW(WH_CBT, OnCbt, nullptr, thread);
    if (made != nullptr && !hook.compare_exchange_strong(none, made)) UnhookWindowsHookEx(made);
}

}  // namespace

void AnswerUnseenBoxes()
{
    if (hook == nullptr) Hook(GetCurrentThreadId());
}

void CloseBoxesOnInterrupt(DWORD mainThread)
{
    interrupted = true;
    if (hook == nullptr) Hook(mainThread);
    EnumThreadWindows(mainThread, CloseBox, 0);
}
