/*
 * Builds the progress line and its times from a ProgressState, without printing or keeping
 * anything; values that are not positive are left out.
 */
#include "host/progress.h"

#include "host/console.h"

namespace {

constexpr int kBarWidth = 20;

std::string ChannelText(int channels)
{
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return Format("%d channels", channels);
}

}  // namespace

std::string FormatTime(int ms)
{
    // 83456 ms gives "1:23.4": tenths are cut, not rounded, and minutes run on past 59.
    if (ms < 0) ms = 0;
    return Format("%d:%02d.%d", ms / 60000, ms / 1000 % 60, ms / 100 % 10);
}

// The title goes last, so that a line cut to the console's width loses
// only the end of the title.
std::string ProgressText(const ProgressState& s)
{
    std::string text = Format("[%d/%d] %s", s.number, s.count, FormatTime(s.positionMs).c_str());
    if (s.lengthMs > 0) {
        text += " / " + FormatTime(s.lengthMs);
        // Multiplying in 64 bits avoids overflow on long tracks; 90000 of 240000 ms fills 7 of 20
        // cells. Without the cap, a position past the end would make the count of dashes negative.
        long long filled = static_cast<long long>(s.positionMs < 0 ? 0 : s.positionMs) * kBarWidth / s.lengthMs;
        if (filled > kBarWidth) filled = kBarWidth;
        text += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
    }
    if (s.kbps > 0) text += Format(" %d kbps", s.kbps);
    if (s.khz > 0) text += Format(" %d kHz", s.khz);
    if (s.channels > 0) text += " " + ChannelText(s.channels);
    if (s.paused) text += " (paused)";
    return text + "  " + s.title;
}
