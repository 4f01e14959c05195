// The host's main window on the calling thread, and its message pump. The
// plug-in posts its end-of-stream message here; an output may send messages
// here from the streaming thread. Handlers run inside the pump (or inside
// any wait of the plug-in that lets sent messages through), as in a host;
// a plug-in's questions (WM_USER by number) have handlers of their own.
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
    // A question a plug-in asks the host: WM_USER with its number in lParam,
    // answered with what handler returns for the wParam. Questions are
    // consulted before an OnMessage(WM_USER) handler, so the pieces that
    // answer different numbers (the settings folder, the services, the
    // playlist) compose; an empty handler takes the number back.
    void OnQuery(LPARAM number, std::function<LRESULT(WPARAM)> handler);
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
    std::map<LPARAM, std::function<LRESULT(WPARAM)>> queries_;
};

}  // namespace hostkit
