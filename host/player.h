// One track from Play to Stop: the transport options at their times, the
// progress line, the end-of-stream message, and every wait bounded.
#pragma once

#include <string>

#include "host/options.h"
#include "host/output.h"
#include "host/plugins.h"
#include "hostkit/host_window.h"

struct Track {
    std::wstring file;      // as the user named it
    std::string ansiPath;   // what the plug-in is given
    std::wstring widePath;  // the full name, for the wide extended-information export
    std::wstring wavPath;   // convert mode: where the WAV file goes
};

// Returns kExitOk or the exit code that the track's failure stands for.
int PlayTrack(hostkit::HostWindow& window, LoadedPlugin& plugin, const Track& track, const HostOptions& options,
              int number, int count);

// The line that reports a converted track: where its WAV file went, its
// format and length, and the conversion's time against that length.
void ReportConverted(const Track& track, const OutputReport& out, double seconds);

// What a result of Play means, as a sentence.
const char* DescribePlayResult(int code);

// Ctrl+C: the running track is stopped and no further one is started.
void RequestInterrupt();
bool Interrupted();
