// The uninstall entry. The host deletes the DLL as soon as it returns
// kUninstallNow, so nothing of a playback may still run then: no decoder, no
// streaming thread, no temp file.
#include "plugin/uninstall.h"

#include "config/extended_info.h"
#include "config/settings.h"
#include "core/entry_guard.h"
#include "core/state.h"
#include "playback/early_session.h"
#include "playback/playback_session.h"
#include "playback/retire.h"
#include "playback/reader.h"
#include "plugin/lifecycle.h"
#include "plugin/record.h"

namespace {

// The one place where everything that still plays or reads is ended, within
// the main thread's budget, before the settings go: the host's converter
// may have a reader open, and the host a track playing.
void EndEveryPlaybackAndReader(const Budget& entry)
{
    const Budget budget(entry.RemainingBefore(kQuitReleaseReserveMs));
    CloseExtendedInfo();
    EndAllReaders(budget.Remaining() < kReaderQuitMs ? budget.Remaining() : kReaderQuitMs);
    EndEarlySessions(budget.Remaining() < kReaderQuitMs ? budget.Remaining() : kReaderQuitMs);
    if (PlaybackActive())
        EndPlayback(budget.Remaining());
}

}  // namespace

extern "C" int __cdecl winampUninstallPlugin(HINSTANCE /*dll*/, HWND /*parent*/, int /*param*/)
{
    // From inside another entry of ours, whose frame returns through this
    // DLL after the host has deleted it: the settings go, the DLL at the
    // next start.
    EntryScope scope(EntryKind::kSteers);
    if (scope.Nested()) {
        RemoveSettingsEverywhere();
        return kUninstallAtRestart;
    }
    EndEveryPlaybackAndReader(scope.Time());
    RemoveSettingsEverywhere();
    // A streaming thread stuck in a call of the output still runs this DLL,
    // as does a reader's call on another thread that has not come back (the
    // DLL is then pinned); Quit would only wait for them again, past the
    // host's 5 s.
    if (PlaybackActive() || OpenReaderCount() != 0) {
        inModule.FileExtensions = kNoExtensions;
        return kUninstallAtRestart;
    }
    // The temp file and the delegate go as at the host's Quit; a host that
    // calls Quit afterwards finds nothing left to release. A Quit asked for
    // meanwhile has pinned the DLL, which can then go only at the next start.
    const bool pinned = QuitPending();
    scope.CarryOut();
    ReleaseEverything(scope.Time().Remaining());
    inModule.FileExtensions = kNoExtensions;
    // A retiring worker still inside a deletion, or an early session's
    // worker that did not end in time, holds its reference to the DLL,
    // which the host's FreeLibrary then leaves mapped.
    return pinned || RetirementWorkerHeld() || EarlyWorkerHeld() ? kUninstallAtRestart : kUninstallNow;
}
