// Opens the input and tells what it is: MPEG Layer III audio (after any
// ID3v2 tags, before an ID3v1 tag) or a PCM WAV file to copy through.
#pragma once

#include <windows.h>
#include <stdint.h>
#include <string>

#include "mpeg_frame.h"
#include "wave_output.h"

enum class InputKind { Mp3, Wav };

struct InputInfo {
    InputKind kind = InputKind::Mp3;
    uint64_t dataBegin = 0;      // file offset of the first MPEG frame or PCM byte
    uint64_t dataEnd = 0;        // one past the last byte to decode or copy
    MpegFrameInfo firstFrame;    // Mp3 only
    PcmFormat wavFormat;         // Wav only
};

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Returns 0 or the Windows error.
    DWORD Open(const std::wstring& path);
    uint64_t Size() const { return size; }
    // Reads up to count bytes at offset; returns the number read, which is
    // short only at the end of the file, or -1 on a read error.
    int64_t ReadAt(uint64_t offset, void* buffer, DWORD count);

private:
    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t size = 0;
};

// Returns 0 and fills *info, or kExitInputOpen for a read error or
// kExitInputFormat (with the reason in *problem) for anything unsupported.
int ProbeInput(InputFile& input, InputInfo* info, std::wstring* problem);
