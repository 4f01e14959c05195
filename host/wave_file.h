// The convert mode's WAV file: a 44-byte RIFF header whose sizes are written
// when the file is closed, then the PCM as the plug-in delivers it.
#pragma once

#include <windows.h>
#include <stdint.h>
#include <string>

struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    int BlockAlign() const { return channels * ((bits + 7) / 8); }
};

class WaveFile {
public:
    WaveFile() = default;
    ~WaveFile() { Close(); }
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;

    // Creates (or empties) the file and writes the header. Returns 0 or the
    // Windows error.
    DWORD Create(const std::wstring& path, const PcmFormat& format);
    bool IsOpen() const { return file != INVALID_HANDLE_VALUE; }
    bool Append(const void* data, DWORD bytes);
    // Writes the sizes into the header and closes; false if any write failed.
    bool Close();
    uint64_t DataBytes() const { return dataBytes; }
    bool Failed() const { return failed; }

private:
    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t dataBytes = 0;
    bool failed = false;
};
