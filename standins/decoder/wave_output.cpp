/*
 * Writes a WAVE file whose header is filled in only after the PCM is complete. The order is Open,
 * WriteHeader, any number of Append calls, Finish, Close. Append writes at the current file
 * position, which WriteHeader leaves just behind the header and Finish moves back into it.
 * dataBytes carries the running total from Append to Finish.
 */
#include "wave_output.h"

#include <string.h>

namespace {

void Put16(BYTE* p, uint16_t v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

void Put32(BYTE* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

void BuildWaveHeader(const PcmFormat& f, uint32_t frameCount, uint32_t dataBytes,
                     uint32_t riffBytes, BYTE* h)
{
    memcpy(h + 0, "RIFF", 4);
    Put32(h + 4, riffBytes);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    Put32(h + 16, 16);
    Put16(h + 20, f.formatTag);
    Put16(h + 22, f.channels);
    Put32(h + 24, f.sampleRate);
    Put32(h + 28, f.byteRate);
    Put16(h + 32, f.blockAlign);
    Put16(h + 34, f.bitsPerSample);
    memcpy(h + 36, "fact", 4);
    Put32(h + 40, 4);
    Put32(h + 44, frameCount);
    memcpy(h + 48, "data", 4);
    Put32(h + 52, dataBytes);
}

WaveOutput::~WaveOutput()
{
    Close();
}

DWORD WaveOutput::Open(const std::wstring& path)
{
    Close();
    file = CreateFileW(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    // Cuts the file at the current position, so the move to offset 0 has to come first.
    SetEndOfFile(file);
    dataBytes = 0;
    return 0;
}

bool WaveOutput::WriteAt(DWORD offset, const void* data, DWORD size)
{
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

bool WaveOutput::WriteHeader(const PcmFormat& headerFormat, uint32_t realFrameBytes)
{
    format = headerFormat;
    frameBytes = realFrameBytes;
    BYTE header[kHeaderSize];
    BuildWaveHeader(format, 0, 0, 0, header);
    dataBytes = 0;
    return WriteAt(0, header, kHeaderSize);
}

bool WaveOutput::Append(const BYTE* data, DWORD size)
{
    if (size == 0) return true;
    DWORD written = 0;
    // A short write counts as a failure, and dataBytes then stays as it was.
    if (!WriteFile(file, data, size, &written, nullptr) || written != size) return false;
    dataBytes += size;
    return true;
}

bool WaveOutput::Finish()
{
    // Counts whole frames only: 1002 bytes at 4 per frame give 250. A frame size of 0 gives 0
    // instead of a division by zero.
    uint64_t frames = frameBytes == 0 ? 0 : dataBytes / frameBytes;
    // Counts beyond 32 bits are held at the maximum, as wrapping would leave a small, plausible
    // number.
    uint32_t frames32 = frames > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(frames);
    // The RIFF size leaves out its own 8-byte chunk header: 1000 data bytes give 56 - 8 + 1000 =
    // 1048.
    uint64_t riff = kHeaderSize - 8 + dataBytes;
    uint32_t riff32 = riff > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(riff);
    uint32_t data32 = dataBytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes);
    BYTE le[4];
    Put32(le, riff32);
    if (!WriteAt(4, le, 4)) return false;
    Put32(le, data32);
    if (!WriteAt(52, le, 4)) return false;
    Put32(le, frames32);
    return WriteAt(kFrameCountOffset, le, 4);
}

void WaveOutput::Close()
{
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        // Makes a second Close, such as the destructor's, do nothing.
        file = INVALID_HANDLE_VALUE;
    }
}
