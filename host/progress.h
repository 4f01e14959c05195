// The text of the progress line and of the times in the host's messages.
#pragma once

#include <string>

struct ProgressState {
    int number = 0;          // track number in the playlist, from 1
    int count = 0;
    std::string title;
    int positionMs = 0;
    int lengthMs = 0;        // 0 or less: unknown
    int kbps = 0;
    int khz = 0;
    int channels = 0;
    bool paused = false;
};

std::string FormatTime(int ms);
std::string ProgressText(const ProgressState& state);
