// The commit of staged tag fields. The delegate writes the MP3 file itself,
// and a decoder that still has that file open may hold it without write
// sharing, which makes the save fail. So before the write is forwarded:
//
// - every extended-read reader of that file is ended; the host's next call
//   on it fails, as on a file that went away;
// - when the file is the one that plays, the decoder gets a bounded while
//   to end (one that has finished decoding is closed, the playback going on
//   from the temp file); if it still runs, the playback is stopped, the
//   write forwarded, and the playback started again where it was, paused if
//   it was paused, through the record's own Stop, Play, seek and Pause
//   (each given its share of this entry's one bound on the host's main
//   thread), as the host's own MP3 plug-in does for its playing file.
//
// Only on the host's main thread, outside the waits of another entry, is
// the playback touched; elsewhere the write is forwarded as it comes.
#include "config/tag_writing.h"
#include "core/constants.h"
#include "core/entry_guard.h"
#include "core/file_identity.h"
#include "core/host_wait.h"
#include "core/state.h"
#include "playback/early_session.h"
#include "playback/input_release.h"
#include "playback/play.h"
#include "playback/playback_session.h"
#include "playback/reader.h"
#include "playback/transport.h"
#include "plugin/record.h"

namespace {

bool PlaysFile(const FileIdentity& file)
{
    return PlaybackActive() && SameFile(file, IdentityOfFile(currentFile));
}

// Stop, write, and the playback back where it was, all within what is left
// of the entry's budget: the stop leaves the start and the seek their share.
// This entry steers, so it does the work of each itself; a Stop or Quit the
// host asks for meanwhile stops the restart, and the entry carries it out.
int WriteAroundRestart(const Budget& budget)
{
    const int position = GetOutputTime();
    const bool wasPaused = IsPaused() != 0;
    wchar_t file[kHostNameChars];
    lstrcpynW(file, currentFile, kHostNameChars);
    StopNow(budget.RemainingBefore(kTagWriteRestartMs + kQuitReleaseReserveMs));
    const int written = ForwardWriteExtendedFileInfo();
    if (NestedRequested(kNestedStopOrQuit))
        return written;
    if (PlayWithin(file, budget.RemainingBefore(kSeekServiceWaitMs + kQuitReleaseReserveMs)) != 0 ||
        NestedRequested(kNestedStopOrQuit))
        return written;
    if (wasPaused)
        Pause();
    if (position > 0)
        SetOutputTimeWithin(position, budget.RemainingBefore(kQuitReleaseReserveMs));
    return written;
}

}  // namespace

extern "C" int __cdecl winampWriteExtendedFileInfo(void)
{
    // The write may stop and restart the playback: it steers, and from
    // inside a Play, Stop or seek it only forwards.
    EntryScope scope(EntryKind::kSteers);
    wchar_t staged[kHostNameChars];
    if (!StagedTagFile(staged, kHostNameChars))
        return ForwardWriteExtendedFileInfo();
    const Budget& budget = scope.Time();
    const FileIdentity target = IdentityOfFile(staged);
    EndReadersOf(target, kTagWriteReadersMs);
    EndEarlySessionOf(target, kTagWriteReadersMs);
    if (!OnHostThread() || scope.SteeringOutside() || !PlaysFile(target))
        return ForwardWriteExtendedFileInfo();

    const DWORD left = budget.RemainingBefore(kQuitReleaseReserveMs);
    const bool letGo = AwaitDecoderLetsGoOfInput(left < kTagWriteDecoderWaitMs ? left : kTagWriteDecoderWaitMs);
    if (NestedRequested(kNestedStopOrQuit)) {
        // The host asked for a Stop or Quit meanwhile: the playback ends as
        // it asked, which lets go of the file, the edit is written while the
        // delegate is still there, and the scope then carries out the rest.
        StopNow(budget.RemainingBefore(kQuitReleaseReserveMs));
        const int written = ForwardWriteExtendedFileInfo();
        scope.CarryOut();
        return written;
    }
    return letGo ? ForwardWriteExtendedFileInfo() : WriteAroundRestart(budget);
}
