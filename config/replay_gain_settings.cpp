#include "config/replay_gain_settings.h"

#include "config/host_config.h"

ReplayGainSettings ReadReplayGainSettings()
{
    ReplayGainSettings settings;
    if (!HostConfigAttached())
        return settings;
    const GUID& group = kPlaybackConfigGroupGuid;
    ReadConfigBool(HostConfigItem(group, kReplayGainItem), &settings.enabled);
    ReadConfigUnsigned(HostConfigItem(group, kReplayGainModeItem), &settings.mode);
    ReadConfigUnsigned(HostConfigItem(group, kReplayGainSourceItem), &settings.source);
    ReadConfigBool(HostConfigItem(group, kReplayGainPreferredOnlyItem), &settings.preferredOnly);
    ReadConfigFloat(HostConfigItem(group, kNonReplayGainItem), &settings.noTagGainDb);
    ReadConfigFloat(HostConfigItem(group, kReplayGainPreampItem), &settings.preampDb);
    return settings;
}
