/*
 * Owns a never-shown window and routes each message that reaches it to a counter, a query answer,
 * a registered handler or DefWindowProcA. The constructor stores the object's address in the
 * window, and Procedure reads it back on every message. Posted messages wait in the queue until a
 * pump on the creating thread dispatches them.
 */
#include "hostkit/host_window.h"

#include "sdk/messages.h"

namespace hostkit {

namespace {
const char kClassName[] = "HostkitMainWindow";
}

HostWindow::HostWindow(const char* title)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    // A top-level window that is never shown, so that it can own dialogs.
    window_ = CreateWindowExA(0, kClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    // Messages sent during CreateWindowExA arrive before this line, find a null pointer in
    // Procedure and get the default handling.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

HostWindow::~HostWindow()
{
    if (window_) {
        // Cleared first, so the messages DestroyWindow sends get default handling instead of
        // reaching handlers of an object being destroyed.
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void HostWindow::OnMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler)
{
    handlers_[message] = std::move(handler);
}

void HostWindow::OnQuery(LPARAM number, std::function<LRESULT(WPARAM)> handler)
{
    if (handler)
        queries_[number] = std::move(handler);
    else
        queries_.erase(number);
}

LRESULT CALLBACK HostWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self) {
        if (message == WM_WA_MPEG_EOF) {
            self->endOfStream_++;
            if (self->endHandler_)
                self->endHandler_();
            return 0;
        }
        // Only counted here: a handler registered for this message still decides the answer, and
        // without one it is 0.
        if (message == kOutputAsksHost)
            self->sent_++;
        if (message == WM_USER) {
            auto query = self->queries_.find(lParam);
            if (query != self->queries_.end()) {
                // A copy: the answer may hand its number back meanwhile.
                const std::function<LRESULT(WPARAM)> answer = query->second;
                return answer(wParam);
            }
        }
        auto found = self->handlers_.find(message);
        if (found != self->handlers_.end())
            return found->second(wParam, lParam);
        if (message == kOutputAsksHost)
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void HostWindow::Pump(DWORD ms)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32.
        const DWORD elapsed = GetTickCount() - start;
        // Tested after the queue is drained, so Pump(0) still dispatches what waits; it also keeps
        // ms - elapsed from wrapping below.
        if (elapsed >= ms)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
    }
}

bool HostWindow::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Pump(10);
    }
    return true;
}

bool HostWindow::EndOfStreamQueued() const
{
    // PeekMessageA also delivers pending sent messages, so handlers can run inside this query.
    MSG msg;
    return PeekMessageA(&msg, window_, WM_WA_MPEG_EOF, WM_WA_MPEG_EOF, PM_NOREMOVE) != 0;
}

void HostWindow::DiscardEndOfStream()
{
    MSG msg;
    while (PeekMessageA(&msg, window_, WM_WA_MPEG_EOF, WM_WA_MPEG_EOF, PM_REMOVE)) {
    }
}

}  // namespace hostkit
