// Tag writing as the newer host's library, rating and Replay Gain scanner
// use it: Set stages one field for a file, Write rewrites that file's ID3v2
// tag with what was staged.
#pragma once

#include <windows.h>

extern "C" int __cdecl winampSetExtendedFileInfo(const char* file, const char* metadata, const char* value);
extern "C" int __cdecl winampSetExtendedFileInfoW(const wchar_t* file, const char* metadata, const wchar_t* value);
extern "C" int __cdecl winampWriteExtendedFileInfo(void);
