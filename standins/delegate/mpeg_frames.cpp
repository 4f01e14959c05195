/*
 * Finds the format, length and bit rate of an MPEG audio stream held in memory. The scan leaves
 * out the tags at both ends and looks for a first frame whose successor confirms it. If that frame
 * carries a Xing, Info or VBRI header with plausible counts, the length comes from there;
 * otherwise every frame is walked and its samples are added up. The first frame serves as the
 * pattern that later ones must match. Nothing is kept between calls.
 */
#include "standins/delegate/mpeg_frames.h"

#include "standins/delegate/id3_tags.h"

namespace {

struct FrameHeader {
    int version;        // 10, 20, 25
    int layer;
    int sampleRate;
    int bitrateKbps;
    int channels;
    int samples;        // per frame
    int bytes;          // whole frame, header included
    int hasCrc;
};

// Rows go by version and layer, columns by the header's four-bit index. Index 15 has no column
// because the parser refuses it before the lookup.
const int kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 II, III
};
// MPEG-1 rates; MPEG-2 uses half and MPEG-2.5 a quarter of each.
const int kSampleRates[3] = {44100, 48000, 32000};

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Free-format frames (bit rate index 0) and reserved values are refused: a
// header that cannot say its own length cannot be walked.
bool ParseFrameHeader(const uint8_t* p, FrameHeader* h) {
    // The caller must guarantee four readable bytes at p.
    uint32_t word = BigEndian32(p);
    if ((word & 0xFFE00000u) != 0xFFE00000u) return false;
    int versionBits = (word >> 19) & 3;
    int layerBits = (word >> 17) & 3;
    int bitrateIndex = (word >> 12) & 15;
    int rateIndex = (word >> 10) & 3;
    // These refusals also keep the lookups below in range: rate index 3 would lie past the end of
    // kSampleRates.
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3 || (word & 3) == 2)
        return false;

    h->version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
    h->layer = 4 - layerBits;
    int table = h->version == 10 ? h->layer - 1 : (h->layer == 1 ? 3 : 4);
    h->bitrateKbps = kBitrates[table][bitrateIndex];
    h->sampleRate = kSampleRates[rateIndex] / (h->version == 10 ? 1 : h->version == 20 ? 2 : 4);
    h->channels = ((word >> 6) & 3) == 3 ? 1 : 2;
    h->hasCrc = ((word >> 16) & 1) == 0;
    int padding = (word >> 9) & 1;
    if (h->layer == 1) {
        h->samples = 384;
        h->bytes = (12 * h->bitrateKbps * 1000 / h->sampleRate + padding) * 4;
    } else {
        h->samples = (h->layer == 3 && h->version != 10) ? 576 : 1152;
        // For example, Layer III of MPEG-1 at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives
        // 417 bytes, or 418 with padding.
        h->bytes = h->samples / 8 * h->bitrateKbps * 1000 / h->sampleRate + padding;
    }
    return h->bytes > 4;
}

