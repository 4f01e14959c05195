#include "playback/playback_session.h"

#include <algorithm>

#include "playback/decoder.h"
#include "playback/stream.h"
#include "plugin/state.h"

namespace {

// Lets the output play out what it has buffered, for at most what it holds
// plus a margin, and never longer than the cap.
void DrainOutput(Out_Module* out)
{
    const int buffered = out->GetWrittenTime() - out->GetOutputTime();
    const DWORD bound = std::min<DWORD>(kDrainWaitMaxMs, static_cast<DWORD>(std::max(buffered, 0)) + kDrainMarginMs);
    const DWORD start = GetTickCount();
    for (;;) {
        if (!out->IsPlaying()) {
            const int written = out->GetWrittenTime();
            if (out->GetOutputTime() >= written)
                return;
        }
        if (GetTickCount() - start >= bound)
            return;
        Sleep(pollInterval);
    }
}

}  // namespace

bool PlaybackActive()
{
    return playThread != nullptr || visStarted || outputLatency >= 0 || DecoderStarted();
}

void EndPlayback(bool drain, DWORD budgetMs)
{
    const DWORD start = GetTickCount();
    // The thread ends first, so no visualisation call comes after SAVSADeInit.
    StopPlaybackThread();
    if (visStarted) {
        visStarted = false;
        if (inModule.SAVSADeInit)
            inModule.SAVSADeInit();
    }
    if (outputLatency >= 0) {
        outputLatency = -1;
        if (Out_Module* out = inModule.outMod) {
            // A paused output never drains; it is closed at once.
            if (drain && !paused)
                DrainOutput(out);
            out->Close();
        }
    }
    // Termination is quick, but its wait counts against the budget too.
    const DWORD spent = GetTickCount() - start;
    const DWORD left = spent + kDecoderKillWaitMs >= budgetMs ? 0 : budgetMs - kDecoderKillWaitMs - spent;
    CloseDecoderWithin(static_cast<DWORD>(left));
}
