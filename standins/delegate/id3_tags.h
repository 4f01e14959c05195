// ID3 tags of an MP3 file held in memory: their extent, so the frame walk can
// skip them, and the title they carry. Every read is bounded by size.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Room for any title that can still fit the host's 2048-byte title buffer
// once converted: every character takes at least one byte there.
constexpr int kTagTitleCapacity = 2048;

// Offset of the first byte after the ID3v2 tags at the start (0 when none).
size_t SkipId3v2Tags(const uint8_t* data, size_t size);

// 128 when the data ends with an ID3v1 tag, else 0.
size_t TrailingId3v1Size(const uint8_t* data, size_t size);

// The text fields a host's library asks for, and the Replay Gain results its
// scanner writes.
enum class TagField {
    Title, Artist, Album, Year, Genre, Comment, Track, AlbumArtist,
    TrackGain, TrackPeak, AlbumGain, AlbumPeak,
    Count
};

// The host's field names, in TagField order.
extern const char* const kTagFieldNames[int(TagField::Count)];

// The text of a field (TIT2, TPE1, TALB, TYER or TDRC, TCON, the first COMM,
// TRCK, TPE2; in v2.2 TT2, TP1, TAL, TYE, TCO, COM, TRK, TP2; the Replay Gain
// results are TXXX (TXX) frames whose description is the field's name, in
// any case) of the ID3v2 tag
// at the start, as UTF-16, NUL-terminated and cut to capacity - 1
// characters. Returns its length, 0 when there is none.
int ReadId3v2Text(const uint8_t* data, size_t size, TagField field, wchar_t* text, int capacity);

// The title (TIT2, or TT2 in v2.2) of the ID3v2 tag at the start, as UTF-16,
// NUL-terminated and cut to capacity - 1 characters. Returns its length,
// 0 when there is none.
int ReadId3v2Title(const uint8_t* data, size_t size, wchar_t* title, int capacity);

// The first ID3v2 tag of the data: its version and flags, and the bytes it
// takes (header, body, v2.4 footer). False when the data does not start
// with one or it claims more than the data holds.
struct Id3v2Extent {
    int major;
    int flags;
    size_t totalSize;
};
bool ReadId3v2Extent(const uint8_t* data, size_t size, Id3v2Extent* extent);

// The ID3v1 title in the bytes as stored, trailing spaces and NULs removed,
// NUL-terminated (capacity at least 31). Returns its length, 0 when none.
int ReadId3v1Title(const uint8_t* data, size_t size, char* title, int capacity);

// Every field of an ID3v1 (or v1.1) tag, bytes as stored, trailing spaces and
// NULs removed. track is 0 when the tag has none, genre 255 when unset.
struct Id3v1Fields {
    char title[31];
    char artist[31];
    char album[31];
    char year[5];
    char comment[31];
    int track;
    int genre;
};

// False, with every field empty, when the data ends without an ID3v1 tag.
bool ReadId3v1(const uint8_t* data, size_t size, Id3v1Fields* tag);

// The name of an ID3v1 genre number; null for a number without one.
const char* GenreName(int number);