// Bit rate is left out on purpose of the match, as it may change from frame to frame in a
// variable-rate stream.
bool SameStream(const FrameHeader& a, const FrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// A frame of the stream `like` starts at pos, and the next frame or the end
// of the data follows right after it. One valid header alone is too weak a
// proof in arbitrary bytes.
bool FrameStartsAt(const uint8_t* data, size_t pos, size_t end, const FrameHeader* like,
                   FrameHeader* h) {
    // The subtraction is unsigned, so pos must not exceed end.
    if (end - pos < 4 || !ParseFrameHeader(data + pos, h)) return false;
    if (like && !SameStream(*like, *h)) return false;
    size_t next = pos + h->bytes;
    if (next > end) return false;
    // Fewer than four bytes cannot hold another header, so this counts as the end of the data.
    if (end - next < 4) return true;
    FrameHeader following;
    return ParseFrameHeader(data + next, &following) && SameStream(*h, following);
}

// Returns the first match at or after from. On failure pos is untouched, but h may hold a rejected
// candidate.
bool FindFrame(const uint8_t* data, size_t from, size_t end, const FrameHeader* like,
               size_t* pos, FrameHeader* h) {
    for (size_t p = from; p + 4 <= end; p++) {
        if (data[p] == 0xFF && FrameStartsAt(data, p, end, like, h)) {
            *pos = p;
            return true;
        }
    }
    return false;
}

// Must start zeroed, since the readers set only the fields they find.
struct InfoHeader {
    uint32_t frames;
    uint32_t bytes;         // 0 when not given
    int delaySamples;       // encoder delay and padding, 0 when not given
    int paddingSamples;
    int variableRate;
};

int SideInfoBytes(const FrameHeader& h) {
    if (h.version == 10) return h.channels == 1 ? 17 : 32;
    return h.channels == 1 ? 9 : 17;
}

// The LAME extension follows the Xing/Info fields; it carries the encoder
// delay and padding, so the length matches the audio that was encoded.
void ReadEncoderDelay(const uint8_t* p, int available, InfoHeader* info) {
    if (available < 24) return;
    bool known = (p[0] == 'L' && p[1] == 'A' && p[2] == 'M' && p[3] == 'E') ||
                 (p[0] == 'L' && p[1] == 'a' && p[2] == 'v');
    if (!known) return;
    // Two 12-bit numbers share three bytes: 0x24 0x05 0x28 gives a delay of 576 and a padding of
    // 1320.
    info->delaySamples = (p[21] << 4) | (p[22] >> 4);
    info->paddingSamples = ((p[22] & 0x0F) << 8) | p[23];
}

bool ReadXing(const uint8_t* frame, const FrameHeader& h, InfoHeader* info) {
    // In a frame with a CRC the tag is tried two bytes further on first, then at the place it has
    // without one.
    for (int crc = h.hasCrc; crc >= 0; crc--) {
        int at = 4 + SideInfoBytes(h) + 2 * crc;
        if (h.bytes - at < 8) continue;
        const uint8_t* p = frame + at;
        bool xing = p[0] == 'X' && p[1] == 'i' && p[2] == 'n' && p[3] == 'g';
        bool infoTag = p[0] == 'I' && p[1] == 'n' && p[2] == 'f' && p[3] == 'o';
        if (!xing && !infoTag) continue;
        uint32_t flags = BigEndian32(p + 4);
        at += 8;
        // Without a frame count no length can be derived, so the header is of no use.
        if (!(flags & 1) || h.bytes - at < 4) return false;
        info->frames = BigEndian32(frame + at);
        at += 4;
        if (flags & 2) {
            if (h.bytes - at < 4) return false;
            info->bytes = BigEndian32(frame + at);
            at += 4;
        }
        // The seek table and the quality value are only stepped over; at may then pass the frame's
        // end, which the test below catches.
        if (flags & 4) at += 100;
        if (flags & 8) at += 4;
        if (at < h.bytes) ReadEncoderDelay(frame + at, h.bytes - at, info);
        info->variableRate = xing;
        return true;
    }
    return false;
}

bool ReadVbri(const uint8_t* frame, const FrameHeader& h, InfoHeader* info) {
    // Unlike Xing, this tag sits at a fixed distance, whatever the version or channel count.
    const int offset = 4 + 32;
    if (h.bytes < offset + 18) return false;
    const uint8_t* p = frame + offset;
    if (!(p[0] == 'V' && p[1] == 'B' && p[2] == 'R' && p[3] == 'I')) return false;
    info->bytes = BigEndian32(p + 10);
    info->frames = BigEndian32(p + 14);
    info->variableRate = 1;
    return true;
}

int ClampToInt(uint64_t value) {
    return value > 0x7FFFFFFFu ? 0x7FFFFFFF : int(value);
}

}  // namespace

