// What every decode session does the same way, the playback's and each
// reader's: its waits, the wait for the decoder's header, and its end.
#pragma once

#include <windows.h>

#include <atomic>

#include "core/host_wait.h"
#include "core/state.h"

// True on the thread of the host's main window: the one that calls the
// record's entries and owns the end-of-stream messages.
bool OnHostThread();

// Waits up to ms for handle (a null handle only sleeps); true when it was
// signalled. On the host's main thread (the playback's waits, and a reader
// called there) sent messages get through, so an output or a window that
// sends to the host cannot hang the wait; a reader on another thread waits
// plainly, and does not count as a wait of the record's entries.
bool WaitForSession(const DecodeSession& session, HANDLE handle, DWORD ms);

// Waits until the decoder has written its 56-byte header and reads it into
// the session; the position is then 56. False when the decoder ends first,
// when budget has no more than reserve left, when abort (if given) is
// raised, or, for the playback, when the host has asked for a Stop or Quit
// from inside the wait; the wait looks at each of them every poll slice.
bool AwaitWaveHeader(DecodeSession& session, const Budget& budget, DWORD reserve,
                     const std::atomic<bool>* abort = nullptr);

// Closes the decoder (through its window for closeWaitMs, then terminated)
// and hands the temp file to the retiring worker, which deletes it; a
// second call does nothing.
void EndDecodeSession(DecodeSession& session, DWORD closeWaitMs, DWORD killWaitMs);
