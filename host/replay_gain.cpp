#include "host/replay_gain.h"

#include "host/console.h"
#include "host/hooks.h"
#include "hostkit/settings_service.h"
#include "sdk/host_services.h"

namespace {

hostkit::SettingsService& Settings()
{
    static hostkit::SettingsService settings;
    return settings;
}

}  // namespace

void OfferHostSettings(const HostOptions& options, hostkit::HostWindow& window)
{
    hostkit::SettingsService& settings = Settings();
    settings.SetBool(kReplayGainItem, options.replayGain);
    settings.SetUnsigned(kReplayGainModeItem, options.rgMode);
    settings.SetUnsigned(kReplayGainSourceItem, options.rgSource);
    settings.SetBool(kReplayGainPreferredOnlyItem, options.rgPreferredOnly);
    settings.SetFloat(kNonReplayGainItem, static_cast<float>(options.noTagDb));
    settings.SetFloat(kReplayGainPreampItem, static_cast<float>(options.preampDb));
    window.OnQuery(kHostQueryServices, [](WPARAM) { return Settings().Answer(); });
}

void ClearAppliedFlags(In_Module* record)
{
    if (record)
        record->UsesOutputPlug &= ~(kUsesOutputPlugAppliesReplayGain | kUsesOutputPlugAppliesPreamp);
}

void PrepareHostGain(const In_Module* record, const HostOptions& options)
{
    if (!options.replayGain) {
        SetDspMode(options.dsp, options.gain);
        return;
    }
    const int flags = record ? record->UsesOutputPlug : 0;
    const double hostFactor = Settings().HostAppliedFactor(flags);
    const double factor = hostFactor * (options.dsp == DspMode::Gain ? options.gain : 1.0);
    // With Replay Gain on the host's DSP step is always active.
    SetDspMode(factor == 1.0 ? DspMode::Identity : DspMode::Gain, factor);
    const bool applies = (flags & kUsesOutputPlugAppliesReplayGain) != 0;
    PrintInfo(Format("Replay Gain (%s): %s; the host multiplies by %.4f (%s)", options.rgSource ? "album" : "track",
                     applies ? "the plug-in applies the tags' gain" : "the plug-in does not apply it", hostFactor,
                     applies ? "the preamp" : "the gain for files without tags and the preamp"));
}
