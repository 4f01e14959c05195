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
#include "core/bounded_string.h"
#include "core/constants.h"
#include "core/file_identity.h"
#include "core/host_wait.h"
#include "core/state.h"
#include "playback/decode_session.h"
#include "playback/input_release.h"
#include "playback/play.h"
#include "playback/playback_session.h"
#include "playback/reader.h"
#include "playback/transport.h"
#include "plugin/lifecycle.h"
#include "plugin/record.h"

namespace {

// Room for the staged file's name, in UTF-16.
constexpr int kStagedNameChars = kHostNameChars;

bool PlaysFile(const FileIdentity& file)
{
    return PlaybackActive() && SameFile(file, IdentityOfFile(currentFile));
}

// Stop, write, and the playback back where it was, all within what is
// left of the entry's budget: Stop leaves Play and the seek their share.
int WriteAroundRestart(const Budget& budget)
{
    const int position = GetOutputTime();
    const bool wasPaused = IsPaused() != 0;
    wchar_t file[kHostNameChars];
    lstrcpynW(file, currentFile, kHostNameChars);
    StopWithin(budget.RemainingBefore(kTagWriteRestartMs + kQuitReleaseReserveMs));
    const int written = ForwardWriteExtendedFileInfo();
    // A Quit from inside Stop's wait: the host wants no playback.
    if (FinishQuitAskedForInside(budget))
        return written;
    if (PlayWithin(file, budget.RemainingBefore(kSeekServiceWaitMs + kQuitReleaseReserveMs)) != 0) {
        FinishQuitAskedForInside(budget);
        return written;
    }
    if (wasPaused)
        Pause();
    if (position > 0)
        SetOutputTimeWithin(position, budget.RemainingBefore(kQuitReleaseReserveMs));
    FinishQuitAskedForInside(budget);
    return written;
}

}  // namespace

extern "C" int __cdecl winampWriteExtendedFileInfo(void)
{
    wchar_t staged[kStagedNameChars];
    if (!StagedTagFile(staged, kStagedNameChars))
        return ForwardWriteExtendedFileInfo();
    const Budget budget(kMainThreadBudgetMs);
    const FileIdentity target = IdentityOfFile(staged);
    EndReadersOf(target, kTagWriteReadersMs);
    if (!OnHostThread() || InHostWait() || !PlaysFile(target))
        return ForwardWriteExtendedFileInfo();

    bool letGo = false;
    {
        const HostEntryScope scope;
        const DWORD left = budget.RemainingBefore(kQuitReleaseReserveMs);
        letGo = AwaitDecoderLetsGoOfInput(left < kTagWriteDecoderWaitMs ? left : kTagWriteDecoderWaitMs);
    }
    if (NestedRequested(kNestedStopOrQuit)) {
        // The host asked for a Stop or Quit meanwhile: the playback ends as
        // it asked, which lets go of the file, the edit is written, and then
        // the rest of a Quit is carried out.
        EndPlaybackAskedForInside(budget.RemainingBefore(kQuitReleaseReserveMs));
        const int written = ForwardWriteExtendedFileInfo();
        FinishQuitAskedForInside(budget);
        return written;
    }
    return letGo ? ForwardWriteExtendedFileInfo() : WriteAroundRestart(budget);
}
