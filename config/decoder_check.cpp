// The decoder is recognised by six strings of its version resource, read from
// the first translation only; its file name and version number play no part.
#include "config/decoder_check.h"

#include <shlwapi.h>

#include "config/version_strings.h"
#include "core/texts.h"

namespace {

struct ExpectedString {
    const char* name;
    const char* value;
};

// In the order examined; a result code carries the index.
const ExpectedString kDecoderStrings[] = {
    {"InternalName", "MP3 Decoder"},
    {"ProductName", "Audioactive MP3 Decoder"},
    {"CompanyName", "Telos Systems"},
    {"FileDescription", "Audioactive MP3 to PCM decoder."},
    {"LegalTrademarks", "Portions copyright (C) 1999 Fraunhofer - IIS"},
    {"OriginalFilename", "aa_mp3dec.exe"},
};
constexpr int kDecoderStringCount = sizeof kDecoderStrings / sizeof kDecoderStrings[0];

}  // namespace

int CheckDecoderFile(const char* path)
{
    if (!path || !PathFileExistsA(path))
        return kDecoderCheckMissing;
    const VersionStrings strings(path);
    switch (strings.GetStatus()) {
    case VersionStrings::kNoResource:
        return kDecoderCheckNoVersion;
    case VersionStrings::kReadFailed:
        return kDecoderCheckVersionReadFailed;
    case VersionStrings::kNoTranslation:
        return kDecoderCheckNoTranslation;
    case VersionStrings::kRead:
        break;
    }
    for (int i = 0; i < kDecoderStringCount; ++i) {
        const char* value = strings.Find(kDecoderStrings[i].name);
        if (!value)
            return kDecoderCheckStringMissing - i;
        if (lstrcmpA(value, kDecoderStrings[i].value) != 0)
            return kDecoderCheckStringDiffers + i;
    }
    return kDecoderCheckIsDecoder;
}

int ValidateDecoderPath(const char* path, HWND owner)
{
    const int result = CheckDecoderFile(path);
    if (result == kDecoderCheckIsDecoder)
        return 1;
    ShowWarning(owner, result == kDecoderCheckMissing ? kTextDecoderNotFound : kTextNotDecoder);
    return 0;
}
