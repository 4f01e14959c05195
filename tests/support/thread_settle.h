// Under Wine, ending a process makes its server signal every other thread,
// and a thread that is still starting dies on that signal and takes the
// whole process down with it, after every test has passed. No code of ours
// is on either stack; it is avoided by letting every started thread finish
// starting first. A thread has done so once it has run its thread-attach,
// which the image's TLS callback records here.
#pragma once

#include <windows.h>

// The bound every program waits with: far beyond a thread's start, so only
// a thread that never attaches reaches it.
constexpr DWORD kThreadSettleBoundMs = 5000;

// Waits, at most boundMs, until every other thread of this process has run
// its thread-attach (or ended). True when all have.
bool WaitUntilStartedThreadsAttached(DWORD boundMs);
