// Runs the stand-in decoder as a real child process, the way the plug-in
// starts it (minimized through the start-up record), with an environment of
// its own and standard error captured. Every wait is bounded; a child still
// running when the object goes away is terminated.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace decoder_test {

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

inline std::wstring ExeDirectory()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/"));
}

inline std::wstring DecoderExe()
{
    return ExeDirectory() + L"\\aa_mp3dec.exe";
}

inline std::wstring Quoted(const std::wstring& s)
{
    return L"\"" + s + L"\"";
}

// The command line the plug-in passes.
inline std::wstring DecoderCommandLine(const std::wstring& input, const std::wstring& output)
{
    return Quoted(DecoderExe()) + L" " + Quoted(input) + L" " + Quoted(output) +
           L" -auto -nobeep";
}

// This process's environment without any ORVALLE_DECODER_ variable, plus
// the given ones, as a block for CreateProcessW.
inline std::vector<wchar_t> EnvironmentBlock(const Environment& extra)
{
    std::vector<wchar_t> block;
    wchar_t* env = GetEnvironmentStringsW();
    const std::wstring prefix = L"ORVALLE_DECODER_";
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
        std::wstring entry(p);
        if (entry.compare(0, prefix.size(), prefix) == 0) continue;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
    for (const auto& kv : extra) {
        std::wstring entry = kv.first + L"=" + kv.second;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

class DecoderChild {
public:
    DecoderChild() = default;
    DecoderChild(const DecoderChild&) = delete;
    DecoderChild& operator=(const DecoderChild&) = delete;
    ~DecoderChild()
    {
        Kill();
        if (process.hProcess) CloseHandle(process.hProcess);
        if (process.hThread) CloseHandle(process.hThread);
        if (errorRead) CloseHandle(errorRead);
    }

    // Starts the child; false (with GetLastError) if CreateProcess fails.
    bool Start(const std::wstring& commandLine, const Environment& env = {},
               WORD show = SW_MINIMIZE)
    {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE errorWrite = nullptr;
        if (!CreatePipe(&errorRead, &errorWrite, &inherit, 1 << 16)) return false;
        SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        si.wShowWindow = show;
        si.hStdInput = nullptr;
        si.hStdOutput = errorWrite;
        si.hStdError = errorWrite;
        std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
        cmd.push_back(L'\0');
        std::vector<wchar_t> block = EnvironmentBlock(env);
        BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si,
                                 &process);
        DWORD error = GetLastError();
        CloseHandle(errorWrite);
        if (!ok) {
            process = PROCESS_INFORMATION{};
            SetLastError(error);
            return false;
        }
        return true;
    }

    DWORD Pid() const { return process.dwProcessId; }
    HANDLE Handle() const { return process.hProcess; }

    // True if the child has ended within ms.
    bool WaitExit(DWORD ms) const
    {
        return WaitForSingleObject(process.hProcess, ms) == WAIT_OBJECT_0;
    }
    bool Running() const { return !WaitExit(0); }

    DWORD ExitCode() const
    {
        DWORD code = 0xDEADBEEF;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

    // True once the child waits for input in its message loop.
    bool WaitIdle(DWORD ms) const
    {
        return WaitForInputIdle(process.hProcess, ms) == 0;
    }

    // The child's top-level windows, in the platform's enumeration order.
    std::vector<HWND> Windows() const
    {
        WindowSearch search{process.dwProcessId, {}};
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // What the child wrote to standard error; call after it has ended.
    std::string ErrorText()
    {
        std::string text;
        char buffer[4096];
        DWORD available = 0;
        while (PeekNamedPipe(errorRead, nullptr, 0, nullptr, &available, nullptr) &&
               available > 0) {
            DWORD got = 0;
            if (!ReadFile(errorRead, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            text.append(buffer, got);
        }
        return text;
    }

    void Kill()
    {
        if (process.hProcess && Running()) {
            TerminateProcess(process.hProcess, 0xDEAD);
            WaitExit(10000);
        }
    }

private:
    struct WindowSearch {
        DWORD pid;
        std::vector<HWND> found;
    };
    static BOOL CALLBACK CollectWindow(HWND window, LPARAM param)
    {
        auto* search = reinterpret_cast<WindowSearch*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search->pid) search->found.push_back(window);
        return TRUE;
    }

    PROCESS_INFORMATION process = {};
    HANDLE errorRead = nullptr;
};

}  // namespace decoder_test
