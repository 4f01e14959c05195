// The short locks of state that threads of the host and of the plug-in
// share (the readers' table, the queue of files to retire): held for a few
// instructions only, never across a wait, a file operation or a call out,
// so a thread that finds one taken only gives way until it is free.
#pragma once

#include <windows.h>

#include <atomic>

class SpinLockScope {
public:
    explicit SpinLockScope(std::atomic_flag& flag) : flag_(flag)
    {
        while (flag_.test_and_set(std::memory_order_acquire))
            Sleep(0);
    }
    ~SpinLockScope() { flag_.clear(std::memory_order_release); }
    SpinLockScope(const SpinLockScope&) = delete;
    SpinLockScope& operator=(const SpinLockScope&) = delete;

private:
    std::atomic_flag& flag_;
};
