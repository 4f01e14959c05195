#include "playback/playback_session.h"

#include <algorithm>

#include "core/entry_guard.h"
#include "core/state.h"
#include "playback/decode_session.h"
#include "playback/decoder.h"
#include "playback/decoder_name.h"
#include "playback/retire.h"
#include "playback/stream.h"
#include "sdk/messages.h"

namespace {

// The thread checks `running` and then posts, so a Stop that comes between
// the two finds the end of this track still queued, where it would end the
// next one. Stop runs on the thread of the host's window, so it can take it
// back; other messages of that number are put back as they were.
void DropQueuedEndOfStream()
{
    if (!OnHostThread())
        return;
    HWND window = inModule.hMainWindow;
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

// The work of a Stop that an entry carries out for the host.
const struct StopActionGiven {
    StopActionGiven() { SetStopAction(EndPlayback); }
} stopActionGiven;

}  // namespace

bool PlaybackActive()
{
    return playThread != nullptr || visStarted || outputLatency >= 0 || DecoderStarted();
}

void EndPlayback(DWORD budgetMs)
{
    // The filtered peek that takes back the end of the track dispatches sent
    // messages as the waits do: it runs inside the caller's entry scope.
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
                // Closed at once, as the host expects of every Stop: what the
                // output still holds of a track the host has left is not
                // played out. The natural end has drained in the thread.
                out->Close();
                outputPaused = false;
            }
        }
    }
    // The decoder gets what is left to close by itself; termination is quick,
    // but its wait counts against the budget too. Its file stays for the
    // next Play, which hands it to the retiring worker.
    const DWORD left = budget.Remaining();
    const DWORD killWait = std::min(kDecoderKillWaitMs, left);
    CloseDecoderWithin(left - killWait, killWait);
    ReleaseDecoderName(playbackDecode);
    SetPlaybackDecoding(false);
}
