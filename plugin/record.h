// The input-module record's constant parts and the entries served by the
// record itself.
#pragma once

#include <windows.h>

#include "sdk/in_module.h"

// "mp3" with its description, as a double-NUL list.
extern char kClaimedExtensions[];
// The list of a disabled plug-in: a single empty string.
extern char kNoExtensions[];

void __cdecl About(HWND parent);
// 1 for a local or network file named *.mp3 (any case) while ClaimMp3 is
// set and Init has enabled the plug-in; 0 for every other name.
bool ClaimsFile(const wchar_t* name);
int __cdecl IsOurFile(char* file);
int __cdecl IsOurFileW(const wchar_t* file);
void __cdecl EQSet(int on, char bands[10], int preamp);

extern "C" In_Module* __cdecl winampGetInModule2(void);
extern "C" int __cdecl winampGetExtendedFileInfo(const char* filename, const char* metadata, char* ret, int retlen);
extern "C" int __cdecl winampGetExtendedFileInfoW(const wchar_t* filename, const char* metadata, wchar_t* ret,
                                                 int retlen);
extern "C" int __cdecl winampSetExtendedFileInfo(const char* filename, const char* metadata, const char* value);
extern "C" int __cdecl winampSetExtendedFileInfoW(const wchar_t* filename, const char* metadata,
                                                 const wchar_t* value);
extern "C" int __cdecl winampUseUnifiedFileInfoDlg(const wchar_t* filename);
extern "C" HWND __cdecl winampAddUnifiedFileInfoPane(int n, const wchar_t* filename, HWND parent, wchar_t* name,
                                                    size_t namelen);
extern "C" int __cdecl winampWriteExtendedFileInfo(void);
