// The decoded-audio file as the decoder writes it: a 56-byte RIFF WAVE
// header ("fmt " of 16 bytes, "fact" of 4, then the "data" chunk header)
// and the PCM frames after it. While writing, the frame count at offset 44
// and both sizes are 0; Finish fills them in, the frame count last, since a
// reader takes a non-zero frame count to mean that all data is there.
#pragma once

#include <windows.h>
#include <stdint.h>
#include <string>

constexpr DWORD kHeaderSize = 56;
constexpr DWORD kFrameCountOffset = 44;

struct PcmFormat {
    uint16_t formatTag = 1;       // WAVE_FORMAT_PCM
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// Fills buffer[0..55] with the header for the format and the counts; all
// three counts are 0 while the data is being written.
void BuildWaveHeader(const PcmFormat& format, uint32_t frameCount, uint32_t dataBytes,
                     uint32_t riffBytes, BYTE* buffer);

class WaveOutput {
public:
    WaveOutput() = default;
    ~WaveOutput();
    WaveOutput(const WaveOutput&) = delete;
    WaveOutput& operator=(const WaveOutput&) = delete;

    // Opens the existing file (the caller of the decoder created it and
    // holds it open), sharing reading and writing, and empties it.
    // Returns 0 or the Windows error.
    DWORD Open(const std::wstring& path);
    bool IsOpen() const { return file != INVALID_HANDLE_VALUE; }

    // headerFormat is what goes into the header; frameBytes is the real
    // size of a frame, used to count frames when the header's block align
    // is deliberately wrong.
    bool WriteHeader(const PcmFormat& headerFormat, uint32_t frameBytes);
    // Appends PCM after everything written so far.
    bool Append(const BYTE* data, DWORD size);
    // Writes the sizes and then the frame count (whole frames written); no
    // Append may follow.
    bool Finish();
    void Close();

    uint64_t DataBytes() const { return dataBytes; }

private:
    bool WriteAt(DWORD offset, const void* data, DWORD size);

    HANDLE file = INVALID_HANDLE_VALUE;
    PcmFormat format;
    uint32_t frameBytes = 0;
    uint64_t dataBytes = 0;
};
