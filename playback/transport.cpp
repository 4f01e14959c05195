// The entries with which the host steers a running playback. Apart from Stop
// and the seek handshake they only set or read module state, or pass a value
// straight to the output.
#include "playback/transport.h"

#include <algorithm>
#include <cstdint>

#include "core/entry_guard.h"
#include "core/state.h"
#include "playback/early_session.h"
#include "playback/playback_session.h"
#include "playback/retire.h"

void __cdecl Pause(void)
{
    const EntryScope scope;
    paused = true;
}

void __cdecl UnPause(void)
{
    const EntryScope scope;
    paused = false;
}

int __cdecl IsPaused(void)
{
    const EntryScope scope;
    return paused ? 1 : 0;
}

int __cdecl GetLength(void)
{
    const EntryScope scope;
    return static_cast<int>(lengthMs);
}

int __cdecl GetOutputTime(void)
{
    const EntryScope scope;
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
    // A seek from inside a Play, Stop or seek would nest the handshake
    // inside theirs.
    EntryScope scope(EntryKind::kSteers);
    if (scope.SteeringOutside())
        return;
    SetOutputTimeWithin(ms, scope.Time().Remaining());
}

void SetOutputTimeWithin(int ms, DWORD budgetMs)
{
    if (!playThread || !running)
        return;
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
}

void __cdecl SetVolume(int value)
{
    const EntryScope scope;
    volume = value;
    if (Out_Module* out = inModule.outMod)
        out->SetVolume(value);
}

void __cdecl SetPan(int value)
{
    const EntryScope scope;
    pan = value;
    if (Out_Module* out = inModule.outMod)
        out->SetPan(value);
}

void __cdecl Stop(void)
{
    // A Stop from inside a Play, Stop or seek is carried out by that entry
    // when its wait ends.
    EntryScope scope(EntryKind::kSteers);
    if (scope.DeferToOuter(kNestedStop))
        return;
    StopNow(scope.Time().Remaining());
    // The next track's early session waits a moment for the host's Play.
    KeepEarlySessionBriefly();
    // A retiring worker that has finished gives back its reference here.
    JoinFinishedRetirement();
}
