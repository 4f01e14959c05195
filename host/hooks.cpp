/*
 * Keeps one set of host-kit hooks for the whole process, built on first use, and passes the DSP
 * choice and the track info calls on to it.
 */
#include "host/hooks.h"

namespace {

hostkit::Hooks& Hooks()
{
    static hostkit::Hooks hooks;
    return hooks;
}

}  // namespace

void SetDspMode(DspMode mode, double gain)
{
    // Any mode but Gain and Identity becomes None.
    const hostkit::DspMode kit = mode == DspMode::Gain       ? hostkit::DspMode::Gain
                                 : mode == DspMode::Identity ? hostkit::DspMode::Identity
                                                             : hostkit::DspMode::None;
    Hooks().SetDsp(kit, false, gain);
}

hostkit::Hooks& HostHooks()
{
    return Hooks();
}

void ResetTrackInfo()
{
    Hooks().Clear();
}

hostkit::TrackInfo GetTrackInfo()
{
    return Hooks().Info();
}
