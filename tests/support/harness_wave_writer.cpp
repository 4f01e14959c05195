/*
 * Writes a WAV file whose PCM is computed from its position in the stream, so a test can
 * regenerate any slice and compare it. The writer tracks two positions: where the next append
 * goes, and how much known PCM has been written; raw bytes move only the first. The header goes
 * out with a frame count of 0, and finishing patches that field in place without moving the append
 * position. Pacing uses the same append path from a second thread, without a lock.
 */
#include "harness_wave_writer.h"

#include <cstring>

namespace {

// Little-endian, as RIFF requires. The string must already reach past the bytes written; nothing
// is grown here.
void Put16(std::string& bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& bytes, size_t at, uint32_t value)
{
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// Places 0 to 3 hold the frame index, low byte first. Later places repeat those bytes, XORed with
// a value that depends on the place, so that shifted data shows up: frame 3, place 4 gives 3 ^
// 0x76 = 0x75.
char PcmByte(uint64_t frame, int place)
{
    const uint32_t f = static_cast<uint32_t>(frame);
    const uint32_t own = (f >> (8 * (place % 4))) & 0xFF;
    if (place < 4)
        return static_cast<char>(own);
    return static_cast<char>(own ^ (0x5A + 7 * place));
}

}  // namespace

std::string MakeWaveHeader(const PcmFormat& format, uint32_t frameCount)
{
    std::string header(kHarnessHeaderBytes, '\0');
    const uint32_t blockAlign = static_cast<uint32_t>(format.BlockAlign());
    const uint32_t dataBytes = frameCount * blockAlign;
    memcpy(&header[0], "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 100 frames of 4 bytes give 48 + 400 = 448.
    Put32(header, 4, static_cast<uint32_t>(kHarnessHeaderBytes - 8) + dataBytes);
    memcpy(&header[8], "WAVE", 4);
    memcpy(&header[12], "fmt ", 4);
    Put32(header, 16, 16);
    Put16(header, 20, 1);  // PCM
    Put16(header, 22, static_cast<uint32_t>(format.channels));
    Put32(header, 24, static_cast<uint32_t>(format.sampleRate));
    // Bytes per second, for example 44100 * 4 = 176400 for 16-bit stereo.
    Put32(header, 28, static_cast<uint32_t>(format.sampleRate) * blockAlign);
    Put16(header, 32, blockAlign);
    Put16(header, 34, static_cast<uint32_t>(format.bitsPerSample));
    memcpy(&header[36], "fact", 4);
    Put32(header, 40, 4);
    Put32(header, 44, frameCount);
    memcpy(&header[48], "data", 4);
    Put32(header, 52, dataBytes);
    return header;
}

std::string MakePcm(const PcmFormat& format, uint64_t offset, uint64_t count)
{
    // A format with no whole bytes per frame counts as one byte per frame, which avoids a division
    // by zero.
    const int blockAlign = format.BlockAlign() > 0 ? format.BlockAlign() : 1;
    std::string bytes(static_cast<size_t>(count), '\0');
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = offset + i;
        // The offset need not fall on a frame boundary: with 4-byte frames, byte 6 is place 2 of
        // frame 1.
        bytes[static_cast<size_t>(i)] = PcmByte(at / blockAlign, static_cast<int>(at % blockAlign));
    }
    return bytes;
}

uint32_t FrameIndexOf(const char* frame, int blockAlign)
{
    uint32_t index = 0;
    // Going through uint8_t stops a negative char from spreading its sign into the higher bits. A
    // 2-byte frame yields the index modulo 65536.
    for (int i = 0; i < blockAlign && i < 4; ++i)
        index |= static_cast<uint32_t>(static_cast<uint8_t>(frame[i])) << (8 * i);
    return index;
}

WaveFileWriter::~WaveFileWriter()
{
    // The pacing thread uses this object and its file, so it has to end before either goes away.
    WaitPacing(INFINITE);
    Close();
}

bool WaveFileWriter::Open(const std::string& path, const PcmFormat& format)
{
    Close();
    file_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE)
        return false;
    format_ = format;
    end_ = 0;
    pcmBytes_ = 0;
    // OPEN_ALWAYS keeps the contents of an existing file. The pointer of a newly opened file is at
    // 0, so this cuts it to nothing.
    return SetEndOfFile(file_) != 0;
}

