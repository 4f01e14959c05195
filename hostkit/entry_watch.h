// Times every call a host makes into a plug-in and watches the calling
// thread from a thread of its own: an entry that has not returned within the
// hang limit is reported through the callback (which typically writes the
// report and ends the process), so a hung plug-in fails a run instead of
// keeping it forever. Calls made while another is running (from a message
// handled inside the plug-in's wait) are timed too; the outermost is watched.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "hostkit/clock.h"

namespace hostkit {

class EntryWatch {
public:
    using HangHandler = std::function<void(const char* entry, DWORD elapsedMs)>;
    EntryWatch(DWORD hangLimitMs, HangHandler onHang);
    ~EntryWatch();
    EntryWatch(const EntryWatch&) = delete;
    EntryWatch& operator=(const EntryWatch&) = delete;

    template <class Call>
    auto Time(const char* entry, Call call) -> decltype(call())
    {
        Scope scope(*this, entry);
        return call();
    }

    // One watched call, for as long as the scope lives; limitMs 0 is the
    // watch's hang limit (an entry that may wait for the user gets more).
    class Scope {
    public:
        Scope(EntryWatch& watch, const char* entry, DWORD limitMs = 0);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        EntryWatch& watch_;
        const char* entry_;
        LARGE_INTEGER start_;
    };

    double LastMs() const { return lastMs_; }
    double SlowestMs() const { return slowestMs_; }
    const std::string& SlowestEntry() const { return slowestEntry_; }
    // The limit of the call being watched (for the hang report).
    DWORD CurrentLimitMs() const { return limitMs_.load(); }

private:
    static DWORD WINAPI Watcher(void* self);

    DWORD hangLimitMs_;
    HangHandler onHang_;
    HANDLE thread_ = nullptr;
    HANDLE stop_ = nullptr;
    int depth_ = 0;
    std::atomic<DWORD> startedTick_{0};  // 0: no call being watched
    std::atomic<const char*> entry_{""};
    std::atomic<DWORD> limitMs_{0};
    double lastMs_ = 0;
    double slowestMs_ = 0;
    std::string slowestEntry_;
};

}  // namespace hostkit
