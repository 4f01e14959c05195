#include "standins/delegate/track_info.h"

#include <windows.h>
#include <string.h>

#include "standins/delegate/id3_tags.h"

namespace {

// Copies whole characters only (a double-byte character is never split).
void CopyAnsiBounded(const char* source, int length, char* target, int capacity) {
    int n = 0;
    while (n < length) {
        int step = int(CharNextA(source + n) - (source + n));
        if (step <= 0 || n + step > length || n + step > capacity - 1) break;
        n += step;
    }
    memcpy(target, source, n);
    target[n] = 0;
}

int AnsiBytes(const wchar_t* text, int length) {
    return length == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
}

// The longest prefix of text whose conversion fits; a surrogate pair is
// never split.
void WideToAnsiBounded(const wchar_t* text, int length, char* target, int capacity) {
    int fits = length;
    if (AnsiBytes(text, length) > capacity - 1) {
        int low = 0, high = length;  // AnsiBytes(low) fits, AnsiBytes(high) does not
        while (high - low > 1) {
            int middle = low + (high - low) / 2;
            if (AnsiBytes(text, middle) <= capacity - 1) low = middle; else high = middle;
        }
        fits = low;
        if (fits > 0 && IS_HIGH_SURROGATE(text[fits - 1])) fits--;
    }
    int written = fits == 0 ? 0
        : WideCharToMultiByte(CP_ACP, 0, text, fits, target, capacity - 1, nullptr, nullptr);
    target[written] = 0;
}

void TitleFromFileName(const char* file, char* title) {
    const char* name = file;
    for (const char* p = file; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    const char* dot = nullptr;
    for (const char* p = name; *p; p = CharNextA(p))
        if (*p == '.') dot = p;
    int length = (dot && dot != name) ? int(dot - name) : int(strlen(name));
    CopyAnsiBounded(name, length, title, kTitleCapacity);
}

void TitleFromTags(const uint8_t* data, size_t size, char* title) {
    wchar_t tagTitle[kTagTitleCapacity];
    int length = ReadId3v2Title(data, size, tagTitle, kTagTitleCapacity);
    if (length > 0) {
        WideToAnsiBounded(tagTitle, length, title, kTitleCapacity);
        if (title[0]) return;
    }
    char oldTitle[31];
    length = ReadId3v1Title(data, size, oldTitle, sizeof oldTitle);
    CopyAnsiBounded(oldTitle, length, title, kTitleCapacity);
}

// The whole file is mapped, so the scanners see one bounded block and a
// truncated or corrupt file can only end their loops early. A file too large
// for the address space counts as unreadable.
struct MappedFile {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;

    ~MappedFile() {
        if (data) UnmapViewOfFile(data);
        if (mapping) CloseHandle(mapping);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }

    bool Open(const char* path) {
        file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER length;
        if (!GetFileSizeEx(file, &length) || length.QuadPart > LONGLONG(SIZE_MAX)) return false;
        if (length.QuadPart == 0) return true;  // a mapping of nothing is refused
        mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!mapping) return false;
        data = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (!data) return false;
        size = size_t(length.QuadPart);
        return true;
    }
};

}  // namespace

void ReadTrackInfo(const char* file, TrackInfo* info) {
    info->title[0] = 0;
    info->readable = 0;
    info->facts = MpegFacts{};
    info->facts.lengthMs = -1;

    MappedFile mapped;
    if (mapped.Open(file)) {
        info->readable = 1;
        if (mapped.size > 0) {
            TitleFromTags(mapped.data, mapped.size, info->title);
            ScanMpegAudio(mapped.data, mapped.size, &info->facts);
        }
    }
    if (!info->title[0]) TitleFromFileName(file, info->title);
}
