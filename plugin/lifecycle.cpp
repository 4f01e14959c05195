// Init and Quit: the only places where the temp file and the delegate are
// acquired and released. A Quit that the host asks for from inside another
// entry follows core/entry_guard.h; its work is ReleaseEverything.
#include "plugin/lifecycle.h"

#include <algorithm>

#include "config/config_dialog.h"
#include "config/decoder_check.h"
#include "config/delegate.h"
#include "config/extended_info.h"
#include "config/host_config.h"
#include "config/settings.h"
#include "config/tag_writing.h"
#include "core/entry_guard.h"
#include "core/state.h"
#include "core/texts.h"
#include "playback/early_session.h"
#include "playback/play.h"
#include "playback/playback_session.h"
#include "playback/reader.h"
#include "playback/retire.h"
#include "playback/temp_file.h"
#include "playback/transport.h"
#include "plugin/record.h"

namespace {

// A path that fails its check is offered to the user in the dialog; either
// way it is checked once more, and that second answer counts. After a Quit
// asked for from inside a box or the dialog no more is shown.
bool AcceptPath(int (*validate)(const char*, HWND), const char* path)
{
    HWND owner = inModule.hMainWindow;
    if (!validate(path, owner) && !QuitPending())
        ShowConfigDialog(owner);
    return !QuitPending() && validate(path, owner) != 0;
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
    claimMp3 = kDefaultClaimMp3;
    prestartNext = kDefaultPrestartNext;
    ForgetStagedTagFile();
    currentFile[0] = L'\0';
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
    EntryScope scope(EntryKind::kSteers);
    // From inside one of our own boxes or waits: Init is not begun twice.
    if (scope.Nested())
        return;
    // A host that freed the DLL without Quit while a reader or the streaming
    // thread kept it loaded, and then loaded it again, finds the earlier
    // life's state here: it ends as at Quit, and this life starts fresh.
    if (initialized)
        ReleaseEverything(scope.Time().Remaining());
    initialized = true;
    // Every message and the dialog from now on speak the user's language.
    ChooseTextLanguage(GetUserDefaultUILanguage());
    // A host with a settings service leaves Replay Gain to its plug-ins.
    if (AttachHostConfig(inModule.hMainWindow))
        inModule.UsesOutputPlug |= kUsesOutputPlugAppliesReplayGain;

    LocateSettingsFile();
    claimMp3 = ReadClaimMp3Setting();
    prestartNext = ReadPrestartNextSetting();
    // Both paths are read before either is checked: the dialog that a wrong
    // decoder opens shows the MP3 plug-in the settings name too, not an
    // empty field. The plug-in is checked (and used) only after the decoder.
    char defaultPath[kPathChars];
    GetDefaultDecoderPath(defaultPath);
    ReadPathSetting(kDecoderPathKey, defaultPath, decoderPath);
    GetDefaultInputPluginPath(defaultPath);
    ReadPathSetting(kInputPluginPathKey, defaultPath, inputPluginPath);
    bool usable = AcceptPath(ValidateDecoderPath, decoderPath);
    if (QuitPending())
        return;
    if (usable) {
        usable = AcceptPath(ValidateInputPluginPath, inputPluginPath);
        if (QuitPending())
            return;
        if (usable)
            AttachDelegate(inputPluginPath);
    }
    if (!usable) {
        // The host never hands a file to a plug-in that claims no extension.
        ShowTextBox(inModule.hMainWindow, Localize(kTextPluginDisabled), nullptr, MB_OK);
        inModule.FileExtensions = kNoExtensions;
        if (QuitPending())
            return;
    }
    AdmitRetirement();
    CreateTempFile();
    // The host's converter and its other tools may read files from now on,
    // and the next track may start early.
    if (usable) {
        AdmitReaders();
        AdmitEarlySessions();
    }
}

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
    // The next track's early session goes as a reader does.
    EndEarlySessions(readersMs > readers.Spent() ? readersMs - readers.Spent() : 0);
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
    DetachHostConfig();
    inModule.UsesOutputPlug &= ~kUsesOutputPlugAppliesReplayGain;
    ReturnToLoadedState();
}

void __cdecl Quit(void)
{
    // From inside a Play, Stop, seek, Init or uninstall: that entry carries
    // it out as it returns.
    EntryScope scope(EntryKind::kSteers);
    if (scope.DeferToOuter(kNestedQuit))
        return;
    QuitNow(scope, scope.Time().Remaining());
}

namespace {

// The work of a Quit that an entry carries out for the host.
const struct QuitActionGiven {
    QuitActionGiven() { SetQuitAction(ReleaseEverything); }
} quitActionGiven;

}  // namespace
