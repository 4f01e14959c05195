#include "host/tags.h"

#include <vector>

#include "host/console.h"
#include "host/limits.h"
#include "host/watchdog.h"

const char* const kInfoFields[] = {"title",  "artist",  "album", "albumartist", "year",   "genre",
                                   "track",  "comment", "length", "bitrate",    "type",   "family",
                                   "formatinformation"};
const int kInfoFieldCount = static_cast<int>(sizeof kInfoFields / sizeof kInfoFields[0]);

namespace {

// Room the host lends for one answer, as the real host's library does.
constexpr int kAnswerChars = 2048;

}  // namespace

bool HasExtendedInfo(const LoadedPlugin& plugin)
{
    return plugin.extendedInfoW != nullptr || plugin.extendedInfo != nullptr;
}

// False means that no usable export and path pair exists or that the plug-in returned 0; *value is
// then empty. True may still come with an empty value. When the wide export can be used its answer
// is final, and the ANSI one is not asked.
bool AskField(const LoadedPlugin& plugin, const Track& track, const char* field, std::string* value)
{
    value->clear();
    if (plugin.extendedInfoW && !track.widePath.empty()) {
        std::vector<wchar_t> answer(kAnswerChars, 0);
        int result;
        {
            WatchedCall watch("winampGetExtendedFileInfoW", kEntryLimitMs);
            result = plugin.extendedInfoW(track.widePath.c_str(), field, answer.data(), kAnswerChars);
        }
        // Guarantees a terminator before the buffer is read as a string.
        answer.back() = 0;
        if (result == 0) return false;
        *value = WideToUtf8(answer.data());
        return true;
    }
    if (plugin.extendedInfo && !track.ansiPath.empty()) {
        std::vector<char> answer(kAnswerChars, 0);
        int result;
        {
            WatchedCall watch("winampGetExtendedFileInfo", kEntryLimitMs);
            result = plugin.extendedInfo(track.ansiPath.c_str(), field, answer.data(), kAnswerChars);
        }
        answer.back() = 0;
        if (result == 0) return false;
        *value = AnsiToUtf8(answer.data());
        return true;
    }
    return false;
}

std::string ArtistAndTitle(const LoadedPlugin& plugin, const Track& track)
{
    std::string artist, title;
    // A field that is answered but empty counts as missing.
    const bool hasTitle = AskField(plugin, track, "title", &title) && !title.empty();
    const bool hasArtist = AskField(plugin, track, "artist", &artist) && !artist.empty();
    if (hasTitle && hasArtist) return artist + " - " + title;
    // An artist without a title gives an empty string, which makes ReadTitle fall back to its
    // other sources.
    return hasTitle ? title : std::string();
}

bool WriteFields(const LoadedPlugin& plugin, const Track& track, const std::vector<HostOptions::TagEdit>& edits,
                 std::string* problem)
{
    const bool wide = plugin.setInfoW && !track.widePath.empty();
    if ((!wide && !(plugin.setInfo && !track.ansiPath.empty())) || !plugin.writeInfo) {
        *problem = plugin.name + " cannot write tags (no winampSetExtendedFileInfo(W) and winampWriteExtendedFileInfo)";
        return false;
    }
    for (const HostOptions::TagEdit& edit : edits) {
        std::string narrowValue;
        if (!wide && !WideToAnsi(edit.value, &narrowValue)) {
            *problem = Format("the value of %s cannot be written in the system's code page", edit.field.c_str());
            return false;
        }
        int staged;
        {
            WatchedCall watch(wide ? "winampSetExtendedFileInfoW" : "winampSetExtendedFileInfo", kEntryLimitMs);
            staged = wide ? plugin.setInfoW(track.widePath.c_str(), edit.field.c_str(), edit.value.c_str())
                          : plugin.setInfo(track.ansiPath.c_str(), edit.field.c_str(), narrowValue.c_str());
        }
        if (!staged) {
            *problem = Format("%s refused the field %s", plugin.name.c_str(), edit.field.c_str());
            return false;
        }
    }
    int written;
    {
        WatchedCall watch("winampWriteExtendedFileInfo", kEntryLimitMs);
        written = plugin.writeInfo();
    }
    if (!written) {
        *problem = plugin.name + " could not write the file";
        return false;
    }
    return true;
}
