// Child processes of a test: started from a command line, ended and released
// by their owner so that a failing test leaves no process and no handle
// behind. Every wait is bounded by the caller.
#pragma once

#include <windows.h>

#include <string>

struct ChildOptions {
    DWORD creationFlags = 0;        // CREATE_NO_WINDOW, CREATE_SUSPENDED, ...
    bool inheritHandles = false;
    bool setShowWindow = false;     // hand the child showWindow as its show mode
    WORD showWindow = SW_SHOWNORMAL;
    // Standard handles for the child (any of them set: all three are
    // passed, and handles are inherited).
    HANDLE stdInput = nullptr;
    HANDLE stdOutput = nullptr;
    HANDLE stdError = nullptr;
    // The command line is UTF-8 and reaches the child whole through the
    // wide call: names the code page cannot hold.
    bool utf8CommandLine = false;
};

class Child {
public:
    Child() = default;
    // A child still running is terminated (and waited for, briefly).
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    // GetLastError of a failed start.
    DWORD StartError() const { return startError_; }
    HANDLE Process() const { return process_.hProcess; }
    HANDLE Thread() const { return process_.hThread; }
    DWORD Id() const { return process_.dwProcessId; }
    const PROCESS_INFORMATION& Information() const { return process_; }

    // True once the child has ended, waiting at most ms.
    bool WaitEnded(DWORD ms) const;
    // The exit code; STILL_ACTIVE while it runs, 0xCCCCCCCC if unknown.
    DWORD ExitCode() const;
    // Terminates it with code and waits at most ms for its end.
    bool Terminate(UINT code, DWORD ms = 10000);
    // Lets go of the handles without ending the child: whoever took
    // Information() owns them now.
    PROCESS_INFORMATION Release();

private:
    friend Child StartChild(const std::string& commandLine, const ChildOptions& options);
    void Close();

    PROCESS_INFORMATION process_ = {};
    DWORD startError_ = 0;
};

// Starts commandLine (the program's path quoted as the child would see it).
// Check Started() on the result.
Child StartChild(const std::string& commandLine, const ChildOptions& options = {});

// One argument of a command line, quoted so that CommandLineToArgvW gives it
// back unchanged.
std::string Quoted(const std::string& arg);
