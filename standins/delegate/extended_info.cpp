// Each answer is read afresh from the file; nothing is shared between calls,
// so any number of threads may ask at once. The answer is made in UTF-16 from
// the tag's own encoding and then cut to the caller's buffer: in the ANSI code
// page for the narrow export, as it is for the wide one.
#include "standins/delegate/extended_info.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "standins/delegate/id3_tags.h"
#include "standins/delegate/mapped_file.h"
#include "standins/delegate/mpeg_frames.h"
#include "standins/delegate/replay_gain_tags.h"
#include "standins/delegate/track_info.h"

namespace {

// Room in wchar_t, closing NUL included, for an answer before it is cut to the caller's buffer.
// Each call keeps its own array of this size on the stack.
constexpr int kAnswerChars = 4096;

// Only metadata is folded to lower case, so name must be given in lower case. Both strings have to
// end together: "Artist" matches "artist", but "album" does not match "albumartist".
bool Named(const char* metadata, const char* name) {
    for (; *metadata && *name; metadata++, name++) {
        char a = *metadata, b = *name;
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (a != b) return false;
    }
    return *metadata == 0 && *name == 0;
}

// On false, out holds an empty string. The -1 carries the NUL through the conversion; text that
// does not fit makes it return 0, which counts as no text, not as a cut one.
bool FromAnsi(const char* text, wchar_t* out, int capacity) {
    out[0] = 0;
    if (!text[0]) return false;
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, out, capacity);
    if (n <= 0) {
        out[0] = 0;
        return false;
    }
    out[capacity - 1] = 0;
    return out[0] != 0;
}

// Unlike FromAnsi, this cuts text that is too long, at capacity - 1 characters. The step through
// unsigned char keeps a byte above 127 from being widened with its sign.
bool FromAscii(const char* text, wchar_t* out, int capacity) {
    int i = 0;
    for (; text[i] && i < capacity - 1; i++) out[i] = wchar_t(static_cast<unsigned char>(text[i]));
    out[i] = 0;
    return i > 0;
}

// "(12)", "12", "(12)Refined", "(RX)", "(CR)" or a name.
void GenreText(wchar_t* text, int capacity) {
    const wchar_t* p = text;
    bool bracketed = *p == L'(';
    if (bracketed) p++;
    // These two codes are letters, so they must be caught before the digits are read. Text behind
    // the bracket wins over the code's own name: "(RX)Club" becomes "Club", a bare "(RX)" becomes
    // "Remix".
    if (bracketed && (wcsncmp(p, L"RX)", 3) == 0 || wcsncmp(p, L"CR)", 3) == 0)) {
        const char* name = p[0] == L'R' ? "Remix" : "Cover";
        if (!p[3]) FromAscii(name, text, capacity);
        else memmove(text, p + 3, (wcslen(p + 3) + 1) * sizeof(wchar_t));
        return;
    }
    // Four digits at most keep number far from overflow. A fifth stays at p, where the checks
    // below take it for other text and leave the genre unchanged.
    int number = 0, digits = 0;
    while (*p >= L'0' && *p <= L'9' && digits < 4) number = number * 10 + (*p++ - L'0'), digits++;
    if (digits == 0) return;
    // A number counts only inside a closed bracket or standing alone: "(12)" and "12" both become
    // "Other", while "80s" stays as written.
    if (bracketed) {
        if (*p != L')') return;
        p++;
        if (*p) {  // a refinement follows the number
            // Source and target overlap in the same buffer, hence memmove; the added 1 takes the
            // NUL along.
            memmove(text, p, (wcslen(p) + 1) * sizeof(wchar_t));
            return;
        }
    } else if (*p) {
        return;
    }
    const char* name = GenreName(number);
    if (name) FromAscii(name, text, capacity);
}

const char* VersionName(int version) {
    return version == 10 ? "MPEG-1" : version == 20 ? "MPEG-2" : "MPEG-2.5";
}

