#include "playback/playback_session.h"

#include <algorithm>

#include "core/host_wait.h"
#include "core/state.h"
#include "playback/decoder.h"
#include "playback/stream.h"
#include "sdk/messages.h"

namespace {

// Lets the output play out what it has buffered, for at most what it holds
// plus a margin, never longer than the cap nor than the caller has left.
void DrainOutput(Out_Module* out, DWORD budgetMs)
{
    const int buffered = out->GetWrittenTime() - out->GetOutputTime();
    DWORD bound = std::min<DWORD>(kDrainWaitMaxMs, static_cast<DWORD>(std::max(buffered, 0)) + kDrainMarginMs);
    bound = std::min(bound, budgetMs);
    const Budget drain(bound);
    for (;;) {
        if (!out->IsPlaying()) {
            const int written = out->GetWrittenTime();
            if (out->GetOutputTime() >= written)
                return;
        }
        if (drain.Remaining() == 0)
            return;
        SleepLettingSentMessagesThrough(std::min<DWORD>(pollInterval, drain.Remaining()));
    }
}

// The thread checks `running` and then posts, so a Stop that comes between
// the two finds the end of this track still queued, where it would end the
// next one. Stop runs on the thread of the host's window, so it can take it
// back; other messages of that number are put back as they were.
void DropQueuedEndOfStream()
{
    HWND window = inModule.hMainWindow;
    if (!window || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId())
        return;
    MSG kept[8];
    int keptCount = 0;
    MSG message;
    while (keptCount < 8 && PeekMessageA(&message, window, WM_WA_MPEG_EOF, WM_WA_MPEG_EOF, PM_REMOVE)) {
        if (message.wParam != 0 || message.lParam != 0)
            kept[keptCount++] = message;
    }
    for (int i = 0; i < keptCount; ++i)
        PostMessageA(kept[i].hwnd, kept[i].message, kept[i].wParam, kept[i].lParam);
}

}  // namespace

bool PlaybackActive()
{
    return playThread != nullptr || visStarted || outputLatency >= 0 || DecoderStarted();
}

void EndPlayback(bool drain, DWORD budgetMs)
{
    const Budget budget(budgetMs);
    // The thread ends first, so no visualisation call comes after SAVSADeInit.
    // A thread that does not end within the budget is stuck in a call of the
    // output or the DSP: the output is then left open rather than closed under
    // it, and a later Stop or Play waits for it again.
    const bool threadEnded = StopPlaybackThread(budget.RemainingBefore(kDecoderKillWaitMs));
    if (threadEnded) {
        DropQueuedEndOfStream();
        if (visStarted) {
            visStarted = false;
            if (inModule.SAVSADeInit)
                inModule.SAVSADeInit();
        }
        if (outputLatency >= 0) {
            outputLatency = -1;
            Out_Module* out = openOutput;
            openOutput = nullptr;
            if (out) {
                // A track the host has paused is closed at once. One it has
                // resumed plays out what is buffered, as any Stop while
                // playing does, even if the thread ended before it could
                // resume the output: then it is resumed here.
                if (drain && !paused) {
                    if (outputPaused.exchange(false))
                        out->Pause(0);
                    DrainOutput(out, budget.RemainingBefore(kDecoderKillWaitMs));
                }
                out->Close();
                outputPaused = false;
            }
        }
    }
    // The decoder gets what is left to close by itself; termination is quick,
    // but its wait counts against the budget too.
    const DWORD left = budget.Remaining();
    const DWORD killWait = std::min(kDecoderKillWaitMs, left);
    CloseDecoderWithin(left - killWait, killWait);
}
