// Drives a PluginHost the way a host with a playing output does: the output's
// clock moves on with real time (at a chosen speed) while messages are
// pumped, and every call into the plug-in's record can be timed, so a test
// can bound how long the host's main thread was kept.
#pragma once

#include <windows.h>

#include <string>

#include "plugin_host.h"

// The longest call timed so far, by entry name.
class EntryClock {
public:
    // Runs call, timing it as entry; returns what it returns.
    template <class Call>
    auto Time(const char* entry, Call call) -> decltype(call())
    {
        Stopwatch watch(*this, entry);
        return call();
    }
    double LongestMs() const { return longestMs_; }
    const std::string& LongestEntry() const { return longestEntry_; }
    void Reset();

private:
    class Stopwatch {
    public:
        Stopwatch(EntryClock& clock, const char* entry);
        ~Stopwatch();
        Stopwatch(const Stopwatch&) = delete;
        Stopwatch& operator=(const Stopwatch&) = delete;

    private:
        EntryClock& clock_;
        const char* entry_;
        LARGE_INTEGER start_;
    };
    double longestMs_ = 0;
    std::string longestEntry_;
};

// Pumps the host's messages for about ms while the output plays: its clock
// moves on by speed x the time that passed (never past what was written).
void PumpPlaying(PluginHost& host, DWORD ms, int speed);

// Pumps as above until the end-of-stream message has been answered (true) or
// timeoutMs has passed (false).
bool PlayUntilEnd(PluginHost& host, DWORD timeoutMs, int speed);

// Milliseconds on a steady clock, for bounds and reports.
double NowMs();
