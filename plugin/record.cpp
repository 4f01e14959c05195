// The record the host drives, its entries in record order, and the few
// entries that need nothing but the record.
#include "plugin/record.h"

#include "config/config_dialog.h"
#include "config/delegate.h"
#include "config/extended_info.h"
#include "core/entry_guard.h"
#include "core/state.h"
#include "core/texts.h"
#include "playback/play.h"
#include "playback/transport.h"
#include "plugin/lifecycle.h"

char kClaimedExtensions[] = "mp3\0MPEG Audio Layer-3\0";
char kNoExtensions[] = "";

void __cdecl About(HWND parent)
{
    const EntryScope scope;
    ShowTextBox(parent, kAboutText, kAboutCaption, MB_OK);
}

// Files are claimed by extension only.
int __cdecl IsOurFile(char* /*file*/)
{
    const EntryScope scope;
    return 0;
}

void __cdecl EQSet(int /*on*/, char /*bands*/[10], int /*preamp*/)
{
    const EntryScope scope;
}

In_Module inModule = {
    kInModuleVersion,
    const_cast<char*>(kProductName),
    nullptr,  // hMainWindow
    nullptr,  // hDllInstance
    kClaimedExtensions,
    1,  // is_seekable
    1,  // UsesOutputPlug
    Config,
    About,
    Init,
    Quit,
    GetFileInfo,
    InfoBox,
    IsOurFile,
    Play,
    Pause,
    UnPause,
    IsPaused,
    Stop,
    GetLength,
    GetOutputTime,
    SetOutputTime,
    SetVolume,
    SetPan,
    nullptr, nullptr, nullptr, nullptr, nullptr,  // SAVSAInit .. SAAdd
    nullptr, nullptr, nullptr, nullptr,           // VSAAddPCMData .. VSASetInfo
    nullptr, nullptr,                             // dsp_isactive, dsp_dosamples
    EQSet,
    nullptr,  // SetInfo
    nullptr,  // outMod
};

extern "C" In_Module* __cdecl winampGetInModule2(void)
{
    const EntryScope scope;
    return &inModule;
}

// The tags of the host's library, passed on to the delegate; see
// config/extended_info.h. Called from any of the host's threads.
extern "C" int __cdecl winampGetExtendedFileInfo(const char* filename, const char* metadata, char* ret, int retlen)
{
    const EntryScope scope;
    return ForwardExtendedFileInfo(filename, metadata, ret, retlen);
}

extern "C" int __cdecl winampGetExtendedFileInfoW(const wchar_t* filename, const char* metadata, wchar_t* ret,
                                                 int retlen)
{
    const EntryScope scope;
    return ForwardExtendedFileInfoW(filename, metadata, ret, retlen);
}
