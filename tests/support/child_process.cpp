/*
 * Starts a child process and keeps its process and thread handles in a single owner. StartChild
 * fills a Child with either the handles or the error code of the failed start. Moving a Child
 * passes the handles on, Release gives them up, and otherwise Close ends the process and closes
 * them. Quoted prepares single arguments for the command line that StartChild takes.
 */
#include "child_process.h"

#include <cstring>
#include <string>
#include <utility>

Child::~Child()
{
    Close();
}

Child::Child(Child&& other) noexcept : process_(other.process_), startError_(other.startError_)
{
    // Without this, the destructor of the moved-from object would terminate the child and close
    // handles that now belong here.
    other.process_ = {};
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        Close();
        process_ = other.process_;
        startError_ = other.startError_;
        other.process_ = {};
    }
    return *this;
}

bool Child::WaitEnded(DWORD ms) const
{
    return process_.hProcess && WaitForSingleObject(process_.hProcess, ms) == WAIT_OBJECT_0;
}

DWORD Child::ExitCode() const
{
    DWORD code = 0xCCCCCCCC;
    if (process_.hProcess)
        GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

bool Child::Terminate(UINT code, DWORD ms)
{
    if (!process_.hProcess)
        return false;
    TerminateProcess(process_.hProcess, code);
    // The result tells whether the end was seen in time, so a child that had already ended also
    // gives true.
    return WaitEnded(ms);
}

PROCESS_INFORMATION Child::Release()
{
    const PROCESS_INFORMATION taken = process_;
    process_ = {};
    return taken;
}

void Child::Close()
{
    if (process_.hProcess) {
        if (!WaitEnded(0))
            Terminate(99, 5000);
        CloseHandle(process_.hProcess);
    }
    if (process_.hThread)
        CloseHandle(process_.hThread);
    // Makes a second Close do nothing.
    process_ = {};
}

Child StartChild(const std::string& commandLine, const ChildOptions& options)
{
    Child child;
    std::string command = commandLine;  // CreateProcessA may write into it
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (options.setShowWindow) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = options.showWindow;
    }
    const bool standardHandles = options.stdInput || options.stdOutput || options.stdError;
    if (standardHandles) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = options.stdInput;
        startup.hStdOutput = options.stdOutput;
        startup.hStdError = options.stdError;
    }
    const BOOL inherit = options.inheritHandles || standardHandles;
    PROCESS_INFORMATION process = {};
    BOOL started = FALSE;
    if (options.utf8CommandLine) {
        const int chars = MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, nullptr, 0);
        // The count includes the terminating null, as the length passed was -1. If conversion
        // fails, one null keeps &wide[0] valid.
        std::wstring wide(chars > 0 ? chars : 1, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, &wide[0], chars);
        // The two start-up records differ only in their string pointers,
        // which stay null here.
        STARTUPINFOW wideStartup;
        memcpy(&wideStartup, &startup, sizeof wideStartup);
        started = CreateProcessW(nullptr, &wide[0], nullptr, nullptr, inherit, options.creationFlags, nullptr,
                                 nullptr, &wideStartup, &process);
    } else {
        started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, inherit, options.creationFlags, nullptr,
                                 nullptr, &startup, &process);
    }
    if (!started) {
        // Read at once, before another call can replace the error.
        child.startError_ = GetLastError();
        return child;
    }
    child.process_ = process;
    return child;
}

std::string Quoted(const std::string& arg)
{
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes are special only before a quote: a\b keeps its one, while one before a quote
        // becomes three, two for itself and one to escape the quote.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Doubled so that a trailing backslash does not escape the closing quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}
