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

// The seek handshake: the request is a frame number that the streaming
// thread serves in its next pass (it moves the file and flushes the output,
// then sets the request back to -1). The host shows the requested time, so
// the offset makes up for the frames the integer rate left out.
void __cdecl SetOutputTime(int ms)
{
    // A seek from a message handled during another wait would nest the
    // handshake inside it.
    if (!playThread || !running || InHostWait())
        return;
    const uint32_t framesPerMs = waveHeader.sampleRate / 1000;
    const uint64_t target = static_cast<uint64_t>(std::max(ms, 0)) * framesPerMs;
    const int32_t frame = static_cast<int32_t>(std::min<uint64_t>(target, INT32_MAX));
    seekRequest = frame;

    const Budget budget(kMainThreadBudgetMs);
    while (seekRequest != -1) {
        // The wait doubles as the poll slice and ends early when the thread does.
        bool threadEnded = WaitLettingSentMessagesThrough(playThread, pollInterval);
        if (threadEnded || !running || budget.RemainingBefore(kSeekServiceWaitMs) == 0) {
            int32_t expected = frame;
            if (seekRequest.compare_exchange_strong(expected, -1))
                return;  // withdrawn: nobody will serve it
            // The thread has taken it and finishes it within its pass, so
            // the output's time already belongs to the new position.
            while (seekRequest == kSeekInService && !threadEnded && budget.Remaining() > 0)
                threadEnded = WaitLettingSentMessagesThrough(playThread, pollInterval);
            break;
        }
    }
    if (Out_Module* out = inModule.outMod)
        timeOffset = std::max(ms, 0) - out->GetOutputTime();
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
    // A Stop from a message handled while Stop or Play waits: the outer call
    // is already ending the playback.
    if (InHostWait())
        return;
    EndPlayback(true, kMainThreadBudgetMs);
}
