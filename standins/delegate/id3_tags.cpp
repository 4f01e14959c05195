#include "standins/delegate/id3_tags.h"

#include <windows.h>
#include <string.h>

namespace {

constexpr size_t kTagHeaderBytes = 10;
constexpr size_t kId3v1Bytes = 128;
constexpr int kMaxLeadingTags = 16;
// Enough frame content for the longest title that can still be shown.
constexpr size_t kFrameContentCapacity = 4 * kTagTitleCapacity + 16;

struct TagHeader {
    int major;          // 2, 3 or 4
    int flags;
    size_t bodySize;    // as declared; may exceed what the file holds
    size_t totalSize;   // header, body and v2.4 footer
};

uint32_t SyncSafe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | p[3];
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool IsSyncSafe(const uint8_t* p) {
    return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0;
}

bool ParseTagHeader(const uint8_t* p, size_t available, TagHeader* tag) {
    if (available < kTagHeaderBytes || p[0] != 'I' || p[1] != 'D' || p[2] != '3') return false;
    if (p[3] == 0xFF || p[4] == 0xFF || !IsSyncSafe(p + 6)) return false;
    tag->major = p[3];
    tag->flags = p[5];
    tag->bodySize = SyncSafe32(p + 6);
    tag->totalSize = kTagHeaderBytes + tag->bodySize + (tag->major == 4 && (tag->flags & 0x10) ? 10 : 0);
    return true;
}

// Undoes unsynchronisation (every 0xFF 0x00 back to 0xFF); out may equal in.
size_t Resynchronise(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) {
    size_t j = 0;
    for (size_t i = 0; i < n && j < capacity; i++) {
        out[j++] = in[i];
        if (in[i] == 0xFF && i + 1 < n && in[i + 1] == 0x00) i++;
    }
    return j;
}

int Utf16Title(const uint8_t* p, size_t n, bool bigEndian, wchar_t* title, int capacity) {
    int count = 0;
    for (size_t i = 0; i + 1 < n && count < capacity - 1; i += 2) {
        wchar_t c = bigEndian ? wchar_t((p[i] << 8) | p[i + 1]) : wchar_t(p[i] | (p[i + 1] << 8));
        if (c == 0) break;
        title[count++] = c;
    }
    return count;
}

// Text in one of the four ID3v2 encodings; the first of its NUL-separated
// strings is taken.
int DecodeText(int encoding, const uint8_t* p, size_t n, wchar_t* title, int capacity) {
    int count = 0;
    switch (encoding) {
    case 0:  // ISO-8859-1: each byte is its own code point
        while (size_t(count) < n && count < capacity - 1 && p[count] != 0) {
            title[count] = wchar_t(p[count]);
            count++;
        }
        break;
    case 1:  // UTF-16 with byte-order mark (little-endian when it is missing)
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
            count = Utf16Title(p + 2, n - 2, true, title, capacity);
        } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
            count = Utf16Title(p + 2, n - 2, false, title, capacity);
        } else {
            count = Utf16Title(p, n, false, title, capacity);
        }
        break;
    case 2:  // UTF-16 big-endian without mark
        count = Utf16Title(p, n, true, title, capacity);
        break;
    case 3: {  // UTF-8: no byte yields more than one UTF-16 unit
        size_t length = 0;
        while (length < n && p[length] != 0) length++;
        if (length > size_t(capacity - 1)) length = capacity - 1;
        if (length > 0)
            count = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(p), int(length),
                                        title, capacity - 1);
        break;
    }
    default:
        break;
    }
    title[count] = 0;
    return count;
}

// A text frame: an encoding byte, then one or more NUL-separated strings.
int DecodeTextFrame(const uint8_t* p, size_t n, wchar_t* title, int capacity) {
    title[0] = 0;
    if (n < 1) return 0;
    return DecodeText(p[0], p + 1, n - 1, title, capacity);
}

// A comment frame: an encoding byte, a language of three bytes, a short
// description and then the text, each string ended by a NUL of the
// encoding's width.
int DecodeCommentFrame(const uint8_t* p, size_t n, wchar_t* text, int capacity) {
    text[0] = 0;
    if (n < 4) return 0;
    const int encoding = p[0];
    size_t pos = 4;
    if (encoding == 1 || encoding == 2) {
        while (pos + 1 < n && (p[pos] != 0 || p[pos + 1] != 0)) pos += 2;
        pos += 2;
    } else {
        while (pos < n && p[pos] != 0) pos++;
        pos += 1;
    }
    if (pos >= n) return 0;
    return DecodeText(encoding, p + pos, n - pos, text, capacity);
}

