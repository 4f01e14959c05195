// The decoder alone, started the way the plug-in starts it: minimized on
// the default desktop, suspended into a kill-on-close job of its own and
// then resumed, into a new file that this process holds open with read and
// write sharing. It is timed from its launch (the job, then CreateProcess);
// it is closed through its window (the close command), as a Stop does, and
// awaited.
#pragma once

#include <string>

enum class AloneUntil {
    FirstData,  // closed as soon as the first PCM byte is in the file
    Complete,   // waited for until idle, then until its data is complete
};

struct WindowedRun {
    double idleMs = -1;       // WaitForInputIdle returned (Complete only)
    double firstDataMs = -1;  // the file first grew past its 56-byte header
    double completeMs = -1;   // the frame count was written (Complete only)
    double exitMs = -1;       // the process ended (exit code 0) after the close
    bool Ok(AloneUntil until) const;
    // The decoder's own exit once its data is complete: the close command
    // to its end, what a Stop of a finished track waits for.
    double CloseToExitMs() const { return exitMs - completeMs; }
};

WindowedRun RunDecoderWindowed(const std::string& decoder, const std::string& input, const std::string& into,
                               AloneUntil until);
