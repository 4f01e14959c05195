// Retirement of finished temp files. A track's or a reader's decoded audio
// can be hundreds of megabytes, and freeing its blocks takes as long as
// decoding a good part of it took: no entry of the host's and no reader's
// close may wait for that. Each decode session gets a fresh file; the one it
// is done with is handed here, and a worker thread of the plug-in's own
// empties it step by step from its end, closes it and deletes it.
//
// The worker runs only while files wait and ends once none does, so no
// thread of ours is left idle in the DLL. It is started holding a reference
// to the DLL (a host that frees the DLL without Quit while it runs cannot
// unmap its code), and it never drops that reference itself: the next entry
// the host calls (Play, Stop, a reader's close, Quit, Init, the uninstall)
// that finds it finished joins it and drops the reference, with the host's
// own still held. Quit ends the retiring work within its bound
// (EndRetirement), and a file it could not delete in time is left, closed,
// to the stale-file sweep of the next Init, as a killed host's file is.
#pragma once

#include <windows.h>

struct DecodeSession;

// Hands the session's temp file (its handle and path) to the worker and
// resets both markers, so the session holds no file afterwards. The decoder
// must have ended: it does not share the file's deletion. When no worker
// can be had (retirement ended by Quit, the queue full, no thread), the
// file is closed and deleted here and now, as before.
void RetireTempFile(DecodeSession& session);

// Held by Play while it starts a decoder: the worker takes no file until it
// has returned (and none in the few slices after it was handed over, when
// the host's next Play is still to come), so that the next track's start
// and the freeing of the last one's audio do not contend for the disk.
// Quit waits for neither.
class RetirementHold {
public:
    RetirementHold();
    ~RetirementHold();
    RetirementHold(const RetirementHold&) = delete;
    RetirementHold& operator=(const RetirementHold&) = delete;
};

// While the playback's decoder still writes its track (from its start, or
// the takeover of one started early, until its frame count is written),
// the worker takes no file that was handed over less than kRetireDeferMs
// ago: freeing a long track's audio beside it slows the decoder down by as
// much as a tenth of its run. The streaming thread lowers it when the frame
// count appears, the end of the playback when it ends.
void SetPlaybackDecoding(bool decoding);

// The same for a whole session that has ended for the plug-in: its decoder
// (which may still run, never told to close), its file and its private name
// go to the worker, which empties the file while the decoder still runs,
// then ends the decoder with Stop's bounds, then deletes the file and the
// private name. The session holds none of them afterwards. For an end that nobody waits for: a reader's close.
// (The playback's Stop still ends its decoder itself: the host takes a
// stopped track to have no decoder left.)
void RetireDecodeSession(DecodeSession& session);

// Joins a worker that has finished and drops its reference to the DLL; does
// nothing while one runs. For the entries named above, inside the host's call.
void JoinFinishedRetirement();

// Lets RetireTempFile hand files to a worker again (Init, after Quit); joins
// a worker an earlier life left.
void AdmitRetirement();

// Quit: admits no more files, lets the worker delete what waits for at most
// budgetMs (letting sent messages through on the host's main thread), then
// terminates the decoders still waiting, closes the files and leaves them
// on disk for the next sweep, and joins the worker if it has finished. A
// worker still inside one deletion keeps its reference, so the DLL stays
// loaded until an entry joins it (the next Init, in a host that loads it
// again). True when every file was deleted and no worker is left.
bool EndRetirement(DWORD budgetMs);

// A worker runs or waits to be joined, holding its reference to the DLL
// (for the uninstall, which then leaves the DLL to the next start).
bool RetirementWorkerHeld();

// Files handed over and not yet deleted or given up (for tests and Quit).
int RetiringCount();
// Waits at most ms until no file is retiring; true when none is (for tests).
bool AwaitRetirement(DWORD ms);
