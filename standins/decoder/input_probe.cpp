#include "input_probe.h"

#include <string.h>
#include <vector>

#include "exit_codes.h"

namespace {

// How far into the audio the first frame is looked for.
constexpr DWORD kSyncSearchBytes = 64 * 1024;

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The casts come before the shifts: an unconverted p[3] of 0x80 or more, shifted by 24, would run
// into the sign bit of an int.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Walks the chunk list from offset 12, just behind the RIFF/WAVE header, and steps over chunks
// other than "fmt " and "data". Each round moves on by at least the 8 header bytes, so even
// zero-sized chunks cannot hold the loop in place.
int ProbeWav(InputFile& input, InputInfo* info, std::wstring* problem)
{
    bool haveFormat = false;
    uint64_t at = 12;
    for (;;) {
        uint8_t chunk[8];
        if (input.ReadAt(at, chunk, 8) != 8) {
            *problem = haveFormat ? L"the WAV file has no data chunk"
                                  : L"the WAV file has no fmt chunk";
            return kExitInputFormat;
        }
        uint32_t chunkSize = Get32(chunk + 4);
        uint64_t body = at + 8;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[16];
            // A longer fmt chunk is accepted: only its first 16 bytes are read, and the step to
            // the next chunk uses the stored size.
            if (chunkSize < 16 || input.ReadAt(body, fmt, 16) != 16) {
                *problem = L"the WAV fmt chunk is too short";
                return kExitInputFormat;
            }
            PcmFormat& f = info->wavFormat;
            f.formatTag = Get16(fmt);
            f.channels = Get16(fmt + 2);
            f.sampleRate = Get32(fmt + 4);
            f.byteRate = Get32(fmt + 8);
            f.blockAlign = Get16(fmt + 12);
            f.bitsPerSample = Get16(fmt + 14);
            if (f.formatTag != 1) {
                *problem = L"the WAV file is not PCM (format tag " +
                           std::to_wstring(f.formatTag) + L")";
                return kExitInputFormat;
            }
            // The block align is a divisor further down, so a zero has to be turned away here.
            if (f.channels == 0 || f.sampleRate == 0 || f.blockAlign == 0 ||
                f.bitsPerSample == 0) {
                *problem = L"the WAV format has a zero channel count, rate, block align or sample size";
                return kExitInputFormat;
            }
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *problem = L"the WAV data chunk comes before the fmt chunk";
                return kExitInputFormat;
            }
            // Summed in 64 bits, since a chunk size near 4 GiB would wrap in 32.
            uint64_t end = body + chunkSize;
            if (end > input.Size()) end = input.Size();  // a cut-off file: copy what is there
            // Drops a partial last frame: 1003 bytes with a block align of 4 give 250 * 4 = 1000.
            uint64_t whole = (end - body) / info->wavFormat.blockAlign * info->wavFormat.blockAlign;
            info->kind = InputKind::Wav;
            info->dataBegin = body;
            info->dataEnd = body + whole;
            return 0;
        }
        // For a chunk at 36 with 5 bytes, the body is at 44 and the next chunk at 44 + 5 + 1 = 50.
        at = body + chunkSize + (chunkSize & 1);  // chunks are padded to even sizes
    }
}

int ProbeMp3(InputFile& input, InputInfo* info, std::wstring* problem)
{
    uint64_t begin = 0;
    // Skips several ID3v2 tags in a row. A recognised tag counts at least its 10 header bytes, so
    // begin moves forward each time.
    for (;;) {
        uint8_t head[kId3v2HeaderBytes];
        if (input.ReadAt(begin, head, sizeof head) != static_cast<int64_t>(sizeof head)) break;
        uint32_t tag = Id3v2TagBytes(head);
        if (tag == 0) break;
        begin += tag;
    }
    uint64_t end = input.Size();
    // Asking for 128 bytes behind the ID3v2 tags keeps the subtraction from wrapping and keeps tag
    // bytes from being taken for an ID3v1 tag.
    if (end >= begin + kId3v1Bytes) {
        uint8_t tag[3];
        if (input.ReadAt(end - kId3v1Bytes, tag, 3) == 3 && memcmp(tag, "TAG", 3) == 0) {
            end -= kId3v1Bytes;
        }
    }
    // Also catches an ID3v2 tag whose stated size runs past the end of the file; the subtraction
    // below would wrap otherwise.
    if (begin >= end) {
        *problem = L"the input holds no audio";
        return kExitInputFormat;
    }
    uint64_t available = end - begin;
    DWORD window = available < kSyncSearchBytes ? static_cast<DWORD>(available) : kSyncSearchBytes;
    std::vector<uint8_t> buffer(window);
    if (input.ReadAt(begin, buffer.data(), window) != window) return kExitInputOpen;
    size_t offset = 0;
    // A lone frame without a successor may count only if the window reaches the end of the audio,
    // hence window == available.
    if (!FindFirstMpegFrame(buffer.data(), buffer.size(), window == available, &offset,
                            &info->firstFrame)) {
        *problem = L"no MPEG Layer III frame found in the input";
        return kExitInputFormat;
    }
    info->kind = InputKind::Mp3;
    // The offset is relative to the window, which starts at begin.
    info->dataBegin = begin + offset;
    info->dataEnd = end;
    return 0;
}

}  // namespace

InputFile::~InputFile()
{
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

DWORD InputFile::Open(const std::wstring& path)
{
    // A '?' (a character the code page lacks) names no file, as the
    // platform's narrow calls refuse it.
    if (path.find_first_of(L"?*") != std::wstring::npos) return ERROR_INVALID_NAME;
    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    LARGE_INTEGER s;
    if (!GetFileSizeEx(file, &s)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        return error;
    }
    size = static_cast<uint64_t>(s.QuadPart);
    return 0;
}

int64_t InputFile::ReadAt(uint64_t offset, void* buffer, DWORD count)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return -1;
    DWORD total = 0;
    // ReadFile may deliver less than asked for, so reading goes on until count is reached or a
    // read of 0 bytes marks the end of the file.
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(file, static_cast<uint8_t*>(buffer) + total, count - total, &got, nullptr)) {
            return -1;
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

int ProbeInput(InputFile& input, InputInfo* info, std::wstring* problem)
{
    uint8_t riff[12];
    int64_t got = input.ReadAt(0, riff, sizeof riff);
    if (got < 0) return kExitInputOpen;
    // A file shorter than 12 bytes, or a RIFF file of another type than WAVE, goes on to the MP3
    // search.
    if (got == 12 && memcmp(riff, "RIFF", 4) == 0 && memcmp(riff + 8, "WAVE", 4) == 0) {
        return ProbeWav(input, info, problem);
    }
    return ProbeMp3(input, info, problem);
}
