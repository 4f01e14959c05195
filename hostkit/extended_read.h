// The extended-read exports through which the host's format converter,
// Replay Gain scanner and CD burner pull decoded PCM out of an input
// plug-in, as fast as it can be made, with no output module. A host looks
// them up by name; a plug-in without them has no extended read.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostkit/plugin.h"

namespace hostkit {

// All cdecl, undecorated; intptr_t and size_t are 32 bits on this target.
using ExtendedReadOpenFn = intptr_t(__cdecl*)(const char* file, int* size, int* bps, int* nch, int* srate);
using ExtendedReadOpenWFn = intptr_t(__cdecl*)(const wchar_t* file, int* size, int* bps, int* nch, int* srate);
using ExtendedReadGetDataFn = size_t(__cdecl*)(intptr_t handle, char* dest, size_t len, int* killswitch);
using ExtendedReadSetTimeFn = int(__cdecl*)(intptr_t handle, int millisecs);
using ExtendedReadCloseFn = void(__cdecl*)(intptr_t handle);

constexpr const char kExtendedReadOpenExport[] = "winampGetExtendedRead_open";
constexpr const char kExtendedReadOpenWExport[] = "winampGetExtendedRead_openW";
constexpr const char kExtendedReadGetDataExport[] = "winampGetExtendedRead_getData";
constexpr const char kExtendedReadSetTimeExport[] = "winampGetExtendedRead_setTime";
constexpr const char kExtendedReadCloseExport[] = "winampGetExtendedRead_close";

// The five exports of one loaded plug-in; any of them may be missing.
struct ExtendedRead {
    ExtendedReadOpenFn open = nullptr;
    ExtendedReadOpenWFn openW = nullptr;
    ExtendedReadGetDataFn getData = nullptr;
    ExtendedReadSetTimeFn setTime = nullptr;
    ExtendedReadCloseFn close = nullptr;

    // Looks the exports up in the plug-in's DLL (all null when it is not
    // loaded).
    void LookUp(const Plugin& plugin);
    void LookUp(HMODULE module);
    // What a converter needs: a way to open, getData and close.
    bool Usable() const { return (open != nullptr || openW != nullptr) && getData != nullptr && close != nullptr; }
};

}  // namespace hostkit
