/*
 * Takes one track through the plug-in and turns the outcome into an exit code. PlayTrack clears
 * what the last track left behind, calls Play, then loops: pump the window's messages, look for
 * the end of the stream, an interrupt, a due transport event or the time limit, and redraw the
 * progress line. The kit's output fills a report while the plug-in plays. That report is read
 * after Stop and after the output is closed, because closing can still add a write failure to it.
 * Calls into the plug-in go through the watchdog.
 */
#include "host/player.h"

#include <windows.h>

#include <vector>

#include "host/console.h"
#include "host/hooks.h"
#include "host/replay_gain.h"
#include "host/limits.h"
#include "host/output.h"
#include "host/progress.h"
#include "host/tags.h"
#include "host/watchdog.h"
#include "hostkit/names.h"
#include "hostkit/play_to_end.h"

namespace {

std::string Shown(const Track& track)
{
    return WideToUtf8(track.file);
}

// The path is UTF-8, where the bytes of a backslash or a slash never occur inside a longer
// character, so the bytewise search cannot cut a name in the middle of one.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Twice the length plus a margin, plus what pauses and backward seeks add.
ULONGLONG TrackLimitMs(int lengthMs, const std::vector<TransportEvent>& events)
{
    // A length of 0 or less counts as unknown and kUnknownLengthMs takes its place. A track of
    // 180000 ms gets 360000 ms plus the margin.
    ULONGLONG limit = 2ull * (lengthMs > 0 ? static_cast<ULONGLONG>(lengthMs) : kUnknownLengthMs) +
                      kTrackMarginMs;
    int pausedAt = -1;
    // This relies on the events being sorted by time, which keeps the difference between a Resume
    // and its Pause from going negative. A Pause at 10000 with a Resume at 25000 adds 15000; a
    // Pause that no Resume follows adds nothing.
    for (const TransportEvent& e : events) {
        if (e.kind == TransportEvent::Pause) pausedAt = e.atMs;
        if (e.kind == TransportEvent::Resume && pausedAt >= 0) {
            limit += static_cast<ULONGLONG>(e.atMs - pausedAt);
            pausedAt = -1;
        }
        // A seek at 60000 back to 20000 adds the 40000 ms that may be heard again. A forward seek
        // leaves the limit as it is.
        if (e.kind == TransportEvent::Seek && e.atMs > e.targetMs)
            limit += static_cast<ULONGLONG>(e.atMs - e.targetMs);
    }
    return limit;
}

// "artist - title" from the extended information when the plug-in has it,
// else the title GetFileInfo gives for the file being played.
std::string PlayingTitle(const LoadedPlugin& plugin, const Track& track, int* lengthMs)
{
    int length = -1;
    std::wstring title;
    {
        WatchedCall watch("GetFileInfo", kEntryLimitMs);
        title = hostkit::FileInfoNamed(plugin.record, nullptr, &length);
    }
    *lengthMs = length;
    // The tags win over GetFileInfo's title, and the bare file name is the last resort, so the
    // title is not empty for a track with a file name. GetFileInfo is asked first in any case,
    // because the caller needs its length too.
    const std::string tagged = ArtistAndTitle(plugin, track);
    if (!tagged.empty()) return tagged;
    const std::string text = WideToUtf8(title);
    return text.empty() ? BaseName(Shown(track)) : text;
}

// The caller has already moved past the event, so one that is ignored here is not tried again.
// *paused is the host's own note for the progress line; the plug-in is not asked for its state.
void ApplyEvent(In_Module* in, const TransportEvent& e, bool* paused)
{
    switch (e.kind) {
    case TransportEvent::Seek:
        if (!in->is_seekable) {
            PrintInfo(Format("note: the plug-in cannot seek; --seek=%d@%d is ignored", e.targetMs, e.atMs));
            return;
        }
        {
            WatchedCall watch("SetOutputTime", kEntryLimitMs);
            in->SetOutputTime(e.targetMs);
        }
        break;
    case TransportEvent::Pause:
        Watched("Pause", [&] { in->Pause(); });
        *paused = true;
        break;
    case TransportEvent::Resume:
        Watched("UnPause", [&] { in->UnPause(); });
        *paused = false;
        break;
    }
}

// endMs is the position the plug-in gave before Stop, not the one the last progress line may have
// raised to the track's length.
void ReportPlayed(const std::string& title, const OutputReport& out, int endMs, double seconds)
{
    const PcmFormat& f = out.format;
    PrintLine(Format("Played %s to %s in %.2f s (%d Hz, %d channel%s, %d bits).", title.c_str(),
                     FormatTime(endMs).c_str(), seconds, f.sampleRate, f.channels, f.channels == 1 ? "" : "s",
                     f.bits));
}

}  // namespace

