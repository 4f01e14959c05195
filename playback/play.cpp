// Play turns a file name into running playback. It runs on the host's main
// thread, so all its waits share one budget: past it Play gives up with 1.
// A Play that fails releases what it acquired; the temp file and the delegate
// stay, because only Init creates them.
#include "playback/play.h"

#include <algorithm>
#include <cstdint>

#include "config/file_info.h"
#include "playback/decoder.h"
#include "playback/playback_session.h"
#include "playback/stream.h"
#include "playback/temp_file.h"
#include "plugin/state.h"

namespace {

class Budget {
public:
    explicit Budget(DWORD ms) : start_(GetTickCount()), ms_(ms) {}
    DWORD Remaining() const
    {
        // Unsigned difference: right across the tick count's 49-day wrap.
        const DWORD spent = GetTickCount() - start_;
        return spent >= ms_ ? 0 : ms_ - spent;
    }

private:
    DWORD start_;
    DWORD ms_;
};

// Bit rate of the file for the host's display; -1 when it cannot be opened.
int BitRate(const char* file)
{
    HANDLE handle = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    LARGE_INTEGER size = {};
    GetFileSizeEx(handle, &size);
    CloseHandle(handle);
    return BitRateFor(static_cast<uint64_t>(size.QuadPart), lengthMs);
}

// A header that would make any frame or time arithmetic divide by zero.
bool HeaderUsable()
{
    return waveHeader.blockAlign != 0 && waveHeader.channels != 0 && waveHeader.sampleRate != 0 &&
           waveHeader.bitsPerSample != 0;
}

// Waits until the decoder has written its 56-byte header and reads it. False
// when the decoder ends first or the budget runs out.
bool AwaitHeader(const Budget& budget)
{
    while (TempFileSize() < static_cast<int64_t>(kWaveHeaderBytes)) {
        if (DecoderEndedWithinSlice() || budget.Remaining() == 0)
            return false;
    }
    DWORD got = 0;
    while (!ReadWaveHeader(&got)) {
        if (DecoderEndedWithinSlice() || budget.Remaining() == 0)
            return false;
    }
    return true;
}

int Fail(int code, const Budget& budget)
{
    // Nothing was written to the output: no drain. The decoder gets what is
    // left of Play's budget to close by itself.
    EndPlayback(false, budget.Remaining());
    return code;
}

}  // namespace

int BitRateFor(uint64_t fileBytes, uint32_t trackMs)
{
    // No length from the delegate: nothing to divide by.
    if (trackMs == 0)
        return 0;
    return static_cast<int>(std::min<uint64_t>(8 * (fileBytes / trackMs), INT32_MAX));
}

int __cdecl Play(char* file)
{
    // The host should have stopped the previous track; if not, stop it here
    // so nothing of it leaks.
    if (PlaybackActive())
        EndPlayback(true, kMainThreadBudgetMs);

    const Budget budget(kPlayWaitBudgetMs);
    decoderProcess.hProcess = INVALID_HANDLE_VALUE;
    decoderProcess.hThread = INVALID_HANDLE_VALUE;
    outputLatency = -1;
    playThread = nullptr;
    visStarted = false;

    if (!file)
        return -1;
    // Without the temp file there is nothing for the decoder to write into.
    if (tempFile == INVALID_HANDLE_VALUE)
        return 1;
    TruncateTempFile();
    if (!LaunchDecoder(file))
        return 1;
    CopyBounded(currentFile, sizeof currentFile, file);

    int length = -1;
    GetFileInfo(currentFile, titleBuffer, &length);
    lengthMs = static_cast<uint32_t>(length);

    const int bitRate = BitRate(file);
    if (bitRate < 0)
        return Fail(-1, budget);

    WaitForDecoderIdle(budget.Remaining());
    if (!AwaitHeader(budget) || !HeaderUsable())
        return Fail(1, budget);

    const int rate = static_cast<int>(waveHeader.sampleRate);
    const int channels = waveHeader.channels;
    const int bits = waveHeader.bitsPerSample;
    Out_Module* out = inModule.outMod;
    outputLatency = out ? out->Open(rate, channels, bits, 0, 0) : -1;
    if (outputLatency < 0)
        return Fail(2, budget);

    if (inModule.SAVSAInit)
        inModule.SAVSAInit(outputLatency, rate);
    if (inModule.VSASetInfo)
        inModule.VSASetInfo(channels, rate);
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
