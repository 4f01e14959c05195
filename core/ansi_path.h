// Paths the platform gives in UTF-16, turned into the ANSI code page in which
// the plug-in, the decoder's command line and the host's records hold them.
#pragma once

#include <windows.h>

// The path in the ANSI code page, into a buffer of kPathChars: its own form
// when every character has an exact form there and it fits, else its short
// (8.3) form, which is ASCII. False, the buffer empty, when neither will do:
// a best fit or a '?' would name some other file.
bool AnsiPathOf(const wchar_t* path, char* ansi);
