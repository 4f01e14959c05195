#include "bench/child_run.h"

#include <cstring>

#include "bench/bench_common.h"

// The environment block of this process without the decoder's test
// switches, plus the given "NAME=value" entries (empty ones are left out).
std::vector<char> Environment(const std::string& extra, const std::string& more)
{
    std::vector<char> block;
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; *entry; entry += strlen(entry) + 1) {
        if (_strnicmp(entry, "ORVALLE_DECODER_", 16) == 0)
            continue;
        block.insert(block.end(), entry, entry + strlen(entry) + 1);
    }
    FreeEnvironmentStringsA(strings);
    for (const std::string* entry : {&extra, &more})
        if (!entry->empty())
            block.insert(block.end(), entry->c_str(), entry->c_str() + entry->size() + 1);
    block.push_back('\0');
    return block;
}


// Runs the command with its standard output into outputFile (or nowhere),
// waits for it and times it from just before CreateProcess to its end.
Run RunChild(const std::string& command, std::vector<char>& environment, const std::string& outputFile)
{
    Run run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    HANDLE out = outputFile.empty() ? INVALID_HANDLE_VALUE
                                    : CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                                  CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    startup.hStdInput = nul;
    startup.hStdOutput = out != INVALID_HANDLE_VALUE ? out : nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process = {};
    std::string line = command;
    const double start = NowMs();
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, environment.data(), nullptr, &startup,
                       &process)) {
        // Ten minutes bound a run that hangs; a normal one takes seconds.
        if (WaitForSingleObject(process.hProcess, 600000) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 5000);
            run.exitCode = 0xFFFF;
        } else {
            run.ms = NowMs() - start;
            GetExitCodeProcess(process.hProcess, &run.exitCode);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(nul);
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    return run;
}

// A new empty file in place of the last run's. Truncating a large file
// instead would make the file system flush the new data when the writer
// closes it (ext4's replace-by-truncate rule), a cost of neither side.
bool MakeEmpty(const std::string& path)
{
    DeleteFileA(path.c_str());
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// Whether two files hold the same bytes from their given offsets to their
// ends; -1 when one cannot be read.
int SameData(const std::string& a, DWORD offsetA, const std::string& b, DWORD offsetB, uint64_t* dataBytes)
{
    HANDLE fa = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE fb = CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    int result = -1;
    if (fa != INVALID_HANDLE_VALUE && fb != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER sa, sb;
        GetFileSizeEx(fa, &sa);
        GetFileSizeEx(fb, &sb);
        *dataBytes = static_cast<uint64_t>(sa.QuadPart) - offsetA;
        result = sa.QuadPart - offsetA == sb.QuadPart - offsetB ? 1 : 0;
        SetFilePointer(fa, static_cast<LONG>(offsetA), nullptr, FILE_BEGIN);
        SetFilePointer(fb, static_cast<LONG>(offsetB), nullptr, FILE_BEGIN);
        std::vector<char> ba(1 << 20), bb(1 << 20);
        while (result == 1) {
            DWORD ga = 0, gb = 0;
            ReadFile(fa, ba.data(), static_cast<DWORD>(ba.size()), &ga, nullptr);
            ReadFile(fb, bb.data(), static_cast<DWORD>(bb.size()), &gb, nullptr);
            if (ga != gb || memcmp(ba.data(), bb.data(), ga) != 0)
                result = 0;
            if (ga == 0)
                break;
        }
    }
    if (fa != INVALID_HANDLE_VALUE)
        CloseHandle(fa);
    if (fb != INVALID_HANDLE_VALUE)
        CloseHandle(fb);
    return result;
}

