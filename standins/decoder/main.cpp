// Stand-in for the Audioactive MP3 Decoder: a windowed program that decodes
// "<input>" into the existing file "<output>" and stays until it is closed
// through its window's system menu (SC_CLOSE). The window thread only runs
// the message loop; decoding runs on a thread of its own, so a close is
// answered at any moment.
#include <windows.h>

#include <string>
#include <vector>

#include "behaviour.h"
#include "command_line.h"
#include "decode_job.h"
#include "diagnostics.h"
#include "exit_codes.h"
#include "version_info.h"

namespace {

const wchar_t kWindowClass[] = L"AudioactiveMp3DecoderStandIn";
// The helper window takes the class of the platform's input-method windows,
// which a program gets for every thread with a window and which is not the
// program's own.
const wchar_t kHelperWindowClass[] = L"MSCTFIME UI";
const wchar_t kOrdinaryHelperClass[] = L"StandinDecoderHelper";
// Bound on waiting for the decoding thread after a close; it checks for the
// stop between chunks of a few milliseconds, so this is never reached
// unless the codec itself hangs.
constexpr DWORD kJobStopWaitMs = 10000;

struct AppState {
    DecoderBehaviour behaviour;
    DecodeJob job;
    HANDLE jobThread = nullptr;
    std::vector<HWND> windows;
    std::wstring status = L"Decoding";
    int exitCode = kExitOk;
    bool quitting = false;
};

AppState app;

void StopJob()
{
    if (!app.jobThread) return;
    SetEvent(app.job.stopEvent);
    WaitForSingleObject(app.jobThread, kJobStopWaitMs);
    CloseHandle(app.jobThread);
    app.jobThread = nullptr;
}

// Ends the program with the given code: stops the decoding, then takes the
// windows down; the last WM_DESTROY ends the message loop.
void Quit(int code)
{
    if (app.quitting) return;
    app.quitting = true;
    app.exitCode = code;
    StopJob();
    if (app.windows.empty()) {
        PostQuitMessage(code);
        return;
    }
    std::vector<HWND> windows = app.windows;
    for (HWND w : windows) DestroyWindow(w);
}

int WindowIndex(HWND window)
{
    for (size_t i = 0; i < app.windows.size(); ++i) {
        if (app.windows[i] == window) return static_cast<int>(i) + 1;
    }
    return 0;
}

void OnCloseRequest(HWND window)
{
    if (app.behaviour.ignoreClose) {
        LogLine("close-ignored", std::to_wstring(WindowIndex(window)));
        return;
    }
    LogLine("close", std::to_wstring(WindowIndex(window)));
    Quit(kExitOk);
}

void OnJobEnded(int code, bool exitAfter)
{
    if (app.jobThread) {
        WaitForSingleObject(app.jobThread, kJobStopWaitMs);
        CloseHandle(app.jobThread);
        app.jobThread = nullptr;
    }
    if (code != kExitOk || exitAfter || app.windows.empty()) {
        Quit(code);
        return;
    }
    app.status = L"Finished";
    for (HWND w : app.windows) InvalidateRect(w, nullptr, TRUE);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            OnCloseRequest(window);
            return 0;
        }
        break;
    case WM_CLOSE:
        OnCloseRequest(window);
        return 0;
    case WM_APP_JOB_ENDED:
        OnJobEnded(static_cast<int>(wParam), lParam != 0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        std::wstring text = app.status + L": " + app.job.inputPath;
        RECT area;
        GetClientRect(window, &area);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                  DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY: {
        for (size_t i = 0; i < app.windows.size(); ++i) {
            if (app.windows[i] == window) {
                app.windows.erase(app.windows.begin() + static_cast<long>(i));
                break;
            }
        }
        if (app.windows.empty()) PostQuitMessage(app.exitCode);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The helper window swallows the close command, as an input-method window
// does, so a close that reaches it is lost.
LRESULT CALLBACK HelperWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if ((message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) || message == WM_CLOSE) {
        LogLine("close-ignored", L"helper");
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden, unowned top-level window made after the main windows, so it
// comes before them in the platform's order. It is not one of app.windows:
// the program ends when its own windows are gone.
HWND CreateHelperWindow(HINSTANCE instance, bool ordinary)
{
    const wchar_t* className = ordinary ? kOrdinaryHelperClass : kHelperWindowClass;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = HelperWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, className, L"Helper", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           instance, nullptr);
}

HWND CreateMainWindow(HINSTANCE instance, const std::wstring& title, int x, int show)
{
    HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, x, 40,
                                  420, 120, nullptr, nullptr, instance, nullptr);
    if (window) {
        app.windows.push_back(window);
        ShowWindow(window, show);
        UpdateWindow(window);
    }
    return window;
}

void LogLaunch(const std::wstring& raw, const std::vector<std::wstring>& words, int show)
{
    LogLine("pid", std::to_wstring(GetCurrentProcessId()));
    LogLine("command-line", raw);
    LogLine("argc", std::to_wstring(words.size()));
    for (size_t i = 0; i < words.size(); ++i) {
        LogLine("arg", std::to_wstring(i) + L" " + words[i]);
    }
    LogLine("show", std::to_wstring(show));
    LogLine("behaviour", app.behaviour.behaviourText);
}

int Finish(int code)
{
    LogLine("exit", std::to_wstring(code));
    return code;
}

// The real decoder is an ANSI program: it reads its command line in the
// system's code page, where a character the code page lacks has become '?'.
std::wstring NarrowCommandLine()
{
    const char* narrow = GetCommandLineA();
    const int size = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
    std::wstring wide(size > 0 ? size : 1, L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, narrow, -1, &wide[0], size);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show)
{
    std::wstring problem;
    bool behaviourOk = ReadBehaviour(&app.behaviour, &problem);
    SetLogPath(app.behaviour.logPath);

    std::wstring raw = NarrowCommandLine();
    std::vector<std::wstring> words;
    bool split = SplitCommandLine(raw, &words);
    LogLaunch(raw, words, show);
    if (!behaviourOk) {
        ReportError(problem);
        return Finish(kExitEnvironment);
    }
    DecoderArguments args;
    if (!split) problem = L"unterminated or misplaced quote";
    if (!split || !ParseDecoderArguments(words, &args, &problem)) {
        ReportError(L"bad command line: " + problem);
        ReportError(L"usage: \"aa_mp3dec.exe\" \"<input>\" \"<output>\" -auto -nobeep");
        return Finish(kExitUsage);
    }
    if (app.behaviour.exitAtOnce) return Finish(kExitOk);
    // As a decoder that keeps its input open to the end and lets nobody
    // write it meanwhile: a tag writer's save of that file fails.
    HANDLE heldInput = INVALID_HANDLE_VALUE;
    if (app.behaviour.holdInput) {
        heldInput = CreateFileW(args.inputPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        LogLine("input-held", heldInput != INVALID_HANDLE_VALUE ? L"1" : L"0");
    }

    app.job.inputPath = args.inputPath;
    app.job.outputPath = args.outputPath;
    app.job.behaviour = app.behaviour;
    app.job.notifyThread = GetCurrentThreadId();
    app.job.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    if (!app.behaviour.noWindow) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kWindowClass;
        RegisterClassExW(&wc);
        std::wstring title = L"" DECODER_PRODUCT_NAME;
        int count = app.behaviour.twoWindows ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            std::wstring name = i == 0 ? title : title + L" (" + std::to_wstring(i + 1) + L")";
            if (!CreateMainWindow(instance, name, 40 + 440 * i, show)) {
                ReportError(L"cannot create the main window (error " +
                            std::to_wstring(GetLastError()) + L")");
                CloseHandle(app.job.stopEvent);
                return Finish(kExitWindow);
            }
        }
        if (app.behaviour.helperWindow && !CreateHelperWindow(instance, app.behaviour.ordinaryHelper)) {
            ReportError(L"cannot create the helper window (error " + std::to_wstring(GetLastError()) + L")");
            CloseHandle(app.job.stopEvent);
            return Finish(kExitWindow);
        }
        LogLine("windows", std::to_wstring(count));
        app.job.notifyWindow = app.windows[0];
    } else {
        LogLine("windows", L"0");
    }

    // The thread queue must exist before the decoding thread may post to it.
    // Made only now: the first look at the queue counts as idle for input,
    // and a caller waiting for that expects the windows to exist.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

    if (!app.behaviour.neverWrite) {
        app.jobThread = CreateThread(nullptr, 0, RunDecodeJob, &app.job, 0, nullptr);
    }

    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == WM_APP_JOB_ENDED) {
            OnJobEnded(static_cast<int>(msg.wParam), msg.lParam != 0);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    StopJob();
    CloseHandle(app.job.stopEvent);
    if (heldInput != INVALID_HANDLE_VALUE) CloseHandle(heldInput);
    return Finish(app.exitCode);
}
