/*
 * A scope publishes the start of a call in atomics, and a second thread polls them about every 50
 * ms, so a hang is noticed up to a slice after its limit. The depth and the timing results are
 * plain fields, used on the calling thread and not by the watcher.
 */
#include "hostkit/entry_watch.h"

namespace hostkit {

namespace {
constexpr DWORD kWatchSliceMs = 50;
}  // namespace

EntryWatch::EntryWatch(DWORD hangLimitMs, HangHandler onHang) : hangLimitMs_(hangLimitMs), onHang_(std::move(onHang))
{
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Watcher, this, 0, nullptr);
}

EntryWatch::~EntryWatch()
{
    // Wakes the watcher at once; it must have ended before the event and this object go.
    SetEvent(stop_);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    CloseHandle(stop_);
}

DWORD WINAPI EntryWatch::Watcher(void* param)
{
    auto* self = static_cast<EntryWatch*>(param);
    bool reported = false;
    while (WaitForSingleObject(self->stop_, kWatchSliceMs) == WAIT_TIMEOUT) {
        const DWORD started = self->startedTick_.load();
        if (started == 0) {
            reported = false;
            continue;
        }
        const DWORD elapsed = GetTickCount() - started;
        if (elapsed > self->limitMs_.load() && !reported) {
            reported = true;
            if (self->onHang_)
                self->onHang_(self->entry_.load(), elapsed);
        }
    }
    return 0;
}

EntryWatch::Scope::Scope(EntryWatch& watch, const char* entry, DWORD limitMs) : watch_(watch), entry_(entry)
{
    if (watch_.depth_++ == 0) {
        // The tick is stored last: once the watcher sees it nonzero, the entry and limit are
        // already set. Zero means idle, so a real reading of 0 becomes 1.
        watch_.entry_ = entry;
        watch_.limitMs_ = limitMs ? limitMs : watch_.hangLimitMs_;
        DWORD now = GetTickCount();
        watch_.startedTick_ = now ? now : 1;
    }
    QueryPerformanceCounter(&start_);
}

EntryWatch::Scope::~Scope()
{
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    const double ms = TicksToMs(end.QuadPart - start_.QuadPart);
    if (--watch_.depth_ == 0) {
        watch_.startedTick_ = 0;
        watch_.lastMs_ = ms;
    }
    if (ms > watch_.slowestMs_ || watch_.slowestEntry_.empty()) {
        watch_.slowestMs_ = ms;
        watch_.slowestEntry_ = entry_;
    }
}

}  // namespace hostkit
