// The decoder process as Play and Stop drive it, against the real stand-in
// decoder: each test copies it into a folder whose name holds spaces, picks
// its behaviour through the environment it inherits, and reads back what it
// got and what it received from its log. Every wait is bounded so a fault
// fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "module_state.h"
#include "paths.h"
#include "playback/decoder.h"
#include "core/constants.h"
#include "core/bounded_string.h"
#include "core/state.h"

namespace {
// Long enough for a busy machine, short enough to fail rather than hang.
constexpr DWORD kTestBoundMs = 20000;

const char kBehaviourVariable[] = "ORVALLE_DECODER_BEHAVIOUR";
const char kLogVariable[] = "ORVALLE_DECODER_LOG";
const char kPaceVariable[] = "ORVALLE_DECODER_PACE";

// Polls until done() holds or the bound passes; returns done()'s last answer.
template <typename Condition>
bool PollUntil(Condition done, DWORD boundMs = kTestBoundMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (done())
            return true;
        if (GetTickCount() - start >= boundMs)
            return done();
        Sleep(pollInterval);
    }
}

ULONGLONG FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The values of the log's lines "<key> <value>", in order.
std::vector<std::string> LogValues(const std::string& logPath, const std::string& key)
{
    std::vector<std::string> values;
    const std::string text = ReadWholeFile(logPath);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.compare(0, key.size() + 1, key + " ") == 0)
            values.push_back(line.substr(key.size() + 1));
        start = end + 1;
    }
    return values;
}

bool Ended(HANDLE process, DWORD boundMs = kTestBoundMs)
{
    return WaitForSingleObject(process, boundMs) == WAIT_OBJECT_0;
}

DWORD ExitCodeOf(HANDLE process)
{
    DWORD code = 0xCCCCCCCC;
    GetExitCodeProcess(process, &code);
    return code;
}

