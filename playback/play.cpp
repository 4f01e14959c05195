// Play turns a file name into running playback. It runs on the host's main
// thread, so all its waits, the end of a playback the host did not stop
// included, share one budget: past it Play gives up with 1. A Stop or Quit
// the host asks for from inside one of those waits ends the playback before
// Play returns, and Play then returns 1.
// A Play that fails releases what it acquired; the temp file (fresh for each
// track) and the delegate stay for the next Play.
#include "playback/play.h"

#include <algorithm>
#include <cstdint>

#include "config/delegate.h"
#include "core/ansi_path.h"
#include "core/ansi_text.h"
#include "core/handles.h"
#include "core/entry_guard.h"
#include "core/state.h"
#include "playback/decode_session.h"
#include "playback/decoder.h"
#include "playback/decoder_name.h"
#include "playback/early_session.h"
#include "playback/playback_session.h"
#include "playback/replay_gain.h"
#include "playback/retire.h"
#include "playback/stream.h"
#include "playback/temp_file.h"

namespace {

// Receives the delegate's title at Play; nothing reads it afterwards.
wchar_t titleBuffer[kInModuleWideTitleChars] = L"";

// Bit rate of the file for the host's display; -1 when it cannot be opened.
int BitRate(const wchar_t* file)
{
    wchar_t path[kHostNameChars + 8];
    if (!ExtendedPathOf(file, path, kHostNameChars + 8))
        return -1;
    const ScopedHandle handle(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle.Held())
        return -1;
    LARGE_INTEGER size = {};
    GetFileSizeEx(handle.Get(), &size);
    return BitRateFor(static_cast<uint64_t>(size.QuadPart), lengthMs);
}

// A header whose format the output, the visualisation and the DSP chain can
// be handed as it stands.
bool HeaderUsable()
{
    return StreamFormatUsable(waveHeader.channels, waveHeader.sampleRate, waveHeader.blockAlign,
                              waveHeader.bitsPerSample);
}

int Fail(int code, const Budget& budget)
{
    // Nothing was written to the output: no drain. The decoder gets what is
    // left of Play's budget to close by itself.
    EndPlayback(budget.Remaining());
    return code;
}

}  // namespace

namespace {

// The next track starts early once this one's decoder has finished.
const struct DecoderFinishedActionGiven {
    DecoderFinishedActionGiven() { SetDecoderFinishedAction(PrestartNextTrack); }
} decoderFinishedActionGiven;

}  // namespace

int BitRateFor(uint64_t fileBytes, uint32_t trackMs)
{
    // No length from the delegate: nothing to divide by.
    if (trackMs == 0)
        return 0;
    return static_cast<int>(std::min<uint64_t>(8 * (fileBytes / trackMs), INT32_MAX));
}

namespace {

// Play's work, within its budget; the result is Play's.
int StartPlayback(const wchar_t* file, const Budget& budget)
{
    // The host should have stopped the previous track; if not, stop it here
    // so nothing of it leaks. The host has asked for another track, so the
    // old one's buffer is not played out, and all of it counts against this
    // Play's one budget.
    if (PlaybackActive()) {
        EndPlayback(budget.Remaining());
        // A streaming thread stuck in a call of the output still holds it.
        if (PlaybackActive() || NestedRequested(kNestedStopOrQuit))
            return 1;
    }
    // Every host takes a new track to start playing: a pause of the last
    // one does not carry over, nor what the output was last told of it.
    paused = false;
    outputPaused = false;

    decoderProcess.hProcess = INVALID_HANDLE_VALUE;
    decoderProcess.hThread = INVALID_HANDLE_VALUE;
    outputLatency = -1;
    playThread = nullptr;
    visStarted = false;

    // A name longer than the host's own limit cannot be kept whole.
    if (!file || lstrlenW(file) >= kHostNameChars)
        return -1;
    // Without the temp file there is nothing for the decoder to write into.
    if (!HandleHeld(tempFile))
        return 1;
    // The track started early, when it is this one, has its decoder running
    // and its header read already.
    const bool takenOver = TakeEarlySession(file, playbackDecode, budget, kPlayEndReserveMs);
    if (!takenOver) {
        // The last track's file is not emptied here: freeing its audio would
        // keep the host waiting in proportion to its length.
        if (!RenewTempFile(playbackDecode))
            return 1;
        // A file the decoder cannot be given a name for fails as one it
        // cannot open.
        char decoderName[kPathChars];
        if (!PrepareDecoderName(playbackDecode, file, budget, decoderName))
            return -1;
        if (!LaunchDecoder(decoderName)) {
            ReleaseDecoderName(playbackDecode);
            return 1;
        }
    }
    // The last track's audio is freed once this one's decoder has written
    // all of its own (or a while later).
    SetPlaybackDecoding(waveHeader.frameCount.load() == 0);
    lstrcpynW(currentFile, file, kHostNameChars);

    int length = -1;
    GetFileInfoW(currentFile, titleBuffer, &length);
    lengthMs = static_cast<uint32_t>(length);
    playbackGain = PlaybackGainFor(currentFile);

    const int bitRate = BitRate(file);
    if (bitRate < 0)
        return Fail(-1, budget);

    if (!takenOver) {
        WaitForDecoderIdle(budget.RemainingBefore(kPlayEndReserveMs));
        if (!AwaitWaveHeader(playbackDecode, budget, kPlayEndReserveMs))
            return Fail(1, budget);
    }
    if (!HeaderUsable())
        return Fail(1, budget);

    const int rate = static_cast<int>(waveHeader.sampleRate);
    const int channels = waveHeader.channels;
    const int bits = waveHeader.bitsPerSample;
    Out_Module* out = inModule.outMod;
    outputLatency = out ? out->Open(rate, channels, bits, 0, 0) : -1;
    if (outputLatency < 0)
        return Fail(2, budget);
    openOutput = out;

    if (inModule.SAVSAInit)
        inModule.SAVSAInit(outputLatency, rate);
    if (inModule.VSASetInfo)
        inModule.VSASetInfo(rate, channels);
    visStarted = true;
    if (inModule.SetInfo)
        inModule.SetInfo(bitRate, rate / 1000, channels, 1);

    out->SetPan(pan);
    out->SetVolume(volume);
    timeOffset = 0;

    if (!StartPlaybackThread())
        return Fail(3, budget);
    return 0;
}

}  // namespace

int __cdecl Play(char* file)
{
    const WideCopy name(file);
    return PlayWide(name.Get());
}

int __cdecl PlayWide(const wchar_t* file)
{
    // Called by the host from inside a Play, Stop or seek: the playback
    // being changed is not to be touched.
    EntryScope scope(EntryKind::kSteers);
    if (scope.SteeringOutside())
        return 1;
    // A retiring worker that has finished gives back its reference here.
    JoinFinishedRetirement();
    int result = 1;
    {
        const RetirementHold hold;
        result = StartPlayback(file, scope.Time());
    }
    // A Stop (or Quit) asked for while Play waited: the track the host
    // believes stopped is not reported as playing.
    if (scope.CarryOut() != 0 && result == 0)
        return 1;
    return result;
}

int PlayWithin(const wchar_t* file, DWORD budgetMs)
{
    const Budget budget(budgetMs);
    return StartPlayback(file, budget);
}
