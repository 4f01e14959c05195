#include "playback/decode_session.h"

#include "core/entry_guard.h"
#include "playback/decoder.h"
#include "playback/decoder_name.h"
#include "playback/retire.h"
#include "playback/temp_file.h"

namespace {

// Past the budget, the caller's abort raised, or, for the playback, the
// host has asked for a Stop or Quit from inside the wait.
bool GiveUpWaiting(const DecodeSession& session, const Budget& budget, DWORD reserve,
                   const std::atomic<bool>* abort)
{
    return budget.RemainingBefore(reserve) == 0 || (abort && abort->load()) ||
           (&session == &playbackDecode && NestedRequested(kNestedStopOrQuit));
}

}  // namespace

bool AwaitWaveHeader(DecodeSession& session, const Budget& budget, DWORD reserve, const std::atomic<bool>* abort)
{
    // A decoder that has ended has written all it will: the file is looked
    // at once more after that, so a header written just before the end
    // counts whenever the two happen to fall in a slice. A decoder that is
    // idle writes its header within moments, so during the first slice the
    // file is looked at every millisecond; after that every slice.
    const Budget firstSlice(pollInterval);
    bool decoderEnded = false;
    const auto lookAgain = [&] {
        decoderEnded = DecoderEndedWithin(session, firstSlice.Remaining() > 0 ? kHeaderFirstLookMs : pollInterval);
    };
    while (TempFileSize(session) < static_cast<int64_t>(kWaveHeaderBytes)) {
        if (decoderEnded || GiveUpWaiting(session, budget, reserve, abort))
            return false;
        lookAgain();
    }
    DWORD got = 0;
    while (!ReadWaveHeader(session, &got)) {
        if (decoderEnded || GiveUpWaiting(session, budget, reserve, abort))
            return false;
        lookAgain();
    }
    return true;
}

void EndDecodeSession(DecodeSession& session, DWORD closeWaitMs, DWORD killWaitMs)
{
    // The decoder holds the file without sharing its deletion: it ends first.
    CloseDecoderWithin(session, closeWaitMs, killWaitMs);
    ReleaseDecoderName(session);
    RetireTempFile(session);
}
