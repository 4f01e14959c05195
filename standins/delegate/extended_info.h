// The host's extended file information: the tags and facts its library and
// playlist columns show, asked by field name from any of the host's threads.
#pragma once

#include <windows.h>

extern "C" int __cdecl winampGetExtendedFileInfo(const char* file, const char* metadata, char* ret, int retlen);
extern "C" int __cdecl winampGetExtendedFileInfoW(const wchar_t* file, const char* metadata, wchar_t* ret,
                                                 int retlen);
