// The decoder is recognised by six strings of its version resource, read from
// the first translation only; its file name and version number play no part.
#include "config/decoder_check.h"

#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/texts.h"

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

// A translation entry is a 16-bit language followed by a 16-bit code page.
constexpr UINT kTranslationEntryBytes = 4;

// "\StringFileInfo\" + 8 hex digits + "\" + the longest value name.
constexpr size_t kQueryChars = 64;

// The value found at a query, or null. Values that are not terminated inside
// the block count as absent, so no compare runs past its end.
const char* QueryString(const char* block, DWORD blockSize, const char* query)
{
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block, query, &value, &length) || !value)
        return nullptr;
    const char* text = static_cast<const char*>(value);
    if (text < block || text >= block + blockSize)
        return nullptr;
    const size_t room = static_cast<size_t>(block + blockSize - text);
    if (strnlen(text, room) == room)
        return nullptr;
    return text;
}

int CheckVersionBlock(const char* block, DWORD blockSize)
{
    void* translation = nullptr;
    UINT translationBytes = 0;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", &translation, &translationBytes) || !translation ||
        translationBytes < kTranslationEntryBytes)
        return -4;
    WORD first[2];
    memcpy(first, translation, sizeof first);

    char query[kQueryChars];
    const int prefixLength = snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\", first[0], first[1]);
    for (int i = 0; i < kDecoderStringCount; ++i) {
        snprintf(query + prefixLength, sizeof query - prefixLength, "%s", kDecoderStrings[i].name);
        const char* value = QueryString(block, blockSize, query);
        if (!value)
            return -5 - i;
        if (lstrcmpA(value, kDecoderStrings[i].value) != 0)
            return i + 1;
    }
    return 0;
}

}  // namespace

int CheckDecoderFile(const char* path)
{
    if (!PathFileExistsA(path))
        return -1;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0)
        return -2;
    char* block = static_cast<char*>(malloc(size));
    if (!block)
        return -3;
    int result = -3;
    if (GetFileVersionInfoA(path, 0, size, block))
        result = CheckVersionBlock(block, size);
    free(block);
    return result;
}

int ValidateDecoderPath(const char* path, HWND owner)
{
    const int result = CheckDecoderFile(path);
    if (result == 0)
        return 1;
    MessageBoxA(owner, result == -1 ? kMsgDecoderNotFound : kMsgNotDecoder, kProductName, MB_OK | MB_ICONWARNING);
    return 0;
}
