// One track from Play to Stop: the transport options at their times, the
// progress line, the end-of-stream message, and every wait bounded.
#pragma once

#include "host/options.h"
#include "host/output.h"
#include "host/plugins.h"
#include "host/track.h"
#include "hostkit/host_window.h"

// Returns kExitOk or the exit code that the track's failure stands for.
int PlayTrack(hostkit::HostWindow& window, LoadedPlugin& plugin, const Track& track, const HostOptions& options,
              int number, int count);

// What a result of Play means, as a sentence.
const char* DescribePlayResult(int code);
