// The one guard of every entry. The host may call the plug-in again, on the
// same thread, from inside any wait of ours that lets sent messages through
// (Play's, Stop's, the seek's, a reader's on the host's thread, the ends of
// readers and forwards) and from inside any modal loop we run (message boxes,
// the configuration dialog, the About box, the delegate's information box).
// The rule, the same for every entry:
//
//  - Every export and every entry of the record holds an EntryScope for its
//    whole run, so every wait and modal loop runs inside one. The entries
//    that change the playback or what Init acquired (Init, Quit, Play, Stop,
//    the seek, the uninstall) hold one that steers.
//  - A Stop or Quit that finds a steering scope further out on its thread is
//    recorded: the waits further out look at it every slice and give up, and
//    the outermost steering entry carries it out before it returns, and then
//    returns as it would after the same call made just after it. With no
//    steering scope further out nothing is half-changed, and it is carried
//    out at once (inside a box, the dialog, the information box or a
//    reader's wait), so no playback goes on writing to an output that the
//    host unloads after its Quit.
//  - A Quit inside any other entry pins the DLL: the frames further out
//    return through its code after the host has freed it.
//  - A Play, a seek or an uninstall that finds a steering scope further out
//    is refused: Play gives 1, the seek does nothing, the uninstall only
//    removes the settings and leaves the DLL to the next start.
//  - Once a Quit has been asked for, nothing further out acquires anything
//    more: no temp file, decoder, delegate or settings written.
#pragma once

#include <windows.h>

#include "core/constants.h"
#include "core/host_wait.h"

enum class EntryKind { kPlain, kSteers };

// What the host asked for from inside a wait, for the outer entry to do.
enum NestedRequest : unsigned {
    kNestedStop = 1u,
    kNestedQuit = 2u,
    kNestedStopOrQuit = kNestedStop | kNestedQuit,
};

// The work of a Stop and of a Quit, within a budget, given at load by the
// layers above that own it: playback/ ends the playback, plugin/ releases
// everything.
using NestedAction = void (*)(DWORD budgetMs);
void SetStopAction(NestedAction stop);
void SetQuitAction(NestedAction quit);

class EntryScope {
public:
    explicit EntryScope(EntryKind kind = EntryKind::kPlain);
    ~EntryScope();
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

    // Another entry is further out on this thread.
    bool Nested() const { return outerDepth_ > 0; }
    // A steering entry is further out on this thread.
    bool SteeringOutside() const { return outerSteering_ > 0; }
    // The host's bound on this entry, from its start.
    const Budget& Time() const { return time_; }

    // For Stop and Quit: true when the request was recorded for a steering
    // entry further out (a Quit also pins the DLL); the caller then returns.
    bool DeferToOuter(NestedRequest request);
    // Carries out what was recorded while this, the outermost steering scope,
    // was held; the requests carried out (0 elsewhere). The destructor calls
    // it for an entry that did not.
    unsigned CarryOut();

private:
    unsigned outerDepth_;
    unsigned outerSteering_;
    bool steers_;
    bool carriedOut_ = false;
    Budget time_;
};

// Carry out a Stop or a Quit now, within budgetMs; a Quit inside another
// entry pins the DLL first. For the entries Stop and Quit, once they know
// they are not deferred.
void StopNow(DWORD budgetMs);
void QuitNow(const EntryScope& scope, DWORD budgetMs);

// True when any of the requests is waiting for an entry further out.
bool NestedRequested(unsigned requests);
// True while a Quit is waiting for an entry further out.
inline bool QuitPending()
{
    return NestedRequested(kNestedQuit);
}
// Changes each time a Quit is carried out: an entry that notes it at its
// start and finds it changed acquires nothing more.
unsigned long QuitCount();

// True while an entry is in progress on this thread.
bool InHostWait();
// Entries in progress on this thread, the caller's own included.
unsigned EntryDepth();

// Forgets what was recorded (for tests that return the module to its state
// at load).
void ClearNestedRequests(unsigned requests);

// Gives back the per-thread slot the guard uses; at the DLL's unload only.
void EndEntryGuard();