void WaveFileWriter::Close()
{
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

// Seeks first, so patching the header and appending can alternate in any order. A short write
// counts as failure.
bool WaveFileWriter::WriteAt(uint64_t offset, const std::string& bytes)
{
    if (file_ == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_, position, nullptr, FILE_BEGIN))
        return false;
    DWORD written = 0;
    if (bytes.empty())
        return true;
    return WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool WaveFileWriter::Append(const std::string& bytes)
{
    if (!WriteAt(end_, bytes))
        return false;
    // Moves only after a complete write, so a failed append leaves the position where it was.
    end_ += bytes.size();
    return true;
}

bool WaveFileWriter::WriteHeader()
{
    return WriteHeaderPart(0, kHarnessHeaderBytes);
}

bool WaveFileWriter::WriteHeaderPart(size_t from, size_t to)
{
    if (from > to || to > kHarnessHeaderBytes)
        return false;
    // With 0 frames the data size is 0 and the RIFF size 48.
    const std::string header = MakeWaveHeader(format_, 0);
    if (!WriteAt(from, header.substr(from, to - from)))
        return false;
    // Only ever raised: rewriting a part of the header after PCM was written must not send later
    // appends over that PCM.
    if (end_ < to)
        end_ = to;
    return true;
}

bool WaveFileWriter::WritePcmBytes(uint64_t count)
{
    // The pattern continues from the PCM count and not from the file position, so raw bytes in
    // between do not shift it.
    if (!Append(MakePcm(format_, pcmBytes_, count)))
        return false;
    pcmBytes_ += count;
    return true;
}

bool WaveFileWriter::WriteFrames(uint32_t frames)
{
    return WritePcmBytes(static_cast<uint64_t>(frames) * static_cast<uint64_t>(format_.BlockAlign()));
}

bool WaveFileWriter::WriteRaw(const std::string& bytes)
{
    return Append(bytes);
}

bool WaveFileWriter::SetFrameCount(uint32_t frames)
{
    std::string count(4, '\0');
    Put32(count, 0, frames);
    return WriteAt(kHarnessFrameCountOffset, count);
}

bool WaveFileWriter::Finish()
{
    const int blockAlign = format_.BlockAlign() > 0 ? format_.BlockAlign() : 1;
    // An incomplete last frame is not counted: 10 bytes of 4-byte frames give 2.
    return SetFrameCount(static_cast<uint32_t>(pcmBytes_ / static_cast<uint64_t>(blockAlign)));
}

bool WaveFileWriter::WriteAll(uint32_t frames)
{
    return WriteHeader() && WriteFrames(frames) && Finish();
}

bool WaveFileWriter::StartPacing(const std::vector<uint64_t>& bytesPerStep, DWORD intervalMs, bool finish)
{
    if (pacer_ || file_ == INVALID_HANDLE_VALUE)
        return false;
    // Everything the thread reads is set before it is created, as it may start at once.
    steps_ = bytesPerStep;
    interval_ = intervalMs;
    finishAfter_ = finish;
    pacingOk_ = true;
    pacer_ = CreateThread(nullptr, 0, PacingThread, this, 0, nullptr);
    return pacer_ != nullptr;
}

bool WaveFileWriter::WaitPacing(DWORD timeoutMs)
{
    if (!pacer_)
        return true;
    // After a timeout the handle is kept, so the wait can be repeated.
    if (WaitForSingleObject(pacer_, timeoutMs) != WAIT_OBJECT_0)
        return false;
    CloseHandle(pacer_);
    pacer_ = nullptr;
    // False here means that the thread ended but a write or Finish failed.
    return pacingOk_;
}

DWORD WINAPI WaveFileWriter::PacingThread(LPVOID self)
{
    WaveFileWriter* writer = static_cast<WaveFileWriter*>(self);
    for (uint64_t bytes : writer->steps_) {
        // A failed step is remembered and the remaining steps still run.
        if (!writer->WritePcmBytes(bytes))
            writer->pacingOk_ = false;
        Sleep(writer->interval_);
    }
    if (writer->finishAfter_ && !writer->Finish())
        writer->pacingOk_ = false;
    return 0;
}
