#include "playback/input_release.h"

#include "core/entry_guard.h"
#include "core/state.h"
#include "playback/decode_session.h"
#include "playback/decoder.h"
#include "playback/temp_file.h"

bool AwaitDecoderLetsGoOfInput(DWORD waitMs)
{
    if (!DecoderStarted())
        return true;
    const Budget budget(waitMs);
    bool askedToClose = false;
    for (;;) {
        if (WaitForSession(playbackDecode, decoderProcess.hProcess, pollInterval))
            return true;
        if (NestedRequested(kNestedStopOrQuit) || budget.Remaining() == 0)
            return false;
        if (!askedToClose && FrameCountOnDisk(playbackDecode) != 0) {
            CloseDecoderWindows(decoderProcess);
            askedToClose = true;
        }
    }
}
