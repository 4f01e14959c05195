// The host's output-module record (version 0x10), lent to an input plug-in
// through In_Module::outMod. 32-bit layout, cdecl function pointers.
#pragma once

#include <windows.h>
#include <stddef.h>

constexpr int kOutModuleVersion = 0x10;

struct Out_Module {
    int version;
    char* description;
    int id;
    HWND hMainWindow;
    HINSTANCE hDllInstance;
    void (__cdecl* Config)(HWND parent);
    void (__cdecl* About)(HWND parent);
    void (__cdecl* Init)(void);
    void (__cdecl* Quit)(void);
    // >= 0 is the output's latency in ms; < 0 is failure.
    int (__cdecl* Open)(int sampleRate, int channels, int bitsPerSample, int bufferMs, int prebufferMs);
    void (__cdecl* Close)(void);
    int (__cdecl* Write)(char* data, int bytes);
    int (__cdecl* CanWrite)(void);
    int (__cdecl* IsPlaying)(void);
    int (__cdecl* Pause)(int pause);
    void (__cdecl* SetVolume)(int volume);
    void (__cdecl* SetPan)(int pan);
    void (__cdecl* Flush)(int ms);
    int (__cdecl* GetOutputTime)(void);
    int (__cdecl* GetWrittenTime)(void);
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(Out_Module) == 80, "Out_Module is 20 four-byte fields");
static_assert(offsetof(Out_Module, Open) == 36, "Out_Module::Open");
static_assert(offsetof(Out_Module, Write) == 44, "Out_Module::Write");
static_assert(offsetof(Out_Module, GetWrittenTime) == 76, "Out_Module::GetWrittenTime");
#endif
