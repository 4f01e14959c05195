/*
 * Writes UTF-8 text to the standard streams and converts between UTF-8, UTF-16 and the ANSI code
 * page. On a console, progress is redrawn in place and its line stays open until a printed line,
 * an error or EndProgress breaks it. Redirected output gets plain progress lines instead, limited
 * by time. The progress state is in plain globals without a lock, so callers must not print from
 * two threads at once.
 */
#include "host/console.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

#include "host/limits.h"

namespace {

bool quietMode = false;
bool progressShown = false;       // a progress line is on the console, not ended
size_t progressWidth = 0;
ULONGLONG lastPlainProgress = 0;
std::string lastPlainText;

bool IsConsole(HANDLE handle)
{
    // GetConsoleMode fails for a file or a pipe, which tells redirected output from a console.
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void WriteText(DWORD which, const std::string& text)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    // A console gets UTF-16, so the text does not depend on its code page; a file or pipe gets the
    // UTF-8 bytes unchanged.
    if (IsConsole(handle)) {
        const std::wstring wide = Utf8ToWide(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        DWORD written = 0;
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

void BreakProgressLine()
{
    // Only the console branch of ShowProgress raises this flag, so redirected output gets no stray
    // blank line.
    if (progressShown) {
        WriteText(STD_OUTPUT_HANDLE, "\n");
        progressShown = false;
        progressWidth = 0;
    }
}

}  // namespace

std::string Format(const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    // The return value is the full length even when the text was cut: 511 characters fit with
    // their terminator, 512 take the second pass.
    const int needed = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) return std::string();
    if (static_cast<size_t>(needed) < sizeof small) return std::string(small, static_cast<size_t>(needed));
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    // The first pass used up the argument list, so it must be started again.
    va_start(args, format);
    vsnprintf(&big[0], big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(needed));
    return big;
}

void PrintLine(const std::string& text)
{
    BreakProgressLine();
    WriteText(STD_OUTPUT_HANDLE, text + "\n");
}

void PrintError(const std::string& text)
{
    BreakProgressLine();
    WriteText(STD_ERROR_HANDLE, "orvalle_host: " + text + "\n");
}

void SetQuiet(bool quiet)
{
    quietMode = quiet;
}

void PrintInfo(const std::string& text)
{
    // Quiet mode drops these lines and progress; PrintLine and PrintError still write.
    if (!quietMode) PrintLine(text);
}

void ShowProgress(const std::string& text)
{
    if (quietMode) return;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (IsConsole(out)) {
        // One character short of the width, or the console wraps the line.
        std::wstring wide = Utf8ToWide(text);
        CONSOLE_SCREEN_BUFFER_INFO screen;
        if (GetConsoleScreenBufferInfo(out, &screen)) {
            const int columns = screen.srWindow.Right - screen.srWindow.Left + 1;
            if (columns > 1 && wide.size() >= static_cast<size_t>(columns)) wide.resize(static_cast<size_t>(columns - 1));
        }
        const size_t width = wide.size();
        std::string line = "\r" + WideToUtf8(wide);
        // Spaces wipe the tail of a longer previous line: 15 characters after 20 get 5 spaces.
        if (width < progressWidth) line.append(progressWidth - width, ' ');
        WriteText(STD_OUTPUT_HANDLE, line);
        progressShown = true;
        progressWidth = width;
        return;
    }
    const ULONGLONG now = GetTickCount64();
    // Zero lets the first line out at once. Later text arriving within a second is dropped, not
    // queued.
    if (lastPlainProgress != 0 && now - lastPlainProgress < 1000) return;
    lastPlainProgress = now;
    lastPlainText = text;
    WriteText(STD_OUTPUT_HANDLE, text + "\n");
}

void EndProgress(const std::string& lastText)
{
    if (!quietMode && !lastText.empty()) {
        if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
            ShowProgress(lastText);
        } else if (lastText != lastPlainText) {
            // The time limit may have dropped this text, so it is written directly unless it was
            // the last line out.
            WriteText(STD_OUTPUT_HANDLE, lastText + "\n");
        }
    }
    BreakProgressLine();
    lastPlainProgress = 0;
    lastPlainText.clear();
}

std::string WideToUtf8(const std::wstring& text)
{
    // The conversion call treats a length of zero as an error, so empty text returns early.
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

std::string AnsiToUtf8(const char* text)
{
    if (text == nullptr || text[0] == 0) return std::string();
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // With length -1 the size counts the terminator: "abc" gives 4 and is cut to 3 below, and 1
    // means no text.
    if (size <= 1) return std::string();
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], size);
    wide.resize(static_cast<size_t>(size - 1));
    return WideToUtf8(wide);
}

bool WideToAnsi(const std::wstring& text, std::string* ansi)
{
    ansi->clear();
    if (text.empty()) return true;
    BOOL lossy = FALSE;
    // Without this flag a character could become a lookalike without setting lossy. A character
    // the code page lacks now gives false, with ansi left empty.
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return false;
    ansi->assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                        &(*ansi)[0], size, nullptr, &lossy);
    return !lossy;
}
