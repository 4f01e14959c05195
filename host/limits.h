// Numbers the stand-in host names once: its exit codes, the bounds on every
// wait it makes, and the sizes of the buffers it lends to plug-ins.
#pragma once

#include <windows.h>

// Exit codes; the first failing track decides the code of a playlist.
enum HostExit : int {
    kExitOk = 0,
    kExitUsage = 1,          // the command line cannot be understood
    kExitNoPlugin = 2,       // no input plug-in could be loaded
    kExitNotPlayed = 3,      // no plug-in claims a file, or Play failed
    kExitTrackTimeout = 4,   // a track did not end within its limit
    kExitHung = 5,           // a plug-in entry did not return (watchdog)
    kExitOutput = 6,         // the WAV file could not be written
    kExitInterrupted = 7,    // Ctrl+C
};

// A plug-in entry that does not return within this time ends the host.
constexpr DWORD kEntryLimitMs = 30000;
// Closing the console window: how long the host waits for its track to stop
// and its plug-ins to quit before the system ends it (it allows about 5 s).
constexpr DWORD kCloseEventWaitMs = 4500;
// Entries that may show a dialog and wait for the user (Init, Config, About).
constexpr DWORD kInteractiveEntryLimitMs = 10 * 60 * 1000;

// A track may take twice its length plus this margin, plus the time the
// transport options add (pauses, seeks backwards).
constexpr DWORD kTrackMarginMs = 10000;
// The length assumed for a track whose plug-in reports none.
constexpr DWORD kUnknownLengthMs = 10 * 60 * 1000;

// Slice of the main loop: messages, transport events, the progress line.
constexpr DWORD kLoopSliceMs = 20;
constexpr DWORD kProgressIntervalMs = 250;

// The real-time output holds this much audio, like a sound device's buffer.
constexpr int kDeviceBufferMs = 2000;
// The widest format the output takes: 7.1 sound at the highest rate of any
// device.
constexpr int kMaxOutputChannels = 8;
constexpr int kMaxOutputRate = 768000;

// --read asks the plug-in for this much PCM a call (rounded down to whole
// frames), as a converter reading blocks of its own size.
constexpr size_t kReadPieceBytes = 64 * 1024;

// The host lets GetFileInfo write a title of up to 2048 characters; the
// buffer is larger still, and its last byte is forced to NUL after the call.
constexpr int kTitleChars = 4096;
