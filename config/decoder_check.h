// Identity check of the decoder executable by the strings of its version
// resource.
#pragma once

#include <windows.h>

// Results of CheckDecoderFile. The six strings are examined in order, and
// the code of a missing or differing one carries its index i (0..5).
enum : int {
    kDecoderCheckIsDecoder = 0,
    kDecoderCheckMissing = -1,            // nothing at the path
    kDecoderCheckNoVersion = -2,          // no version resource
    kDecoderCheckVersionReadFailed = -3,  // reading it failed
    kDecoderCheckNoTranslation = -4,      // no translation list
    kDecoderCheckStringMissing = -5,      // string i missing: -5 - i
    kDecoderCheckStringDiffers = 1,       // string i differs: 1 + i
};

int CheckDecoderFile(const char* path);
// 1 when the path is the decoder; otherwise 0 after a warning owned by owner.
int ValidateDecoderPath(const char* path, HWND owner);
