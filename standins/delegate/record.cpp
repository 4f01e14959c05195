// The stand-in's input-module record. It claims no file extension, so a host
// never hands it a file to play; only GetFileInfo and InfoBox do real work.
#include <windows.h>

#include "sdk/in_module.h"
#include "standins/delegate/file_info.h"
#include "standins/delegate/standin_version.h"

namespace {

void __cdecl Config(HWND) {}
void __cdecl About(HWND) {}
void __cdecl Init(void) {}
void __cdecl Quit(void) {}
int __cdecl IsOurFile(char*) { return 0; }
int __cdecl Play(char*) { return -1; }  // it cannot play
void __cdecl Pause(void) {}
void __cdecl UnPause(void) {}
int __cdecl IsPaused(void) { return 0; }
void __cdecl Stop(void) {}
int __cdecl GetLength(void) { return -1; }
int __cdecl GetOutputTime(void) { return 0; }
void __cdecl SetOutputTime(int) {}
void __cdecl SetVolume(int) {}
void __cdecl SetPan(int) {}
void __cdecl EQSet(int, char*, int) {}

char description[] = STANDIN_DESCRIPTION;
char noExtensions[2] = {0, 0};  // a list of one empty string

In_Module record = {
    kInModuleVersion,
    description,
    nullptr,        // hMainWindow
    nullptr,        // hDllInstance
    noExtensions,
    0,              // is_seekable
    1,              // UsesOutputPlug
    Config, About, Init, Quit, GetFileInfo, InfoBox, IsOurFile, Play,
    Pause, UnPause, IsPaused, Stop, GetLength, GetOutputTime, SetOutputTime,
    SetVolume, SetPan,
    nullptr, nullptr, nullptr, nullptr, nullptr,    // SAVSAInit .. SAAdd
    nullptr, nullptr, nullptr, nullptr,             // VSAAddPCMData .. VSASetInfo
    nullptr, nullptr,                               // dsp_isactive, dsp_dosamples
    EQSet,
    nullptr,        // SetInfo
    nullptr,        // outMod
};

}  // namespace

extern "C" In_Module* __cdecl winampGetInModule2(void) {
    return &record;
}
