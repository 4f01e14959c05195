// A file's tags as the newer host's library asks for them: through the
// plug-in's extended-information exports, the wide one when there is one.
#pragma once

#include <string>
#include <vector>

#include "host/options.h"

#include "host/player.h"
#include "host/plugins.h"

// Every field the host's library and --info ask for, in the order printed.
extern const char* const kInfoFields[];
extern const int kInfoFieldCount;

bool HasExtendedInfo(const LoadedPlugin& plugin);
// The field as UTF-8; false when the plug-in has no such export or gives 0.
bool AskField(const LoadedPlugin& plugin, const Track& track, const char* field, std::string* value);
// Stages every edit through the wide export (the narrow one when the track
// or the plug-in has no wide form) and commits them with one Write, as the
// host's library does; false with a sentence in *problem when the plug-in
// has no such exports or refuses a field or the write.
bool WriteFields(const LoadedPlugin& plugin, const Track& track, const std::vector<HostOptions::TagEdit>& edits,
                 std::string* problem);
// "artist - title", the title alone, or empty when the plug-in knows
// neither.
std::string ArtistAndTitle(const LoadedPlugin& plugin, const Track& track);
