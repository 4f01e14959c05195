// Staging is per file: a Set for another file than the staged one starts
// afresh, and Write commits the fields staged for the file the last Set
// named. The new tag keeps the old one's version (v2.3 or v2.4; v2.3 for a
// file with none or a v2.2 one) and every frame of it that is not one of
// the fields written; it goes in place when it fits the old tag's room
// (padding fills the rest), otherwise the file is rewritten through a temp
// file beside it that is then moved over it, as real tag writers do. The
// audio after the tag is kept byte for byte; an ID3v1 tag at the end takes
// the edits of the fields it has, so an emptied field does not come back
// from it.
#include "standins/delegate/tag_writer.h"

#include <stdint.h>
#include <string.h>
#include <stdlib.h>
#include <wchar.h>

#include "standins/delegate/id3_tags.h"

namespace {

constexpr int kNameChars = 2 * MAX_PATH;
constexpr int kValueChars = 1024;
constexpr size_t kNewFilePadding = 1024;
constexpr DWORD kLargestFile = 512u << 20;

struct Staging {
    wchar_t file[kNameChars];
    bool set[int(TagField::Count)];
    wchar_t value[int(TagField::Count)][kValueChars];
};

// A spin lock of one word: nothing to create at load or to destroy at
// unload, so loading and freeing the DLL leaves nothing behind.
class Held {
public:
    explicit Held(volatile LONG& word) : word_(word) {
        while (InterlockedExchange(&word_, 1) != 0) Sleep(0);
    }
    ~Held() { InterlockedExchange(&word_, 0); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    volatile LONG& word_;
};
volatile LONG stagingLock = 0;
volatile LONG commitLock = 0;  // one commit at a time
Staging staging;

int FieldOf(const char* metadata) {
    for (int field = 0; field < int(TagField::Count); field++) {
        const char* name = kTagFieldNames[field];
        const char* m = metadata;
        for (; *m && *name; m++, name++) {
            char c = *m;
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != *name) break;
        }
        if (!*m && !*name) return field;
    }
    return -1;
}

int Stage(const wchar_t* file, const char* metadata, const wchar_t* value) {
    const int field = FieldOf(metadata);
    if (field < 0 || wcslen(file) >= size_t(kNameChars) || wcslen(value) >= size_t(kValueChars)) return 0;
    const Held held(stagingLock);
    if (wcscmp(staging.file, file) != 0) {
        staging = Staging{};
        wcscpy(staging.file, file);
    }
    staging.set[field] = true;
    wcscpy(staging.value[field], value);
    return 1;
}

// ---- the new tag ----

struct Buffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool failed = false;
    ~Buffer() { if (data) HeapFree(GetProcessHeap(), 0, data); }
    void Append(const void* bytes, size_t n) {
        if (failed) return;
        if (size + n > capacity) {
            size_t grown = (size + n) * 2 + 256;
            void* more = data ? HeapReAlloc(GetProcessHeap(), 0, data, grown) : HeapAlloc(GetProcessHeap(), 0, grown);
            if (!more) { failed = true; return; }
            data = static_cast<uint8_t*>(more);
            capacity = grown;
        }
        memcpy(data + size, bytes, n);
        size += n;
    }
    void Byte(uint8_t b) { Append(&b, 1); }
    void Zeros(size_t n) { while (n-- && !failed) Byte(0); }
};

void PutSize(uint8_t* p, size_t n, bool syncSafe) {
    for (int i = 0; i < 4; i++) {
        const int shift = (3 - i) * (syncSafe ? 7 : 8);
        p[i] = uint8_t((n >> shift) & (syncSafe ? 0x7F : 0xFF));
    }
}

// Text in the frame's encoding: UTF-16 with a byte-order mark in v2.3,
// UTF-8 in v2.4; `terminated` ends it with a NUL of the encoding's width.
void AppendText(Buffer& out, int major, const wchar_t* text, bool terminated) {
    if (major == 4) {
        char utf8[kValueChars * 3 + 1];
        int n = WideCharToMultiByte(CP_UTF8, 0, text, int(wcslen(text)), utf8, sizeof utf8, nullptr, nullptr);
        out.Append(utf8, size_t(n > 0 ? n : 0));
        if (terminated) out.Byte(0);
        return;
    }
    out.Byte(0xFF);
    out.Byte(0xFE);
    for (const wchar_t* c = text; *c; c++) {
        out.Byte(uint8_t(*c & 0xFF));
        out.Byte(uint8_t(*c >> 8));
    }
    if (terminated) { out.Byte(0); out.Byte(0); }
}

