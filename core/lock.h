// The one kind of lock the plug-in uses between threads: a critical section,
// which lets a waiting thread sleep until the holder, of whatever priority,
// has run and let go. It is recursive on one thread. Every lock lives as
// long as the DLL; held only for a copy or one call, never across a wait of
// ours.
#pragma once

#include <windows.h>

class Lock {
public:
    Lock() { InitializeCriticalSection(&section_); }
    ~Lock() { DeleteCriticalSection(&section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void Enter() { EnterCriticalSection(&section_); }
    bool TryEnter() { return TryEnterCriticalSection(&section_) != FALSE; }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// Holds the lock for its scope.
class LockHold {
public:
    explicit LockHold(Lock& lock) : lock_(lock) { lock_.Enter(); }
    ~LockHold() { lock_.Leave(); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    Lock& lock_;
};
