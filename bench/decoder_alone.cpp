/*
 * Launches the decoder as a child process and times its milestones, all in milliseconds from one
 * start taken before the launch. The output file is opened first, and both waits poll that one
 * handle, for its size and then for its frame count. The decoder is then asked to close through
 * its main window, and is killed if it does not end in time. A milestone that was not reached
 * stays -1, which is what Ok tests.
 */
#include "bench/decoder_alone.h"

#include <windows.h>

#include "bench/bench_common.h"
#include "bench/child_run.h"

namespace {

// The decoder's file: a 56-byte header whose frame count (at 44) is written
// last, once every byte of data is in.
constexpr LONG kHeaderBytes = 56;
constexpr LONG kFrameCountOffset = 44;
// The file is looked at this often: the decoder's own time, not a slice's.
constexpr DWORD kLookMs = 1;
constexpr DWORD kIdleBoundMs = 5000;
constexpr DWORD kCloseBoundMs = 5000;
// A run that has not got there within this has hung.
constexpr double kDataBoundMs = 600000;

// Closing the last handle to this job ends the process in it, so the caller keeps the handle until
// the run is over. Null means the caller launches without a job.
HANDLE KillOnCloseJob()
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

// Carries the process id into the EnumWindows callback and the match back out; found stays null
// when no window fits.
struct WindowSearch {
    DWORD processId;
    HWND found;
};

// The decoder's own main window: visible (minimized counts), unowned, not
// the input-method window every windowed thread gets.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM lParam)
{
    auto& search = *reinterpret_cast<WindowSearch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || GetWindow(window, GW_OWNER) || !IsWindowVisible(window))
        return TRUE;
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpiA(className, "IME") == 0 || lstrcmpiA(className, "MSCTFIME UI") == 0)
        return TRUE;
    search.found = window;
    return FALSE;
}

// A size of exactly 56 is the header alone; 57 already counts as data.
bool HasFirstData(HANDLE file)
{
    LARGE_INTEGER size = {};
    return GetFileSizeEx(file, &size) && size.QuadPart > kHeaderBytes;
}

bool IsComplete(HANDLE file)
{
    DWORD frames = 0, got = 0;
    // Each look seeks again because the read before it moved the file pointer on to 48.
    return SetFilePointer(file, kFrameCountOffset, nullptr, FILE_BEGIN) == static_cast<DWORD>(kFrameCountOffset) &&
           ReadFile(file, &frames, sizeof frames, &got, nullptr) && got == sizeof frames && frames != 0;
}

// Looks at the file until ready says yes or the process ends; the time it
// did, or -1.
template <class Ready>
double WaitFor(Ready ready, HANDLE file, HANDLE process, double start)
{
    // The bound runs from the launch, not from this call, so two waits in a row share it.
    while (NowMs() - start < kDataBoundMs) {
        if (ready(file))
            return NowMs() - start;
        // Waiting on the process doubles as the pause between looks. The last look after its end
        // catches data written since the previous one.
        if (WaitForSingleObject(process, kLookMs) == WAIT_OBJECT_0)
            return ready(file) ? NowMs() - start : -1;
    }
    return -1;
}

}  // namespace

WindowedRun RunDecoderWindowed(const std::string& decoder, const std::string& input, const std::string& into,
                               AloneUntil until)
{
    WindowedRun run;
    if (!MakeEmpty(into))
        return run;
    HANDLE file = CreateFileA(into.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return run;
    static char defaultDesktop[] = "";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = defaultDesktop;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_MINIMIZE;
    PROCESS_INFORMATION process = {};
    std::string line = "\"" + decoder + "\" \"" + input + "\" \"" + into + "\" -auto -nobeep";

    const double start = NowMs();
    HANDLE job = KillOnCloseJob();
    // Suspended only when there is a job: the decoder must not run before it is assigned, and
    // without a job nothing would resume it.
    const DWORD flags = NORMAL_PRIORITY_CLASS | (job ? CREATE_SUSPENDED : 0);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process)) {
        if (job)
            CloseHandle(job);
        CloseHandle(file);
        return run;
    }
    if (job) {
        AssignProcessToJobObject(job, process.hProcess);
        ResumeThread(process.hThread);
    }
    if (until == AloneUntil::Complete) {
        WaitForInputIdle(process.hProcess, kIdleBoundMs);
        run.idleMs = NowMs() - start;
        // Looked at only after the idle wait, so data that came at 25 ms with idle at 40 is
        // reported as about 40.
        run.firstDataMs = WaitFor(HasFirstData, file, process.hProcess, start);
        run.completeMs = WaitFor(IsComplete, file, process.hProcess, start);
    } else {
        run.firstDataMs = WaitFor(HasFirstData, file, process.hProcess, start);
    }
    WindowSearch search = {process.dwProcessId, nullptr};
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        // Its window may still be on its way when the first data comes.
        WaitForInputIdle(process.hProcess, kIdleBoundMs);
        EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
    }
    // Posted rather than sent, so a busy decoder cannot block this thread; the wait below bounds
    // the close.
    if (search.found)
        PostMessageA(search.found, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(process.hProcess, kCloseBoundMs) == WAIT_OBJECT_0) {
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        // A non-zero exit code leaves exitMs at -1, as a kill does, so the run is not Ok.
        if (code == 0)
            run.exitMs = NowMs() - start;
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, kCloseBoundMs);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (job)
        CloseHandle(job);
    CloseHandle(file);
    return run;
}

bool WindowedRun::Ok(AloneUntil until) const
{
    return exitMs >= 0 && (until == AloneUntil::Complete ? completeMs >= 0 : firstDataMs >= 0);
}
