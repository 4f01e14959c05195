// Conversions of names into an ANSI code page that must lose nothing: a name
// that comes out with a best fit or a default character names some other
// file, or none.
//
// A system whose ANSI code page is UTF-8 (65001) holds every name exactly,
// but the platform refuses WC_NO_BEST_FIT_CHARS and the used-default flag
// for it: the conversion is made there without them.
#pragma once

#include <windows.h>

// The name in codePage (CP_ACP for the system's), terminated, into target
// of capacity bytes. False, target empty, when a character has no exact form
// there or it does not fit.
bool WideToCodePageExact(UINT codePage, const wchar_t* text, char* target, int capacity);

// True when codePage (CP_ACP for the system's) is UTF-8.
bool CodePageIsUtf8(UINT codePage);
