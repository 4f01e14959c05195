// The decoding thread: probe the input, write the header, decode or copy
// into the output, finish the header. It never waits on the window thread
// and tells it the outcome by a posted message.
#pragma once

#include <windows.h>
#include <string>

#include "behaviour.h"

// Posted to the main window (or, without one, to the main thread) when the
// job has ended: wParam is the exit code (0 for success), lParam is 1 when
// the program should end even on success.
constexpr UINT WM_APP_JOB_ENDED = WM_APP + 1;

struct DecodeJob {
    std::wstring inputPath;
    std::wstring outputPath;
    DecoderBehaviour behaviour;
    HWND notifyWindow = nullptr;
    DWORD notifyThread = 0;
    // Set by the main thread to make the job stop at the next chunk.
    HANDLE stopEvent = nullptr;
};

// Thread entry point; parameter is a DecodeJob* that outlives the thread.
DWORD WINAPI RunDecodeJob(void* job);
