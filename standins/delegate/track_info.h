// What the stand-in knows of one file: the title a host shows and the
// stream's length and format.
#pragma once

#include "standins/delegate/mpeg_frames.h"

// The host's title buffer (GETFILEINFO_TITLE_LENGTH): at most 2047
// characters and the terminating NUL.
constexpr int kTitleCapacity = 2048;

struct TrackInfo {
    char title[kTitleCapacity];
    int readable;       // 1 when the file could be opened and read
    MpegFacts facts;    // lengthMs -1 when unknown
};

// Title: the ID3v2 title, else the ID3v1 title, else the file name without
// folder and extension, in the ANSI code page. file must not be null.
void ReadTrackInfo(const char* file, TrackInfo* info);

// The same for a Unicode host: a wide name, and the title in UTF-16 as the
// tag holds it (an ID3v1 title is read in the ANSI code page), at most 2047
// wide characters, a surrogate pair never split.
struct TrackInfoW {
    wchar_t title[kTitleCapacity];
    int readable;
    MpegFacts facts;
};

void ReadTrackInfoW(const wchar_t* file, TrackInfoW* info);

// The wide title chain on a file already in memory; file names the file
// for the last fallback.
void TitleOfW(const uint8_t* data, size_t size, const wchar_t* file, wchar_t* title, int capacity);
