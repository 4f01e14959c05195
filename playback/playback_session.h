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

// A Stop or Quit that the host asked for from inside a wait of the entry
// now returning: the host believes nothing plays, so the playback ends
// here, within what is left of the entry's budget, and the Stop is done
// (the rest of a Quit is plugin/lifecycle.cpp's). True when there was one.
bool EndPlaybackAskedForInside(DWORD budgetMs);

// True while anything of a playback is held.
bool PlaybackActive();
