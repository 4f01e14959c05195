// How a host hands file names to an input plug-in's record. A Unicode
// record (the bits 0x0F000000 in its version) takes wide names in IsOurFile,
// Play, InfoBox and GetFileInfo, and a GetFileInfo title of 2048 wide
// characters; the newer host decides on every call from that bit. An ANSI
// record is given the name in the code page, or its short (8.3) name when a
// character does not fit, or, where the volume has no short name, the name
// with '?' for each character the code page lacks.
#pragma once

#include <windows.h>

#include <string>

#include "sdk/in_module.h"

namespace hostkit {

bool TakesWideNames(const In_Module* record);
// Whether a host takes a record of this version: 0x100 in the low word, and
// the Unicode bits only in a host that takes Unicode records (from 5.3 on).
bool HostAcceptsRecord(int version, bool hostTakesUnicode);

// The name an ANSI record gets for path, as the host makes it.
std::string NarrowNameFor(const std::wstring& path);

// The entries called as the host calls them, with the name in the form the
// record takes. A missing name (file null) asks GetFileInfo about the file
// being played. Titles come back in UTF-16 whichever form the record wrote.
int IsOurFileNamed(In_Module* record, const std::wstring& file);
int PlayNamed(In_Module* record, const std::wstring& file);
std::wstring FileInfoNamed(In_Module* record, const std::wstring* file, int* lengthMs);
int InfoBoxNamed(In_Module* record, const std::wstring& file, HWND parent);

}  // namespace hostkit
