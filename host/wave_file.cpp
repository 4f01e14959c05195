#include "host/wave_file.h"

#include <string.h>

namespace {

constexpr DWORD kRiffHeaderBytes = 44;

void Put16(BYTE* p, uint32_t v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

void Put32(BYTE* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

bool WriteAt(HANDLE file, DWORD offset, const void* data, DWORD bytes)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD written = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           WriteFile(file, data, bytes, &written, nullptr) && written == bytes;
}

}  // namespace

DWORD WaveFile::Create(const std::wstring& path, const PcmFormat& format)
{
    Close();
    file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    dataBytes = 0;
    failed = false;
    BYTE header[kRiffHeaderBytes];
    memcpy(header, "RIFF", 4);
    Put32(header + 4, 0);
    memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1);  // PCM
    Put16(header + 22, static_cast<uint32_t>(format.channels));
    Put32(header + 24, static_cast<uint32_t>(format.sampleRate));
    Put32(header + 28, static_cast<uint32_t>(format.sampleRate * format.BlockAlign()));
    Put16(header + 32, static_cast<uint32_t>(format.BlockAlign()));
    Put16(header + 34, static_cast<uint32_t>(format.bits));
    memcpy(header + 36, "data", 4);
    Put32(header + 40, 0);
    if (!WriteAt(file, 0, header, sizeof header)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        DeleteFileW(path.c_str());
        return error ? error : ERROR_WRITE_FAULT;
    }
    return 0;
}

bool WaveFile::Append(const void* data, DWORD bytes)
{
    if (file == INVALID_HANDLE_VALUE || failed) return false;
    DWORD written = 0;
    if (!WriteFile(file, data, bytes, &written, nullptr) || written != bytes) {
        failed = true;
        return false;
    }
    dataBytes += bytes;
    return true;
}

bool WaveFile::Close()
{
    if (file == INVALID_HANDLE_VALUE) return !failed;
    // A RIFF file cannot describe more than 4 GiB: past that the sizes stay
    // at the largest even values the 32-bit fields hold (the RIFF size must
    // not wrap), the audio goes on to the end of the file, and no pad byte
    // is added after it. Players read such a file from the start.
    const uint64_t limit = (0xFFFFFFFFull - (kRiffHeaderBytes - 8)) & ~1ull;
    const bool capped = dataBytes > limit;
    const uint32_t data = static_cast<uint32_t>(capped ? limit : dataBytes);
    const uint32_t pad = capped ? 0 : (data & 1);
    BYTE size[4];
    Put32(size, data + pad + (kRiffHeaderBytes - 8));
    bool ok = WriteAt(file, 4, size, 4);
    Put32(size, data);
    ok = WriteAt(file, 40, size, 4) && ok;
    if (pad) {
        const BYTE pad = 0;  // chunks are padded to even sizes
        LARGE_INTEGER end;
        end.QuadPart = 0;
        DWORD written = 0;
        ok = SetFilePointerEx(file, end, nullptr, FILE_END) && WriteFile(file, &pad, 1, &written, nullptr) && ok;
    }
    ok = CloseHandle(file) && ok;
    file = INVALID_HANDLE_VALUE;
    if (!ok) failed = true;
    return !failed;
}
