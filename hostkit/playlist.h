// The host's playlist as an input plug-in asks about it: WM_USER to the main
// window with the question's number in lParam. The version (0), the playing
// entry (125), the entry that will play next (136, -1 when none) and an
// entry's name, narrow in the code page (211) or wide (214), with the
// entry's index in wParam. A name comes back in one buffer per form that the
// next answer of that form overwrites, as the host's does, so a plug-in
// copies it at once. The answers, and every call of this object, belong to
// the window's thread; a plug-in's worker thread is answered only while that
// thread pumps or waits letting sent messages through.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostkit/host_window.h"
#include "sdk/messages.h"

namespace hostkit {

// The questions' numbers (lParam of WM_USER), as the plug-in asks them.
constexpr LPARAM kQueryVersion = kHostQueryVersion;
constexpr LPARAM kQueryPlayingIndex = kHostQueryPlayingEntry;
constexpr LPARAM kQueryNextIndex = kHostQueryNextEntry;
constexpr LPARAM kQueryNarrowName = kHostQueryEntryName;
constexpr LPARAM kQueryWideName = kHostQueryEntryNameW;

// Version answers in the host's hex-digit form (5.61 is 0x5061). A host
// from 5.61 on can say which entry plays next.
constexpr LRESULT kHostVersion295 = 0x2095;
constexpr LRESULT kHostVersion561 = kFirstNextEntryHostVersion;
constexpr LRESULT kHostVersion59 = 0x5090;

// The answer to 136 when no entry follows.
constexpr int kNoNextEntry = -1;

// The longest name answered, in characters (the longest path the system
// takes); a longer entry is answered 0, as an index without an entry.
constexpr size_t kPlaylistNameChars = 32768;

class Playlist {
public:
    // Answers the playlist's questions on window until it goes; window must
    // outlive it.
    explicit Playlist(HostWindow& window);
    ~Playlist();
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;

    // The answer to the version question; 0 (the default) is what a window
    // that is no host's answers.
    void SetVersion(LRESULT answer) { version_ = answer; }
    // The entries, full file names; the playing index goes back to 0.
    void SetEntries(std::vector<std::wstring> entries);
    const std::vector<std::wstring>& Entries() const { return entries_; }
    // The playing entry (125), and by default the next one follows it.
    void SetPlaying(int index) { playing_ = index; }
    int Playing() const { return playing_; }

    // What 136 answers: the entry after the playing one, kNoNextEntry after
    // the last (the default); a fixed index; or what next() returns when
    // asked, so a test can make the next entry change between two answers.
    void AnswerNextByOrder() { next_ = nullptr; }
    void AnswerNext(int index);
    void AnswerNextWith(std::function<int()> next) { next_ = std::move(next); }
    int Next() const;

    // How often the plug-in has asked the question of this number.
    int Asked(LPARAM number) const;

private:
    LRESULT AnswerNarrowName(WPARAM index);
    LRESULT AnswerWideName(WPARAM index);
    const std::wstring* EntryAt(WPARAM index) const;
    void Answer(LPARAM number, std::function<LRESULT(WPARAM)> answer);

    HostWindow& window_;
    LRESULT version_ = 0;
    std::vector<std::wstring> entries_;
    int playing_ = 0;
    std::function<int()> next_;
    std::map<LPARAM, int> asked_;
    // Allocated once: a name answered stays where the last one was.
    std::vector<wchar_t> wideName_;
    std::vector<char> narrowName_;
};

}  // namespace hostkit
