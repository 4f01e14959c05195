// The uninstall entry. The host deletes the DLL as soon as it returns
// kUninstallNow, so nothing of a playback may still run then: no decoder, no
// streaming thread, no temp file.
#include "plugin/uninstall.h"

#include "config/extended_info.h"
#include "config/settings.h"
#include "core/host_wait.h"
#include "core/state.h"
#include "playback/playback_session.h"
#include "playback/reader.h"
#include "plugin/lifecycle.h"
#include "plugin/record.h"

namespace {

// The one place where everything that still plays or reads is ended, within
// the main thread's budget, before the settings go: the host's converter
// may have a reader open, and the host a track playing.
void EndEveryPlaybackAndReader()
{
    const Budget budget(kMainThreadBudgetMs - kQuitReleaseReserveMs);
    CloseExtendedInfo();
    EndAllReaders(budget.Remaining() < kReaderQuitMs ? budget.Remaining() : kReaderQuitMs);
    if (PlaybackActive())
        EndPlayback(budget.Remaining());
}

}  // namespace

extern "C" int __cdecl winampUninstallPlugin(HINSTANCE /*dll*/, HWND /*parent*/, int /*param*/)
{
    // Called from a message handled while Stop or Play waits, the playback
    // cannot be ended from here: the settings go, the DLL at the next start.
    if (InHostWait()) {
        RemoveSettingsEverywhere();
        return kUninstallAtRestart;
    }
    EndEveryPlaybackAndReader();
    RemoveSettingsEverywhere();
    // A streaming thread stuck in a call of the output still runs this DLL;
    // Quit would only wait for it again, past the host's 5 s.
    if (PlaybackActive()) {
        inModule.FileExtensions = kNoExtensions;
        return kUninstallAtRestart;
    }
    // The temp file and the delegate go as at the host's Quit; a host that
    // calls Quit afterwards finds nothing left to release.
    Quit();
    inModule.FileExtensions = kNoExtensions;
    return kUninstallNow;
}