void AppendFrame(Buffer& out, int major, TagField field, const wchar_t* value) {
    static const char* const kIds[] = {"TIT2", "TPE1", "TALB", "TYER", "TCON", "COMM", "TRCK", "TPE2"};
    const bool user = field >= TagField::TrackGain;
    const char* id = user ? "TXXX" : (field == TagField::Year && major == 4) ? "TDRC" : kIds[int(field)];
    const size_t start = out.size;
    out.Append(id, 4);
    out.Zeros(6);  // size, then no flags
    out.Byte(major == 4 ? 3 : 1);
    if (field == TagField::Comment) {
        out.Append("eng", 3);
        AppendText(out, major, L"", true);
    } else if (user) {
        wchar_t description[32];
        MultiByteToWideChar(CP_ACP, 0, kTagFieldNames[int(field)], -1, description, 32);
        AppendText(out, major, description, true);
    }
    AppendText(out, major, value, false);
    if (!out.failed) PutSize(out.data + start + 4, out.size - start - 10, major == 4);
}

// The frame's id is one of the fields written here (a TXXX only for a
// Replay Gain description; a COMM only for the first, the one read back).
bool Replaced(const uint8_t* frame, size_t size, int major, bool* commentSeen) {
    static const char* const kOwn[] = {"TIT2", "TPE1", "TALB", "TYER", "TDRC", "TCON", "TRCK", "TPE2"};
    for (const char* id : kOwn)
        if (memcmp(frame, id, 4) == 0) return true;
    if (memcmp(frame, "COMM", 4) == 0) {
        const bool first = !*commentSeen;
        *commentSeen = true;
        return first;
    }
    if (memcmp(frame, "TXXX", 4) == 0) {
        // A tag of just this frame, read as any reader would.
        uint8_t one[10 + 10 + 256];
        if (size > 256) return false;
        memcpy(one, "ID3", 3);
        one[3] = uint8_t(major);
        one[4] = 0;
        one[5] = 0;
        PutSize(one + 6, 10 + size, true);
        memcpy(one + 10, frame, 10 + size);
        wchar_t text[8];
        for (int field = int(TagField::TrackGain); field <= int(TagField::AlbumPeak); field++)
            if (ReadId3v2Text(one, 20 + size, TagField(field), text, 8) > 0) return true;
    }
    return false;
}

// Frames of the old tag that stay: only from a v2.3 or v2.4 tag without an
// extended header or whole-tag unsynchronisation, copied as they are.
void AppendKeptFrames(Buffer& out, const uint8_t* data, const Id3v2Extent& old) {
    if ((old.major != 3 && old.major != 4) || (old.flags & 0xC0)) return;
    const size_t bodyEnd = old.totalSize - ((old.major == 4 && (old.flags & 0x10)) ? 10 : 0);
    size_t pos = 10;
    bool commentSeen = false;
    while (pos + 10 <= bodyEnd && data[pos] != 0) {
        const uint8_t* f = data + pos;
        size_t size = 0;
        for (int i = 0; i < 4; i++) size = old.major == 4 ? (size << 7) | (f[4 + i] & 0x7F) : (size << 8) | f[4 + i];
        if (size > bodyEnd - pos - 10) break;
        if (!Replaced(f, size, old.major, &commentSeen)) out.Append(f, 10 + size);
        pos += 10 + size;
    }
}

// ---- an ID3v1 tag at the end ----

// The edits of the fields an ID3v1 tag has, in its bytes (the ANSI code
// page, cut to the field, padded with NULs), so that a field emptied in
// the ID3v2 tag does not come back from the ID3v1 one when it is read.
void UpdateId3v1(uint8_t* v1, const Staging& edits) {
    const struct {
        TagField field;
        size_t offset;
        size_t bytes;
    } kFields[] = {
        {TagField::Title, 3, 30}, {TagField::Artist, 33, 30}, {TagField::Album, 63, 30},
        {TagField::Year, 93, 4},  {TagField::Comment, 97, 28},
    };
    for (const auto& row : kFields) {
        if (!edits.set[int(row.field)]) continue;
        char text[31] = {};
        WideCharToMultiByte(CP_ACP, 0, edits.value[int(row.field)], -1, text, sizeof text, nullptr, nullptr);
        text[row.bytes] = 0;
        memset(v1 + row.offset, 0, row.bytes);
        memcpy(v1 + row.offset, text, strlen(text));
    }
    if (edits.set[int(TagField::Track)]) {
        // ID3v1.1: a NUL before the last comment byte, which holds the track.
        v1[125] = 0;
        v1[126] = uint8_t(_wtoi(edits.value[int(TagField::Track)]) & 0xFF);
    }
    if (edits.set[int(TagField::Genre)] && !edits.value[int(TagField::Genre)][0]) v1[127] = 255;
}

// ---- the file ----

struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FileHandle() { Close(); }
    void Close() { if (h != INVALID_HANDLE_VALUE) CloseHandle(h); h = INVALID_HANDLE_VALUE; }
};

