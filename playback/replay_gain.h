// The Replay Gain of a playback: the factor every sample is multiplied by,
// from the host's settings and the file's tags as the delegate reads them,
// worked out as the host's own MP3, FLAC and WavPack plug-ins do.
#pragma once

#include "config/replay_gain_settings.h"

// The four values of a file; a value the delegate does not know, answers
// empty or answers with no number is absent.
struct ReplayGainTags {
    bool hasTrackGain = false;
    bool hasTrackPeak = false;
    bool hasAlbumGain = false;
    bool hasAlbumPeak = false;
    double trackGainDb = 0;
    double trackPeak = 1;
    double albumGainDb = 0;
    double albumPeak = 1;
};

// A tag's number in the C locale whatever the process's locale: optional
// blanks, an optional sign ('+' or '-'), digits with an optional '.' and
// exponent; what follows (" dB") is ignored. False when there is no number.
bool ParseReplayGainValue(const char* text, double* value);

// The factor for the settings and tags (Replay Gain assumed on): the gain and
// the peak by source, each falling back to the other source's unless the
// settings want the preferred one only; a missing gain gives the gain for
// files without tags, a missing peak counts as 1. A factor that is not a
// finite number above 0 gives 1.
double ReplayGainFactor(const ReplayGainSettings& settings, const ReplayGainTags& tags);

// The four fields of the file, asked of the delegate.
ReplayGainTags ReadReplayGainTags(const wchar_t* file);

// The factor for playing the file now: 1 (the decoder's bytes as they are)
// unless the host has Replay Gain on. Reads the host's settings afresh.
double PlaybackGainFor(const wchar_t* file);
