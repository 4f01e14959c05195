#include "host_run.h"

#include "paths.h"
#include "plugin_host.h"

namespace {

void DrainPipe(HANDLE pipe, std::string* output)
{
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char block[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, block, sizeof block, &got, nullptr) || got == 0) return;
        output->append(block, got);
    }
}

}  // namespace

bool PreparePluginsFolder(const std::string& folder, const std::string& delegate)
{
    CreateDirectoryA(folder.c_str(), nullptr);
    return CopyFileTo(BinPath("in_orvalle.dll"), folder + "\\in_orvalle.dll") &&
           WriteWholeFile(folder + "\\plugin.ini", "[Orvalle]\r\nDecoderPath=" + StandinDecoderPath() +
                                                      "\r\nInputPlugin(MP3)DllPath=" +
                                                      (delegate.empty() ? StandinDelegatePath() : delegate) + "\r\n");
}

HostRun RunHostProgram(const std::string& program, const std::vector<std::string>& args, DWORD timeoutMs,
                       const HostWatcher& watcher, bool utf8)
{
    HostRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);

    std::string command = Quoted(BinPath(program));
    for (const std::string& arg : args) command += " " + Quoted(arg);
    ChildOptions options;
    options.stdInput = nul;
    options.stdOutput = writeEnd;
    options.stdError = writeEnd;
    options.utf8CommandLine = utf8;
    if (watcher) options.creationFlags = CREATE_NEW_CONSOLE;
    Child host = StartChild(command, options);
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!host.Started()) {
        run.output = "CreateProcess failed: " + std::to_string(host.StartError());
        CloseHandle(readEnd);
        return run;
    }
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    bool watching = static_cast<bool>(watcher);
    for (;;) {
        DrainPipe(readEnd, &run.output);
        if (watching && watcher(host, run.output)) watching = false;
        if (host.WaitEnded(20)) {
            run.finished = true;
            break;
        }
        if (GetTickCount64() > deadline) {
            host.Terminate(99, 5000);
            break;
        }
    }
    DrainPipe(readEnd, &run.output);
    run.exitCode = host.ExitCode();
    CloseHandle(readEnd);
    return run;
}

