// The host's hidden main window: owner of the plug-ins' dialogs and target
// of their end-of-stream message.
#pragma once

#include <windows.h>

HWND CreateMainWindow(HINSTANCE instance);
void DestroyMainWindow();

// Dispatches every waiting message of the thread.
void PumpMessages();
// Waits up to ms for a message, then dispatches what came.
void WaitForMessages(DWORD ms);

// End-of-stream messages seen since the last reset.
int EndOfStreamCount();
// Drops end-of-stream messages still queued from an earlier track.
void ResetEndOfStream();
