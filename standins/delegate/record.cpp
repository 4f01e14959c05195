// The stand-in's input-module record. It claims no file extension, so a host
// never hands it a file to play; only GetFileInfo and InfoBox do real work.
// In the Unicode build those two (and Init) have other types than the
// record's fields, as in a newer host's Unicode plug-in; the record holds
// them cast.
#include <windows.h>

#include "sdk/in_module.h"
#include "standins/delegate/file_info.h"
#include "standins/delegate/standin_version.h"

namespace {

void __cdecl Config(HWND) {}
void __cdecl About(HWND) {}
#ifdef STANDIN_UNICODE
// A record that says its Init returns a value must have one that does.
int __cdecl Init(void) { return 0; }
#else
void __cdecl Init(void) {}
#endif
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

// The Unicode build's record carries every bit a newer host's Unicode
// plug-in sets: Unicode entries, an Init with a result, version 0x101.
#ifdef STANDIN_UNICODE
constexpr unsigned kRecordVersion = kInModuleInitReturnsBits | kInModuleUnicodeBits | 0x101u;
#else
constexpr unsigned kRecordVersion = kInModuleVersion;
#endif

template <typename Entry, typename Field>
Field As(Entry entry) {
    // Through the generic function type, which may stand for any.
    return reinterpret_cast<Field>(reinterpret_cast<void (*)(void)>(entry));
}

char description[] = STANDIN_DESCRIPTION;
char noExtensions[2] = {0, 0};  // a list of one empty string

In_Module record = {
    int(kRecordVersion),
    description,
    nullptr,        // hMainWindow
    nullptr,        // hDllInstance
    noExtensions,
    0,              // is_seekable
    1,              // UsesOutputPlug
    Config, About, As<decltype(&Init), void (__cdecl*)(void)>(Init), Quit,
    As<decltype(&GetFileInfo), void (__cdecl*)(char*, char*, int*)>(GetFileInfo),
    As<decltype(&InfoBox), int (__cdecl*)(char*, HWND)>(InfoBox),
    IsOurFile, Play,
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
