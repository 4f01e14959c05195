// Drives a PluginHost the way a host with a playing output does: the output's
// clock moves on with real time (at a chosen speed) while the host kit's pump
// runs, and every call into the plug-in's record can be timed, so a test can
// bound how long the host's main thread was kept.
#pragma once

#include <windows.h>

#include "hostkit/entry_watch.h"
#include "plugin_host.h"

// Times every call into the record and keeps the slowest; no hang limit, as
// the tests bound their own waits and report what an entry cost.
class EntryClock : public hostkit::EntryWatch {
public:
    EntryClock() : hostkit::EntryWatch(INFINITE, nullptr) {}
};

// Pumps the host's messages for about ms while the output plays: its clock
// moves on by speed x the time that passed (never past what was written).
void PumpPlaying(PluginHost& host, DWORD ms, int speed);

// Pumps as above until the end-of-stream message has been answered (true) or
// timeoutMs has passed (false).
bool PlayUntilEnd(PluginHost& host, DWORD timeoutMs, int speed);

// Milliseconds on a steady clock, for bounds and reports.
using hostkit::NowMs;
