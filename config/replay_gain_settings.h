// What the host's Playback preferences say about Replay Gain. The host loads
// its settings after the plug-ins' Init, so they are read at every Play.
#pragma once

struct ReplayGainSettings {
    bool enabled = false;          // replaygain
    unsigned mode = 1;             // replaygain_mode (kReplayGainApplyNoClip)
    unsigned source = 0;           // replaygain_source (kReplayGainTrack)
    bool preferredOnly = false;    // replaygain_preferred_only
    float noTagGainDb = -6.0f;     // non_replaygain: a file without a gain tag
    float preampDb = 0.0f;         // replaygain_preamp (applied by the host)
};

// The six items from the host's settings service; each one the host lacks,
// or holds with another type, keeps its default. All defaults (Replay Gain
// off) when no settings service is held.
ReplayGainSettings ReadReplayGainSettings();
