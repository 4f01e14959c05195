// Stands in for the decoder's side of the temp file: writes the 56-byte
// header (RIFF/WAVE, a 16-byte "fmt " chunk, a 4-byte "fact" chunk, the
// "data" chunk's header, frame count 0 at offset 44) and then PCM frames at a
// chosen pace, and finally the frame count. The PCM is known: each frame
// carries its own index, so a test can check bytes and positions exactly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct PcmFormat {
    int channels = 2;
    int sampleRate = 44100;
    int bitsPerSample = 16;
    int BlockAlign() const { return channels * (bitsPerSample / 8); }
};

constexpr size_t kHarnessHeaderBytes = 56;
constexpr size_t kHarnessFrameCountOffset = 44;

std::string MakeWaveHeader(const PcmFormat& format, uint32_t frameCount);
// count bytes of the known PCM stream, starting offset bytes after the
// header. Frame f starts with f as a little-endian number (as many of its
// bytes as the frame holds); later bytes mix f with their place in the frame.
std::string MakePcm(const PcmFormat& format, uint64_t offset, uint64_t count);
// The index a frame of the known stream carries (the low bytes that fit).
uint32_t FrameIndexOf(const char* frame, int blockAlign);

class WaveFileWriter {
public:
    WaveFileWriter() = default;
    ~WaveFileWriter();
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Opens (or creates) the file sharing reading and writing, and empties it.
    bool Open(const std::string& path, const PcmFormat& format);
    void Close();
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

    // The header with frame count 0, whole or the bytes [from, to).
    bool WriteHeader();
    bool WriteHeaderPart(size_t from, size_t to);
    // The next bytes or frames of the known PCM stream, appended.
    bool WritePcmBytes(uint64_t count);
    bool WriteFrames(uint32_t frames);
    // Any bytes, appended (not counted as PCM).
    bool WriteRaw(const std::string& bytes);
    // Sets the frame count at offset 44; Finish sets the whole frames written.
    bool SetFrameCount(uint32_t frames);
    bool Finish();
    // Header, frames and frame count in one go.
    bool WriteAll(uint32_t frames);

    uint64_t PcmBytesWritten() const { return pcmBytes_; }
    const PcmFormat& Format() const { return format_; }

    // Appends bytesPerStep[i] bytes of the known PCM every intervalMs on a
    // thread of its own, then Finish if asked. Nothing else may be called on
    // the writer until WaitPacing has returned true.
    bool StartPacing(const std::vector<uint64_t>& bytesPerStep, DWORD intervalMs, bool finish);
    // False if the pacing thread has not ended within timeoutMs.
    bool WaitPacing(DWORD timeoutMs);

private:
    static DWORD WINAPI PacingThread(LPVOID self);
    bool WriteAt(uint64_t offset, const std::string& bytes);
    bool Append(const std::string& bytes);

    HANDLE file_ = INVALID_HANDLE_VALUE;
    PcmFormat format_;
    uint64_t end_ = 0;       // next append offset
    uint64_t pcmBytes_ = 0;  // known PCM bytes written
    HANDLE pacer_ = nullptr;
    std::vector<uint64_t> steps_;
    DWORD interval_ = 0;
    bool finishAfter_ = false;
    volatile bool pacingOk_ = true;
};
