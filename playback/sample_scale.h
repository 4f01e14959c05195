// The Replay Gain applied to integer PCM: each sample multiplied by the
// factor, rounded half away from zero and saturated to its sample size, with
// no dither. 8-bit samples are unsigned around 128; 16, 24 and 32-bit ones
// signed little-endian.
#pragma once

#include <cstdint>

// One playback's scaling, made by the streaming thread at its start. For 8
// and 16-bit samples every result is worked out once into a table (a 16-bit
// table is 128 KiB, taken from the heap only when a factor applies), so a
// chunk costs one look-up a sample.
struct SampleScaler {
    double factor = 1.0;
    uint32_t bitsPerSample = 0;
    bool active = false;            // false: the samples stay as they are
    int16_t* table16 = nullptr;     // by the sample's unsigned 16-bit pattern
    uint8_t table8[256] = {};
};

// Active unless the factor is exactly 1 (or not a usable number). False when
// a 16-bit table cannot be had: the samples then stay as they are.
bool PrepareSampleScaler(SampleScaler& scaler, double factor, uint32_t bitsPerSample);
void ReleaseSampleScaler(SampleScaler& scaler);
// Scales the whole samples of bytes bytes in place; nothing when inactive.
void ScaleSamples(const SampleScaler& scaler, uint8_t* data, uint32_t bytes);

// One sample of bits bits (8: 0..255 around 128; else signed), scaled.
int64_t ScaleSample(int64_t sample, uint32_t bitsPerSample, double factor);
