// Where the tests find the built binaries, the sample media and a scratch
// folder, as Windows paths.
#pragma once

#include <windows.h>

#include <string>

// The folder of the running test program, which also holds the built plug-in
// and the stand-ins.
std::string BinDir();
std::string BinPath(const std::string& name);
std::string MediaPath(const std::string& name);
// A fresh, empty folder under the build's scratch folder, unique to the caller.
std::string MakeScratchDir(const std::string& name);
bool CopyFileTo(const std::string& from, const std::string& to);
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// Removes a folder and everything in it.
void RemoveTree(const std::string& path);
// The same for a folder whose name the ANSI code page may not hold.
void RemoveTreeW(const std::wstring& path);
// The ASCII path as wide characters.
std::wstring Widen(const std::string& ascii);

// A file that cannot be written: read-only, and held open by another program
// that shares no writing. The attribute alone does not stop a write by an
// administrator (under Wine, by root).
class UnwritableFile {
public:
    explicit UnwritableFile(const std::string& path);
    ~UnwritableFile();
    UnwritableFile(const UnwritableFile&) = delete;
    UnwritableFile& operator=(const UnwritableFile&) = delete;

    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Writable again.
    void Release();

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Text in the ANSI code page, widened as the platform does.
std::wstring Wide(const std::string& ansi);

// A DLL's export of that name, as a function of type Fn (null when absent).
template <typename Fn>
Fn ExportOf(HMODULE dll, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}
