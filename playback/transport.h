// The entries with which the host steers a playback.
#pragma once

#include <windows.h>

#include <cstdint>

void __cdecl Pause(void);
void __cdecl UnPause(void);
int __cdecl IsPaused(void);
void __cdecl Stop(void);
int __cdecl GetLength(void);
int __cdecl GetOutputTime(void);
void __cdecl SetOutputTime(int ms);
void __cdecl SetVolume(int volume);
void __cdecl SetPan(int pan);

// The seek's handshake within budgetMs, without an entry of its own: for a
// steering entry that holds the guard already and does more in one entry.
void SetOutputTimeWithin(int ms, DWORD budgetMs);

// The frame a seek to ms restarts at: ms x sampleRate / 1000 in 64 bits, 0
// for a time before the start, at most INT32_MAX.
int32_t SeekFrameFor(int ms, uint32_t sampleRate);
