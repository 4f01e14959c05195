// Init and Quit: the only places where the temp file and the delegate are
// acquired and released.
#include "plugin/lifecycle.h"

#include "config/config_dialog.h"
#include "config/decoder_check.h"
#include "config/delegate.h"
#include "config/extended_info.h"
#include "config/settings.h"
#include "core/host_wait.h"
#include "core/state.h"
#include "core/texts.h"
#include "playback/playback_session.h"
#include "playback/reader.h"
#include "playback/temp_file.h"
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
        MessageBoxA(inModule.hMainWindow, kMsgPluginDisabled, nullptr, MB_OK);
        inModule.FileExtensions = kNoExtensions;
    }
    CreateTempFile();
    // The host's converter and its other tools may read files from now on.
    if (usable)
        AdmitReaders();
}

void __cdecl Quit(void)
{
    // Called from a message handled while Stop or Play waits, it would pull
    // the temp file from under the playback being ended.
    if (InHostWait())
        return;
    CloseExtendedInfo();
    // No reader outlives Quit: none is admitted any more, the calls in
    // progress return, and every reader's decoder and temp file go.
    const Budget readers(kReaderQuitMs);
    EndAllReaders(kReaderQuitMs);
    const DWORD readersSpent = readers.Spent() < kReaderQuitMs ? readers.Spent() : kReaderQuitMs;
    // Some hosts unload the DLL without calling Stop first: no thread may be
    // left running, and no decoder behind.
    if (PlaybackActive())
        EndPlayback(false, kMainThreadBudgetMs - kQuitReleaseReserveMs - readersSpent);
    running = false;
    // A streaming thread stuck in a call of the output still reads the temp
    // file; it is left to the clean-up of a later start.
    if (!playThread)
        DeleteTempFile();
    DetachDelegate();
    ReturnToLoadedState();
}
