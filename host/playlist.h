// The host's playlist as a plug-in asks about it (hostkit/playlist.h): the
// FILEs of the command line in order, the playing entry advancing as they
// play, the entry after it as the next one (none after the last, or ever
// with --no-next), and the version this program presents itself as
// (host_version.rc).
#pragma once

#include <vector>

#include "host/options.h"
#include "host/track.h"
#include "hostkit/playlist.h"

void OfferPlaylist(hostkit::Playlist& playlist, const std::vector<Track>& tracks, const HostOptions& options);
