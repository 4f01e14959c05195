// What the tests expect of Replay Gain, written out from the host's rules on
// their own: the factor for a choice of settings and tags, and 16-bit PCM
// times a factor, rounded half away from zero and saturated.
#pragma once

#include <string>

struct ReferenceTags {
    bool hasTrackGain = false;
    double trackGainDb = 0;
    bool hasTrackPeak = false;
    double trackPeak = 1;
    bool hasAlbumGain = false;
    double albumGainDb = 0;
    bool hasAlbumPeak = false;
    double albumPeak = 1;
};

double ExpectedReplayGain(unsigned mode, bool album, bool preferredOnly, double noTagDb, const ReferenceTags& tags);
std::string ScaledPcm16(const std::string& pcm, double factor);
// Samples of the PCM at full scale (32767 or -32768).
size_t FullScaleSamples16(const std::string& pcm);
