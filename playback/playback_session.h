// Release of what one playback acquired, shared by Stop and by a Play that
// fails half-way.
#pragma once

#include <windows.h>

// Ends the streaming thread, takes back an end-of-stream message it left
// queued, shuts the visualisation down and closes the output at once, then
// closes the decoder. All of it stays within budgetMs on the host's main
// thread, and every wait lets messages sent to the thread's windows through:
// the decoder gets what is left to end by itself, and is terminated after
// that.
// Each release checks its marker and resets it, so a second call does
// nothing.
void EndPlayback(DWORD budgetMs);

// True while anything of a playback is held.
bool PlaybackActive();
