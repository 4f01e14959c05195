// --read: one track converted through the plug-in's extended-read exports,
// as the host's format converter pulls an MP3's PCM out of an input plug-in
// (no output module, no playback, as fast as the plug-in gives it), into
// the same WAV file and with the same report as a converted playback.
#pragma once

#include "host/options.h"
#include "host/plugins.h"
#include "host/track.h"
#include "hostkit/host_window.h"

// Returns kExitOk or the exit code that the track's failure stands for.
int ReadTrack(hostkit::HostWindow& window, LoadedPlugin& plugin, const Track& track, const HostOptions& options,
              int number, int count);
