// The decoder is a separate windowed program. It is started suspended so it
// can be put into a job that the platform ends together with its last handle:
// the only handle is ours, so a host that dies (or is killed) mid-playback
// takes the decoder with it instead of leaving it writing the temp file.
//
// One job per launch: it is acquired and released with the process handles,
// from Play to Stop (or a reader's open to its close), so nothing of it
// outlives a decode session or the DLL. Where
// the platform refuses a job (a host inside a job that forbids nesting),
// playback goes on without one.
#include "playback/decoder.h"

#include <cstring>

#include "config/settings.h"
#include "core/constants.h"
#include "core/handles.h"
#include "core/host_wait.h"
#include "core/state.h"

namespace {

// The decoder starts minimized on the default desktop.
STARTUPINFOA MakeStartupInfo()
{
    static char emptyDesktop[] = "";
    STARTUPINFOA info = {};
    info.cb = sizeof(STARTUPINFOA);
    info.lpDesktop = emptyDesktop;
    info.dwFlags = STARTF_USESHOWWINDOW;
    info.wShowWindow = SW_MINIMIZE;  // show mode 6
    return info;
}
STARTUPINFOA startupInfo = MakeStartupInfo();
static_assert(sizeof(STARTUPINFOA) == 68, "the start-up record is 68 bytes");

// The quotes around each path and the switches after them.
constexpr char kCommandLineFormat[] = "\"%s\" \"%s\" \"%s\" -auto -nobeep";
constexpr size_t kCommandLineFixedChars = sizeof("\"\" \"\" \"\" -auto -nobeep") - 1;
// wsprintfA never writes more than this, the NUL included.
constexpr size_t kFormatterLimit = 1024;
static_assert(kFormatterLimit <= static_cast<size_t>(kCommandLineChars),
              "the formatter cannot overrun the buffer");

// Length of a path that can be quoted on the command line as it stands:
// -1 when it does not fit a path buffer or holds a quote, which would end
// its word early.
int QuotablePathLength(const char* path)
{
    if (!path)
        return -1;
    const size_t length = strnlen(path, kPathChars);
    if (length >= static_cast<size_t>(kPathChars) || memchr(path, '"', length))
        return -1;
    return static_cast<int>(length);
}

// Formats the command line; false when it would not hold every path intact.
bool FormatCommandLine(char (&commandLine)[kCommandLineChars], const char* file, const char* output)
{
    // The dialog may change the setting meanwhile: the copy is whole.
    char decoder[kPathChars];
    CopyPathSetting(decoderPath, decoder);
    const int decoderLength = QuotablePathLength(decoder);
    const int fileLength = QuotablePathLength(file);
    const int tempLength = QuotablePathLength(output);
    if (decoderLength < 0 || fileLength < 0 || tempLength < 0)
        return false;
    const size_t expected = kCommandLineFixedChars + decoderLength + fileLength + tempLength;
    if (expected >= kFormatterLimit)
        return false;
    const int written = wsprintfA(commandLine, kCommandLineFormat, decoder, file, output);
    return written == static_cast<int>(expected);
}

HANDLE CreateKillOnCloseJob()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

void ReleaseJob(DecodeSession& session)
{
    if (session.job) {
        CloseHandle(session.job);
        session.job = nullptr;
    }
}

void ForgetProcess(DecodeSession& session)
{
    session.process.hProcess = INVALID_HANDLE_VALUE;
    session.process.hThread = INVALID_HANDLE_VALUE;
    session.process.dwProcessId = 0;
    session.process.dwThreadId = 0;
}

void ReleaseProcessHandles(DecodeSession& session)
{
    if (HandleHeld(session.process.hThread))
        CloseHandle(session.process.hThread);
    if (HandleHeld(session.process.hProcess))
        CloseHandle(session.process.hProcess);
    ForgetProcess(session);
}

// A job still held at launch belongs to a playback that was never stopped,
// whose handles Play has forgotten: nothing else could end its decoder. It is
// ended and awaited before the next one starts, so the two never overlap.
void EndForgottenDecoder(DecodeSession& session)
{
    if (!session.job)
        return;
    TerminateJobObject(session.job, kDecoderTerminatedExitCode);
    for (DWORD waited = 0; waited < kDecoderKillWaitMs; waited += pollInterval) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        if (!QueryInformationJobObject(session.job, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0)
            break;
        WaitForSession(session, nullptr, pollInterval);
    }
    ReleaseJob(session);
}

// The platform gives every thread with a window an input-method window of
// its own; it is not the program's and ignores the close command.
bool IsInputMethodWindow(HWND window)
{
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    return lstrcmpiA(className, "IME") == 0 || lstrcmpiA(className, "MSCTFIME UI") == 0;
}

// The search for the window that gets the close command.
struct CloseTarget {
    DWORD processId;
    HWND first;   // the process's first top-level window in the platform's order
    HWND own;     // its first one that is unowned and not an input-method window
    HWND shown;   // its first such one that is also visible
};

BOOL CALLBACK FindCloseTarget(HWND window, LPARAM lParam)
{
    CloseTarget& target = *reinterpret_cast<CloseTarget*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != target.processId)
        return TRUE;
    if (!target.first)
        target.first = window;
    if (GetWindow(window, GW_OWNER) || IsInputMethodWindow(window))
        return TRUE;
    if (!target.own)
        target.own = window;
    if (!IsWindowVisible(window))
        return TRUE;
    target.shown = window;
    return FALSE;
}

