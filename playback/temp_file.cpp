#include "playback/temp_file.h"

#include "plugin/state.h"

namespace {

bool TempFileHeld()
{
    return tempFile != INVALID_HANDLE_VALUE && tempFile != nullptr;
}

bool MoveTo(int64_t position)
{
    LARGE_INTEGER target;
    target.QuadPart = position;
    return SetFilePointerEx(tempFile, target, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

void CreateTempFile()
{
    if (TempFileHeld())
        return;
    char folder[kPathChars] = "";
    GetTempPathA(kPathChars, folder);
    if (GetTempFileNameA(folder, "tmp", 0, tempPath) == 0) {
        tempPath[0] = '\0';
        return;
    }
    GetLongPathNameA(tempPath, tempPath, kPathChars);
    // No security attributes: the handle must not be inherited by the
    // decoder, which opens the file by name.
    tempFile = CreateFileA(tempPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS,
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

void TruncateTempFile()
{
    if (!TempFileHeld())
        return;
    MoveTo(0);
    SetEndOfFile(tempFile);
}

int64_t TempFileSize()
{
    LARGE_INTEGER size;
    if (!TempFileHeld() || !GetFileSizeEx(tempFile, &size))
        return -1;
    return size.QuadPart;
}

int64_t TempFilePosition()
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    if (!TempFileHeld() || !SetFilePointerEx(tempFile, zero, &position, FILE_CURRENT))
        return -1;
    return position.QuadPart;
}

bool ReadWaveHeader(DWORD* bytesRead)
{
    if (!bytesRead || *bytesRead > kWaveHeaderBytes || !TempFileHeld())
        return false;
    if (*bytesRead < kWaveHeaderBytes) {
        // Each read continues at the byte where the previous one stopped.
        if (!MoveTo(*bytesRead))
            return false;
        DWORD got = 0;
        char* header = reinterpret_cast<char*>(&waveHeader);
        if (!ReadFile(tempFile, header + *bytesRead, kWaveHeaderBytes - *bytesRead, &got, nullptr))
            got = 0;
        if (got > kWaveHeaderBytes - *bytesRead)
            got = kWaveHeaderBytes - *bytesRead;
        *bytesRead += got;
    }
    return *bytesRead == kWaveHeaderBytes;
}

void RefreshFrameCount()
{
    const int64_t position = TempFilePosition();
    if (position < 0)
        return;
    MoveTo(kFrameCountOffset);
    uint32_t frameCount = 0;
    DWORD got = 0;
    if (ReadFile(tempFile, &frameCount, sizeof frameCount, &got, nullptr) && got == sizeof frameCount)
        waveHeader.frameCount.store(frameCount);
    MoveTo(position);
}

uint64_t FrameOffset(uint32_t frame, uint32_t blockAlign)
{
    return kWaveHeaderBytes + static_cast<uint64_t>(frame) * blockAlign;
}

void SeekTempFile(uint32_t frame)
{
    if (!TempFileHeld())
        return;
    MoveTo(static_cast<int64_t>(FrameOffset(frame, waveHeader.blockAlign)));
}

bool DataHasEnded()
{
    const uint32_t frameCount = waveHeader.frameCount.load();
    if (frameCount == 0)
        return false;
    const int64_t position = TempFilePosition();
    return position >= 0 && static_cast<uint64_t>(position) >= FrameOffset(frameCount, waveHeader.blockAlign);
}

void DeleteTempFile()
{
    if (TempFileHeld())
        CloseHandle(tempFile);
    tempFile = INVALID_HANDLE_VALUE;
    if (tempPath[0] != '\0')
        DeleteFileA(tempPath);
    tempPath[0] = '\0';
}
