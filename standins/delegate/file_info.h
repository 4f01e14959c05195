// The two entries a plug-in that delegates to this one calls: title and
// length of a file, and its information box.
#pragma once

#include <windows.h>

void __cdecl GetFileInfo(char* file, char* title, int* lengthMs);
int __cdecl InfoBox(char* file, HWND parent);
