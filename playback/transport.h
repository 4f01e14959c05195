// The entries with which the host steers a running playback.
#pragma once

void __cdecl Pause(void);
void __cdecl UnPause(void);
int __cdecl IsPaused(void);
void __cdecl Stop(void);
int __cdecl GetLength(void);
int __cdecl GetOutputTime(void);
void __cdecl SetOutputTime(int ms);
void __cdecl SetVolume(int volume);
void __cdecl SetPan(int pan);
