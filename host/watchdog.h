// Ends the host when a plug-in entry does not return in time, so that a
// hung plug-in fails a run instead of keeping it forever: the host kit's
// watch on entries, whose report ends the process.
#pragma once

#include <windows.h>

#include "host/limits.h"
#include "hostkit/entry_watch.h"

// Starts the watch's thread before the first plug-in call.
void StartWatchdog();
hostkit::EntryWatch& Watchdog();

// Arms the watchdog for one plug-in call on the main thread.
class WatchedCall {
public:
    WatchedCall(const char* entry, DWORD limitMs) : scope_(Watchdog(), entry, limitMs) {}

private:
    hostkit::EntryWatch::Scope scope_;
};

// Calls one plug-in entry under the watchdog with the usual limit.
template <class Call>
auto Watched(const char* entry, Call call) -> decltype(call())
{
    WatchedCall watch(entry, kEntryLimitMs);
    return call();
}
