// A worker thread of the plug-in's own (the retiring of finished temp files,
// the early start of the next track). It is started holding a reference to
// the DLL, so that a host that frees the DLL without Quit while it runs
// cannot unmap its code, and it never drops that reference itself: an entry
// the host calls joins it once it has left its work, and drops the
// reference while the host's own still holds the DLL. The owner guards the
// record with a lock of its own; the worker lowers `active` under that lock
// as the last thing it does before it returns.
#pragma once

#include <windows.h>

#include "core/lock.h"

struct OwnWorker {
    HANDLE thread = nullptr;   // the latest worker's handle, until joined
    HMODULE module = nullptr;  // its reference to the DLL, until joined
    bool active = false;       // it runs, or is being started
    // It runs or waits to be joined, holding its reference.
    bool Held() const { return active || thread != nullptr; }
};

// Starts routine on a thread of its own that holds a reference to the DLL;
// false, nothing held, when either cannot be had.
bool StartOwnWorker(LPTHREAD_START_ROUTINE routine, HANDLE* thread, HMODULE* module);

// Joins a worker that has left its work (it only returns: a slice is
// plenty) and drops its reference; one that has not returned keeps it, and
// the DLL stays loaded, which is safe. Inside an entry the host is calling.
void JoinOwnWorker(HANDLE thread, HMODULE module);

// Takes a worker that has left its work out of the record, under lock, and
// joins it; nothing while one is active.
void JoinFinishedWorker(Lock& lock, OwnWorker& worker);
