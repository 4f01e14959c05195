#include "playback/replay_gain.h"

#include <cmath>
#include <cstdint>

#include "config/extended_info.h"
#include "sdk/host_services.h"

namespace {

// Room for any number a tag holds, and more.
constexpr int kTagValueChars = 64;
// Digits kept exactly; further ones only shift the decimal point.
constexpr uint64_t kMantissaLimit = 1000000000000000000ull;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

double Decibels(double db)
{
    return std::pow(10.0, db / 20.0);
}

struct Pick {
    bool found;
    double value;
};

// The preferred source's value, else the other's when allowed.
Pick BySource(bool album, bool preferredOnly, bool hasTrack, double track, bool hasAlbum, double albumValue)
{
    if (album ? hasAlbum : hasTrack)
        return {true, album ? albumValue : track};
    if (!preferredOnly && (album ? hasTrack : hasAlbum))
        return {true, album ? track : albumValue};
    return {false, 0};
}

// The name goes to the delegate whole (the wide forward narrows it for a
// delegate that takes only narrow names); a number is ASCII, so any other
// character simply ends what can be read as one.
bool ReadField(const wchar_t* file, const char* field, double* value)
{
    wchar_t wide[kTagValueChars] = L"";
    if (!ForwardExtendedFileInfoW(file, field, wide, kTagValueChars))
        return false;
    char text[kTagValueChars];
    int i = 0;
    for (; i < kTagValueChars - 1 && wide[i] && wide[i] < 0x80; ++i)
        text[i] = static_cast<char>(wide[i]);
    text[i] = '\0';
    return ParseReplayGainValue(text, value);
}

}  // namespace

bool ParseReplayGainValue(const char* text, double* value)
{
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint64_t mantissa = 0;
    int exponent = 0;
    int digits = 0;
    for (; IsDigit(*p); ++p, ++digits) {
        if (mantissa < kMantissaLimit)
            mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        else
            ++exponent;
    }
    if (*p == '.') {
        for (++p; IsDigit(*p); ++p, ++digits) {
            if (mantissa < kMantissaLimit) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
                --exponent;
            }
        }
    }
    if (digits == 0)
        return false;
    if ((*p == 'e' || *p == 'E') && (IsDigit(p[1]) || ((p[1] == '+' || p[1] == '-') && IsDigit(p[2])))) {
        ++p;
        const bool down = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        int shift = 0;
        for (; IsDigit(*p); ++p)
            if (shift < 1000)
                shift = shift * 10 + (*p - '0');
        exponent += down ? -shift : shift;
    }
    // An exact mantissa over an exact power of ten rounds once, as the C
    // library's conversion does.
    double result = static_cast<double>(mantissa);
    if (exponent < 0)
        result = exponent >= -22 ? result / std::pow(10.0, -exponent) : result * std::pow(10.0, exponent);
    else if (exponent > 0)
        result *= std::pow(10.0, exponent);
    *value = negative ? -result : result;
    return true;
}

double ReplayGainFactor(const ReplayGainSettings& settings, const ReplayGainTags& tags)
{
    const bool album = settings.source == kReplayGainAlbum;
    const Pick gain = BySource(album, settings.preferredOnly, tags.hasTrackGain, tags.trackGainDb,
                               tags.hasAlbumGain, tags.albumGainDb);
    const Pick peakPick =
        BySource(album, settings.preferredOnly, tags.hasTrackPeak, tags.trackPeak, tags.hasAlbumPeak, tags.albumPeak);
    // A peak of 0 or less says nothing a factor could follow.
    const double peak = peakPick.found && peakPick.value > 0 ? peakPick.value : 1.0;
    double factor;
    if (!gain.found) {
        factor = Decibels(settings.noTagGainDb);
    } else {
        const double g = Decibels(gain.value);
        switch (settings.mode) {
        case kReplayGainApply:
            factor = g;
            break;
        case kReplayGainNormalize:
            factor = 1.0 / peak;
            break;
        case kReplayGainPreventClip:
            factor = peak > 1.0 ? 1.0 / peak : 1.0;
            break;
        case kReplayGainApplyNoClip:
        default:
            factor = std::fmin(g, 1.0 / peak);
            break;
        }
    }
    return std::isfinite(factor) && factor > 0 ? factor : 1.0;
}

ReplayGainTags ReadReplayGainTags(const wchar_t* file)
{
    ReplayGainTags tags;
    tags.hasTrackGain = ReadField(file, kTrackGainField, &tags.trackGainDb);
    tags.hasTrackPeak = ReadField(file, kTrackPeakField, &tags.trackPeak);
    tags.hasAlbumGain = ReadField(file, kAlbumGainField, &tags.albumGainDb);
    tags.hasAlbumPeak = ReadField(file, kAlbumPeakField, &tags.albumPeak);
    return tags;
}

double PlaybackGainFor(const wchar_t* file)
{
    const ReplayGainSettings settings = ReadReplayGainSettings();
    if (!settings.enabled)
        return 1.0;
    return ReplayGainFactor(settings, ReadReplayGainTags(file));
}
