/*
 * Decodes MPEG Layer III frame headers and ID3v2 tag lengths from raw bytes, and finds where a
 * stream really starts. FindFirstMpegFrame tries ParseMpegFrameHeader at each byte and uses the
 * frame length it computes to look for a second, matching header. The functions keep no state and
 * do no bounds checks on single headers, so callers must supply 4 bytes for a frame header and 10
 * for a tag.
 */
#include "mpeg_frame.h"

namespace {

// Indexed by the header's 4-bit field; the zeros at both ends are rejected before the lookup.
const uint16_t kBitratesMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224,
                                     256, 320, 0};
const uint16_t kBitratesMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128,
                                     144, 160, 0};
const uint32_t kRatesMpeg1[3] = {44100, 48000, 32000};

}  // namespace

bool ParseMpegFrameHeader(const uint8_t* p, MpegFrameInfo* info)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    int versionBits = (p[1] >> 3) & 3;
    int layerBits = (p[1] >> 1) & 3;
    if (versionBits == 1 || layerBits != 1) return false;  // reserved version; not Layer III
    int bitrateIndex = p[2] >> 4;
    int rateIndex = (p[2] >> 2) & 3;
    if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    if ((p[3] & 3) == 2) return false;  // reserved emphasis

    MpegFrameInfo f;
    f.version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
    bool mpeg1 = f.version == 10;
    f.bitrateKbps = mpeg1 ? kBitratesMpeg1[bitrateIndex] : kBitratesMpeg2[bitrateIndex];
    // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them: 44100, 22050, 11025.
    f.sampleRate = kRatesMpeg1[rateIndex] / (f.version == 10 ? 1 : f.version == 20 ? 2 : 4);
    f.channels = ((p[3] >> 6) & 3) == 3 ? 1 : 2;
    f.samplesPerFrame = mpeg1 ? 1152 : 576;
    uint32_t padding = (p[2] >> 1) & 1;
    // At 128 kbit/s and 44100 Hz: 144 * 128 * 1000 / 44100 = 417, or 418 with padding.
    f.frameBytes = (f.samplesPerFrame / 8) * f.bitrateKbps * 1000 / f.sampleRate + padding;
    *info = f;
    return true;
}

uint32_t Id3v2TagBytes(const uint8_t* p)
{
    if (p[0] != 'I' || p[1] != 'D' || p[2] != '3') return 0;
    if (p[3] == 0xFF || p[4] == 0xFF) return 0;
    for (int i = 6; i < 10; ++i) {
        if (p[i] & 0x80) return 0;  // the size is four 7-bit groups
    }
    // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the tag takes 267 bytes without a footer.
    uint32_t size = (uint32_t(p[6]) << 21) | (uint32_t(p[7]) << 14) | (uint32_t(p[8]) << 7) | p[9];
    bool footer = (p[5] & 0x10) != 0;
    return static_cast<uint32_t>(kId3v2HeaderBytes) + size + (footer ? 10 : 0);
}

bool FindFirstMpegFrame(const uint8_t* data, size_t size, bool atEnd, size_t* offset,
                        MpegFrameInfo* info)
{
    for (size_t i = 0; i + kMpegHeaderBytes <= size; ++i) {
        MpegFrameInfo first;
        if (!ParseMpegFrameHeader(data + i, &first)) continue;
        size_t next = i + first.frameBytes;
        bool confirmed = false;
        // Audio data can look like a header by chance, so a candidate needs a matching successor
        // when one lies within the data.
        if (next + kMpegHeaderBytes <= size) {
            MpegFrameInfo second;
            confirmed = ParseMpegFrameHeader(data + next, &second) &&
                        second.version == first.version &&
                        second.sampleRate == first.sampleRate;
        } else {
            confirmed = atEnd;
        }
        if (confirmed) {
            *offset = i;
            *info = first;
            return true;
        }
    }
    return false;
}
