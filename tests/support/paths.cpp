#include "paths.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

std::string BinDir()
{
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path);
    const size_t slash = dir.find_last_of("\\/");
    // A path without a separator falls back to the current folder.
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

std::string BinPath(const std::string& name)
{
    return BinDir() + "\\" + name;
}

std::string MediaPath(const std::string& name)
{
    return std::string(ORVALLE_MEDIA_DIR) + "\\" + name;
}

std::string MakeScratchDir(const std::string& name)
{
    static std::atomic<int> counter{0};
    char unique[64];
    // Each locale's prefix has a Wine server of its own, and their process
    // ids repeat: the code page keeps one locale's test out of another's.
    snprintf(unique, sizeof unique, "%lu-%d-%u", GetCurrentProcessId(), counter++, GetACP());
    const std::string dir = std::string(ORVALLE_SCRATCH_DIR) + "\\" + name + "-" + unique;
    RemoveTree(dir);
    CreateDirectoryA(ORVALLE_SCRATCH_DIR, nullptr);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

bool CopyFileTo(const std::string& from, const std::string& to)
{
    // FALSE lets the copy replace an existing target.
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

// Shares all access, so a file others still have open for writing can be read. An empty file and
// one that cannot be opened both give "".
std::string ReadWholeFile(const std::string& path)
{
    std::string bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

// Replaces existing content. A short write counts as failure.
bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

void RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            // Without this skip the recursion would re-enter the folder itself and climb into its
            // parent.
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileA refuses read-only files, so the attribute is cleared first.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(search, &found));
        // Closed before the removal below, since an open search keeps a handle on the folder.
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

void RemoveTreeW(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTreeW(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

std::wstring Widen(const std::string& ascii)
{
    // Each char becomes one wide character without conversion, which is right for ASCII only; Wide
    // converts by code page.
    return std::wstring(ascii.begin(), ascii.end());
}

UnwritableFile::UnwritableFile(const std::string& path) : path_(path)
{
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    // Sharing only reads makes others' opens for writing or deleting fail while the handle lives.
    // If this open fails, Held() is false.
    handle_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

UnwritableFile::~UnwritableFile()
{
    Release();
}

// May be called again, as the destructor does after an explicit Release.
void UnwritableFile::Release()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
}

std::wstring Wide(const std::string& ansi)
{
    // MultiByteToWideChar fails on a zero length, so empty text returns early.
    if (ansi.empty())
        return std::wstring();
    // The first call measures, the second converts. With an explicit length no terminator is
    // counted.
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &out[0], n);
    return out;
}
