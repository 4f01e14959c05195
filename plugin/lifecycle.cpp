#include "plugin/lifecycle.h"

void __cdecl Init(void) {}
void __cdecl Quit(void) {}
