/*
 * Converts one track to a WAV file by pulling audio from the plug-in's extended-read exports
 * instead of playing it. ReadTrack opens a reader, checks the format it reports, then copies block
 * after block until getData returns 0. A shared killswitch, set by Ctrl+C or by a timer at the
 * track's limit, is passed to the plug-in as the request to stop early. After the loop the cause
 * of the stop decides the exit code. The host's output module is not involved, so the checks and
 * the report it would supply are made here.
 */
#include "host/reader.h"

#include <windows.h>

#include <vector>

#include "host/console.h"
#include "host/limits.h"
#include "host/progress.h"
#include "host/tags.h"
#include "host/watchdog.h"
#include "host/wave_file.h"
#include "hostkit/extended_read.h"
#include "hostkit/names.h"

namespace {

// The killswitch only says stop; this flag tells a timeout from Ctrl+C afterwards. A timer thread
// writes it and the main thread reads it, hence the interlocked writes.
volatile LONG readTimedOut = 0;

void CALLBACK OnReadLimit(void*, BOOLEAN)
{
    // The reason is stored before the switch, so whoever sees the switch set by this callback also
    // finds the reason.
    InterlockedExchange(&readTimedOut, 1);
    *ReadKillswitch() = 1;
}

// The track's limit, as for a playback: twice the length plus the margin.
class LimitTimer {
public:
    explicit LimitTimer(DWORD ms)
    {
        // Cleared before the timer exists, so that a timeout of the track before is not taken for
        // this one's and an early callback is not wiped out.
        InterlockedExchange(&readTimedOut, 0);
        if (!CreateTimerQueueTimer(&timer_, nullptr, OnReadLimit, nullptr, ms, 0, WT_EXECUTEONLYONCE))
            timer_ = nullptr;
    }
    ~LimitTimer()
    {
        // INVALID_HANDLE_VALUE makes the deletion wait for a callback that is already running.
        // Without that wait, a late one could set the killswitch for the next track.
        if (timer_) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
    }
    // A copy would delete the same timer twice.
    LimitTimer(const LimitTimer&) = delete;
    LimitTimer& operator=(const LimitTimer&) = delete;

private:
    HANDLE timer_ = nullptr;
};

std::string Shown(const Track& track)
{
    return WideToUtf8(track.file);
}

// "artist - title" from the tags, else GetFileInfo's title of the file (a
// converter names the file it reads: nothing is playing).
std::string ReadTitle(const LoadedPlugin& plugin, const Track& track, int* lengthMs)
{
    int length = -1;
    std::wstring title;
    // An ANSI plug-in cannot be given a name the code page does not hold. GetFileInfo is then
    // skipped and the length stays -1, which means unknown.
    if (hostkit::TakesWideNames(plugin.record) || !track.ansiPath.empty()) {
        WatchedCall watch("GetFileInfo", kEntryLimitMs);
        title = hostkit::FileInfoNamed(plugin.record, &track.widePath, &length);
    }
    *lengthMs = length;
    const std::string tagged = ArtistAndTitle(plugin, track);
    if (!tagged.empty()) return tagged;
    const std::string text = WideToUtf8(title);
    return text.empty() ? Shown(track) : text;
}

// The bit rate a playback's line shows: the file's size over the track's
// length, as a plug-in works it out for SetInfo; 0 when either is unknown.
int FileKbps(const Track& track, int lengthMs)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (lengthMs <= 0 || !GetFileAttributesExW(track.widePath.c_str(), GetFileExInfoStandard, &data)) return 0;
    const uint64_t bytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Bytes per millisecond times 8 are kilobits per second. 5,000,000 bytes over 240,000 ms give
    // 20 after the integer division, so 160 kbps; the result is a multiple of 8 unless it is
    // capped.
    const uint64_t kbps = 8 * (bytes / static_cast<uint64_t>(lengthMs));
    return kbps > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(kbps);
}

