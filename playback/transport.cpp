#include "playback/transport.h"

void __cdecl Pause(void) {}
void __cdecl UnPause(void) {}
int __cdecl IsPaused(void) { return 0; }
void __cdecl Stop(void) {}
int __cdecl GetLength(void) { return 0; }
int __cdecl GetOutputTime(void) { return 0; }
void __cdecl SetOutputTime(int /*ms*/) {}
void __cdecl SetVolume(int /*volume*/) {}
void __cdecl SetPan(int /*pan*/) {}