// The answer for one field of a file that could be read; false for a field
// it does not know or a file that says nothing of it.
bool Answer(const MappedFile& file, const wchar_t* name, const char* metadata, wchar_t* out, int capacity) {
    out[0] = 0;
    const uint8_t* data = file.data;
    const size_t size = file.size;
    static const struct {
        const char* name;
        TagField field;
    } kTextFields[] = {
        {"artist", TagField::Artist}, {"album", TagField::Album},     {"year", TagField::Year},
        {"genre", TagField::Genre},   {"comment", TagField::Comment}, {"track", TagField::Track},
        {"albumartist", TagField::AlbumArtist},
    };
    // Replay Gain names have their own reader. When it finds nothing, the name runs on through the
    // tests below, matches none and ends in false.
    if (ReplayGainField(data, size, metadata, out, capacity)) return true;
    if (Named(metadata, "title")) {
        TitleOfW(data, size, name, out, capacity < kTitleCapacity ? capacity : kTitleCapacity);
        return out[0] != 0;
    }
    for (const auto& row : kTextFields) {
        if (!Named(metadata, row.name)) continue;
        // The ID3v2 tag goes first; the ID3v1 tag at the end of the data is asked only when this
        // one yields no text.
        if (size > 0 && ReadId3v2Text(data, size, row.field, out, capacity) > 0) {
            if (row.field == TagField::Genre) GenreText(out, capacity);
            return out[0] != 0;
        }
        Id3v1Fields v1;
        if (size == 0 || !ReadId3v1(data, size, &v1)) return false;
        switch (row.field) {
        case TagField::Artist: return FromAnsi(v1.artist, out, capacity);
        case TagField::Album: return FromAnsi(v1.album, out, capacity);
        case TagField::Year: return FromAnsi(v1.year, out, capacity);
        case TagField::Comment: return FromAnsi(v1.comment, out, capacity);
        case TagField::Genre: {
            // Numbers from 80 up, among them the 255 of an unset genre, have no name and so give
            // no answer.
            const char* genre = GenreName(v1.genre);
            return genre && FromAscii(genre, out, capacity);
        }
        case TagField::Track: {
            if (v1.track == 0) return false;
            // The track number comes from a single tag byte, so "255" and its NUL are the most
            // this has to hold.
            char number[8];
            snprintf(number, sizeof number, "%d", v1.track);
            return FromAscii(number, out, capacity);
        }
        default:
            return false;  // ID3v1 has no album artist
        }
    }

    MpegFacts facts{};
    // An empty file is not scanned, and zeroed facts would give it a length of 0 ms; -1 marks the
    // length as unknown.
    facts.lengthMs = -1;
    if (size > 0) ScanMpegAudio(data, size, &facts);
    char text[512];
    if (Named(metadata, "type")) {
        return FromAscii("0", out, capacity);  // audio
    } else if (Named(metadata, "family")) {
        // Without a layer the text falls back to Layer 3, so this field is answered even when no
        // audio was found.
        snprintf(text, sizeof text, "MPEG Layer %d Audio File", facts.layer ? facts.layer : 3);
    } else if (Named(metadata, "length")) {
        if (facts.lengthMs < 0) return false;
        snprintf(text, sizeof text, "%d", facts.lengthMs);
    } else if (Named(metadata, "bitrate")) {
        if (facts.bitrateKbps <= 0) return false;
        snprintf(text, sizeof text, "%d", facts.bitrateKbps);
    } else if (Named(metadata, "formatinformation")) {
        // Past this check the layer indexes the table directly, which is why entry 0 is only a
        // filler.
        if (facts.layer == 0) return false;
        static const char* const layers[] = {"", "I", "II", "III"};
        snprintf(text, sizeof text,
                 "Format: %s Layer %s\nSample rate: %d Hz\nChannels: %d (%s)\nBit rate: %d kbit/s (%s)\n"
                 "Length: %d ms\nFrames: %d",
                 VersionName(facts.mpegVersion), layers[facts.layer], facts.sampleRate, facts.channels,
                 facts.channels == 1 ? "mono" : "stereo", facts.bitrateKbps, facts.variableRate ? "VBR" : "CBR",
                 facts.lengthMs, facts.frameCount);
    } else {
        return false;
    }
    return FromAscii(text, out, capacity);
}

// Whole characters only, as in the title.
void ToAnsiBounded(const wchar_t* text, char* ret, int retlen) {
    const int length = int(wcslen(text));
    int fits = length;
    // With no target buffer the call only measures. A count of 0 would make it fail, so that case
    // is answered here.
    auto bytes = [text](int n) {
        return n == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, text, n, nullptr, 0, nullptr, nullptr);
    };
    if (bytes(length) > retlen - 1) {
        // Bisects for the longest prefix that fits. For "abcdef" with one byte a character and
        // retlen 4, the middles are 3, which fits, and 4, which does not, so 3 characters and the
        // NUL are written.
        int low = 0, high = length;  // bytes(low) fits, bytes(high) does not
        while (high - low > 1) {
            int middle = low + (high - low) / 2;
            if (bytes(middle) <= retlen - 1) low = middle; else high = middle;
        }
        fits = low;
        if (fits > 0 && IS_HIGH_SURROGATE(text[fits - 1])) fits--;
    }
    // When retlen is 1, fits is 0 and the call must be skipped: given a target size of 0 it would
    // return the size needed, and the NUL would land outside ret.
    int written = fits == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, text, fits, ret, retlen - 1, nullptr, nullptr);
    ret[written] = 0;
}

void CopyWideBounded(const wchar_t* text, wchar_t* ret, int retlen) {
    int n = int(wcslen(text));
    if (n > retlen - 1) {
        n = retlen - 1;
        // A cut must not leave half a surrogate pair. With retlen 4 and "ab" followed by a pair, n
        // drops from 4 to 3 and then to 2.
        if (n > 0 && IS_HIGH_SURROGATE(text[n - 1])) n--;
    }
    memcpy(ret, text, size_t(n) * sizeof(wchar_t));
    ret[n] = 0;
}

}  // namespace

extern "C" int __cdecl winampGetExtendedFileInfo(const char* file, const char* metadata, char* ret, int retlen) {
    if (!file || !file[0] || !metadata || !ret || retlen < 1) return 0;
    MappedFile mapped;
    if (!mapped.Open(file)) return 0;
    wchar_t name[MAX_PATH * 2];
    // A path too long for the buffer fails the conversion and may leave it without a NUL, so the
    // name is made empty; the file itself was already opened by its narrow name.
    if (MultiByteToWideChar(CP_ACP, 0, file, -1, name, MAX_PATH * 2) <= 0) name[0] = 0;
    name[MAX_PATH * 2 - 1] = 0;
    wchar_t answer[kAnswerChars];
    // On a return of 0 nothing has been written to ret, here as in the wide export.
    if (!Answer(mapped, name, metadata, answer, kAnswerChars)) return 0;
    ToAnsiBounded(answer, ret, retlen);
    return 1;
}

extern "C" int __cdecl winampGetExtendedFileInfoW(const wchar_t* file, const char* metadata, wchar_t* ret,
                                                 int retlen) {
    if (!file || !file[0] || !metadata || !ret || retlen < 1) return 0;
    MappedFile mapped;
    if (!mapped.Open(file)) return 0;
    wchar_t answer[kAnswerChars];
    if (!Answer(mapped, file, metadata, answer, kAnswerChars)) return 0;
    CopyWideBounded(answer, ret, retlen);
    return 1;
}
