#include "core/host_wait.h"

#include "core/state.h"

namespace {

// Any word of this DLL names it to the platform.
const char moduleMarker = 0;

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
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD spent = GetTickCount() - start;
        const DWORD left = ms == INFINITE ? INFINITE : spent >= ms ? 0 : ms - spent;
        const DWORD count = handle ? 1 : 0;
        // MWMO_INPUTAVAILABLE: a sent message that an earlier peek (ours or a
        // filtered one of the output's) has already seen still wakes the wait.
        const DWORD result = MsgWaitForMultipleObjectsEx(count, handle ? &handle : nullptr, left, QS_SENDMESSAGE,
                                                         MWMO_INPUTAVAILABLE);
        if (handle && result == WAIT_OBJECT_0)
            return true;
        if (result == WAIT_OBJECT_0 + count) {
            DispatchSentMessages();
            if (left == 0)
                return false;
            continue;
        }
        // A timeout, or a handle that cannot be waited on.
        return false;
    }
}

void PinThisModule()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&moduleMarker), &self);
}

HMODULE ReferenceThisModule()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&moduleMarker), &self))
        return nullptr;
    return self;
}

bool OnHostThread()
{
    HWND window = inModule.hMainWindow;
    return window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}
