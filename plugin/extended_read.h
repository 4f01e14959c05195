// The host's extended-read exports: its format converter, Replay Gain
// scanner and CD burner read an MP3's decoded PCM through them, from any of
// its threads. The work is the readers' (playback/reader.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" intptr_t __cdecl winampGetExtendedRead_open(const char* filename, int* size, int* bps, int* nch,
                                                      int* srate);
extern "C" intptr_t __cdecl winampGetExtendedRead_openW(const wchar_t* filename, int* size, int* bps, int* nch,
                                                       int* srate);
extern "C" size_t __cdecl winampGetExtendedRead_getData(intptr_t handle, char* dest, size_t len, int* killswitch);
extern "C" int __cdecl winampGetExtendedRead_setTime(intptr_t handle, int millisecs);
extern "C" void __cdecl winampGetExtendedRead_close(intptr_t handle);
