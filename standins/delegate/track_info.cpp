/*
 * Maps a file into memory and derives a title and stream facts from it, in an ANSI and a wide
 * variant that follow the same chain. Each reader first gives its result a defined empty state,
 * lets the ID3v2 and then the ID3v1 tag fill the title, and turns to the file name if the title is
 * still empty. An empty first character is the signal between these steps, so title[0] has to be
 * cleared before them. The copy helpers cut long text at a character boundary and terminate the
 * target.
 */
#include "standins/delegate/track_info.h"

#include <windows.h>
#include <string.h>

#include "standins/delegate/id3_tags.h"
#include "standins/delegate/mapped_file.h"

namespace {

// Copies whole characters only (a double-byte character is never split).
void CopyAnsiBounded(const char* source, int length, char* target, int capacity) {
    int n = 0;
    while (n < length) {
        // CharNextA does not move past a NUL, so a step of 0 ends the copy at a NUL that lies
        // inside length.
        int step = int(CharNextA(source + n) - (source + n));
        if (step <= 0 || n + step > length || n + step > capacity - 1) break;
        n += step;
    }
    memcpy(target, source, n);
    target[n] = 0;
}

int AnsiBytes(const wchar_t* text, int length) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here; the
    // search below relies on that for low = 0.
    return length == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
}

// The longest prefix of text whose conversion fits; a surrogate pair is
// never split.
void WideToAnsiBounded(const wchar_t* text, int length, char* target, int capacity) {
    int fits = length;
    if (AnsiBytes(text, length) > capacity - 1) {
        int low = 0, high = length;  // AnsiBytes(low) fits, AnsiBytes(high) does not
        // With capacity 2048 and 3000 characters of one byte each, this ends at low = 2047 and
        // high = 2048.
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
    // In a double-byte code page a trail byte can equal a backslash, so the walk goes by
    // characters, not bytes.
    for (const char* p = file; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    const char* dot = nullptr;
    for (const char* p = name; *p; p = CharNextA(p))
        if (*p == '.') dot = p;
    // Only the last dot counts, and not a leading one: "a.b.mp3" gives "a.b", while ".mp3" stays
    // whole.
    int length = (dot && dot != name) ? int(dot - name) : int(strlen(name));
    CopyAnsiBounded(name, length, title, kTitleCapacity);
}

void TitleFromTags(const uint8_t* data, size_t size, char* title) {
    wchar_t tagTitle[kTagTitleCapacity];
    int length = ReadId3v2Title(data, size, tagTitle, kTagTitleCapacity);
    if (length > 0) {
        WideToAnsiBounded(tagTitle, length, title, kTitleCapacity);
        // A tag title that converts to nothing falls through to the ID3v1 title.
        if (title[0]) return;
    }
    char oldTitle[31];
    length = ReadId3v1Title(data, size, oldTitle, sizeof oldTitle);
    CopyAnsiBounded(oldTitle, length, title, kTitleCapacity);
}

// Whole UTF-16 units only: a pair is never split.
int CopyWideBounded(const wchar_t* source, int length, wchar_t* target, int capacity) {
    int n = length < capacity - 1 ? length : capacity - 1;
    // The n < length test limits this to a real cut; text that fits is copied unchanged.
    if (n > 0 && n < length && IS_HIGH_SURROGATE(source[n - 1])) n--;
    memcpy(target, source, sizeof(wchar_t) * size_t(n));
    target[n] = 0;
    return n;
}

void TitleFromFileNameW(const wchar_t* file, wchar_t* title, int capacity) {
    const wchar_t* name = file;
    for (const wchar_t* p = file; *p; p++)
        if (*p == L'\\' || *p == L'/' || *p == L':') name = p + 1;
    const wchar_t* dot = nullptr;
    for (const wchar_t* p = name; *p; p++)
        if (*p == L'.') dot = p;
    int length = (dot && dot != name) ? int(dot - name) : int(wcslen(name));
    CopyWideBounded(name, length, title, capacity);
}

}  // namespace

void TitleOfW(const uint8_t* data, size_t size, const wchar_t* file, wchar_t* title, int capacity) {
    title[0] = 0;
    if (size > 0) {
        wchar_t tagTitle[kTagTitleCapacity];
        int length = ReadId3v2Title(data, size, tagTitle, kTagTitleCapacity);
        if (length > 0) CopyWideBounded(tagTitle, length, title, capacity);
        if (!title[0]) {
            char oldTitle[31];
            length = ReadId3v1Title(data, size, oldTitle, sizeof oldTitle);
            // The ID3v2 text is no longer needed here, so its buffer takes the converted ID3v1
            // title.
            int wide = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, oldTitle, length, tagTitle, kTagTitleCapacity - 1);
            CopyWideBounded(tagTitle, wide, title, capacity);
        }
    }
    if (!title[0]) TitleFromFileNameW(file, title, capacity);
}

void ReadTrackInfoW(const wchar_t* file, TrackInfoW* info) {
    info->title[0] = 0;
    info->readable = 0;
    info->facts = MpegFacts{};
    // Zeroed facts would claim a known length of 0 ms, so the unknown mark is set separately.
    info->facts.lengthMs = -1;

    MappedFile mapped;
    if (mapped.Open(file)) {
        info->readable = 1;
        if (mapped.size > 0) ScanMpegAudio(mapped.data, mapped.size, &info->facts);
    }
    // This runs after a failed Open too; with a size of 0, TitleOfW skips the tags and uses the
    // file name.
    TitleOfW(mapped.data, mapped.size, file, info->title, kTitleCapacity);
}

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
