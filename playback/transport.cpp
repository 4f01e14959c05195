// The entries with which the host steers a running playback. Apart from Stop
// and the seek handshake they only set or read module state, or pass a value
// straight to the output.
#include "playback/transport.h"

#include <algorithm>
#include <cstdint>

#include "core/host_wait.h"
#include "core/state.h"
#include "playback/playback_session.h"

void __cdecl Pause(void)
{
    paused = true;
}

void __cdecl UnPause(void)
{
    paused = false;
}

int __cdecl IsPaused(void)
{
    return paused ? 1 : 0;
}

int __cdecl GetLength(void)
{
    return static_cast<int>(lengthMs);
}

int __cdecl GetOutputTime(void)
{
    Out_Module* out = inModule.outMod;
    return out ? out->GetOutputTime() + timeOffset : 0;
}

int32_t SeekFrameFor(int ms, uint32_t sampleRate)
{
    const uint64_t target = static_cast<uint64_t>(std::max(ms, 0)) * sampleRate / 1000;
    return static_cast<int32_t>(std::min<uint64_t>(target, INT32_MAX));
}

// The seek handshake: the request is a frame number that the streaming
// thread serves in its next pass (it moves the file and flushes the output,
// then sets the request back to -1). The host shows the requested time, so
// the offset makes up for what the flush's time in whole milliseconds left
// out.
void __cdecl SetOutputTime(int ms)
{
    SetOutputTimeWithin(ms, kMainThreadBudgetMs);
}

void SetOutputTimeWithin(int ms, DWORD budgetMs)
{
    // A seek from a message handled during another wait would nest the
    // handshake inside it.
    if (!playThread || !running || InHostWait())
        return;
    const HostEntryScope scope;
    const int32_t frame = SeekFrameFor(ms, waveHeader.sampleRate);
    seekRequest = frame;

    const Budget budget(budgetMs);
    bool served = true;
    while (seekRequest != -1) {
        // The wait doubles as the poll slice and ends early when the thread does.
        bool threadEnded = WaitLettingSentMessagesThrough(playThread, pollInterval);
        if (threadEnded || !running || NestedRequested(kNestedStopOrQuit) ||
            budget.RemainingBefore(kSeekServiceWaitMs) == 0) {
            int32_t expected = frame;
            if (seekRequest.compare_exchange_strong(expected, -1)) {
                served = false;  // withdrawn: nobody will serve it
                break;
            }
            // The thread has taken it and finishes it within its pass, so
            // the output's time already belongs to the new position.
            while (seekRequest == kSeekInService && !threadEnded && budget.Remaining() > 0)
                threadEnded = WaitLettingSentMessagesThrough(playThread, pollInterval);
            break;
        }
    }
    if (served) {
        if (Out_Module* out = inModule.outMod)
            timeOffset = std::max(ms, 0) - out->GetOutputTime();
    }
    EndPlaybackAskedForInside(budget.Remaining());
}

void __cdecl SetVolume(int value)
{
    volume = value;
    if (Out_Module* out = inModule.outMod)
        out->SetVolume(value);
}

void __cdecl SetPan(int value)
{
    pan = value;
    if (Out_Module* out = inModule.outMod)
        out->SetPan(value);
}

void __cdecl Stop(void)
{
    StopWithin(kMainThreadBudgetMs);
}

void StopWithin(DWORD budgetMs)
{
    // A Stop from a message handled while another entry waits: that entry
    // carries it out when its wait ends (a Stop or Play ends the playback
    // anyway, a seek ends it then).
    if (InHostWait()) {
        RecordNestedRequest(kNestedStop);
        return;
    }
    const HostEntryScope scope;
    EndPlayback(budgetMs);
    ClearNestedRequests(kNestedStop);
}
