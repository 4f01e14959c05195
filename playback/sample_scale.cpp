#include "playback/sample_scale.h"

#include <windows.h>

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kTable16Entries = 65536;

int32_t Read24(const uint8_t* p)
{
    const uint32_t raw = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(raw << 8) >> 8;
}

void Write24(uint8_t* p, int32_t value)
{
    const uint32_t raw = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(raw);
    p[1] = static_cast<uint8_t>(raw >> 8);
    p[2] = static_cast<uint8_t>(raw >> 16);
}

}  // namespace

int64_t ScaleSample(int64_t sample, uint32_t bitsPerSample, double factor)
{
    const bool unsignedSamples = bitsPerSample == 8;
    const int64_t centre = unsignedSamples ? 128 : 0;
    const int64_t highest = (int64_t{1} << (bitsPerSample - 1)) - 1;
    const double scaled = static_cast<double>(sample - centre) * factor;
    const double rounded = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
    int64_t result;
    if (rounded >= static_cast<double>(highest))
        result = highest;
    else if (rounded <= static_cast<double>(-highest - 1))
        result = -highest - 1;
    else
        result = static_cast<int64_t>(rounded);
    return result + centre;
}

bool PrepareSampleScaler(SampleScaler& scaler, double factor, uint32_t bitsPerSample)
{
    ReleaseSampleScaler(scaler);
    scaler.factor = factor;
    scaler.bitsPerSample = bitsPerSample;
    scaler.active = false;
    const bool known = bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
    if (!known || !std::isfinite(factor) || factor < 0 || factor == 1.0)
        return true;
    if (bitsPerSample == 8) {
        for (uint32_t i = 0; i < 256; ++i)
            scaler.table8[i] = static_cast<uint8_t>(ScaleSample(i, 8, factor));
    } else if (bitsPerSample == 16) {
        scaler.table16 = static_cast<int16_t*>(
            HeapAlloc(GetProcessHeap(), 0, kTable16Entries * sizeof(int16_t)));
        if (!scaler.table16)
            return false;
        for (uint32_t i = 0; i < kTable16Entries; ++i)
            scaler.table16[i] = static_cast<int16_t>(ScaleSample(static_cast<int16_t>(i), 16, factor));
    }
    scaler.active = true;
    return true;
}

void ReleaseSampleScaler(SampleScaler& scaler)
{
    if (scaler.table16)
        HeapFree(GetProcessHeap(), 0, scaler.table16);
    scaler.table16 = nullptr;
    scaler.active = false;
}

void ScaleSamples(const SampleScaler& scaler, uint8_t* data, uint32_t bytes)
{
    if (!scaler.active || !data)
        return;
    switch (scaler.bitsPerSample) {
    case 8:
        for (uint32_t i = 0; i < bytes; ++i)
            data[i] = scaler.table8[data[i]];
        break;
    case 16: {
        // Little-endian samples on a little-endian machine: one load, one
        // look-up and one store a sample (memcpy of two bytes compiles to a
        // single move and keeps any alignment right).
        const int16_t* table = scaler.table16;
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            uint16_t pattern;
            memcpy(&pattern, data + i, 2);
            memcpy(data + i, &table[pattern], 2);
        }
        break;
    }
    case 24:
        for (uint32_t i = 0; i + 2 < bytes; i += 3)
            Write24(data + i, static_cast<int32_t>(ScaleSample(Read24(data + i), 24, scaler.factor)));
        break;
    case 32:
        for (uint32_t i = 0; i + 3 < bytes; i += 4) {
            int32_t sample;
            memcpy(&sample, data + i, 4);
            sample = static_cast<int32_t>(ScaleSample(sample, 32, scaler.factor));
            memcpy(data + i, &sample, 4);
        }
        break;
    default:
        break;
    }
}
