/*
 * Looks up one Replay Gain value in the ID3v2 tag at the start of a file held in memory.
 * ReplayGainField matches the asked name against a fixed table, FindUserText walks the tag's
 * frames, and TakeString decodes first the description and then the value of a user-text frame.
 * Nothing is allocated or kept between calls. The result says whether the name is known, not
 * whether a value was found: a missing value shows as empty text.
 */
#include "standins/delegate/replay_gain_tags.h"

#include <string.h>

namespace {

const char* const kFields[] = {"replaygain_track_gain", "replaygain_track_peak", "replaygain_album_gain",
                               "replaygain_album_peak"};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameName(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (Lower(*a) != Lower(*b)) return false;
    // Both must end together, so a name that is only the start of the other does not match.
    return *a == 0 && *b == 0;
}

// Seven bits per byte, high byte first: 00 00 02 01 gives 2 * 128 + 1 = 257.
uint32_t Size28(const uint8_t* p) {
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           (p[3] & 0x7F);
}

// One string of the frame in its encoding, as ASCII (every character of a
// name or a number is); returns the position after its terminator.
size_t TakeString(const uint8_t* p, size_t n, size_t pos, int encoding, char* out, size_t capacity) {
    const bool wide = encoding == 1 || encoding == 2;
    size_t count = 0;
    // Only encoding 1 may start with a byte-order mark; without one it is read low byte first.
    if (wide && encoding == 1 && pos + 1 < n && ((p[pos] == 0xFF && p[pos + 1] == 0xFE) ||
                                                 (p[pos] == 0xFE && p[pos + 1] == 0xFF))) {
        if (p[pos] == 0xFE) encoding = 2;
        pos += 2;
    }
    while (pos < n) {
        unsigned c;
        if (wide) {
            // A lone last byte is no character; it is consumed, so the next string starts at the
            // end and is empty.
            if (pos + 1 >= n) { pos = n; break; }
            c = encoding == 2 ? (p[pos] << 8) | p[pos + 1] : p[pos] | (p[pos + 1] << 8);
            pos += 2;
        } else {
            c = p[pos++];
        }
        if (c == 0) break;
        // Characters beyond the capacity are dropped but still consumed, so the returned position
        // is right for the next string.
        if (count + 1 < capacity) out[count++] = c < 0x80 ? char(c) : '?';
    }
    out[count] = 0;
    return pos;
}

// The value of the TXXX frame named so, in the ID3v2 tag at the start.
bool FindUserText(const uint8_t* data, size_t size, const char* name, char* value, size_t capacity) {
    if (size < 10 || memcmp(data, "ID3", 3) != 0) return false;
    const int major = data[3];
    if (major < 2 || major > 4 || (data[5] & 0x80 && major < 4)) return false;  // unsynchronised as a whole
    size_t end = 10 + size_t(Size28(data + 6));
    if (end > size) end = size;
    const bool v22 = major == 2;
    const size_t header = v22 ? 6 : 10;
    size_t pos = 10;
    if (!v22 && (data[5] & 0x40) && pos + 4 <= end)  // an extended header
        pos += major == 3 ? 4 + ((size_t(data[10]) << 24) | (data[11] << 16) | (data[12] << 8) | data[13])
                          : size_t(Size28(data + 10));
    while (pos + header <= end && data[pos] != 0) {
        const uint8_t* f = data + pos;
        size_t length = v22 ? (size_t(f[3]) << 16) | (f[4] << 8) | f[5]
                            : major == 4 ? size_t(Size28(f + 4))
                                         : (size_t(f[4]) << 24) | (f[5] << 16) | (f[6] << 8) | f[7];
        // Compared by subtraction, which cannot wrap: the loop condition keeps pos + header within
        // end.
        if (length > end - pos - header) return false;
        const bool user = v22 ? memcmp(f, "TXX", 3) == 0 : memcmp(f, "TXXX", 4) == 0;
        // The first body byte is the encoding, so an empty frame has none to read.
        if (user && length >= 1) {
            const uint8_t* body = f + header;
            char description[64];
            const size_t next = TakeString(body, length, 1, body[0], description, sizeof description);
            if (SameName(description, name)) {
                TakeString(body, length, next, body[0], value, capacity);
                return true;
            }
        }
        pos += header + length;
    }
    return false;
}

}  // namespace

bool ReplayGainField(const uint8_t* data, size_t size, const char* field, wchar_t* text, int capacity) {
    const char* name = nullptr;
    for (const char* known : kFields)
        if (SameName(field, known)) name = known;
    if (!name || capacity < 1) return false;
    text[0] = 0;
    char value[128];
    if (!data || !FindUserText(data, size, name, value, sizeof value)) return true;
    int i = 0;
    for (; value[i] && i < capacity - 1; i++) text[i] = wchar_t(static_cast<unsigned char>(value[i]));
    text[i] = 0;
    return true;
}
