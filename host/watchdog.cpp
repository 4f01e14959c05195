#include "host/watchdog.h"

#include <atomic>

#include "host/console.h"
#include "host/limits.h"

namespace {

std::atomic<ULONGLONG> deadline{0};  // 0: no call is being watched
std::atomic<const char*> entryName{""};
std::atomic<DWORD> entryLimit{0};

DWORD WINAPI WatchdogThread(void*)
{
    for (;;) {
        Sleep(100);
        const ULONGLONG due = deadline;
        if (due != 0 && GetTickCount64() > due) {
            PrintError(Format("the plug-in's %s did not return within %lu s; ending the host",
                              entryName.load(), static_cast<unsigned long>(entryLimit / 1000)));
            // Not ExitProcess: the plug-in's threads and its DLL detach code
            // could hang the way out as well.
            TerminateProcess(GetCurrentProcess(), kExitHung);
        }
    }
}

}  // namespace

void StartWatchdog()
{
    HANDLE thread = CreateThread(nullptr, 0, WatchdogThread, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
}

WatchedCall::WatchedCall(const char* entry, DWORD limitMs)
{
    entryName = entry;
    entryLimit = limitMs;
    deadline = GetTickCount64() + limitMs;
}

WatchedCall::~WatchedCall()
{
    deadline = 0;
}
