// A whole file mapped for reading, so the scanners see one bounded block and
// a truncated or corrupt file can only end their loops early. A file too
// large for the address space counts as unreadable.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

struct MappedFile {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;

    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    ~MappedFile() {
        if (data) UnmapViewOfFile(data);
        if (mapping) CloseHandle(mapping);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }

    bool Open(const char* path) {
        file = CreateFileA(path, GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return Map();
    }

    bool Open(const wchar_t* path) {
        file = CreateFileW(path, GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return Map();
    }

private:
    static constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

    bool Map() {
        if (file == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER length;
        if (!GetFileSizeEx(file, &length) || length.QuadPart > LONGLONG(SIZE_MAX)) return false;
        if (length.QuadPart == 0) return true;  // a mapping of nothing is refused
        mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!mapping) return false;
        data = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (!data) return false;
        size = size_t(length.QuadPart);
        return true;
    }
};