// A frame of user text: an encoding byte, a description and the value.
// Only the frame whose description is the given one (in any case) counts.
int DecodeUserTextFrame(const uint8_t* p, size_t n, const char* description, wchar_t* text, int capacity) {
    text[0] = 0;
    if (n < 1) return 0;
    wchar_t found[64];
    const int length = DecodeText(p[0], p + 1, n - 1, found, 64);
    const size_t wanted = strlen(description);
    if (size_t(length) != wanted) return 0;
    for (size_t i = 0; i < wanted; i++) {
        wchar_t c = found[i];
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
        if (c != wchar_t(description[i])) return 0;
    }
    // The value follows the description's NUL, of the encoding's width.
    size_t pos = 1;
    if (p[0] == 1 || p[0] == 2) {
        while (pos + 1 < n && (p[pos] != 0 || p[pos + 1] != 0)) pos += 2;
        pos += 2;
    } else {
        while (pos < n && p[pos] != 0) pos++;
        pos += 1;
    }
    if (pos > n) return 0;
    // A description without a value: the field is there, and empty.
    if (pos == n) return 0;
    return DecodeText(p[0], p + pos, n - pos, text, capacity);
}

struct FrameIds {
    const char* v23[2];  // v2.3 and v2.4 identifiers, either may be null
    const char* v22;
    bool comment;
    const char* description;  // of a TXXX frame; null for the others
};

const FrameIds kFrameIds[] = {
    {{"TIT2", nullptr}, "TT2", false, nullptr},   // Title
    {{"TPE1", nullptr}, "TP1", false, nullptr},   // Artist
    {{"TALB", nullptr}, "TAL", false, nullptr},   // Album
    {{"TYER", "TDRC"}, "TYE", false, nullptr},    // Year
    {{"TCON", nullptr}, "TCO", false, nullptr},   // Genre
    {{"COMM", nullptr}, "COM", true, nullptr},    // Comment
    {{"TRCK", nullptr}, "TRK", false, nullptr},   // Track
    {{"TPE2", nullptr}, "TP2", false, nullptr},   // AlbumArtist
    {{"TXXX", nullptr}, "TXX", false, "replaygain_track_gain"},
    {{"TXXX", nullptr}, "TXX", false, "replaygain_track_peak"},
    {{"TXXX", nullptr}, "TXX", false, "replaygain_album_gain"},
    {{"TXXX", nullptr}, "TXX", false, "replaygain_album_peak"},
};
static_assert(sizeof kFrameIds / sizeof kFrameIds[0] == size_t(TagField::Count), "one row a field");

bool Matches(const uint8_t* f, bool v22, const FrameIds& ids) {
    if (v22) return memcmp(f, ids.v22, 3) == 0;
    for (const char* id : ids.v23)
        if (id && memcmp(f, id, 4) == 0) return true;
    return false;
}

// Frames of a tag body (already resynchronised for v2.2 and v2.3 tags that
// are unsynchronised as a whole).
int FindTextFrame(const uint8_t* body, size_t n, const TagHeader& tag, const FrameIds& ids,
                  wchar_t* title, int capacity) {
    const bool v22 = tag.major == 2;
    const size_t headerBytes = v22 ? 6 : 10;
    size_t pos = 0;

    if (!v22 && (tag.flags & 0x40)) {  // extended header
        if (n < 4) return 0;
        size_t extended = tag.major == 3 ? 4 + size_t(BigEndian32(body)) : size_t(SyncSafe32(body));
        if (extended > n) return 0;
        pos = extended;
    }

    while (headerBytes <= n - pos) {
        const uint8_t* f = body + pos;
        if (f[0] == 0) break;  // padding
        size_t size;
        int formatFlags = 0;
        if (v22) {
            size = (size_t(f[3]) << 16) | (size_t(f[4]) << 8) | f[5];
        } else {
            // Some writers put plain sizes into v2.4 tags; a size that is not
            // sync-safe can only be plain.
            size = (tag.major == 4 && IsSyncSafe(f + 4)) ? SyncSafe32(f + 4) : BigEndian32(f + 4);
            formatFlags = f[9];
        }
        if (size > n - pos - headerBytes) break;  // runs past the tag: corrupt
        const uint8_t* content = f + headerBytes;
        const size_t next = pos + headerBytes + size;
        if (!Matches(f, v22, ids)) {
            pos = next;
            continue;
        }

        bool unsynchronised = false;
        if (tag.major == 3) {
            if (formatFlags & 0xC0) return 0;  // compressed or encrypted
            if (formatFlags & 0x20) { content++; size = size ? size - 1 : 0; }
        } else if (tag.major == 4) {
            if (formatFlags & 0x0C) return 0;  // compressed or encrypted
            size_t extra = ((formatFlags & 0x40) ? 1 : 0) + ((formatFlags & 0x01) ? 4 : 0);
            if (extra > size) return 0;
            content += extra;
            size -= extra;
            unsynchronised = (formatFlags & 0x02) || (tag.flags & 0x80);
        }
        uint8_t plain[kFrameContentCapacity];
        if (unsynchronised) {
            size = Resynchronise(content, size, plain, sizeof plain);
            content = plain;
        }
        if (ids.description) {
            // Another description: another user text frame may follow.
            const int count = DecodeUserTextFrame(content, size, ids.description, title, capacity);
            if (count > 0) return count;
            pos = next;
            continue;
        }
        return (ids.comment ? DecodeCommentFrame : DecodeTextFrame)(content, size, title, capacity);
    }
    return 0;
}

}  // namespace