// A handle of our own on the decoder, so its end and exit code can still be
// seen after CloseDecoder has released the plug-in's handles.
class ProcessWatch {
public:
    explicit ProcessWatch(HANDLE process)
    {
        DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &handle_, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    ~ProcessWatch()
    {
        if (handle_)
            CloseHandle(handle_);
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

void ExpectNoDecoder()
{
    EXPECT_EQ(decoderProcess.hProcess, INVALID_HANDLE_VALUE);
    EXPECT_EQ(decoderProcess.hThread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(decoderProcess.dwProcessId, 0u);
    EXPECT_EQ(decoderProcess.dwThreadId, 0u);
    EXPECT_EQ(DecoderJob(), nullptr);
    EXPECT_FALSE(DecoderStarted());
}

class DecoderControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DecoderJob(), nullptr) << "an earlier test left a job";

        scratch_ = MakeScratchDir("decoder control");
        folder_ = scratch_ + "\\dir with spaces";
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
        decoder_ = folder_ + "\\aa_mp3dec.exe";
        ASSERT_TRUE(CopyFileTo(BinPath("aa_mp3dec.exe"), decoder_)) << BinPath("aa_mp3dec.exe");
        input_ = folder_ + "\\the input file.mp3";
        ASSERT_TRUE(CopyFileTo(MediaPath("stereo-44k-cbr128.mp3"), input_));
        output_ = folder_ + "\\decoded output.wav";
        ASSERT_TRUE(WriteWholeFile(output_, ""));
        log_ = folder_ + "\\decoder log.txt";

        ASSERT_TRUE(CopyBounded(decoderPath, sizeof decoderPath, decoder_.c_str()));
        ASSERT_TRUE(CopyBounded(tempPath, sizeof tempPath, output_.c_str()));
        SetEnvironmentVariableA(kLogVariable, log_.c_str());
        SetEnvironmentVariableA(kBehaviourVariable, nullptr);
        SetEnvironmentVariableA(kPaceVariable, nullptr);
    }

    void TearDown() override
    {
        CloseDecoder();
        SetEnvironmentVariableA(kLogVariable, nullptr);
        SetEnvironmentVariableA(kBehaviourVariable, nullptr);
        SetEnvironmentVariableA(kPaceVariable, nullptr);
        RemoveTree(scratch_);
    }

    void Behave(const char* words) { SetEnvironmentVariableA(kBehaviourVariable, words); }

    // Launches and waits until the decoder's windows exist and it waits for
    // input, as Play does.
    void LaunchAndSettle(const std::string& logPath, const std::string& input)
    {
        ASSERT_TRUE(LaunchDecoder(input.c_str()));
        WaitForDecoderIdle(kMainThreadBudgetMs);
        ASSERT_TRUE(PollUntil([&] { return !LogValues(logPath, "windows").empty(); }))
            << "the decoder never reported its windows";
    }
    void LaunchAndSettle() { LaunchAndSettle(log_, input_); }

    std::vector<std::string> Log(const std::string& key) const { return LogValues(log_, key); }

    std::string scratch_, folder_, decoder_, input_, output_, log_;

private:
    LoadTimeModuleState moduleState_;
};

TEST(DecoderControlStartup, RecordAsksForAMinimizedWindowOnTheDefaultDesktop)
{
    EXPECT_EQ(DecoderStartupInfo().cb, 68u);
    ASSERT_NE(DecoderStartupInfo().lpDesktop, nullptr);
    EXPECT_STREQ(DecoderStartupInfo().lpDesktop, "");
    EXPECT_EQ(DecoderStartupInfo().dwFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
    EXPECT_EQ(DecoderStartupInfo().wShowWindow, 6) << "6 is SW_MINIMIZE; SW_SHOWMINIMIZED is 2";
    EXPECT_EQ(DecoderStartupInfo().lpReserved, nullptr);
    EXPECT_EQ(DecoderStartupInfo().lpTitle, nullptr);
    EXPECT_EQ(DecoderStartupInfo().dwX | DecoderStartupInfo().dwY | DecoderStartupInfo().dwXSize | DecoderStartupInfo().dwYSize, 0u);
    EXPECT_EQ(DecoderStartupInfo().dwXCountChars | DecoderStartupInfo().dwYCountChars | DecoderStartupInfo().dwFillAttribute, 0u);
    EXPECT_EQ(DecoderStartupInfo().cbReserved2, 0);
    EXPECT_EQ(DecoderStartupInfo().lpReserved2, nullptr);
    EXPECT_EQ(DecoderStartupInfo().hStdInput, nullptr);
    EXPECT_EQ(DecoderStartupInfo().hStdOutput, nullptr);
    EXPECT_EQ(DecoderStartupInfo().hStdError, nullptr);
}

TEST_F(DecoderControl, PathsWithSpacesArriveIntactInOrder)
{
    Behave("never-write");
    LaunchAndSettle();

    const std::string expected = "\"" + decoder_ + "\" \"" + input_ + "\" \"" + output_ + "\" -auto -nobeep";
    const std::vector<std::string> commandLine = Log("command-line");
    ASSERT_EQ(commandLine.size(), 1u);
    EXPECT_EQ(commandLine[0], expected);
    const std::vector<std::string> args = Log("arg");
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "0 " + decoder_);
    EXPECT_EQ(args[1], "1 " + input_);
    EXPECT_EQ(args[2], "2 " + output_);
    EXPECT_EQ(args[3], "3 -auto");
    EXPECT_EQ(args[4], "4 -nobeep");
    // The start-up record reached the child: it was asked to show minimized.
    EXPECT_EQ(Log("show"), std::vector<std::string>{"6"}) << "6 is SW_MINIMIZE";
}

TEST_F(DecoderControl, LaunchWriteHeaderAndCloseThroughTheWindow)
{
    LaunchAndSettle();
    EXPECT_TRUE(DecoderStarted());
    EXPECT_NE(decoderProcess.dwProcessId, 0u);
    ASSERT_TRUE(PollUntil([&] { return FileSize(output_) >= kWaveHeaderBytes; }))
        << "no header within the bound";

    ProcessWatch watch(decoderProcess.hProcess);
    ASSERT_NE(watch.get(), nullptr);
    CloseDecoder();

    ASSERT_TRUE(Ended(watch.get()));
    EXPECT_EQ(ExitCodeOf(watch.get()), 0u) << "ended by the close command, not terminated";
    EXPECT_EQ(Log("close"), std::vector<std::string>{"1"});
    ExpectNoDecoder();
}

TEST_F(DecoderControl, OnlyOneWindowOfSeveralGetsTheCloseCommand)
{
    // Ignoring the close keeps both windows alive, so a command posted to the
    // second window too would be logged before the close wait ends.
    Behave("two-windows,ignore-close,never-write");
    LaunchAndSettle();
    ASSERT_EQ(Log("windows"), std::vector<std::string>{"2"});

    ProcessWatch watch(decoderProcess.hProcess);
    CloseDecoder();

    ASSERT_TRUE(Ended(watch.get()));
    EXPECT_EQ(Log("close-ignored").size(), 1u);
    EXPECT_TRUE(Log("close").empty());
    ExpectNoDecoder();
}

TEST_F(DecoderControl, HelperWindowFirstInOrderDoesNotTakeTheClose)
{
    // The helper is hidden, unowned, ignores the close and comes before the
    // decoder's own window in the platform's order; whatever its class, the
    // close must go past it to the decoder's visible (minimized) window, so
    // the decoder ends by itself, well within the close wait.
    struct HelperRow {
        const char* name;
        const char* behaviour;
    };
    const HelperRow rows[] = {
        {"of an input-method class", "helper-window,never-write"},
        {"of an ordinary class", "ordinary-helper-window,never-write"},
    };
    for (const HelperRow& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteFileA(log_.c_str());
        Behave(row.behaviour);
        LaunchAndSettle();
        ProcessWatch watch(decoderProcess.hProcess);

        const DWORD start = GetTickCount();
        CloseDecoder();
        const DWORD spent = GetTickCount() - start;

        ASSERT_TRUE(Ended(watch.get()));
        EXPECT_EQ(ExitCodeOf(watch.get()), 0u) << "closed through its own window, not terminated";
        EXPECT_LT(spent, kDecoderCloseWaitMs) << "the close waited for its bound";
        EXPECT_EQ(Log("close"), std::vector<std::string>{"1"});
        EXPECT_TRUE(Log("close-ignored").empty()) << "the helper got the close";
        ExpectNoDecoder();
    }
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindowOf(HWND window, LPARAM lParam)
{
    WindowSearch& search = *reinterpret_cast<WindowSearch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search.processId)
        search.found.push_back(window);
    return TRUE;
}

// The process's top-level windows in the platform's order.
std::vector<HWND> TopLevelWindowsOf(DWORD processId)
{
    WindowSearch search = {processId, {}};
    EnumWindows(CollectWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A process whose every top-level window is an input-method window or owned
// still gets the close, at its first window as before. This test's own
// process plays it, so the posted commands can be read from its queue.
TEST(DecoderCloseWindow, WithoutAWindowOfItsOwnTheFirstGetsTheClose)
{
    WNDCLASSA helperClass = {};
    helperClass.lpfnWndProc = DefWindowProcA;
    helperClass.hInstance = GetModuleHandleA(nullptr);
    helperClass.lpszClassName = "MSCTFIME UI";
    ASSERT_TRUE(RegisterClassA(&helperClass));
    HWND helper = CreateWindowExA(0, "MSCTFIME UI", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(helper, nullptr);
    HWND owned = CreateWindowExA(0, "STATIC", "owned", WS_POPUP, 0, 0, 1, 1, helper, nullptr, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    const std::vector<HWND> windows = TopLevelWindowsOf(GetCurrentProcessId());
    ASSERT_GE(windows.size(), 2u);

    PROCESS_INFORMATION self = {};
    self.dwProcessId = GetCurrentProcessId();
    CloseDecoderWindows(self);

    std::vector<HWND> closed;
    MSG message;
    while (PeekMessageA(&message, nullptr, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE)) {
        if (message.wParam == SC_CLOSE)
            closed.push_back(message.hwnd);
    }
    EXPECT_EQ(closed, std::vector<HWND>{windows[0]});
    DestroyWindow(owned);
    DestroyWindow(helper);
    UnregisterClassA("MSCTFIME UI", GetModuleHandleA(nullptr));
}

TEST_F(DecoderControl, WindowsOfOtherProcessesAreLeftAlone)
{
    Behave("never-write");
    // A second copy of the program, started directly, stands for any other
    // process with a window of the same kind.
    const std::string bystanderLog = folder_ + "\\bystander log.txt";
    SetEnvironmentVariableA(kLogVariable, bystanderLog.c_str());
    const Child bystander = StartChild(Quoted(decoder_) + " " + Quoted(input_) + " " + Quoted(output_) + " -auto -nobeep");
    ASSERT_TRUE(bystander.Started()) << bystander.StartError();
    const bool bystanderUp = PollUntil([&] { return !LogValues(bystanderLog, "windows").empty(); });

    SetEnvironmentVariableA(kLogVariable, log_.c_str());
    if (bystanderUp)
        LaunchAndSettle();
    CloseDecoder();

    EXPECT_TRUE(bystanderUp) << "the other process never showed its window";
    EXPECT_EQ(Log("close"), std::vector<std::string>{"1"});
    EXPECT_FALSE(bystander.WaitEnded(0));
    EXPECT_TRUE(LogValues(bystanderLog, "close").empty());
    EXPECT_TRUE(LogValues(bystanderLog, "close-ignored").empty());
}

TEST_F(DecoderControl, CloseAfterTheDecoderEndedTakesItsOwnExit)
{
    Behave("header-then-exit");
    ASSERT_TRUE(LaunchDecoder(input_.c_str()));
    ProcessWatch watch(decoderProcess.hProcess);
    ASSERT_TRUE(PollUntil([] { return DecoderEndedWithinSlice(); })) << "the decoder did not end by itself";
    ASSERT_TRUE(Ended(watch.get(), 0));
    EXPECT_EQ(FileSize(output_), kWaveHeaderBytes);

    CloseDecoder();

    EXPECT_EQ(ExitCodeOf(watch.get()), 0u) << "the close must not have reached the terminate path";
    EXPECT_TRUE(Log("close").empty());
    ExpectNoDecoder();
}

TEST_F(DecoderControl, RunningDecoderHasNotEndedWithinASlice)
{
    Behave("never-write");
    LaunchAndSettle();
    // It only ends when closed, so one slice cannot see it end.
    EXPECT_FALSE(DecoderEndedWithinSlice());
    EXPECT_EQ(FileSize(output_), 0u);
}

TEST_F(DecoderControl, DecoderIgnoringTheCloseIsTerminated)
{
    Behave("ignore-close,never-write");
    LaunchAndSettle();
    ProcessWatch watch(decoderProcess.hProcess);

    CloseDecoder();

    ASSERT_TRUE(Ended(watch.get()));
    EXPECT_EQ(ExitCodeOf(watch.get()), kDecoderTerminatedExitCode);
    EXPECT_EQ(Log("close-ignored"), std::vector<std::string>{"1"});
    EXPECT_TRUE(Log("exit").empty()) << "it did not end by itself";
    ExpectNoDecoder();
}

TEST_F(DecoderControl, SecondCloseDoesNothing)
{
    Behave("never-write");
    LaunchAndSettle();
    CloseDecoder();
    ExpectNoDecoder();

    CloseDecoder();

    ExpectNoDecoder();
    EXPECT_EQ(Log("close").size(), 1u);
}

TEST_F(DecoderControl, NothingLaunchedMeansNothingToWaitForOrClose)
{
    CloseDecoder();
    ExpectNoDecoder();
    WaitForDecoderIdle(kMainThreadBudgetMs);
    EXPECT_TRUE(DecoderEndedWithinSlice());
    ExpectNoDecoder();
    EXPECT_EQ(GetFileAttributesA(log_.c_str()), INVALID_FILE_ATTRIBUTES) << "no decoder ran";
}

TEST_F(DecoderControl, FailedLaunchLeavesNoDecoder)
{
    const std::string missing = folder_ + "\\no such decoder.exe";
    const std::string tooLong(kPathChars + 20, 'x');
    struct Case {
        const char* name;
        std::string program;
        const char* file;
    };
    const Case cases[] = {
        {"missing program", missing, input_.c_str()},
        {"empty program path", "", input_.c_str()},
        {"file name with a quote", decoder_, "C:\\a \"quoted\" name.mp3"},
        {"file name longer than a path", decoder_, tooLong.c_str()},
        {"no file name", decoder_, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CopyBounded(decoderPath, sizeof decoderPath, c.program.c_str()));
        decoderProcess.dwProcessId = 0xCCCCCCCC;  // sentinel: a failure must reset it

        EXPECT_FALSE(LaunchDecoder(c.file));

        ExpectNoDecoder();
        CloseDecoder();
        ExpectNoDecoder();
    }
    EXPECT_EQ(GetFileAttributesA(log_.c_str()), INVALID_FILE_ATTRIBUTES) << "no decoder ran";
}

TEST_F(DecoderControl, LongestPathsStillFitTheCommandLine)
{
    // Three paths of the greatest length a path buffer holds.
    std::string deep = folder_;
    while (deep.size() + 8 + 16 < static_cast<size_t>(kPathChars - 1)) {
        deep += "\\sub dir";
        if (!CreateDirectoryA(deep.c_str(), nullptr))
            GTEST_SKIP() << "the file system refuses a folder of " << deep.size() << " characters";
    }
    auto padded = [&](const std::string& tail) {
        std::string path = deep + "\\" + tail;
        path.insert(path.size() - 4, static_cast<size_t>(kPathChars - 1) - path.size(), 'p');
        return path;
    };
    const std::string program = padded("decoder.exe");
    const std::string input = padded("input.mp3");
    const std::string output = padded("output.wav");
    ASSERT_EQ(program.size(), static_cast<size_t>(kPathChars - 1));
    if (!CopyFileTo(decoder_, program) || !CopyFileTo(input_, input) || !WriteWholeFile(output, ""))
        GTEST_SKIP() << "the file system refuses paths of " << program.size() << " characters";
    ASSERT_TRUE(CopyBounded(decoderPath, sizeof decoderPath, program.c_str()));
    ASSERT_TRUE(CopyBounded(tempPath, sizeof tempPath, output.c_str()));
    Behave("never-write");

    LaunchAndSettle(log_, input);

    EXPECT_EQ(Log("command-line"),
              std::vector<std::string>{"\"" + program + "\" \"" + input + "\" \"" + output + "\" -auto -nobeep"});
}

// A platform that makes jobs must give the decoder one: only a process that
// already sits in a job (which may forbid nesting) may go without.
void ExpectAJobWherePossible()
{
    BOOL inJob = FALSE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &inJob));
    HANDLE probe = CreateJobObjectA(nullptr, nullptr);
    const bool platformMakesJobs = probe != nullptr;
    if (probe)
        CloseHandle(probe);
    if (platformMakesJobs && !inJob) {
        ASSERT_NE(DecoderJob(), nullptr) << "no job was made where the platform makes them";
    }
}

TEST_F(DecoderControl, DecoderRunsInAJobOfItsOwnThatNoChildInherits)
{
    Behave("never-write");
    LaunchAndSettle();
    ASSERT_NO_FATAL_FAILURE(ExpectAJobWherePossible());
    if (!DecoderJob())
        GTEST_SKIP() << "this process sits in a job that may forbid nesting; playback runs without one";

    BOOL inJob = FALSE;
    ASSERT_TRUE(IsProcessInJob(decoderProcess.hProcess, DecoderJob(), &inJob));
    EXPECT_TRUE(inJob);
    DWORD flags = 0xCCCCCCCC;
    ASSERT_TRUE(GetHandleInformation(DecoderJob(), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

    CloseDecoder();
    ExpectNoDecoder();
}

// The host's death closes its handles; closing the job's only handle shows
// what that does to a decoder that would not close.
TEST_F(DecoderControl, LastJobHandleTakesTheDecoderWithIt)
{
    Behave("ignore-close,never-write");
    LaunchAndSettle();
    ASSERT_NO_FATAL_FAILURE(ExpectAJobWherePossible());
    if (!DecoderJob())
        GTEST_SKIP() << "this process sits in a job that may forbid nesting; playback runs without one";
    ProcessWatch watch(decoderProcess.hProcess);

    ReleaseDecoderJob();

    ASSERT_TRUE(Ended(watch.get()));
    EXPECT_TRUE(Log("exit").empty()) << "it did not end by itself";
    EXPECT_TRUE(Log("close-ignored").empty());
}

TEST_F(DecoderControl, LaunchEndsTheDecoderOfAPlaybackNeverStopped)
{
    Behave("ignore-close,never-write");
    LaunchAndSettle();
    ASSERT_NO_FATAL_FAILURE(ExpectAJobWherePossible());
    if (!DecoderJob())
        GTEST_SKIP() << "this process sits in a job that may forbid nesting; playback runs without one";
    // Play forgets the handles of a playback that was never stopped.
    const PROCESS_INFORMATION forgotten = decoderProcess;
    decoderProcess = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};

    const std::string secondLog = folder_ + "\\second log.txt";
    SetEnvironmentVariableA(kLogVariable, secondLog.c_str());
    Behave("never-write");
    LaunchAndSettle(secondLog, input_);

    EXPECT_TRUE(Ended(forgotten.hProcess));
    EXPECT_EQ(ExitCodeOf(forgotten.hProcess), kDecoderTerminatedExitCode);
    EXPECT_NE(WaitForSingleObject(decoderProcess.hProcess, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(forgotten.hThread);
    CloseHandle(forgotten.hProcess);
    CloseDecoder();
    EXPECT_EQ(LogValues(secondLog, "close"), std::vector<std::string>{"1"});
}

}  // namespace
