// Extended file information (the tags of the host's library and playlist
// columns), forwarded to the delegate's exports of the same name. The host
// asks from its own threads at any time, also while the main thread runs
// Quit, so the forwards pass a gate instead of the record's state:
//
// - AttachInputPlugin opens the gate once the delegate is loaded;
// - Quit closes it first thing: a forward that begins afterwards gets 0;
// - DetachInputPlugin waits, bounded, for the forwards already past the
//   gate, and releases the DLL only when none is left; a forward that does
//   not return keeps the DLL loaded for good rather than crash.
//
// The main thread never holds a lock and never waits on a forward except in
// that bounded wait; the record's own entries do not look at the gate.
//
// The tag-writing forwards (config/tag_writing.h) and those of the host's
// file-information dialog (config/unified_dialog.h) pass the same gate and
// take the delegate's exports from the same table.
#pragma once

#include <windows.h>

#include "core/call_gate.h"

// How long DetachInputPlugin waits for forwards in progress, at most, and
// how far after Quit began it may wait at all (Quit's whole budget is 5 s).
constexpr DWORD kForwardDrainMs = 2000;
constexpr DWORD kForwardDrainDeadlineMs = 4500;

// Takes the exports of the delegate DLL and lets forwards through.
void OpenExtendedInfo(HMODULE delegate);
// Lets no further forward through. Cheap, never waits; may be called again.
void CloseExtendedInfo();
// Closes the gate if it is open and waits for the forwards in progress;
// true when none is left, so the delegate DLL may be released.
bool DrainExtendedInfo();
// Forwards in progress right now (for tests).
long ExtendedInfoForwardsInProgress();

// The delegate's exports that the host's threads reach, looked up once
// when the gate opens.
enum DelegateExport : int {
    kDelegateGetInfo,
    kDelegateGetInfoW,
    kDelegateSetInfo,
    kDelegateSetInfoW,
    kDelegateWriteInfo,
    kDelegateUseUnifiedDlg,
    kDelegateAddUnifiedPane,
    kDelegateExportCount
};

// One forward through the gate, from its start to its end. While it is
// admitted the delegate stays loaded and Entry gives its exports (null for
// one it does not have); once the gate is closed it is not admitted and
// Entry gives null.
class DelegateForward {
public:
    DelegateForward();
    bool Admitted() const { return call_.Admitted(); }
    template <typename Fn>
    Fn Entry(DelegateExport which) const
    {
        return reinterpret_cast<Fn>(EntryAddress(which));
    }

private:
    void* EntryAddress(DelegateExport which) const;
    GateCall call_;
};

// The exports' work. 1 when ret was filled (terminated within retlen), 0
// otherwise: bad arguments (nothing written), no delegate, the gate closed,
// or the delegate knows nothing.
int ForwardExtendedFileInfo(const char* file, const char* metadata, char* ret, int retlen);
int ForwardExtendedFileInfoW(const wchar_t* file, const char* metadata, wchar_t* ret, int retlen);
