// Entries forwarded to the delegate input plug-in.
#pragma once

#include <windows.h>

void __cdecl GetFileInfo(char* file, char* title, int* lengthMs);
int __cdecl InfoBox(char* file, HWND parent);
