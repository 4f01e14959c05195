// A newer host's answers about its playlist, given on the benchmark host's
// main window (WM_USER, the number in lParam): its version (0), the playing
// entry (125), the entry that plays next (136, -1 when none), and an entry's
// name (211 narrow, 214 wide), from one buffer that the next answer reuses,
// as the host's own does. A plug-in asks from any thread; the answers come
// while the window's thread pumps or lets sent messages through.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "hostkit/host_window.h"

class PlaylistAnswers {
public:
    // The host that can say which entry comes next: 5.90 in the host's
    // hex-digit form (5.61 is 0x5061).
    static constexpr LRESULT kNewerHostVersion = 0x5090;

    // Takes the window's WM_USER messages; the window must outlive the
    // plug-in's use of it.
    void Attach(hostkit::HostWindow& window);
    void SetEntries(const std::vector<std::string>& files);
    // The entry being played; the next one is the entry after it.
    void SetPlaying(int index) { playing_ = index; }
    // false: the next entry is answered -1, as at a playlist's end.
    void SaysNext(bool says) { saysNext_ = says; }

    // How often the plug-in asked for the next entry, and for a name.
    int NextAsks() const { return nextAsks_; }
    int NameAsks() const { return nameAsks_; }

private:
    LRESULT Answer(HWND window, WPARAM wParam, LPARAM lParam);

    std::vector<std::string> entries_;
    int playing_ = -1;
    bool saysNext_ = true;
    int nextAsks_ = 0;
    int nameAsks_ = 0;
    std::string narrow_;
    std::wstring wide_;
};
