// The delegate: the MP3 input plug-in (by default the host's own in_mp3.dll)
// that serves titles, lengths and the information box. Here are its loader,
// the check that decides whether a file may serve as the delegate, the
// delegate itself (loaded by Init, released by Quit) and the record's
// entries that forward to it.
#pragma once

#include <windows.h>

#include "sdk/in_module.h"

class PluginModule {
public:
    PluginModule() = default;

    // Loads the DLL and takes the record its winampGetInModule2 returns.
    // False, changing nothing, when a DLL is already held.
    bool Load(const char* path);
    // Releases the DLL once; false when nothing was held or the release failed.
    bool Free();
    // Lets go of the DLL without releasing it, for a DLL that another thread
    // may still be running in: it stays loaded until the process ends.
    void Abandon();
    bool IsLoaded() const { return loaded != 0; }
    In_Module* GetModule() const { return module; }
    HINSTANCE GetInstance() const { return instance; }

private:
    In_Module* module = nullptr;
    HINSTANCE instance = nullptr;
    unsigned char loaded = 0;
};

// Results of CheckInputPluginFile.
enum : int {
    kPluginCheckUsable = 0,       // a loadable input plug-in that is not this one
    kPluginCheckMissing = -1,     // nothing at the path
    kPluginCheckNotPlugin = 1,    // cannot be loaded, no export, or no record
    kPluginCheckIsSelf = 2,       // the file is this plug-in
    kPluginCheckVersionReadFailed = -3,
};

int CheckInputPluginFile(const char* path);
// 1 when the path may serve as the delegate; otherwise 0 after a warning owned
// by the given window.
int ValidateInputPluginPath(const char* path, HWND owner);
// Loads a plug-in into the object and fills the two fields a host fills.
int AttachInputPlugin(PluginModule& plugin, const char* path);
// Releases what the object holds: 1 when it held a DLL, 0 otherwise.
int DetachInputPlugin(PluginModule& plugin);

// The delegate itself. Attaching it also opens its extended-information
// exports to the host's threads (config/extended_info.h); detaching it first
// waits (bounded) for forwards still running in it. A DLL that one of them
// does not return from in time, or that a call of GetFileInfo or InfoBox is
// still in (a Quit from inside its information box), is abandoned, not
// released, and this DLL stays loaded with it. Only the host's main thread
// attaches and detaches it.
int AttachDelegate(const char* path);
int DetachDelegate();
const PluginModule& Delegate();
// Calls of GetFileInfo and InfoBox that are in the delegate right now.
long DelegateCallsInProgress();

// How long a call waits for its turn in the delegate (one thread at a
// time) before it answers as for an unknown file.
constexpr DWORD kDelegateTurnMs = 1000;

// The record's entries served by the delegate. Two threads are never in
// them at once. A missing name means the
// file being played; with no delegate loaded the answers are those of a
// file the host knows nothing about: no title, unknown length, no box.
void __cdecl GetFileInfo(char* file, char* title, int* lengthMs);
int __cdecl InfoBox(char* file, HWND parent);
// The same entries of the Unicode record: wide names, a title buffer of
// kInModuleWideTitleChars wide characters. A name that an ANSI delegate
// cannot be given gets no title, an unknown length and no box (1).
void __cdecl GetFileInfoW(const wchar_t* file, wchar_t* title, int* lengthMs);
int __cdecl InfoBoxW(const wchar_t* file, HWND parent);
