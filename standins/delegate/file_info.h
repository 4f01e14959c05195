// The two entries a plug-in that delegates to this one calls: title and
// length of a file, and its information box. The Unicode build takes wide
// names and a wide title buffer, as a newer host's Unicode plug-ins do.
#pragma once

#include <windows.h>

#ifdef STANDIN_UNICODE
void __cdecl GetFileInfo(const wchar_t* file, wchar_t* title, int* lengthMs);
int __cdecl InfoBox(const wchar_t* file, HWND parent);
#else
void __cdecl GetFileInfo(char* file, char* title, int* lengthMs);
int __cdecl InfoBox(char* file, HWND parent);
#endif
