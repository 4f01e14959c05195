// Length and format of an MPEG audio stream held in memory: from the
// Xing/Info or VBRI header of the first frame when it is trustworthy,
// otherwise by walking the frame headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct MpegFacts {
    int lengthMs;       // -1 when no frame was found
    int frameCount;     // audio frames (the Xing/Info frame not counted)
    int mpegVersion;    // 10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5; 0 when unknown
    int layer;          // 1..3; 0 when unknown
    int sampleRate;
    int channels;
    int bitrateKbps;    // average over the stream
    int variableRate;   // 1 when frames differ in bit rate
    int fromHeader;     // 1 when the length comes from a Xing/Info or VBRI header
};

// Scans [data, data + size): ID3v2 tags at the start and an ID3v1 tag at the
// end are skipped. Every read is bounded by size; the work is linear in it.
void ScanMpegAudio(const uint8_t* data, size_t size, MpegFacts* facts);
