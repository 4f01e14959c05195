// What every decode session does the same way, the playback's and each
// reader's: the wait for the decoder's header, and its end. A session is a
// decoder process (playback/decoder.h, whose waits it uses) and the temp
// file it writes; it sits above both.
#pragma once

#include <windows.h>

#include <atomic>

#include "core/host_wait.h"
#include "core/state.h"
#include "playback/decoder.h"

// Waits until the decoder has written its 56-byte header and reads it into
// the session; the position is then 56. False when the decoder ends first,
// when budget has no more than reserve left, when abort (if given) is
// raised, or, for the playback, when the host has asked for a Stop or Quit
// from inside the wait; the wait looks at each of them every poll slice.
bool AwaitWaveHeader(DecodeSession& session, const Budget& budget, DWORD reserve,
                     const std::atomic<bool>* abort = nullptr);

// Closes the decoder (through its window for closeWaitMs, then terminated)
// and deletes its private name, then hands the temp file to the retiring
// worker, which deletes it; a second call does nothing.
void EndDecodeSession(DecodeSession& session, DWORD closeWaitMs, DWORD killWaitMs);
