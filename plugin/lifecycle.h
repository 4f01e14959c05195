// Init and Quit: where the temp file and the delegate are acquired and
// released.
#pragma once

#include <windows.h>

void __cdecl Init(void);
void __cdecl Quit(void);

// Quit's work without its entry scope, within budgetMs: for an entry that
// ends everything itself (the uninstall).
void ReleaseEverything(DWORD budgetMs);
