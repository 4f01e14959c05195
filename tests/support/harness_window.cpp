/*
 * Creates real windows on the calling thread to play the host's parts. One only collects posted
 * messages, which are taken straight off the queue; one is a plain visible owner. The other two
 * answer one particular message in a window procedure that finds its object through the window's
 * user data. A message sent from another thread is handled only while the creating thread looks at
 * its queue or waits in a call that lets sent messages in. The objects must also be destroyed on
 * that thread, because DestroyWindow works nowhere else.
 */
#include "harness_window.h"

#include <utility>

#include "sdk/messages.h"

namespace {

const char kClassName[] = "OrvalleHarnessWindow";
const char kSettingsHostClassName[] = "OrvalleSettingsHost";
const char kSentMessageClassName[] = "OrvalleSentMessageWindow";

// Registers a window class of the test program; a second call for the same
// name fails harmlessly.
void RegisterTestClass(const char* name, WNDPROC procedure)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
}

}  // namespace

MessageWindow::MessageWindow()
{
    // The default procedure is enough, since Take and WaitFor remove messages without dispatching
    // them.
    RegisterTestClass(kClassName, DefWindowProcA);
    window_ = CreateWindowExA(0, kClassName, "harness", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
}

MessageWindow::~MessageWindow()
{
    if (window_) {
        Take(0);
        DestroyWindow(window_);
    }
}

std::vector<MSG> MessageWindow::Take(UINT message)
{
    std::vector<MSG> taken;
    if (!window_)
        return taken;
    MSG msg;
    if (message == 0) {
        // Everything for the window.
        while (PeekMessageA(&msg, window_, 0, 0, PM_REMOVE))
            taken.push_back(msg);
        return taken;
    }
    while (PeekMessageA(&msg, window_, message, message, PM_REMOVE))
        taken.push_back(msg);
    return taken;
}

bool MessageWindow::WaitFor(UINT message, DWORD timeoutMs, MSG* received)
{
    if (!window_)
        return false;
    // The unsigned difference to this start stays right when the tick count wraps to 0.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // The queue is looked at before the time is checked, so a timeout of 0 still finds a
        // message that is already there.
        if (PeekMessageA(&msg, window_, message, message, PM_REMOVE)) {
            if (received)
                *received = msg;
            return true;
        }
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        const DWORD left = timeoutMs - elapsed;
        // This call wakes only for messages that arrived since the queue was last examined. The 50
        // ms limit makes the loop look again even when no wake-up comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, left < 50 ? left : 50, QS_POSTMESSAGE);
    }
}

HostSettingsWindow::HostSettingsWindow()
{
    RegisterTestClass(kSettingsHostClassName, Proc);
    window_ = CreateWindowA(kSettingsHostClassName, "host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    // Messages sent during CreateWindow arrive before this; Proc then sees a null pointer and
    // leaves them to the default procedure.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

HostSettingsWindow::~HostSettingsWindow()
{
    if (window_)
        DestroyWindow(window_);
}

void HostSettingsWindow::AnswerFolder(const std::string& folder)
{
    folder_ = folder;
    // The answer points into folder_, so it holds until the next AnswerFolder or the end of this
    // object.
    answer_ = reinterpret_cast<LRESULT>(folder_.c_str());
}

LRESULT CALLBACK HostSettingsWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<HostSettingsWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Both the message and lParam must match; a WM_USER with another lParam is neither counted nor
    // answered here.
    if (self && message == WM_USER && lParam == kHostQuerySettingsFolder) {
        ++self->queries_;
        self->wParam_ = wParam;
        return self->answer_;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

OwnerWindow::OwnerWindow()
{
    // STATIC is a class the system provides, so nothing has to be registered.
    window_ = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
}

OwnerWindow::~OwnerWindow()
{
    if (window_)
        DestroyWindow(window_);
}

SentMessageWindow::SentMessageWindow(std::function<void()> handler) : handler_(std::move(handler))
{
    RegisterTestClass(kSentMessageClassName, Proc);
    window_ = CreateWindowA(kSentMessageClassName, "sent", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

SentMessageWindow::~SentMessageWindow()
{
    if (window_)
        DestroyWindow(window_);
}

LRESULT CALLBACK SentMessageWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<SentMessageWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self && message == WM_APP) {
        // Counted before the handler runs, so the handler already sees its own call in Handled().
        ++self->handled_;
        if (self->handler_)
            self->handler_();
        // The sender stays blocked in SendMessage until the handler is done. The 1 tells it the
        // message was handled, as the default procedure would return 0.
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
