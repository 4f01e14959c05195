/*
 * Answers a window's WM_USER messages from a stored list of names and a playing index. Attach
 * registers a handler that forwards to Answer, which picks the reply by lParam and counts the
 * next-entry and name questions.
 */
#include "bench/playlist_answers.h"

namespace {

// The numbers of the host's WM_USER questions that these answers know.
constexpr LPARAM kAskVersion = 0;
constexpr LPARAM kAskPlayingEntry = 125;
constexpr LPARAM kAskNextEntry = 136;
constexpr LPARAM kAskNarrowName = 211;
constexpr LPARAM kAskWideName = 214;
// The service object's question; 1 says the host has none.
constexpr LPARAM kAskServices = 3025;
constexpr LRESULT kNoServices = 1;

}  // namespace

void PlaylistAnswers::Attach(hostkit::HostWindow& window)
{
    const HWND handle = window.Handle();
    // The handler keeps a bare this, so the object must outlive its use.
    window.OnMessage(WM_USER, [this, handle](WPARAM wParam, LPARAM lParam) { return Answer(handle, wParam, lParam); });
}

void PlaylistAnswers::SetEntries(const std::vector<std::string>& files)
{
    entries_ = files;
    // Call SetPlaying after this, not before, or the index is lost.
    playing_ = -1;
}

LRESULT PlaylistAnswers::Answer(HWND window, WPARAM wParam, LPARAM lParam)
{
    switch (lParam) {
    case kAskVersion:
        return kNewerHostVersion;
    case kAskPlayingEntry:
        return playing_;
    case kAskNextEntry: {
        nextAsks_++;
        const int next = playing_ + 1;
        // With three entries, playing 1 gives 2 and playing 2 gives -1; without the playing_
        // check, -1 would give entry 0.
        return saysNext_ && playing_ >= 0 && next < static_cast<int>(entries_.size()) ? next : -1;
    }
    case kAskNarrowName:
    case kAskWideName: {
        nameAsks_++;
        const size_t index = static_cast<size_t>(wParam);
        // A negative index arrives as a huge unsigned value and fails here too.
        if (index >= entries_.size())
            return 0;
        narrow_ = entries_[index];
        const int chars = MultiByteToWideChar(CP_ACP, 0, narrow_.c_str(), -1, nullptr, 0);
        // The count includes the terminator; a failed conversion leaves an empty string.
        wide_.assign(chars > 0 ? chars : 1, L'\0');
        if (chars > 0)
            MultiByteToWideChar(CP_ACP, 0, narrow_.c_str(), -1, &wide_[0], chars);
        return lParam == kAskWideName ? reinterpret_cast<LRESULT>(wide_.c_str())
                                      : reinterpret_cast<LRESULT>(narrow_.c_str());
    }
    case kAskServices:
        return kNoServices;
    default:
        return DefWindowProcA(window, WM_USER, wParam, lParam);
    }
}
