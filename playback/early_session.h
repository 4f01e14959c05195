// The next track, started before the host asks for it. A host that can say
// which playlist entry plays next (5.61 and later) is asked once the playing
// track's decoder has finished, and when the entry is a file this plug-in
// plays, a decode session for it is started on a worker thread of the
// plug-in's own, exactly as a reader's is: a temp file of its own, the
// decoder in a job of its own, the same bounds, the same sweep after a
// killed host. A Play of that file takes the session over, so the track
// starts without a decoder start or a header wait; anything else ends it
// on the worker, never on an entry of the host's.
//
// At most one early session exists at a time, and none while the readers'
// table is full. It is ended (its decoder closed, its file retired) by a
// Play of another file, by a Play of the same file after the file changed
// on disk, by a Stop that no Play follows within kEarlyKeepAfterStopMs, by
// Quit and by the uninstall.
//
// The worker holds a reference to the DLL, as the retiring worker does, and
// never drops it itself: the next entry that finds it finished joins it and
// drops the reference (Play, Stop, Init, Quit, the uninstall).
#pragma once

#include <windows.h>

#include "core/file_identity.h"
#include "core/host_wait.h"
#include "core/state.h"

// Init: early sessions may start from now on, if the PrestartNext setting
// allows it and the host says it is 5.61 or later (asked here, on the
// host's thread); joins a worker an earlier life left.
void AdmitEarlySessions();

// For the streaming thread, once the playback's decoder has written its
// frame count: starts the worker that asks the host for the next entry and
// starts its session. Returns at once; does nothing when the setting is off,
// before Init or after Quit, or while an early session (or its worker)
// exists.
void PrestartNextTrack();

// Play, before it starts a decoder of its own: when the early session
// decodes file and the file is as it was when the session started, `into`'s
// temp file (the playback's, whose decoder has ended) is retired and the
// session moved into it, its header read; true then. A session still
// starting for this file is waited for within budget (less reserve),
// letting sent messages through. Any other early session is told to end and
// is not waited for; false.
bool TakeEarlySession(const wchar_t* file, DecodeSession& into, const Budget& budget, DWORD reserve);

// Stop: an early session is ended unless a Play takes it over within
// kEarlyKeepAfterStopMs.
void KeepEarlySessionBriefly();

// Quit and the uninstall: no early session starts any more, and the one
// there is ends (its decoder closed, its files handed to the retiring
// worker) within budgetMs, letting sent messages through. A worker that
// does not return in time keeps its reference: the DLL stays loaded, and
// the worker ends its session by itself.
void EndEarlySessions(DWORD budgetMs);

// A tag writer's: ends the early session when it decodes this file, its
// decoder closed on this thread within budgetMs, so that the decoder no
// longer holds the file. True when one was ended.
bool EndEarlySessionOf(const FileIdentity& file, DWORD budgetMs);

// Joins a worker that has finished and drops its reference; nothing while
// one runs. For the entries named above.
void JoinFinishedEarlyWorker();

// A worker runs or waits to be joined, holding its reference to the DLL.
bool EarlyWorkerHeld();
