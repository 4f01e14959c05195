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

// The entry point every input plug-in exports.
using GetInModuleFn = In_Module* (__cdecl*)(void);
constexpr const char kGetInModuleExport[] = "winampGetInModule2";

// Bits of `version` in a record from a newer host's plug-in. A Unicode
// plug-in has all of kInModuleUnicodeBits set; its GetFileInfo and InfoBox
// take the wide entries below in place of the record's char ones, and its
// title buffer holds kInModuleWideTitleChars wide characters. The upper
// bits mark an Init that returns a value. The low 16 bits hold 0x100 or
// 0x101.
constexpr unsigned kInModuleUnicodeBits = 0x0F000000u;
constexpr unsigned kInModuleInitReturnsBits = 0xF0000000u;
constexpr unsigned kInModuleLowVersionMask = 0x0000FFFFu;
constexpr int kInModuleWideTitleChars = 2048;

inline bool IsUnicodeInModule(const In_Module* record)
{
    return (static_cast<unsigned>(record->version) & kInModuleUnicodeBits) == kInModuleUnicodeBits;
}

using WideGetFileInfoFn = void (__cdecl*)(const wchar_t* file, wchar_t* title, int* lengthMs);
using WideInfoBoxFn = int (__cdecl*)(const wchar_t* file, HWND parent);

// Extended file information (the tags a newer host's library shows), looked
// up by name in an input plug-in's DLL. Each fills ret with the named field
// of the file, always terminated within retlen, and returns 1; 0 when it
// knows no such field or has nothing to say.
using ExtendedFileInfoFn = int (__cdecl*)(const char* file, const char* metadata, char* ret, int retlen);
using ExtendedFileInfoWFn = int (__cdecl*)(const wchar_t* file, const char* metadata, wchar_t* ret,
                                          int retlen);
constexpr const char kExtendedFileInfoExport[] = "winampGetExtendedFileInfo";
constexpr const char kExtendedFileInfoWExport[] = "winampGetExtendedFileInfoW";

// Tag writing, looked up by name in the plug-in that claims a file: each Set
// stages one field's new value for the named file (an empty value removes
// the field), and Write commits what the last Set calls staged, for the file
// they named. 1 when staged or written, 0 otherwise.
using SetExtendedFileInfoFn = int (__cdecl*)(const char* file, const char* metadata, const char* value);
using SetExtendedFileInfoWFn = int (__cdecl*)(const wchar_t* file, const char* metadata, const wchar_t* value);
using WriteExtendedFileInfoFn = int (__cdecl*)(void);
constexpr const char kSetExtendedFileInfoExport[] = "winampSetExtendedFileInfo";
constexpr const char kSetExtendedFileInfoWExport[] = "winampSetExtendedFileInfoW";
constexpr const char kWriteExtendedFileInfoExport[] = "winampWriteExtendedFileInfo";

// The host's own file-information dialog: it asks the claiming plug-in
// whether to show it for a file (non-zero: yes) and then for each of the
// plug-in's panes in turn, n from 0, until it gets a null window; the pane
// is a child of parent, and its tab's name goes into name (namelen wide
// characters).
using UseUnifiedFileInfoDlgFn = int (__cdecl*)(const wchar_t* file);
using AddUnifiedFileInfoPaneFn = HWND (__cdecl*)(int n, const wchar_t* file, HWND parent, wchar_t* name,
                                                 size_t namelen);
constexpr const char kUseUnifiedFileInfoDlgExport[] = "winampUseUnifiedFileInfoDlg";
constexpr const char kAddUnifiedFileInfoPaneExport[] = "winampAddUnifiedFileInfoPane";