// Early returns leave layer 0 and a length of -1, which tell the caller that no audio was found.
void ScanMpegAudio(const uint8_t* data, size_t size, MpegFacts* facts) {
    *facts = MpegFacts{};
    facts->lengthMs = -1;

    size_t start = SkipId3v2Tags(data, size);
    size_t end = size - TrailingId3v1Size(data, size);
    if (start >= end) return;

    size_t pos;
    FrameHeader first;
    if (!FindFrame(data, start, end, nullptr, &pos, &first)) return;
    facts->mpegVersion = first.version;
    facts->layer = first.layer;
    facts->sampleRate = first.sampleRate;
    facts->channels = first.channels;

    InfoHeader info{};
    // FindFrame has checked that the whole frame lies within the data, so both readers need only
    // stay within first.bytes.
    bool hasInfo = first.layer == 3 && (ReadXing(data + pos, first, &info) ||
                                        ReadVbri(data + pos, first, &info));
    // A header whose byte count the file cannot hold belongs to a longer,
    // since truncated, file: then only the frames that are there count.
    bool trusted = hasInfo && info.frames > 0 && info.bytes <= end - pos;
    // This frame holds no audio, so it is skipped even when its counts are not used.
    if (hasInfo) pos += first.bytes;

    if (trusted) {
        // For example, 1000 frames of 1152 samples less a trim of 1896 leave 1150104, or 26079 ms
        // at 44100 Hz.
        uint64_t samples = uint64_t(info.frames) * first.samples;
        uint64_t trim = uint64_t(info.delaySamples) + info.paddingSamples;
        if (trim < samples) samples -= trim;
        facts->lengthMs = ClampToInt(samples * 1000 / first.sampleRate);
        facts->frameCount = ClampToInt(info.frames);
        facts->variableRate = info.variableRate;
        facts->fromHeader = 1;
        // Bits per millisecond equal kbit/s; adding half the length rounds to nearest. Without a
        // byte count, the rest of the data after the header frame stands in.
        uint64_t bytes = info.bytes ? info.bytes : end - pos;
        if (!info.variableRate)
            facts->bitrateKbps = first.bitrateKbps;
        else if (facts->lengthMs > 0)
            facts->bitrateKbps = ClampToInt((bytes * 8 + facts->lengthMs / 2) / uint64_t(facts->lengthMs));
        return;
    }

    // Every step moves pos forward, so the walk ends within size steps.
    uint64_t samples = 0;
    uint64_t bytes = 0;
    int frames = 0;
    int lastBitrate = 0;
    FrameHeader h;
    while (pos + 4 <= end) {
        // A header right where the last frame ended needs no successor as proof, but the frame
        // must fit, so a cut-off last one is not counted. Otherwise the search resumes one byte on
        // and sets both pos and h.
        bool inStep = ParseFrameHeader(data + pos, &h) && SameStream(first, h) &&
                      size_t(h.bytes) <= end - pos;
        if (!inStep && !FindFrame(data, pos + 1, end, &first, &pos, &h)) break;
        if (frames > 0 && h.bitrateKbps != lastBitrate) facts->variableRate = 1;
        lastBitrate = h.bitrateKbps;
        samples += h.samples;
        bytes += h.bytes;
        frames++;
        pos += h.bytes;
    }
    // Possible when only the header frame was there: format facts stay set, the length stays -1.
    if (frames == 0) return;
    facts->frameCount = frames;
    facts->lengthMs = ClampToInt(samples * 1000 / first.sampleRate);
    // The average is weighted by size and rounded: frames of 417 and 522 bytes at 44100 Hz, 1152
    // samples each, give 144 kbit/s.
    if (!facts->variableRate)
        facts->bitrateKbps = lastBitrate;
    else
        facts->bitrateKbps = ClampToInt((bytes * 8 * first.sampleRate + samples * 500) / (samples * 1000));
}
