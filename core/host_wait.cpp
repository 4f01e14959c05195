#include "core/host_wait.h"

namespace {

// Only the host's main thread calls the entries, so one counter will do.
LONG waitDepth = 0;

// Handles every message sent to this thread's windows; a posted message
// stays in the queue for the host's own loop.
void DispatchSentMessages()
{
    // PeekMessage calls the window procedures of every pending sent message
    // itself; with this filter it reports no posted one, and removes nothing.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

bool WaitLettingSentMessagesThrough(HANDLE handle, DWORD ms)
{
    ++waitDepth;
    const DWORD start = GetTickCount();
    bool signalled = false;
    for (;;) {
        const DWORD spent = GetTickCount() - start;
        const DWORD left = ms == INFINITE ? INFINITE : spent >= ms ? 0 : ms - spent;
        const DWORD count = handle ? 1 : 0;
        const DWORD result = MsgWaitForMultipleObjects(count, handle ? &handle : nullptr, FALSE, left, QS_SENDMESSAGE);
        if (handle && result == WAIT_OBJECT_0) {
            signalled = true;
            break;
        }
        if (result == WAIT_OBJECT_0 + count) {
            DispatchSentMessages();
            if (left == 0)
                break;
            continue;
        }
        // A timeout, or a handle that cannot be waited on.
        break;
    }
    --waitDepth;
    return signalled;
}

bool InHostWait()
{
    return waitDepth > 0;
}