// The same limits as OpenFormat in host/output.cpp. They also rule out zero channels and a zero
// rate, which the divisions by the frame size and the byte rate below depend on.
bool FormatPlayable(int sampleRate, int channels, int bits)
{
    return (bits == 8 || bits == 16 || bits == 24 || bits == 32) && channels >= 1 && channels <= kMaxOutputChannels &&
           sampleRate >= 1 && sampleRate <= kMaxOutputRate;
}

}  // namespace

int ReadTrack(hostkit::HostWindow& window, LoadedPlugin& plugin, const Track& track, const HostOptions& options,
              int number, int count)
{
    hostkit::ExtendedRead read;
    read.LookUp(*plugin.dll);
    if (!read.Usable()) {
        PrintError(Format("%s: %s has no extended read (%s)", Shown(track).c_str(), plugin.name.c_str(),
                          hostkit::kExtendedReadOpenExport));
        return kExitNotPlayed;
    }
    *ReadKillswitch() = 0;  // then a Ctrl+C from now on sets it, and one before is seen here
    if (Interrupted()) return kExitInterrupted;

    ProgressState progress;
    progress.number = number;
    progress.count = count;
    int infoLength = -1;
    progress.title = ReadTitle(plugin, track, &infoLength);

    // What the caller puts in the format is a wish the plug-in may ignore;
    // the converter asks for CD audio.
    int size = -2, bits = 16, channels = 2, sampleRate = 44100;
    const ULONGLONG begun = GetTickCount64();
    intptr_t handle = 0;
    {
        WatchedCall watch("winampGetExtendedRead_open", kEntryLimitMs);
        // The wide export is preferred, and the ANSI one is called only when the wide one cannot
        // be. A wide open that returns 0 is not tried again with the ANSI name.
        if (read.openW && !track.widePath.empty())
            handle = read.openW(track.widePath.c_str(), &size, &bits, &channels, &sampleRate);
        else if (read.open && !track.ansiPath.empty())
            handle = read.open(track.ansiPath.c_str(), &size, &bits, &channels, &sampleRate);
    }
    // In this case neither export could be called, so the message blames the name and not the
    // plug-in's reading of the file.
    if (handle == 0 && track.ansiPath.empty() && read.openW == nullptr) {
        PrintError(Format("%s: the name cannot be written in the system's code page, and the plug-in has no %s",
                          Shown(track).c_str(), hostkit::kExtendedReadOpenWExport));
        return kExitNotPlayed;
    }
    if (handle == 0) {
        PrintError(Format("%s: the plug-in cannot read this file (%s returned 0)", Shown(track).c_str(),
                          read.openW && !track.widePath.empty() ? hostkit::kExtendedReadOpenWExport
                                                                 : hostkit::kExtendedReadOpenExport));
        return kExitNotPlayed;
    }
    // From here on the plug-in holds an open reader, so every way out of the function has to call
    // this once.
    const auto closeReader = [&] { Watched("winampGetExtendedRead_close", [&] { read.close(handle); }); };
    if (!FormatPlayable(sampleRate, channels, bits)) {
        PrintError(Format("%s: the plug-in reads %d Hz, %d channels, %d bits, a format no device plays",
                          Shown(track).c_str(), sampleRate, channels, bits));
        closeReader();
        return kExitNotPlayed;
    }
    PcmFormat format;
    format.sampleRate = sampleRate;
    format.channels = channels;
    format.bits = bits;
    const int blockAlign = format.BlockAlign();
    const double byteRate = static_cast<double>(sampleRate) * blockAlign;
    // A size of 0 or more is the decoded length in bytes. At 44100 Hz, stereo, 16 bits the byte
    // rate is 176400, so 1,764,000 bytes give 10000 ms. A negative size leaves GetFileInfo's
    // length.
    progress.lengthMs = size >= 0 ? static_cast<int>(size / byteRate * 1000.0) : infoLength;
    progress.kbps = FileKbps(track, infoLength);
    progress.khz = sampleRate / 1000;
    progress.channels = channels;

    WaveFile wave;
    const DWORD createError = wave.Create(track.wavPath, format);
    if (createError != 0) {
        PrintError(Format("the WAV file %s cannot be created (Windows error %lu)", WideToUtf8(track.wavPath).c_str(),
                          createError));
        closeReader();
        return kExitOutput;
    }

    // A limit from the command line replaces the computed one. Transport events play no part here,
    // so nothing is added for them.
    const ULONGLONG limit = options.trackLimitMs > 0 ? static_cast<ULONGLONG>(options.trackLimitMs)
                                                     : 2ull * (progress.lengthMs > 0 ? static_cast<ULONGLONG>(
                                                                                           progress.lengthMs)
                                                                                     : kUnknownLengthMs) +
                                                           kTrackMarginMs;
    LimitTimer timer(static_cast<DWORD>(limit));
    // Rounded down to whole frames: with frames of 6 bytes, a piece of 1000 would become 996. The
    // check on each block relies on this.
    const size_t piece = kReadPieceBytes / static_cast<size_t>(blockAlign) * static_cast<size_t>(blockAlign);
    std::vector<char> buffer(piece);
    uint64_t total = 0;
    int result = kExitOk;
    ULONGLONG lastProgress = 0;
    for (;;) {
        size_t got;
        {
            WatchedCall watch("winampGetExtendedRead_getData", kEntryLimitMs);
            // The plug-in gets the killswitch's address and can watch it during the call. The loop
            // does not test the switch itself; a stop arrives as a return of 0.
            got = read.getData(handle, buffer.data(), piece, const_cast<int*>(ReadKillswitch()));
        }
        // A count above the request would make Append read past the buffer, and a broken frame
        // would shift the channels of all that follows: 4098 bytes of 4-byte frames leave 2 over.
        // The count is unsigned, so a negative result shows up as a huge one and is caught too.
        if (got > piece || got % static_cast<size_t>(blockAlign) != 0) {
            PrintError(Format("%s: getData returned %lu bytes for a request of %lu, not whole frames within it",
                              Shown(track).c_str(), static_cast<unsigned long>(got),
                              static_cast<unsigned long>(piece)));
            result = kExitNotPlayed;
            break;
        }
        // Either the end of the track or an early stop; the checks after the loop tell which.
        if (got == 0) break;
        wave.Append(buffer.data(), static_cast<DWORD>(got));
        total += got;
        window.Pump(0);
        if (lastProgress == 0 || GetTickCount64() - lastProgress >= kProgressIntervalMs) {
            lastProgress = GetTickCount64();
            // The position follows from the bytes read: 882,000 at 176400 bytes a second are 5000
            // ms.
            progress.positionMs = static_cast<int>(static_cast<double>(total) / byteRate * 1000.0);
            ShowProgress(ProgressText(progress));
        }
    }
    // The conversion's time is from open to the last byte, as Play to the
    // end of the track is a playback's.
    const double seconds = static_cast<double>(GetTickCount64() - begun) / 1000.0;
    closeReader();
    // Worked out again because the last line drawn may be up to an interval behind the final
    // total.
    progress.positionMs = static_cast<int>(static_cast<double>(total) / byteRate * 1000.0);
    EndProgress(ProgressText(progress));
    // Closed before any result is looked at, so a read that broke off goes through the same close
    // as a complete one.
    const bool written = wave.Close();

    // Filled in by hand so that ReportConverted can serve this path as it does PlayTrack.
    OutputReport out;
    out.opens = 1;
    out.format = format;
    out.bytesWritten = total;
    out.writeFailed = !written;
    if (result != kExitOk) return result;
    if (!written) {
        PrintError(Format("%s: the WAV file %s could not be written completely", Shown(track).c_str(),
                          WideToUtf8(track.wavPath).c_str()));
        return kExitOutput;
    }
    ReportConverted(track, out, seconds);
    // An early stop still gets the conversion line above, as the file holds real audio. The
    // interrupt is tested before the timeout, so Ctrl+C decides the exit code when both happened.
    if (Interrupted()) {
        PrintInfo("Interrupted: the WAV file holds the audio read so far.");
        return kExitInterrupted;
    }
    if (readTimedOut) {
        PrintError(Format("%s: the track did not end within %.1f s; stopped reading it", Shown(track).c_str(),
                          static_cast<double>(limit) / 1000.0));
        return kExitTrackTimeout;
    }
    return kExitOk;
}
