#include "thread_settle.h"

#include <tlhelp32.h>

#include <atomic>

namespace {

// The ids of the threads that have run their thread-attach and not yet their
// detach. Written from the loader's callbacks, so no lock: a slot is claimed
// and freed by compare-and-swap. Zeroed before any code runs.
constexpr int kSlots = 4096;
std::atomic<DWORD> attached[kSlots];

void Record(DWORD id)
{
    for (std::atomic<DWORD>& slot : attached) {
        DWORD expected = 0;
        if (slot.compare_exchange_strong(expected, id))
            return;
    }
}

void Forget(DWORD id)
{
    for (std::atomic<DWORD>& slot : attached) {
        DWORD expected = id;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

bool IsAttached(DWORD id)
{
    for (const std::atomic<DWORD>& slot : attached)
        if (slot.load() == id)
            return true;
    return false;
}

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH)
        Record(GetCurrentThreadId());
    else if (reason == DLL_THREAD_DETACH)
        Forget(GetCurrentThreadId());
}

// A thread of this process other than the caller that has not run its
// thread-attach; false when there is none (or the threads cannot be listed).
bool AnyThreadStarting()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool starting = false;
    for (BOOL more = Thread32First(snapshot, &entry); more && !starting; more = Thread32Next(snapshot, &entry))
        starting = entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
                   !IsAttached(entry.th32ThreadID);
    CloseHandle(snapshot);
    return starting;
}

}  // namespace

// The linker gathers the .CRT$XL? entries into the image's list of TLS
// callbacks, which the loader calls for every thread's attach and detach.
extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK orvalleThreadEventCallback = OnThreadEvent;
}

bool WaitUntilStartedThreadsAttached(DWORD boundMs)
{
    const DWORD start = GetTickCount();
    while (AnyThreadStarting()) {
        if (GetTickCount() - start >= boundMs)
            return false;
        Sleep(1);
    }
    return true;
}
