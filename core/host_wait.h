// Waits made on the host's main thread. Output and DSP plug-ins may send a
// message to the host's window from the streaming thread; a main thread that
// sat in a plain wait would never answer it, and both would hang. So every
// such wait lets messages *sent* to this thread through, and takes nothing
// from the host's posted-message queue. While a wait runs, the host may call
// the record again from the handler of such a message; `InHostWait` tells the
// entries that must not nest.
//
// An entry that waits holds a `HostEntryScope` from before its first call
// that can let a sent message through until it returns, so every such call
// (the waits, a filtered PeekMessage, a call of the output) runs inside the
// guard. A Stop or Quit that the host asks for from inside is not lost: it is
// recorded, and the outer entry carries it out when its wait ends.
#pragma once

#include <windows.h>

// Ends after ms or when handle is signalled (true), handling sent messages
// meanwhile. A null handle only sleeps.
bool WaitLettingSentMessagesThrough(HANDLE handle, DWORD ms);
// Sleeps one slice or ms, handling sent messages.
inline void SleepLettingSentMessagesThrough(DWORD ms)
{
    WaitLettingSentMessagesThrough(nullptr, ms);
}

// True while an entry that waits, or one of its waits, is in progress on
// this thread.
bool InHostWait();

// Held by an entry of the record for as long as it may let sent messages
// through.
class HostEntryScope {
public:
    HostEntryScope();
    ~HostEntryScope();
    HostEntryScope(const HostEntryScope&) = delete;
    HostEntryScope& operator=(const HostEntryScope&) = delete;
};

// What the host asked for from inside a wait, for the outer entry to do.
enum NestedRequest : unsigned {
    kNestedStop = 1u,
    kNestedQuit = 2u,
    kNestedStopOrQuit = kNestedStop | kNestedQuit,
};
void RecordNestedRequest(NestedRequest request);
// True when any of the requests is pending.
bool NestedRequested(unsigned requests);
void ClearNestedRequests(unsigned requests);

// Keeps the DLL that holds this code loaded until the process ends: for a
// host that frees it while a call of ours is still on some stack.
void PinThisModule();
// One more reference to the DLL that holds this code, for a thread or a
// reader that must outlive the host's FreeLibrary; null when it cannot be
// had. The holder releases it with FreeLibrary (or FreeLibraryAndExitThread).
HMODULE ReferenceThisModule();

// A time budget on the main thread, safe across the tick count's 49-day wrap.
class Budget {
public:
    explicit Budget(DWORD ms) : start_(GetTickCount()), ms_(ms) {}
    DWORD Spent() const { return GetTickCount() - start_; }
    DWORD Remaining() const
    {
        const DWORD spent = Spent();
        return spent >= ms_ ? 0 : ms_ - spent;
    }
    // What is left once `reserve` is kept back for a later step.
    DWORD RemainingBefore(DWORD reserve) const
    {
        const DWORD left = Remaining();
        return left > reserve ? left - reserve : 0;
    }

private:
    DWORD start_;
    DWORD ms_;
};
