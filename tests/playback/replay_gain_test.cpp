/*
 * Checks how tag text becomes a number and how settings and tags become a playback factor. The
 * parser is run over a table of texts, each with its expected result. The factor is compared with
 * a reference calculation over a grid of settings and tag combinations, then with exactly 1 for
 * inputs that give no usable result. The cases call plain functions and share nothing but
 * constants.
 */
#include "playback/replay_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "replay_gain_reference.h"
#include "sdk/host_services.h"

namespace {

// `value` is compared when `found` is true; rows that must fail carry 0 as filler.
struct ParseRow {
    const char* name;
    const char* text;
    bool found;
    double value;
};

}  // namespace

TEST(ReplayGainValue, TagTextIsReadInTheCLocale)
{
    // The number is read from the front and what follows it is ignored: "2dB" gives 2, and "1,5"
    // stops at the comma and gives 1.
    const ParseRow rows[] = {
        {"scanner's gain", "-6.54 dB", true, -6.54},
        {"scanner's peak", "0.987654321", true, 0.987654321},
        {"leading plus", "+3.20 dB", true, 3.2},
        {"no unit", "-0.5", true, -0.5},
        {"unit without blank", "2dB", true, 2.0},
        {"leading blanks", "  1.25", true, 1.25},
        {"integer", "7", true, 7.0},
        {"no leading digit", ".5", true, 0.5},
        {"exponent", "1.5e-1", true, 0.15},
        {"comma is not a decimal point", "1,5", true, 1.0},
        {"empty", "", false, 0},
        {"words", "n/a", false, 0},
        {"sign only", "- dB", false, 0},
        {"point only", ".", false, 0},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.name);
        // No row expects 12345, so a failed parse that writes to its output, even a 0, is noticed.
        double value = 12345;
        EXPECT_EQ(ParseReplayGainValue(row.text, &value), row.found);
        if (row.found)
            EXPECT_EQ(value, row.value);
        else
            EXPECT_EQ(value, 12345);
    }
    double value = 0;
    EXPECT_FALSE(ParseReplayGainValue(nullptr, &value));
}

namespace {

// Tag values of the table: the track's and the album's differ in every way
// the modes can tell apart.
constexpr double kTrackGainDb = -3.0;
// Opposite in sign to the track's gain: as amplitudes, -3 dB is about 0.708 and 4 dB about 1.585,
// so a mixed-up source shows.
constexpr double kAlbumGainDb = 4.0;
constexpr double kTrackPeak = 0.8;
constexpr double kAlbumPeak = 1.25;
// -7.5 is exact in a float, so widening it to double adds no rounding difference.
constexpr float kNoTagDb = -7.5f;

// The order matters: the loop below runs from TrackOnly to None, and kTagSetNames is indexed by
// these values.
enum TagSet { TrackOnly, AlbumOnly, Both, None };
const char* const kTagSetNames[] = {"track tags", "album tags", "both tags", "no tags"};

}  // namespace

// Every mode (and one the host does not have) x source x preferred-only x
// which gains are tagged x peaks tagged or not.
TEST(ReplayGainFactor, EachModeSourceAndFallbackGivesTheHostsFactor)
{
    // 5 x 2 x 2 x 4 x 2 = 160 cases.
    for (unsigned mode = 0; mode <= 4; ++mode)
        for (int album = 0; album <= 1; ++album)
            for (int preferredOnly = 0; preferredOnly <= 1; ++preferredOnly)
                for (int set = TrackOnly; set <= None; ++set)
                    for (int peaks = 0; peaks <= 1; ++peaks) {
                        SCOPED_TRACE("mode " + std::to_string(mode) + (album ? ", album" : ", track") +
                                     (preferredOnly ? ", preferred only, " : ", fallback, ") + kTagSetNames[set] +
                                     (peaks ? ", peaks" : ", no peaks"));
                        ReplayGainSettings settings;
                        settings.enabled = true;
                        settings.mode = mode;
                        settings.source = album ? kReplayGainAlbum : kReplayGainTrack;
                        settings.preferredOnly = preferredOnly != 0;
                        settings.noTagGainDb = kNoTagDb;
                        ReplayGainTags tags;
                        const bool track = set == TrackOnly || set == Both;
                        const bool albumTags = set == AlbumOnly || set == Both;
                        tags.hasTrackGain = track;
                        // Values are filled in even where the flag is false, so reading one
                        // without checking its flag changes the factor.
                        tags.trackGainDb = kTrackGainDb;
                        tags.hasAlbumGain = albumTags;
                        tags.albumGainDb = kAlbumGainDb;
                        tags.hasTrackPeak = track && peaks;
                        tags.trackPeak = kTrackPeak;
                        tags.hasAlbumPeak = albumTags && peaks;
                        tags.albumPeak = kAlbumPeak;
                        ReferenceTags reference;
                        reference.hasTrackGain = tags.hasTrackGain;
                        reference.trackGainDb = kTrackGainDb;
                        reference.hasAlbumGain = tags.hasAlbumGain;
                        reference.albumGainDb = kAlbumGainDb;
                        reference.hasTrackPeak = tags.hasTrackPeak;
                        reference.trackPeak = kTrackPeak;
                        reference.hasAlbumPeak = tags.hasAlbumPeak;
                        reference.albumPeak = kAlbumPeak;
                        const double expected =
                            ExpectedReplayGain(mode, album != 0, preferredOnly != 0, kNoTagDb, reference);
                        // Allows a few units in the last place, as the two calculations may round
                        // differently.
                        EXPECT_DOUBLE_EQ(ReplayGainFactor(settings, tags), expected);
                    }
}

TEST(ReplayGainFactor, APeakOrGainThatGivesNoUsableFactorGivesOne)
{
    ReplayGainSettings settings;
    settings.enabled = true;
    settings.mode = kReplayGainNormalize;
    ReplayGainTags tags;
    tags.hasTrackGain = true;
    tags.hasTrackPeak = true;
    tags.trackPeak = 0;  // no peak to bring to full scale: counts as 1
    EXPECT_EQ(ReplayGainFactor(settings, tags), 1.0);
    // Dividing by this peak would give -0.5 and invert the signal.
    tags.trackPeak = -2;
    EXPECT_EQ(ReplayGainFactor(settings, tags), 1.0);
    settings.mode = kReplayGainApply;
    // 10^(1e6/20) is 10^50000, far beyond a double's range of about 1.8e308.
    tags.trackGainDb = 1e6;  // overflows
    EXPECT_EQ(ReplayGainFactor(settings, tags), 1.0);
    tags.hasTrackGain = false;
    settings.noTagGainDb = NAN;
    // NaN equals nothing, itself included, so a NaN factor would fail here.
    EXPECT_EQ(ReplayGainFactor(settings, tags), 1.0);
}