// The result points to a string literal: it stays valid and must not be freed.
const char* DescribePlayResult(int code)
{
    switch (code) {
    case 0:
        return "playback started";
    case -1:
        return "the file cannot be opened (it does not exist, or it cannot be read)";
    case 1:
        return "the decoder could not be started, or it produced nothing usable";
    case 2:
        return "the output could not be opened";
    case 3:
        return "no streaming thread could be started";
    default:
        return "the plug-in gave a result that has no documented meaning";
    }
}

int PlayTrack(hostkit::HostWindow& window, LoadedPlugin& plugin, const Track& track, const HostOptions& options,
              int number, int count)
{
    In_Module* in = plugin.record;
    // An end-of-stream message still queued from an earlier track is not
    // this one's.
    window.DiscardEndOfStream();
    // The window counts end messages over its whole life, so this track's end is a count above
    // this one.
    const int endsBefore = window.EndOfStreamCount();
    // The reports and the convert target have to be set before Play, since the plug-in can open
    // the output from within it and OpenFormat then reads the target.
    ResetOutputReport();
    ResetTrackInfo();
    if (options.Converting()) SetConvertTarget(track.wavPath);
    PrepareHostGain(in, options);

    // An ANSI record's Play takes a writable char pointer, so it gets a copy and not the track's
    // own string.
    std::string file = track.ansiPath;
    const ULONGLONG begun = GetTickCount64();
    int code;
    {
        WatchedCall watch("Play", kEntryLimitMs);
        code = hostkit::TakesWideNames(in) ? hostkit::PlayNamed(in, track.widePath) : in->Play(&file[0]);
    }
    if (code != 0) {
        // What a failed Play leaves open is the plug-in's to release; a
        // WAV file it opened still gets its sizes.
        CloseOutputIfOpen();
        PrintError(Format("%s: Play failed with %d: %s.", Shown(track).c_str(), code, DescribePlayResult(code)));
        // openError is set only when the output was opened in convert mode and the WAV file could
        // not be created. It adds the cause to the plug-in's bare result code.
        const OutputReport out = GetOutputReport();
        if (out.openError != 0)
            PrintError(Format("the WAV file %s cannot be created (Windows error %d)",
                              WideToUtf8(track.wavPath).c_str(), out.openError));
        return kExitNotPlayed;
    }
    // Event times and the limit count from here, after Play returned. The seconds reported at the
    // end count from begun, so they include Play itself.
    const ULONGLONG started = GetTickCount64();
    if (options.volumeSet) Watched("SetVolume", [&] { in->SetVolume(options.volume); });
    if (options.panSet) Watched("SetPan", [&] { in->SetPan(options.pan); });

    ProgressState progress;
    progress.number = number;
    progress.count = count;
    int infoLength = -1;
    progress.title = PlayingTitle(plugin, track, &infoLength);
    progress.lengthMs = Watched("GetLength", [&] { return in->GetLength(); });
    // GetLength comes first and GetFileInfo's length stands in when it gives nothing usable. If
    // both fail, the length stays 0 or less and the limit falls back to the unknown length.
    if (progress.lengthMs <= 0) progress.lengthMs = infoLength;
    // A limit from the command line is taken as it is: pauses and backward seeks do not extend it.
    const ULONGLONG limit = options.trackLimitMs > 0 ? static_cast<ULONGLONG>(options.trackLimitMs)
                                                     : TrackLimitMs(progress.lengthMs, options.events);

    int result = kExitOk;
    bool paused = false;
    size_t nextEvent = 0;
    ULONGLONG lastProgress = 0;
    // Kept apart from showProgress because the end of the track needs a fresh position without
    // drawing the line.
    const auto updateProgress = [&] {
        const hostkit::TrackInfo info = GetTrackInfo();
        progress.positionMs = Watched("GetOutputTime", [&] { return in->GetOutputTime(); });
        progress.kbps = info.kbps;
        progress.khz = info.khz;
        progress.channels = info.channels;
        progress.paused = paused;
    };
    const auto showProgress = [&] {
        lastProgress = GetTickCount64();
        updateProgress();
        ShowProgress(ProgressText(progress));
    };
    bool ended = false;
    for (;;) {
        // Pumping and testing for the end come first, so a track that has ended counts as ended
        // even when an interrupt or the limit falls in the same pass.
        window.Pump(0);
        if (window.EndOfStreamCount() > endsBefore) {
            ended = true;
            break;
        }
        if (Interrupted()) {
            result = kExitInterrupted;
            break;
        }
        const ULONGLONG elapsed = GetTickCount64() - started;
        // One event is applied per pass. Two events both set for 1000 ms run in consecutive passes
        // without a wait between them, and a due event goes ahead of the limit check.
        if (nextEvent < options.events.size() &&
            static_cast<ULONGLONG>(options.events[nextEvent].atMs) <= elapsed) {
            ApplyEvent(in, options.events[nextEvent++], &paused);
            continue;  // the track may have ended meanwhile
        }
        if (elapsed >= limit) {
            PrintError(Format("%s: the track did not end within %.1f s; stopping it", Shown(track).c_str(),
                              static_cast<double>(limit) / 1000.0));
            result = kExitTrackTimeout;
            break;
        }
        // Zero means nothing has been drawn yet, so the first line appears without waiting for the
        // interval.
        if (lastProgress == 0 || GetTickCount64() - lastProgress >= kProgressIntervalMs)
            showProgress();
        hostkit::PlayToEnd(window, endsBefore, kLoopSliceMs);
    }
    const double seconds = static_cast<double>(GetTickCount64() - begun) / 1000.0;
    // The position has to be read while the track is still open in the plug-in, so this comes
    // before Stop.
    updateProgress();
    const int endMs = progress.positionMs;
    // The last line shows where the track stopped; one that ended (a short
    // one converted before the first look too) has played to its length.
    if (ended && progress.lengthMs > progress.positionMs) progress.positionMs = progress.lengthMs;

    // A track still paused is stopped paused: the plug-in closes its output
    // at once, where an UnPause first would have it play out its buffer.
    {
        WatchedCall watch("Stop", kEntryLimitMs);
        in->Stop();
    }
    CloseOutputIfOpen();
    EndProgress(ProgressText(progress));
    // Picks up end messages posted as late as Stop, so that repeated ones are counted for this
    // track.
    window.Pump(0);
    const int ends = window.EndOfStreamCount() - endsBefore;
    if (ends > 1) PrintInfo(Format("note: the plug-in posted the end-of-stream message %d times", ends));

    const OutputReport out = GetOutputReport();
    if (result == kExitInterrupted)
        PrintInfo(options.Converting() ? "Interrupted: the WAV file holds the audio converted so far."
                                       : "Interrupted: the track was stopped.");
    // A timeout has printed its error in the loop and an interrupt has just printed its note, so
    // neither goes on to the success line.
    if (result != kExitOk) return result;
    // An end-of-stream message alone does not prove that anything played: a track without a single
    // Open counts as not played.
    if (out.opens == 0) {
        PrintError(Format("%s: the plug-in never opened the output", Shown(track).c_str()));
        return kExitNotPlayed;
    }
    if (options.Converting()) {
        if (out.writeFailed) {
            PrintError(Format("%s: the WAV file %s could not be written completely", Shown(track).c_str(),
                              WideToUtf8(track.wavPath).c_str()));
            return kExitOutput;
        }
        ReportConverted(track, out, seconds);
    } else {
        ReportPlayed(progress.title, out, endMs, seconds);
    }
    return kExitOk;
}
