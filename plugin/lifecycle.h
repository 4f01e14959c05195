// Init and Quit: where the temp file and the delegate are acquired and
// released.
#pragma once

void __cdecl Init(void);
void __cdecl Quit(void);
