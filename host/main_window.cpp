/*
 * Keeps one hidden top-level window that can own dialogs and counts the end-of-stream messages
 * sent to it. Pumping the thread's queue runs the window procedure, which raises the count, so a
 * caller sees new ends only after PumpMessages or WaitForMessages. The window handle and the count
 * are plain globals, to be used from the thread that created the window.
 */
#include "host/main_window.h"

#include "sdk/messages.h"

namespace {

const char kWindowClass[] = "OrvalleHostMain";
HWND mainWindow = nullptr;
int endOfStreamCount = 0;

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_WA_MPEG_EOF) {
        endOfStreamCount++;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND CreateMainWindow(HINSTANCE instance)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    if (!RegisterClassA(&windowClass)) return nullptr;
    // A top-level window that is never shown, so that it can own dialogs.
    mainWindow = CreateWindowExA(0, kWindowClass, "Orvalle host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 320, 200, nullptr, nullptr, instance, nullptr);
    return mainWindow;
}

void DestroyMainWindow()
{
    if (mainWindow) DestroyWindow(mainWindow);
    mainWindow = nullptr;
}

void PumpMessages()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void WaitForMessages(DWORD ms)
{
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    PumpMessages();
}

int EndOfStreamCount()
{
    return endOfStreamCount;
}

void ResetEndOfStream()
{
    // Removed here without being dispatched, so MainWindowProc does not count them; the count is
    // cleared last.
    MSG message;
    while (PeekMessageA(&message, mainWindow, WM_WA_MPEG_EOF, WM_WA_MPEG_EOF, PM_REMOVE)) {
    }
    endOfStreamCount = 0;
}
