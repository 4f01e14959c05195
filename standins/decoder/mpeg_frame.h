// MPEG audio frame headers (Layer III of MPEG-1, MPEG-2 and MPEG-2.5) and
// the ID3v2 tags that may stand in front of the first frame. The codec is
// opened with the first frame's format, so it is found here first.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct MpegFrameInfo {
    int version = 0;            // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
    uint32_t bitrateKbps = 0;
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint32_t frameBytes = 0;     // length of the whole frame, header included
    uint32_t samplesPerFrame = 0;
};

constexpr size_t kMpegHeaderBytes = 4;
constexpr size_t kId3v2HeaderBytes = 10;
constexpr size_t kId3v1Bytes = 128;

// Parses a 4-byte frame header. False unless it is a Layer III header with
// a valid bit rate (free format is not supported) and sample rate.
bool ParseMpegFrameHeader(const uint8_t* p, MpegFrameInfo* info);

// Length of the ID3v2 tag whose 10-byte header is at p, footer included,
// or 0 if p does not start one.
uint32_t Id3v2TagBytes(const uint8_t* p);

// Finds the first frame in data[0..size): a valid header whose successor
// (frameBytes further on) is a header of the same version and sample rate,
// or that ends exactly at or beyond the end of the data when atEnd says
// that nothing follows. Returns false if none is found.
bool FindFirstMpegFrame(const uint8_t* data, size_t size, bool atEnd, size_t* offset,
                        MpegFrameInfo* info);
