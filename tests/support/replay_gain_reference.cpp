#include "replay_gain_reference.h"

#include <cmath>
#include <cstdint>

namespace {

double Db(double db)
{
    return std::pow(10.0, db / 20.0);
}

int16_t SampleAt(const std::string& pcm, size_t i)
{
    return static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8));
}

}  // namespace

double ExpectedReplayGain(unsigned mode, bool album, bool preferredOnly, double noTagDb, const ReferenceTags& tags)
{
    bool haveGain = false;
    double gain = 0;
    if (album ? tags.hasAlbumGain : tags.hasTrackGain) {
        haveGain = true;
        gain = album ? tags.albumGainDb : tags.trackGainDb;
    } else if (!preferredOnly && (album ? tags.hasTrackGain : tags.hasAlbumGain)) {
        haveGain = true;
        gain = album ? tags.trackGainDb : tags.albumGainDb;
    }
    double peak = 1;
    if (album ? tags.hasAlbumPeak : tags.hasTrackPeak)
        peak = album ? tags.albumPeak : tags.trackPeak;
    else if (!preferredOnly && (album ? tags.hasTrackPeak : tags.hasAlbumPeak))
        peak = album ? tags.trackPeak : tags.albumPeak;
    if (!haveGain)
        return Db(noTagDb);
    switch (mode) {
    case 0:
        return Db(gain);
    case 2:
        return 1 / peak;
    case 3:
        return peak > 1 ? 1 / peak : 1;
    default:
        return std::fmin(Db(gain), 1 / peak);
    }
}

std::string ScaledPcm16(const std::string& pcm, double factor)
{
    std::string out;
    out.reserve(pcm.size());
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const double x = SampleAt(pcm, i) * factor;
        const double r = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
        const int v = static_cast<int>(std::fmax(-32768, std::fmin(32767, r)));
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return out;
}

size_t FullScaleSamples16(const std::string& pcm)
{
    size_t count = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const int16_t s = SampleAt(pcm, i);
        count += s == 32767 || s == -32768;
    }
    return count;
}
