// Paths the platform gives in UTF-16, turned into the ANSI code page in which
// the plug-in, the decoder's command line and the host's ANSI records hold
// them.
#pragma once

#include <windows.h>

// The path in the ANSI code page, into a buffer of kPathChars: its own form
// when every character has an exact form there and it fits, else its short
// (8.3) form when the volume keeps one. False, the buffer empty, when
// neither will do: a best fit or a '?' would name some other file.
bool AnsiPathOf(const wchar_t* path, char* ansi);

// The path in a form every wide file call takes whatever its length: as
// it stands below MAX_PATH, else with the extended-length prefix ("\\?\"
// or "\\?\UNC\" for a network path). False when it does not fit capacity
// or is not a full path.
bool ExtendedPathOf(const wchar_t* path, wchar_t* out, int capacity);

// Where short names come from: the platform's GetShortPathNameW. Volumes
// without short names (most but the system's, exFAT cards, many network
// shares) answer with nothing; a test puts in a source that does the same,
// and null puts the platform's back.
using ShortPathNameSource = DWORD(WINAPI*)(LPCWSTR longPath, LPWSTR shortPath, DWORD chars);
void SetShortPathNameSource(ShortPathNameSource source);
