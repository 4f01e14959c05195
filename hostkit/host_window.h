// The host's main window on the calling thread, and its message pump. The
// plug-in posts its end-of-stream message here; an output may send messages
// here from the streaming thread. Handlers run inside the pump (or inside
// any wait of the plug-in that lets sent messages through), as in a host.
#pragma once

#include <windows.h>

#include <functional>
#include <map>

namespace hostkit {

// A message an output sends to the host's window from its Write.
constexpr UINT kOutputAsksHost = WM_APP + 0x48;

class HostWindow {
public:
    // The title is the window's text, which the dialogs it owns may show.
    explicit HostWindow(const char* title = "hostkit host");
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND Handle() const { return window_; }
    // Called for each end-of-stream message, after it has been counted.
    void OnEndOfStream(std::function<void()> handler) { endHandler_ = std::move(handler); }
    void OnMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler);
    int EndOfStreamCount() const { return endOfStream_; }
    int SentMessageCount() const { return sent_; }

    // Dispatches every message for about ms.
    void Pump(DWORD ms);
    // Pumps until done() is true (true) or timeoutMs has passed (false).
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
    // Whether an end-of-stream message waits in the queue (it stays there).
    bool EndOfStreamQueued() const;
    // Removes end-of-stream messages still queued from an earlier track,
    // uncounted.
    void DiscardEndOfStream();

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    int endOfStream_ = 0;
    int sent_ = 0;
    std::function<void()> endHandler_;
    std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> handlers_;
};

}  // namespace hostkit
