// The host's side of an input plug-in's record besides the output: the host
// kit's hooks, whose visualisation takes the data, whose DSP chain is off
// unless an option switches it on, and whose SetInfo the progress line
// shows.
#pragma once

#include "host/options.h"
#include "hostkit/hooks.h"

void SetDspMode(DspMode mode, double gain);
hostkit::Hooks& HostHooks();

// Forgets SetInfo's items of the last track.
void ResetTrackInfo();
hostkit::TrackInfo GetTrackInfo();
