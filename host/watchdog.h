// Ends the host when a plug-in entry does not return in time, so that a
// hung plug-in fails a run instead of keeping it forever.
#pragma once

#include <windows.h>

#include "host/limits.h"

void StartWatchdog();

// Arms the watchdog for one plug-in call on the main thread.
class WatchedCall {
public:
    WatchedCall(const char* entry, DWORD limitMs);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;
};

// Calls one plug-in entry under the watchdog with the usual limit.
template <class Call>
auto Watched(const char* entry, Call call) -> decltype(call())
{
    WatchedCall watch(entry, kEntryLimitMs);
    return call();
}
