// Identity check of the decoder executable by the strings of its version
// resource.
#pragma once

#include <windows.h>

// 0: the decoder; -1 nothing at the path; -2 no version resource; -3 reading
// it failed; -4 no translation list; -5..-10 string i missing (-5 - i);
// 1..6 string i differs (i + 1).
int CheckDecoderFile(const char* path);
// 1 when the path is the decoder; otherwise 0 after a warning owned by owner.
int ValidateDecoderPath(const char* path, HWND owner);
