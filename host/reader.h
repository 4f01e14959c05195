// --read: one track converted through the plug-in's extended-read exports,
// as the host's format converter pulls an MP3's PCM out of an input plug-in
// (no output module, no playback, as fast as the plug-in gives it), into
// the same WAV file and with the same report as a converted playback.
#pragma once

#include "host/player.h"
#include "host/plugins.h"
#include "hostkit/host_window.h"

// Returns kExitOk or the exit code that the track's failure stands for.
int ReadTrack(hostkit::HostWindow& window, LoadedPlugin& plugin, const Track& track, const HostOptions& options,
              int number, int count);

// Ctrl+C (from the console's thread): the read in progress is told to end
// through its killswitch; the WAV file keeps what was read.
void KillRead();
