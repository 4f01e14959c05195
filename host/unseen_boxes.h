// Boxes nobody can see. When the host runs on a display that no user looks
// at (--no-display: a virtual one), every message box and dialog a plug-in
// opens on the host's main thread is printed as it appears (caption, text,
// buttons) and answered as a user's default choice would answer it: a
// message box by its default button, a dialog by Cancel. The host never
// waits on a window that no one will close.
#pragma once

#include <windows.h>

// From now on, for the calling thread (the host's main thread, where the
// plug-ins' entries run).
void AnswerUnseenBoxes();

// Ctrl+C, from the console's thread: the boxes of the host's main thread
// that are open are closed, and every one opened from now on is printed and
// closed as it appears (Cancel, as a user who closes it), so that an entry
// waiting on a box returns and the host can end.
void CloseBoxesOnInterrupt(DWORD mainThread);
