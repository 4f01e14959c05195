// The host's input-module record (version 0x100): what an input plug-in
// exports through winampGetInModule2. 32-bit layout, cdecl function pointers.
#pragma once

#include <windows.h>
#include <stddef.h>

#include "sdk/out_module.h"

constexpr int kInModuleVersion = 0x100;

struct In_Module {
    int version;
    char* description;
    HWND hMainWindow;           // filled by the host
    HINSTANCE hDllInstance;     // filled by the host
    // Pairs of extension and description, each NUL-terminated, the list
    // ending with a further NUL.
    char* FileExtensions;
    int is_seekable;
    int UsesOutputPlug;

    void (__cdecl* Config)(HWND parent);
    void (__cdecl* About)(HWND parent);
    void (__cdecl* Init)(void);
    void (__cdecl* Quit)(void);
    void (__cdecl* GetFileInfo)(char* file, char* title, int* lengthMs);
    int (__cdecl* InfoBox)(char* file, HWND parent);
    int (__cdecl* IsOurFile)(char* file);
    int (__cdecl* Play)(char* file);
    void (__cdecl* Pause)(void);
    void (__cdecl* UnPause)(void);
    int (__cdecl* IsPaused)(void);
    void (__cdecl* Stop)(void);
    int (__cdecl* GetLength)(void);
    int (__cdecl* GetOutputTime)(void);
    void (__cdecl* SetOutputTime)(int ms);
    void (__cdecl* SetVolume)(int volume);  // 0..255
    void (__cdecl* SetPan)(int pan);        // -128..128

    // Visualisation hooks, filled by the host.
    void (__cdecl* SAVSAInit)(int maxLatencyMs, int sampleRate);
    void (__cdecl* SAVSADeInit)(void);
    void (__cdecl* SAAddPCMData)(void* pcm, int channels, int bits, int timestampMs);
    int (__cdecl* SAGetMode)(void);
    void (__cdecl* SAAdd)(void* data, int timestampMs, int mode);
    void (__cdecl* VSAAddPCMData)(void* pcm, int channels, int bits, int timestampMs);
    int (__cdecl* VSAGetMode)(int* spectrumChannels, int* waveChannels);
    void (__cdecl* VSAAdd)(void* data, int timestampMs);
    // (sample rate, channel count): the host reads them in this order. An
    // older declaration of the host had the two backwards.
    void (__cdecl* VSASetInfo)(int sampleRate, int channels);

    // DSP hooks, filled by the host. dsp_dosamples works in place on a buffer
    // with room for twice the frames given and returns the new frame count.
    int (__cdecl* dsp_isactive)(void);
    int (__cdecl* dsp_dosamples)(short* samples, int frames, int bits, int channels, int sampleRate);

    void (__cdecl* EQSet)(int on, char bands[10], int preamp);

    // Filled by the host.
    void (__cdecl* SetInfo)(int kbps, int khz, int channels, int synched);
    Out_Module* outMod;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(In_Module) == 152, "In_Module is 38 four-byte fields");
static_assert(offsetof(In_Module, FileExtensions) == 16, "In_Module::FileExtensions");
static_assert(offsetof(In_Module, Play) == 56, "In_Module::Play");
static_assert(offsetof(In_Module, SAVSAInit) == 96, "In_Module::SAVSAInit");
static_assert(offsetof(In_Module, dsp_dosamples) == 136, "In_Module::dsp_dosamples");
static_assert(offsetof(In_Module, outMod) == 148, "In_Module::outMod");
#endif

// The one export of an input plug-in.
using GetInModuleFn = In_Module* (__cdecl*)(void);
constexpr const char kGetInModuleExport[] = "winampGetInModule2";
