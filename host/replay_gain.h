// The host's Replay Gain, as a newer host has it: a settings service on the
// main window (WM_USER 3025) with the Playback preferences the options set,
// and the host's own share of the gain, applied in its DSP step: the gain
// for files without tags to a plug-in that does not apply Replay Gain
// itself, and the preamp to one that does not apply that either.
#pragma once

#include "host/options.h"
#include "hostkit/host_window.h"
#include "sdk/in_module.h"

// Puts the options into the host's settings and answers the service query
// on the window from now on.
void OfferHostSettings(const HostOptions& options, hostkit::HostWindow& window);
// The loader's part before Init: the flags a plug-in sets in Init to say
// what it applies itself are cleared.
void ClearAppliedFlags(In_Module* record);
// Sets the host's DSP step for the next track of this plug-in.
void PrepareHostGain(const In_Module* record, const HostOptions& options);
