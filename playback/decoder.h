// The decoder process of one decode session: for the playback started by
// Play and ended by Stop, for a reader started by its open and ended by its
// close. The session holds its handles (invalid while none runs) and the job
// that ends it if the host dies first. The forms without a session work on
// the playback's (`decoderProcess`).
#pragma once

#include <windows.h>

#include "core/host_wait.h"
#include "core/state.h"

// Waits up to ms for handle (a null handle only sleeps); true when it was
// signalled. On the host's main thread (the playback's waits, and a reader
// called there) sent messages get through, so an output or a window that
// sends to the host cannot hang the wait; a reader on another thread waits
// plainly.
bool WaitForSession(const DecodeSession& session, HANDLE handle, DWORD ms);

// Starts the decoder on file, writing into the temp file. False when the
// command line cannot hold the paths intact or the process cannot be
// created; the handles of `decoderProcess` then stay invalid.
bool LaunchDecoder(const char* file);
bool LaunchDecoder(DecodeSession& session, const char* file);

// The start-up settings every decoder gets: minimized (show mode 6) on the
// default desktop.
const STARTUPINFOA& DecoderStartupInfo();

// The kill-on-close job of the running decoder; null while none is held.
HANDLE DecoderJob();
// Closes the job's handle, as the host's death would: a decoder still in
// it is ended by the platform.
void ReleaseDecoderJob();

// True while a launched decoder has not been closed.
bool DecoderStarted();
bool DecoderStarted(const DecodeSession& session);

// Waits until the decoder waits for input, at most timeoutMs (and never
// longer than the host's main thread may be kept).
void WaitForDecoderIdle(DWORD timeoutMs);
void WaitForDecoderIdle(DecodeSession& session, DWORD timeoutMs);

// True if the decoder has ended within one poll slice (or none runs).
bool DecoderEndedWithinSlice();
bool DecoderEndedWithinSlice(DecodeSession& session);
// The same within ms (at most one slice's wait is meant).
bool DecoderEndedWithin(DecodeSession& session, DWORD ms);

// Posts the close command to one window of the process: its first visible,
// unowned top-level window that is not an input-method window; failing that
// its first unowned one that is not an input-method window; failing that its
// first one.
void CloseDecoderWindows(const PROCESS_INFORMATION& process);

// Asks the decoder to close through its window, terminates it if it is still
// running after the close wait, and releases its handles and job. Does
// nothing when no decoder was launched or it was already closed.
void CloseDecoder();
// The same, with shorter waits for the close and for a termination when the
// caller's own budget on the host's main thread has less left (never longer
// than the usual waits). Both waits let sent messages through on the host's
// main thread (WaitForSession).
void CloseDecoderWithin(DWORD closeWaitMs, DWORD killWaitMs);
void CloseDecoderWithin(DecodeSession& session, DWORD closeWaitMs, DWORD killWaitMs);
