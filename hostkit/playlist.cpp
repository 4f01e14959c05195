/*
 * Answers a plug-in's questions about a list of file names through handlers registered on a
 * HostWindow, one per question number. The wrapper made by Answer counts each question, then
 * computes the reply from the current fields, so a setter's change shows in the next answer. Names
 * are returned as pointers into buffers this object owns.
 */
#include "hostkit/playlist.h"

#include <cstring>

#include "hostkit/names.h"

namespace hostkit {

Playlist::Playlist(HostWindow& window)
    : window_(window), wideName_(kPlaylistNameChars), narrowName_(2 * kPlaylistNameChars)
{
    Answer(kQueryVersion, [this](WPARAM) { return version_; });
    Answer(kQueryPlayingIndex, [this](WPARAM) { return static_cast<LRESULT>(playing_); });
    Answer(kQueryNextIndex, [this](WPARAM) { return static_cast<LRESULT>(Next()); });
    Answer(kQueryNarrowName, [this](WPARAM index) { return AnswerNarrowName(index); });
    Answer(kQueryWideName, [this](WPARAM index) { return AnswerWideName(index); });
}

Playlist::~Playlist()
{
    // The registered handlers capture this, so they are taken back before the members go.
    for (LPARAM number : {kQueryVersion, kQueryPlayingIndex, kQueryNextIndex, kQueryNarrowName, kQueryWideName})
        window_.OnQuery(number, nullptr);
}

void Playlist::Answer(LPARAM number, std::function<LRESULT(WPARAM)> answer)
{
    // Counts before answering, so a question answered with 0 counts too.
    window_.OnQuery(number, [this, number, answer](WPARAM wParam) {
        asked_[number]++;
        return answer(wParam);
    });
}

void Playlist::SetEntries(std::vector<std::wstring> entries)
{
    entries_ = std::move(entries);
    playing_ = 0;
}

void Playlist::AnswerNext(int index)
{
    next_ = [index] { return index; };
}

int Playlist::Next() const
{
    if (next_)
        return next_();
    // With three entries, playing 1 gives 2, and playing 2 gives kNoNextEntry. Playing -1 would
    // make following 0, so playing_ is tested as well.
    const int following = playing_ + 1;
    return playing_ >= 0 && following < static_cast<int>(entries_.size()) ? following : kNoNextEntry;
}

int Playlist::Asked(LPARAM number) const
{
    const auto found = asked_.find(number);
    return found == asked_.end() ? 0 : found->second;
}

// The size test leaves room for the terminator: 32,767 characters is the longest name that passes.
const std::wstring* Playlist::EntryAt(WPARAM index) const
{
    // wParam carries an int: -1 and every other negative index arrive as
    // large unsigned values and name no entry.
    if (index >= entries_.size() || entries_[index].size() >= kPlaylistNameChars)
        return nullptr;
    return &entries_[index];
}

LRESULT Playlist::AnswerWideName(WPARAM index)
{
    const std::wstring* entry = EntryAt(index);
    if (entry == nullptr)
        return 0;
    memcpy(wideName_.data(), entry->c_str(), (entry->size() + 1) * sizeof(wchar_t));
    return reinterpret_cast<LRESULT>(wideName_.data());
}

// The name as this host hands it to an ANSI record's Play, so a plug-in that
// compares the two finds them equal.
LRESULT Playlist::AnswerNarrowName(WPARAM index)
{
    const std::wstring* entry = EntryAt(index);
    if (entry == nullptr)
        return 0;
    const std::string narrow = NarrowNameFor(*entry);
    // Two bytes per character may not be enough: in UTF-8 one wide character can take three, so a
    // long name can outgrow the buffer.
    if (narrow.size() >= narrowName_.size())
        return 0;
    memcpy(narrowName_.data(), narrow.c_str(), narrow.size() + 1);
    return reinterpret_cast<LRESULT>(narrowName_.data());
}

}  // namespace hostkit
