// What a converted playback (host/player.h) and a conversion through the
// extended read (host/reader.h) share: the track, the line that reports a
// converted one, and the interrupt that ends either.
#pragma once

#include <string>

#include "host/output.h"

struct Track {
    std::wstring file;      // as the user named it
    std::string ansiPath;   // what the plug-in is given
    std::wstring widePath;  // the full name, for the wide extended-information export
    std::wstring wavPath;   // convert mode: where the WAV file goes
};

// The line that reports a converted track: where its WAV file went, its
// format and length, and the conversion's time against that length.
void ReportConverted(const Track& track, const OutputReport& out, double seconds);

// Ctrl+C (from the console's thread): the running track is stopped, a read
// in progress is told to end through its killswitch, and no further track
// is started.
void RequestInterrupt();
bool Interrupted();
// The killswitch a read hands to getData: set by an interrupt, and by the
// read's own time limit.
volatile int* ReadKillswitch();
