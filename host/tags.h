// A file's tags as the newer host's library asks for them: through the
// plug-in's extended-information exports, the wide one when there is one.
#pragma once

#include <string>

#include "host/player.h"
#include "host/plugins.h"

// Every field the host's library and --info ask for, in the order printed.
extern const char* const kInfoFields[];
extern const int kInfoFieldCount;

bool HasExtendedInfo(const LoadedPlugin& plugin);
// The field as UTF-8; false when the plug-in has no such export or gives 0.
bool AskField(const LoadedPlugin& plugin, const Track& track, const char* field, std::string* value);
// "artist - title", the title alone, or empty when the plug-in knows
// neither.
std::string ArtistAndTitle(const LoadedPlugin& plugin, const Track& track);
