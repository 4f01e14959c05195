// Init and Quit: the only places where the temp file and the delegate are
// acquired and released. A Quit that the host asks for from inside a wait of
// Play, Stop or a seek is finished by that entry before it returns, so the
// record reaches those three through the small entries at the end.
#include "plugin/lifecycle.h"

#include <algorithm>

#include "config/config_dialog.h"
#include "config/decoder_check.h"
#include "config/delegate.h"
#include "config/extended_info.h"
#include "config/settings.h"
#include "core/host_wait.h"
#include "core/state.h"
#include "core/texts.h"
#include "playback/play.h"
#include "playback/playback_session.h"
#include "playback/reader.h"
#include "playback/retire.h"
#include "playback/temp_file.h"
#include "playback/transport.h"
#include "plugin/record.h"

namespace {

// A path that fails its check is offered to the user in the dialog; either
// way it is checked once more, and that second answer counts.
bool AcceptPath(int (*validate)(const char*, HWND), const char* path)
{
    HWND owner = inModule.hMainWindow;
    if (!validate(path, owner))
        ShowConfigDialog(owner);
    return validate(path, owner) != 0;
}

// What Init found and acquired goes, and every value takes the one a fresh
// load of the DLL gives it, so a host that calls Init again after Quit gets
// a plug-in that works as the first time. The host's fields stay: the host
// filled them once, before the first Init.
void ReturnToLoadedState()
{
    initialized = false;
    inModule.FileExtensions = kClaimedExtensions;
    iniPath[0] = '\0';
    decoderPath[0] = '\0';
    inputPluginPath[0] = '\0';
    currentFile[0] = '\0';
    lengthMs = 0;
    volume = kInitialVolume;
    pan = kInitialPan;
    paused = false;
    outputPaused = false;
    seekRequest = -1;
    timeOffset = 0;
}

}  // namespace

void __cdecl Init(void)
{
    if (initialized)
        return;
    initialized = true;
    // Every message and the dialog from now on speak the user's language.
    ChooseTextLanguage(GetUserDefaultUILanguage());

    LocateSettingsFile();
    char defaultPath[kPathChars];
    GetDefaultDecoderPath(defaultPath);
    ReadPathSetting(kDecoderPathKey, defaultPath, decoderPath);
    bool usable = AcceptPath(ValidateDecoderPath, decoderPath);
    if (usable) {
        GetDefaultInputPluginPath(defaultPath);
        ReadPathSetting(kInputPluginPathKey, defaultPath, inputPluginPath);
        usable = AcceptPath(ValidateInputPluginPath, inputPluginPath);
        if (usable)
            AttachDelegate(inputPluginPath);
    }
    if (!usable) {
        // The host never hands a file to a plug-in that claims no extension.
        ShowTextBox(inModule.hMainWindow, Localize(kTextPluginDisabled), nullptr, MB_OK);
        inModule.FileExtensions = kNoExtensions;
    }
    AdmitRetirement();
    CreateTempFile();
    // The host's converter and its other tools may read files from now on.
    if (usable)
        AdmitReaders();
}

namespace {

// What Quit releases, within budgetMs: the playback the host did not stop,
// the temp file, the delegate; then every value as at load.
void ReleaseEverything(DWORD budgetMs)
{
    const Budget quit(budgetMs);
    CloseExtendedInfo();
    // No reader outlives Quit: none is admitted any more, the calls in
    // progress return, and every reader's decoder and temp file go.
    const DWORD readersMs = budgetMs < kReaderQuitMs ? budgetMs : kReaderQuitMs;
    const Budget readers(readersMs);
    EndAllReaders(readersMs);
    const DWORD readersSpent = readers.Spent() < readersMs ? readers.Spent() : readersMs;
    // Some hosts unload the DLL without calling Stop first: no thread may be
    // left running, and no decoder behind.
    if (PlaybackActive()) {
        const DWORD kept = kQuitReleaseReserveMs + readersSpent;
        EndPlayback(budgetMs > kept ? budgetMs - kept : 0);
    }
    running = false;
    // A streaming thread stuck in a call of the output still reads the temp
    // file; it is left to the clean-up of a later start.
    if (!playThread)
        RetireTempFile(playbackDecode);
    // Every finished file goes now, or is left closed to the next sweep.
    EndRetirement(std::min(kRetireQuitMs, quit.Remaining()));
    DetachDelegate();
    ReturnToLoadedState();
}

// A Quit the host asked for from inside a wait of the entry that is now
// returning (see QuitNestedInAWait): carried out before the entry returns,
// with what is left of its bound. True when there was one.
bool FinishQuitAskedForInside(const Budget& entry)
{
    if (!NestedRequested(kNestedQuit))
        return false;
    {
        const HostEntryScope scope;
        ReleaseEverything(entry.Remaining());
    }
    ClearNestedRequests(kNestedStopOrQuit);
    return true;
}

// A Quit from a message handled while Stop, Play, a seek or Quit waits. The
// host frees the DLL as soon as Quit returns, while the outer entry's frame
// is still on the stack: the DLL stays loaded for the rest of the process,
// and the outer entry does Quit's work when its wait ends.
void QuitNestedInAWait()
{
    PinThisModule();
    RecordNestedRequest(kNestedQuit);
}

}  // namespace

void __cdecl Quit(void)
{
    if (InHostWait()) {
        QuitNestedInAWait();
        return;
    }
    {
        const HostEntryScope scope;
        ReleaseEverything(kMainThreadBudgetMs);
    }
    // One that came from inside this Quit's own waits is done with it.
    ClearNestedRequests(kNestedStopOrQuit);
}

// ---- the entries that wait, as the record calls them ----

int __cdecl PlayFromHost(char* file)
{
    const Budget budget(kMainThreadBudgetMs);
    const int result = Play(file);
    if (FinishQuitAskedForInside(budget) && result == 0)
        return 1;
    return result;
}

void __cdecl StopFromHost(void)
{
    const Budget budget(kMainThreadBudgetMs);
    Stop();
    FinishQuitAskedForInside(budget);
}

void __cdecl SetOutputTimeFromHost(int ms)
{
    const Budget budget(kMainThreadBudgetMs);
    SetOutputTime(ms);
    FinishQuitAskedForInside(budget);
}
