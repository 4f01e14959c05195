// Waits made on the host's main thread. Output and DSP plug-ins may send a
// message to the host's window from the streaming thread; a main thread that
// sat in a plain wait would never answer it, and both would hang. So every
// such wait lets messages *sent* to this thread through, and takes nothing
// from the host's posted-message queue. While a wait runs, the host may call
// the record again from the handler of such a message; `InHostWait` tells the
// entries that must not nest.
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

// True while a wait of the record's entries is in progress on this thread.
bool InHostWait();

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