const char* const kTagFieldNames[int(TagField::Count)] = {
    "title", "artist", "album", "year", "genre", "comment", "track", "albumartist",
    "replaygain_track_gain", "replaygain_track_peak", "replaygain_album_gain", "replaygain_album_peak",
};

bool ReadId3v2Extent(const uint8_t* data, size_t size, Id3v2Extent* extent) {
    TagHeader tag;
    if (!ParseTagHeader(data, size, &tag) || tag.totalSize > size) return false;
    *extent = Id3v2Extent{tag.major, tag.flags, tag.totalSize};
    return true;
}

size_t SkipId3v2Tags(const uint8_t* data, size_t size) {
    size_t pos = 0;
    TagHeader tag;
    for (int i = 0; i < kMaxLeadingTags && ParseTagHeader(data + pos, size - pos, &tag); i++) {
        if (tag.totalSize >= size - pos) return size;
        pos += tag.totalSize;
    }
    return pos;
}

size_t TrailingId3v1Size(const uint8_t* data, size_t size) {
    if (size < kId3v1Bytes) return 0;
    const uint8_t* p = data + size - kId3v1Bytes;
    return (p[0] == 'T' && p[1] == 'A' && p[2] == 'G') ? kId3v1Bytes : 0;
}

int ReadId3v2Title(const uint8_t* data, size_t size, wchar_t* title, int capacity) {
    return ReadId3v2Text(data, size, TagField::Title, title, capacity);
}

int ReadId3v2Text(const uint8_t* data, size_t size, TagField field, wchar_t* title, int capacity) {
    title[0] = 0;
    const FrameIds& ids = kFrameIds[int(field)];
    TagHeader tag;
    if (!ParseTagHeader(data, size, &tag) || tag.major < 2 || tag.major > 4) return 0;
    const uint8_t* body = data + kTagHeaderBytes;
    size_t bodySize = tag.bodySize;
    if (bodySize > size - kTagHeaderBytes) bodySize = size - kTagHeaderBytes;

    if (tag.major == 2 && (tag.flags & 0x40)) return 0;  // v2.2 compression: unknown scheme
    if (tag.major == 4 || !(tag.flags & 0x80)) return FindTextFrame(body, bodySize, tag, ids, title, capacity);

    // A v2.2/v2.3 tag unsynchronised as a whole: frame headers too.
    if (bodySize == 0) return 0;
    uint8_t* plain = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, bodySize));
    if (!plain) return 0;
    size_t plainSize = Resynchronise(body, bodySize, plain, bodySize);
    int count = FindTextFrame(plain, plainSize, tag, ids, title, capacity);
    HeapFree(GetProcessHeap(), 0, plain);
    return count;
}

int ReadId3v1Title(const uint8_t* data, size_t size, char* title, int capacity) {
    const int fieldBytes = 30;
    title[0] = 0;
    if (TrailingId3v1Size(data, size) == 0 || capacity <= fieldBytes) return 0;
    const uint8_t* field = data + size - kId3v1Bytes + 3;
    int length = 0;
    while (length < fieldBytes && field[length] != 0) length++;
    while (length > 0 && field[length - 1] == ' ') length--;
    for (int i = 0; i < length; i++) title[i] = char(field[i]);
    title[length] = 0;
    return length;
}

namespace {

// Copies an ID3v1 field of n bytes, trailing spaces and NULs removed.
void Id3v1Field(const uint8_t* field, int n, char* out) {
    int length = 0;
    while (length < n && field[length] != 0) length++;
    while (length > 0 && field[length - 1] == ' ') length--;
    memcpy(out, field, size_t(length));
    out[length] = 0;
}

// The genres an ID3v1 tag numbers, 0 to 79.
const char* const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock",
};
static_assert(sizeof kGenres / sizeof kGenres[0] == 80, "the 80 genres of ID3v1");

}  // namespace

bool ReadId3v1(const uint8_t* data, size_t size, Id3v1Fields* tag) {
    *tag = Id3v1Fields{};
    tag->genre = 255;
    if (TrailingId3v1Size(data, size) == 0) return false;
    const uint8_t* p = data + size - kId3v1Bytes;
    Id3v1Field(p + 3, 30, tag->title);
    Id3v1Field(p + 33, 30, tag->artist);
    Id3v1Field(p + 63, 30, tag->album);
    Id3v1Field(p + 93, 4, tag->year);
    // ID3v1.1: a NUL in the comment's 29th byte makes the 30th a track number.
    if (p[125] == 0 && p[126] != 0) {
        Id3v1Field(p + 97, 28, tag->comment);
        tag->track = p[126];
    } else {
        Id3v1Field(p + 97, 30, tag->comment);
    }
    tag->genre = p[127];
    return true;
}

const char* GenreName(int number) {
    return number >= 0 && number < int(sizeof kGenres / sizeof kGenres[0]) ? kGenres[number] : nullptr;
}