bool WriteAll(HANDLE h, const uint8_t* data, size_t n) {
    while (n > 0) {
        DWORD chunk = n > (1u << 20) ? (1u << 20) : DWORD(n), written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written != chunk) return false;
        data += chunk;
        n -= chunk;
    }
    return true;
}

bool ReplaceThroughTempFile(const wchar_t* file, FileHandle& original, const Buffer& tag, const uint8_t* rest,
                            size_t restSize) {
    wchar_t folder[kNameChars];
    wcscpy(folder, file);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (!slash) wcscpy(folder, L".");
    else *slash = 0;
    wchar_t temp[kNameChars + 16];
    if (!GetTempFileNameW(folder, L"tag", 0, temp)) return false;
    bool written = false;
    {
        FileHandle out;
        out.h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        written = out.h != INVALID_HANDLE_VALUE && WriteAll(out.h, tag.data, tag.size) &&
                  WriteAll(out.h, rest, restSize);
    }
    original.Close();
    if (written && MoveFileExW(temp, file, MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileW(temp);
    return false;
}

bool Commit(const Staging& edits) {
    FileHandle file;
    // Readers that share writing may go on; a second writer may not.
    file.h = CreateFileW(edits.file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file.h, &length) || length.QuadPart > kLargestFile) return false;
    Buffer whole;
    whole.Zeros(size_t(length.QuadPart));
    DWORD read = 0;
    if (whole.failed || (whole.size && (!ReadFile(file.h, whole.data, DWORD(whole.size), &read, nullptr) ||
                                        read != whole.size)))
        return false;

    Id3v2Extent old{};
    const bool hasTag = ReadId3v2Extent(whole.data, whole.size, &old);
    const int major = hasTag && old.major == 4 ? 4 : 3;
    Buffer tag;
    tag.Zeros(10);
    for (int field = 0; field < int(TagField::Count); field++) {
        wchar_t current[kValueChars];
        const wchar_t* value = edits.value[field];
        if (!edits.set[field]) {
            if (!hasTag || ReadId3v2Text(whole.data, whole.size, TagField(field), current, kValueChars) == 0)
                continue;
            value = current;
        }
        if (value[0]) AppendFrame(tag, major, TagField(field), value);
    }
    if (hasTag) AppendKeptFrames(tag, whole.data, old);
    const size_t oldRoom = hasTag ? old.totalSize : 0;
    const bool inPlace = tag.size <= oldRoom;
    tag.Zeros(inPlace ? oldRoom - tag.size : kNewFilePadding);
    if (tag.failed) return false;
    memcpy(tag.data, "ID3", 3);
    tag.data[3] = uint8_t(major);
    tag.data[4] = 0;
    tag.data[5] = 0;
    PutSize(tag.data + 6, tag.size - 10, true);

    const size_t v1Bytes = TrailingId3v1Size(whole.data + oldRoom, whole.size - oldRoom);
    uint8_t* v1 = v1Bytes ? whole.data + whole.size - v1Bytes : nullptr;
    if (v1) UpdateId3v1(v1, edits);

    if (!inPlace) return ReplaceThroughTempFile(edits.file, file, tag, whole.data + oldRoom, whole.size - oldRoom);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.h, start, nullptr, FILE_BEGIN) || !WriteAll(file.h, tag.data, tag.size)) return false;
    if (!v1) return true;
    LARGE_INTEGER end{};
    end.QuadPart = LONGLONG(whole.size - v1Bytes);
    return SetFilePointerEx(file.h, end, nullptr, FILE_BEGIN) && WriteAll(file.h, v1, v1Bytes);
}

}  // namespace

extern "C" int __cdecl winampSetExtendedFileInfoW(const wchar_t* file, const char* metadata, const wchar_t* value) {
    if (!file || !file[0] || !metadata || !value) return 0;
    return Stage(file, metadata, value);
}

extern "C" int __cdecl winampSetExtendedFileInfo(const char* file, const char* metadata, const char* value) {
    if (!file || !file[0] || !metadata || !value) return 0;
    wchar_t name[kNameChars], wide[kValueChars];
    if (MultiByteToWideChar(CP_ACP, 0, file, -1, name, kNameChars) <= 0) return 0;
    if (MultiByteToWideChar(CP_ACP, 0, value, -1, wide, kValueChars) <= 0) return 0;
    return Stage(name, metadata, wide);
}

extern "C" int __cdecl winampWriteExtendedFileInfo(void) {
    // Staging is copied out, so Set calls are not held up while the file is
    // written.
    auto* edits = static_cast<Staging*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Staging)));
    if (!edits) return 0;
    const Held commit(commitLock);
    {
        const Held held(stagingLock);
        *edits = staging;
        staging = Staging{};
    }
    const bool written = edits->file[0] && Commit(*edits);
    HeapFree(GetProcessHeap(), 0, edits);
    return written ? 1 : 0;
}
