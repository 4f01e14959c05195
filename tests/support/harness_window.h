// A message-only window on the calling thread, standing in for the host's
// main window: the plug-in posts to it, the test takes the messages off the
// queue.
#pragma once

#include <windows.h>

#include <vector>

class MessageWindow {
public:
    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND Handle() const { return window_; }
    // Removes every queued message of this number (0: of any number) for the
    // window and returns them in order.
    std::vector<MSG> Take(UINT message);
    // Waits at most timeoutMs for one message of this number and removes it;
    // false if none came.
    bool WaitFor(UINT message, DWORD timeoutMs, MSG* received = nullptr);

private:
    HWND window_ = nullptr;
};
