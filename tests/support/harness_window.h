// A message-only window on the calling thread, standing in for the host's
// main window: the plug-in posts to it, the test takes the messages off the
// queue.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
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

// Stands in for the host's main window where the plug-in asks it for the
// folder of the host's own settings (WM_USER with 335): answers as the test
// tells it (0 until told).
class HostSettingsWindow {
public:
    HostSettingsWindow();
    ~HostSettingsWindow();
    HostSettingsWindow(const HostSettingsWindow&) = delete;
    HostSettingsWindow& operator=(const HostSettingsWindow&) = delete;

    HWND Handle() const { return window_; }
    void Answer(LRESULT value) { answer_ = value; }
    // Answers with a pointer to a copy of folder.
    void AnswerFolder(const std::string& folder);
    int Queries() const { return queries_; }
    WPARAM LastWParam() const { return wParam_; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    std::string folder_;
    LRESULT answer_ = 0;
    int queries_ = 0;
    WPARAM wParam_ = 99;
};

// A visible top-level window of the calling thread, standing in for the
// host's window where a box or dialog needs an owner. Visible, so that a
// closing box hands the activation back to it and not to some other
// program's window.
class OwnerWindow {
public:
    OwnerWindow();
    ~OwnerWindow();
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    HWND Handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

// A message-only window of the calling thread whose procedure runs a handler
// for each WM_APP sent to it: another thread that sends it a message stands
// for an output or DSP that calls the host's window from the streaming
// thread, and the handler for the host calling the record from inside.
class SentMessageWindow {
public:
    explicit SentMessageWindow(std::function<void()> handler);
    ~SentMessageWindow();
    SentMessageWindow(const SentMessageWindow&) = delete;
    SentMessageWindow& operator=(const SentMessageWindow&) = delete;

    HWND Handle() const { return window_; }
    int Handled() const { return handled_; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::function<void()> handler_;
    HWND window_ = nullptr;
    int handled_ = 0;
};
