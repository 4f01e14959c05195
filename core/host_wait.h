// Waits made on the host's main thread. Output and DSP plug-ins may send a
// message to the host's window from the streaming thread; a main thread that
// sat in a plain wait would never answer it, and both would hang. So every
// such wait lets messages *sent* to this thread through, and takes nothing
// from the host's posted-message queue. While a wait runs, the host may call
// the record again from the handler of such a message: every such wait runs
// inside an entry's scope, and core/entry_guard.h says what a call from
// inside it does.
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

// True on the thread of the host's main window: the one that calls the
// record's entries and owns the end-of-stream messages.
bool OnHostThread();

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
