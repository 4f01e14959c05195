/*
 * Writes error lines to standard error and key-value lines to an optional log file, both as UTF-8.
 * LogLine reads the path stored by SetLogPath without a lock, so the path has to be set before
 * another thread starts logging; while it is empty, LogLine does nothing.
 */
#include "diagnostics.h"

#include <windows.h>

namespace {

std::wstring logPath;

void WriteAll(HANDLE file, const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty()) return std::string();
    // The first call only measures. Given an explicit length it counts no terminator, so size is
    // exactly the bytes of the text.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        &out[0], size, nullptr, nullptr);
    return out;
}

void ReportError(const std::wstring& text)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    WriteAll(err, "aa_mp3dec: " + ToUtf8(text) + "\n");
}

void SetLogPath(const std::wstring& path)
{
    logPath = path;
}

void LogLine(const char* key, const std::wstring& value)
{
    if (logPath.empty()) return;
    // Opened with append access alone, so the write lands at the end of the file even if another
    // handle has added to it.
    HANDLE file = CreateFileW(logPath.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    WriteAll(file, std::string(key) + " " + ToUtf8(value) + "\n");
    CloseHandle(file);
}
