// The bit rate Play reports to the host's display.
#include <gtest/gtest.h>

#include "playback/play.h"

namespace {

TEST(PlayBitRate, BytesPerMillisecondTimesEight)
{
    // One millisecond more drops 4000000 / 250001 from 16 to 15, hence 120; multiplying by eight
    // first would give 127. A zero length must give 0, not a division by zero.
    const struct {
        const char* name;
        uint64_t bytes;
        uint32_t ms;
        int kbps;
    } rows[] = {
        {"128 kbit/s track", 4000000, 250000, 128},
        {"division first, in integers", 4000000, 250001, 120},
        {"no length from the delegate", 4000000, 0, 0},
        {"length unknown (-1)", 4000000, 0xFFFFFFFFu, 0},
        {"file larger than 4 GiB", 5000000000ull, 1000, 40000000},
    };
    for (const auto& row : rows) {
        // Names the failing row, since all share one assertion.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BitRateFor(row.bytes, row.ms), row.kbps);
    }
}

}  // namespace
