/*
 * Checks the in-place gain applied to raw PCM bytes at 8, 16, 24 and 32 bits. Small packers turn
 * integer samples into byte buffers, so inputs and expected results can be written as numbers.
 * Each test takes a scaler through the same order of calls: prepare it with a factor and sample
 * size, scale a buffer, release it. The last test recomputes the rounding and saturation on its
 * own for the full 16-bit range.
 */
#include "playback/sample_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Low byte first; masking keeps the two's complement pattern, so -3 becomes FD FF.
std::vector<uint8_t> Bytes16(const std::vector<int>& samples)
{
    std::vector<uint8_t> bytes;
    for (int s : samples) {
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return bytes;
}

// Keeps the low three bytes of each int, lowest first: -8388608 becomes 00 00 80.
std::vector<uint8_t> Bytes24(const std::vector<int>& samples)
{
    std::vector<uint8_t> bytes;
    for (int s : samples)
        for (int i = 0; i < 3; ++i)
            bytes.push_back(static_cast<uint8_t>((s >> (8 * i)) & 0xFF));
    return bytes;
}

// Copies each sample in the machine's own byte order, unlike the shifting packers above.
std::vector<uint8_t> Bytes32(const std::vector<int64_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        const int32_t s = static_cast<int32_t>(samples[i]);
        memcpy(&bytes[i * 4], &s, 4);
    }
    return bytes;
}

// Scaling happens in place, so `in` and `expected` must have the same length.
struct ScaleRow {
    const char* name;
    uint32_t bits;
    double factor;
    std::vector<uint8_t> in;
    std::vector<uint8_t> expected;
};

}  // namespace

// Each sample times the factor, rounded half away from zero, saturated to
// its size; full-scale samples show the saturation.
TEST(SampleScale, SamplesAreMultipliedRoundedAndSaturated)
{
    // Halves show the rounding: 3 * 0.5 = 1.5 gives 2, and -3 gives -2. 8-bit samples are unsigned
    // and scale around 128: 255 is 127 above it, 63.5 rounds to 64, giving 192.
    const ScaleRow rows[] = {
        {"16-bit half", 16, 0.5, Bytes16({100, -100, 3, -3, 1, -1, 32767, -32768}),
         Bytes16({50, -50, 2, -2, 1, -1, 16384, -16384})},
        {"16-bit full scale doubled saturates", 16, 2.0, Bytes16({32767, -32768, 16384, -16385, 16383, 0}),
         Bytes16({32767, -32768, 32767, -32768, 32766, 0})},
        {"16-bit -6.54 dB", 16, std::pow(10.0, -6.54 / 20), Bytes16({10000, -10000, 32767}),
         Bytes16({4710, -4710, 15433})},
        {"16-bit zero factor", 16, 0.0, Bytes16({12345, -1}), Bytes16({0, 0})},
        {"8-bit around 128", 8, 0.5, {0, 128, 255, 129, 127}, {64, 128, 192, 129, 127}},
        {"8-bit saturates", 8, 4.0, {0, 255, 160, 96}, {0, 255, 255, 0}},
        {"24-bit", 24, 0.5, Bytes24({8388607, -8388608, 1001, -1001}), Bytes24({4194304, -4194304, 501, -501})},
        {"24-bit saturates", 24, 3.0, Bytes24({8388607, -8388608, 3}), Bytes24({8388607, -8388608, 9})},
        {"32-bit", 32, 0.25, Bytes32({2147483647, -2147483647 - 1, 6}), Bytes32({536870912, -536870912, 2})},
        {"32-bit saturates", 32, 1.5, Bytes32({2147483647, -2147483647 - 1}), Bytes32({2147483647, -2147483647 - 1})},
    };
    for (const ScaleRow& row : rows) {
        SCOPED_TRACE(row.name);
        SampleScaler scaler;
        ASSERT_TRUE(PrepareSampleScaler(scaler, row.factor, row.bits));
        EXPECT_TRUE(scaler.active);
        // A copy, because the scaler overwrites the buffer it is given.
        std::vector<uint8_t> data = row.in;
        // The length is in bytes, not samples.
        ScaleSamples(scaler, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(data, row.expected);
        ReleaseSampleScaler(scaler);
    }
}

// A factor of exactly 1, or one that is no usable number, leaves every byte.
TEST(SampleScale, AFactorOfOneOrNoNumberLeavesTheBytes)
{
    const struct {
        const char* name;
        double factor;
        uint32_t bits;
    } rows[] = {
        {"one, 16-bit", 1.0, 16}, {"one, 8-bit", 1.0, 8},      {"one, 24-bit", 1.0, 24},
        {"NaN", std::nan(""), 16}, {"infinite", INFINITY, 16}, {"negative", -0.5, 16},
        {"unknown sample size", 0.5, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SampleScaler scaler;
        // Preparing succeeds even for unusable input; only `active` tells that nothing will be
        // scaled.
        ASSERT_TRUE(PrepareSampleScaler(scaler, row.factor, row.bits));
        EXPECT_FALSE(scaler.active);
        std::vector<uint8_t> data;
        // 240 bytes are whole samples at 8, 16 and 24 bits, and no two of them are equal, so a
        // changed or moved byte shows.
        for (int i = 0; i < 240; ++i)
            data.push_back(static_cast<uint8_t>(i * 37 + 11));
        const std::vector<uint8_t> before = data;
        ScaleSamples(scaler, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(data, before);
        ReleaseSampleScaler(scaler);
    }
}

// The 16-bit table gives what the sample-by-sample rule gives, for every
// sample.
TEST(SampleScale, TheSixteenBitTableAgreesWithTheRuleForEverySample)
{
    // About 1.447, so the loudest samples saturate while the rest only round.
    const double factor = std::pow(10.0, 3.21 / 20);
    SampleScaler scaler;
    ASSERT_TRUE(PrepareSampleScaler(scaler, factor, 16));
    std::vector<int> all;
    // The counter must be wider than 16 bits, or it could never pass 32767 and end the loop.
    for (int s = -32768; s <= 32767; ++s)
        all.push_back(s);
    std::vector<uint8_t> data = Bytes16(all);
    ScaleSamples(scaler, data.data(), static_cast<uint32_t>(data.size()));
    for (size_t i = 0; i < all.size(); ++i) {
        // The cast restores the sign: FD FF is 65533 as an int and -3 as int16_t.
        const int16_t got = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        const double exact = all[i] * factor;
        // Negative values are rounded by magnitude: -2.5 gives -3, where floor(x + 0.5) would give
        // -2.
        const double rounded = exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5);
        const int expected = static_cast<int>(std::fmax(-32768, std::fmin(32767, rounded)));
        if (got != expected) {
            ADD_FAILURE() << "sample " << all[i] << ": " << got << " instead of " << expected;
            // Stops at the first mismatch instead of reporting up to 65536; the release below
            // still runs.
            break;
        }
    }
    ReleaseSampleScaler(scaler);
    EXPECT_EQ(scaler.table16, nullptr);
}