// The decoder's own main window. It runs minimized, which is visible; a
// hidden helper window of any class may come before it in the order and
// would lose the close.
HWND DecoderCloseWindow(DWORD processId)
{
    CloseTarget target = {processId, nullptr, nullptr, nullptr};
    EnumWindows(FindCloseTarget, reinterpret_cast<LPARAM>(&target));
    if (target.shown)
        return target.shown;
    return target.own ? target.own : target.first;
}

}  // namespace

bool WaitForSession(const DecodeSession& session, HANDLE handle, DWORD ms)
{
    if (&session == &playbackDecode || OnHostThread())
        return WaitLettingSentMessagesThrough(handle, ms);
    if (!handle) {
        Sleep(ms);
        return false;
    }
    return WaitForSingleObject(handle, ms) == WAIT_OBJECT_0;
}

bool LaunchDecoder(const char* file)
{
    return LaunchDecoder(playbackDecode, file);
}

bool LaunchDecoder(DecodeSession& session, const char* file)
{
    char commandLine[kCommandLineChars];
    if (!FormatCommandLine(commandLine, file, session.path)) {
        ForgetProcess(session);
        return false;
    }

    EndForgottenDecoder(session);
    session.job = CreateKillOnCloseJob();

    const DWORD flags = NORMAL_PRIORITY_CLASS | (session.job ? CREATE_SUSPENDED : 0);
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startupInfo, &session.process)) {
        ForgetProcess(session);
        ReleaseJob(session);
        return false;
    }
    if (session.job) {
        if (!AssignProcessToJobObject(session.job, session.process.hProcess))
            ReleaseJob(session);
        if (ResumeThread(session.process.hThread) == static_cast<DWORD>(-1)) {
            // A decoder that cannot run would keep Play waiting for nothing.
            TerminateProcess(session.process.hProcess, kDecoderTerminatedExitCode);
            WaitForSession(session, session.process.hProcess, kDecoderKillWaitMs);
            ReleaseProcessHandles(session);
            ReleaseJob(session);
            return false;
        }
    }
    return true;
}

const STARTUPINFOA& DecoderStartupInfo()
{
    return startupInfo;
}

HANDLE DecoderJob()
{
    return playbackDecode.job;
}

void ReleaseDecoderJob()
{
    ReleaseJob(playbackDecode);
}

bool DecoderStarted()
{
    return DecoderStarted(playbackDecode);
}

bool DecoderStarted(const DecodeSession& session)
{
    return session.process.hProcess != INVALID_HANDLE_VALUE;
}

void WaitForDecoderIdle(DWORD timeoutMs)
{
    WaitForDecoderIdle(playbackDecode, timeoutMs);
}

void WaitForDecoderIdle(DecodeSession& session, DWORD timeoutMs)
{
    if (!DecoderStarted(session))
        return;
    // One call, not slices: under Wine each call leaks a handle. No streaming
    // thread of ours runs while Play waits here, so none can be kept waiting
    // for this thread.
    WaitForInputIdle(session.process.hProcess,
                     timeoutMs < kMainThreadBudgetMs ? timeoutMs : kMainThreadBudgetMs);
}

bool DecoderEndedWithinSlice()
{
    return DecoderEndedWithinSlice(playbackDecode);
}

bool DecoderEndedWithinSlice(DecodeSession& session)
{
    return DecoderEndedWithin(session, pollInterval);
}

bool DecoderEndedWithin(DecodeSession& session, DWORD ms)
{
    // The invalid-handle value doubles as the platform's name for this very
    // process, so it must not be waited on.
    if (!DecoderStarted(session))
        return true;
    return WaitForSession(session, session.process.hProcess, ms);
}

void CloseDecoderWindows(const PROCESS_INFORMATION& process)
{
    if (process.dwProcessId == 0)
        return;
    if (HWND window = DecoderCloseWindow(process.dwProcessId))
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void CloseDecoder()
{
    CloseDecoderWithin(kDecoderCloseWaitMs, kDecoderKillWaitMs);
}

void CloseDecoderWithin(DWORD closeWaitMs, DWORD killWaitMs)
{
    CloseDecoderWithin(playbackDecode, closeWaitMs, killWaitMs);
}

void CloseDecoderWithin(DecodeSession& session, DWORD closeWaitMs, DWORD killWaitMs)
{
    if (!DecoderStarted(session))
        return;
    CloseDecoderWindows(session.process);
    if (closeWaitMs > kDecoderCloseWaitMs)
        closeWaitMs = kDecoderCloseWaitMs;
    if (killWaitMs > kDecoderKillWaitMs)
        killWaitMs = kDecoderKillWaitMs;
    if (!WaitForSession(session, session.process.hProcess, closeWaitMs)) {
        // Our own child that will not close: it must not go on writing the
        // temp file that the next Play empties.
        TerminateProcess(session.process.hProcess, kDecoderTerminatedExitCode);
        WaitForSession(session, session.process.hProcess, killWaitMs);
    }
    ReleaseProcessHandles(session);
    ReleaseJob(session);
}
