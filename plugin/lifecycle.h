// Init and Quit: where the temp file and the delegate are acquired and
// released.
#pragma once

#include "core/host_wait.h"

void __cdecl Init(void);
void __cdecl Quit(void);

// Play, Stop and SetOutputTime as the record calls them: each carries out a
// Quit the host asked for from inside its wait before it returns (Play then
// returns 1).
int __cdecl PlayFromHost(char* file);
int __cdecl PlayFromHostW(const wchar_t* file);
void __cdecl StopFromHost(void);
void __cdecl SetOutputTimeFromHost(int ms);

// Carries out a Quit the host asked for from inside a wait of the entry now
// returning, within what is left of entry; true when there was one.
bool FinishQuitAskedForInside(const Budget& entry);
