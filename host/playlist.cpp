#include "host/playlist.h"

#include <string>

namespace {

// As host_version.rc presents this program: 5.9, or 2.95, which cannot say
// which entry plays next.
#ifdef ORVALLE_HOST_AS_2_95
constexpr LRESULT kVersionAnswer = hostkit::kHostVersion295;
#else
constexpr LRESULT kVersionAnswer = hostkit::kHostVersion59;
#endif

}  // namespace

void OfferPlaylist(hostkit::Playlist& playlist, const std::vector<Track>& tracks, const HostOptions& options)
{
    playlist.SetVersion(kVersionAnswer);
    std::vector<std::wstring> entries;
    for (const Track& track : tracks)
        entries.push_back(track.widePath);
    playlist.SetEntries(entries);
    if (options.noNext)
        playlist.AnswerNext(hostkit::kNoNextEntry);
}
