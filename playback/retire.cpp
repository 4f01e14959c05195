// The queue of files to retire and its one worker. The queue, the worker's
// handle, its reference to the DLL and its flags are guarded by one lock
// (core/lock.h) that nobody holds while closing or deleting a file. The worker takes a file out under the
// lock, deletes it outside, and ends under the lock when it finds the queue
// empty; a file handed over after that starts a new worker.
#include "playback/retire.h"

#include <atomic>
#include <initializer_list>

#include "core/bounded_string.h"
#include "core/constants.h"
#include "core/handles.h"
#include "core/host_wait.h"
#include "core/lock.h"
#include "core/own_worker.h"
#include "core/state.h"
#include "playback/decoder.h"
#include "playback/decoder_name.h"

namespace {

// What a finished decode session leaves: its file, and the decoder that
// may still hold it, with its job and the private name it was given (a file
// alone has none of them).
struct RetiredFile {
    HANDLE file = INVALID_HANDLE_VALUE;
    char path[kPathChars] = "";
    PROCESS_INFORMATION process = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
    HANDLE job = nullptr;
    wchar_t privateName[kPathChars] = L"";
    HANDLE privateHold = INVALID_HANDLE_VALUE;
    DWORD handedAt = 0;  // GetTickCount when it was handed over
};

// More than the readers and the playback can finish between two passes of
// the worker; past it the file is deleted by the one handing it over.
constexpr int kMaxRetiring = 128;
// A file waits this long before the worker takes it: the host's next Play
// comes right after a Stop, and its decoder's start goes first.
constexpr DWORD kRetireSettleMs = 3 * pollInterval;
// The longest a file waits while the playback's decoder writes: a few
// tracks' audio on disk at most, never an album's.
constexpr DWORD kRetireDeferMs = 20000;
// What one step of emptying a file frees. Small steps spread the freeing
// of a long track's blocks thinly over the next track's decoding (8 MB
// steps slowed a 1-minute track after a 60-minute one by about 60 ms, 1 MB
// steps by about 15); much smaller ones make so many calls that the
// streaming thread's reads wait behind them.
constexpr LONGLONG kRetireStepBytes = 1 << 20;

Lock queueLock;

// Guarded by queueLock.
RetiredFile queue[kMaxRetiring];
int queueHead = 0;
int queueCount = 0;
bool deleting = false;       // the worker is deleting a file it took out
bool admitting = true;       // lowered by Quit, raised by Init
// Raised while a Play starts its decoder: the worker takes no file then,
// so freeing the last track's blocks does not slow the next one's start.
std::atomic<int> holds{0};
// The playback's decoder writes its track (SetPlaybackDecoding).
std::atomic<bool> playbackDecoding{false};
// Quit's bound is over: the worker takes no more, and stops emptying.
std::atomic<bool> giveUp{false};
// Quit waits: files are taken at once, holds or not.
std::atomic<bool> hurry{false};
OwnWorker worker;            // the one worker, until joined

// Frees the file's blocks from its end, a step at a time, through its own
// handle, so the deletion after it has nothing left to free. The cost then
// falls on the thread that truncates: a deletion frees them wherever the
// platform does it, and under Wine that is the one server process whose
// every other call, of every program, waits meanwhile. The worker rests a
// slice after each step, so the next track's decoder, which writes to the
// same disk, is never kept waiting long; it stops when Quit's bound is
// over (false), and rests no more once Quit waits.
bool Empty(HANDLE file, bool worker)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return true;
    while (size.QuadPart > 0) {
        if (worker && giveUp.load())
            return false;
        size.QuadPart = size.QuadPart > kRetireStepBytes ? size.QuadPart - kRetireStepBytes : 0;
        if (!SetFilePointerEx(file, size, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
            return true;
        if (worker && size.QuadPart > 0 && !hurry.load())
            Sleep(pollInterval);
    }
    return true;
}

// Ends the decoder the session left, through its window and then
// terminated, with Stop's bounds.
void EndDecoder(RetiredFile& retired)
{
    DecodeSession ended;
    ended.process = retired.process;
    ended.job = retired.job;
    CloseDecoderWithin(ended, kDecoderCloseWaitMs, kDecoderKillWaitMs);
    retired.process = ended.process;
    retired.job = nullptr;
}

// The private name goes once its decoder has let go of it.
void ReleaseName(RetiredFile& retired)
{
    DecodeSession named;
    named.privateHold = retired.privateHold;
    lstrcpynW(named.privateName, retired.privateName, kPathChars);
    ReleaseDecoderName(named);
    retired.privateHold = INVALID_HANDLE_VALUE;
    retired.privateName[0] = L'\0';
}

// Empties the file while the decoder still runs (a decoder that ends with
// its file full has it written to disk first, at its close: the platform
// does so for a file that was emptied and written again), ends the
// decoder, empties what it wrote meanwhile, closes and deletes the file and
// the private name. A
// file the worker could not empty within Quit's bound is only closed, for
// the next start's sweep.
void Delete(RetiredFile& retired, bool worker)
{
    bool emptied = true;
    if (HandleHeld(retired.file))
        emptied = Empty(retired.file, worker);
    if (HandleHeld(retired.process.hProcess)) {
        EndDecoder(retired);
        if (emptied && HandleHeld(retired.file))
            emptied = Empty(retired.file, worker);
    } else if (retired.job) {
        CloseHandle(retired.job);
    }
    retired.job = nullptr;
    ReleaseName(retired);
    if (HandleHeld(retired.file))
        CloseHandle(retired.file);
    retired.file = INVALID_HANDLE_VALUE;
    if (emptied && retired.path[0] != '\0')
        DeleteFileA(retired.path);
    retired.path[0] = '\0';
}

// What Quit does with a session it cannot wait for: its decoder is ended
// at once and every handle closed; the file and the private name stay for
// the sweep.
void Abandon(RetiredFile& retired)
{
    if (HandleHeld(retired.process.hProcess))
        TerminateProcess(retired.process.hProcess, kDecoderTerminatedExitCode);
    for (HANDLE handle : {retired.process.hThread, retired.process.hProcess, retired.file, retired.privateHold})
        if (HandleHeld(handle))
            CloseHandle(handle);
    if (retired.job)
        CloseHandle(retired.job);
    retired = RetiredFile();
}

// Takes the oldest waiting file out; false when none waits. Under the lock.
bool TakeOldest(RetiredFile& out)
{
    if (queueCount == 0)
        return false;
    out = queue[queueHead];
    queue[queueHead] = RetiredFile();
    queueHead = (queueHead + 1) % kMaxRetiring;
    --queueCount;
    return true;
}

// Returns with its reference to the DLL still held: the entry that joins it
// drops that (JoinFinishedRetirement), never the worker.
DWORD WINAPI RetireWorker(LPVOID)
{
    for (;;) {
        bool wait = false;
        RetiredFile next;
        {
            const LockHold lock(queueLock);
            deleting = false;
            if (giveUp.load() || queueCount == 0) {
                worker.active = false;
                return 0;
            }
            const DWORD waited = GetTickCount() - queue[queueHead].handedAt;
            wait = !hurry.load() && (holds.load() > 0 || waited < kRetireSettleMs ||
                                     (playbackDecoding.load() && waited < kRetireDeferMs));
            if (!wait) {
                TakeOldest(next);
                deleting = true;
            }
        }
        if (wait) {
            Sleep(pollInterval);
            continue;
        }
        Delete(next, true);
    }
}

// Deletes, on this thread, every file still waiting.
void DeleteWaitingHere()
{
    for (;;) {
        RetiredFile next;
        {
            const LockHold lock(queueLock);
            if (!TakeOldest(next))
                return;
        }
        Delete(next, false);
    }
}

void StartWorker()
{
    HANDLE started = nullptr;
    HMODULE module = nullptr;
    StartOwnWorker(RetireWorker, &started, &module);
    HANDLE previous = nullptr;
    HMODULE previousModule = nullptr;
    {
        const LockHold lock(queueLock);
        previous = worker.thread;
        previousModule = worker.module;
        worker.thread = started;
        worker.module = module;
        if (!started)
            worker.active = false;
    }
    // The worker before has left its loop and only returns.
    if (previous)
        JoinOwnWorker(previous, previousModule);
    if (!started)
        DeleteWaitingHere();
}

void Retire(RetiredFile& retired)
{
    retired.handedAt = GetTickCount();
    if (!HandleHeld(retired.file) && retired.path[0] == '\0' && !HandleHeld(retired.process.hProcess) &&
        !retired.job && !HandleHeld(retired.privateHold) && retired.privateName[0] == L'\0')
        return;

    bool queued = false;
    bool start = false;
    {
        const LockHold lock(queueLock);
        if (admitting && queueCount < kMaxRetiring) {
            queue[(queueHead + queueCount) % kMaxRetiring] = retired;
            ++queueCount;
            queued = true;
            if (!worker.active) {
                worker.active = true;
                start = true;
            }
        }
    }
    if (!queued)
        Delete(retired, false);
    else if (start)
        StartWorker();
}

}  // namespace

void JoinFinishedRetirement()
{
    JoinFinishedWorker(queueLock, worker);
}

bool RetirementWorkerHeld()
{
    const LockHold lock(queueLock);
    return worker.Held();
}

void RetireTempFile(DecodeSession& session)
{
    RetiredFile retired;
    retired.file = session.file;
    CopyBounded(retired.path, sizeof retired.path, session.path);
    session.file = INVALID_HANDLE_VALUE;
    session.path[0] = '\0';
    Retire(retired);
}

void RetireDecodeSession(DecodeSession& session)
{
    RetiredFile retired;
    retired.process = session.process;
    retired.job = session.job;
    session.process = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
    session.job = nullptr;
    lstrcpynW(retired.privateName, session.privateName, kPathChars);
    retired.privateHold = session.privateHold;
    session.privateName[0] = L'\0';
    session.privateHold = INVALID_HANDLE_VALUE;
    retired.file = session.file;
    CopyBounded(retired.path, sizeof retired.path, session.path);
    session.file = INVALID_HANDLE_VALUE;
    session.path[0] = '\0';
    Retire(retired);
}

void SetPlaybackDecoding(bool decoding)
{
    playbackDecoding.store(decoding);
}

RetirementHold::RetirementHold()
{
    holds.fetch_add(1);
}

RetirementHold::~RetirementHold()
{
    holds.fetch_sub(1);
}

void AdmitRetirement()
{
    JoinFinishedRetirement();
    const LockHold lock(queueLock);
    admitting = true;
    giveUp = false;
    hurry = false;
}

bool EndRetirement(DWORD budgetMs)
{
    HANDLE running = nullptr;
    {
        const LockHold lock(queueLock);
        admitting = false;
        hurry = true;
        running = worker.active ? worker.thread : nullptr;
    }
    const Budget budget(budgetMs);
    // A worker being started has no handle yet: it is waited for by the
    // queue it empties.
    while (RetiringCount() != 0 && budget.Remaining() > 0) {
        if (running)
            WaitLettingSentMessagesThrough(running, budget.Remaining());
        else
            SleepLettingSentMessagesThrough(1);
        const LockHold lock(queueLock);
        running = worker.active ? worker.thread : nullptr;
    }
    {
        const LockHold lock(queueLock);
        giveUp = true;
    }
    // Closed, so the next Init's sweep can delete them; one at a time, so
    // that no copy of the whole queue sits on the host's stack.
    int leftCount = 0;
    for (;;) {
        RetiredFile left;
        {
            const LockHold lock(queueLock);
            if (!TakeOldest(left))
                break;
        }
        Abandon(left);
        ++leftCount;
    }
    // A worker inside one deletion stops at its next step; one that has
    // returned is joined. One still running keeps its reference: the DLL
    // stays loaded until an entry of a later life joins it.
    JoinFinishedRetirement();
    return leftCount == 0 && !RetirementWorkerHeld();
}

int RetiringCount()
{
    const LockHold lock(queueLock);
    return queueCount + (deleting ? 1 : 0);
}

bool AwaitRetirement(DWORD ms)
{
    const Budget budget(ms);
    while (RetiringCount() != 0) {
        if (budget.Remaining() == 0)
            return false;
        Sleep(1);
    }
    return true;
}
