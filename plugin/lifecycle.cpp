// Init and Quit: the only places where the temp file and the delegate are
// acquired and released.
#include "plugin/lifecycle.h"

#include "config/config_dialog.h"
#include "config/decoder_check.h"
#include "config/extended_info.h"
#include "config/plugin_module.h"
#include "config/settings.h"
#include "playback/playback_session.h"
#include "playback/temp_file.h"
#include "plugin/record.h"
#include "plugin/state.h"
#include "plugin/texts.h"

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
            AttachInputPlugin(inputPlugin, inputPluginPath);
    }
    if (!usable) {
        // The host never hands a file to a plug-in that claims no extension.
        MessageBoxA(inModule.hMainWindow, kMsgPluginDisabled, nullptr, MB_OK);
        inModule.FileExtensions = kNoExtensions;
    }
    CreateTempFile();
}

void __cdecl Quit(void)
{
    CloseExtendedInfo();
    // Some hosts unload the DLL without calling Stop first: no thread may be
    // left running in unloaded code, and no decoder behind.
    if (PlaybackActive())
        EndPlayback(false, kMainThreadBudgetMs);
    running = false;
    DeleteTempFile();
    DetachInputPlugin(inputPlugin);
}
