// The early session and its one worker. Its state (the phase, the flags,
// the worker's handle and reference) is guarded by one lock that nobody
// holds while waiting, asking the host or starting a decoder. The session
// itself belongs to the worker while it starts, and to whoever moves it out
// under the lock once it is ready: Play (a takeover) or the worker (an end).
#include "playback/early_session.h"

#include <shlwapi.h>

#include <atomic>
#include <cstring>

#include "core/ansi_path.h"
#include "core/ansi_text.h"
#include "core/bounded_string.h"
#include "core/constants.h"
#include "core/file_identity.h"
#include "core/handles.h"
#include "core/lock.h"
#include "core/own_worker.h"
#include "playback/decode_session.h"
#include "playback/decoder.h"
#include "playback/decoder_name.h"
#include "playback/reader.h"
#include "playback/retire.h"
#include "playback/temp_file.h"
#include "sdk/messages.h"

namespace {

enum class Phase {
    kNone,      // no early session, no worker at work
    kStarting,  // the worker asks the host and starts the decoder
    kReady,     // the header is in; waiting for its Play
};

Lock earlyLock;

// Guarded by earlyLock.
Phase phase = Phase::kNone;
bool admitting = false;
bool stopped = false;   // a Stop came after the session started
DWORD stoppedAt = 0;
// The entry the worker is starting, once the host has named it (empty
// before), and what the file was then.
wchar_t earlyFile[kHostNameChars] = L"";
FileIdentity earlyStamp;
OwnWorker worker;               // the one worker, until joined
bool startAgain = false;        // a prestart came while it was leaving
// Set by the worker when the name is known and when it leaves kStarting; by
// Play, Stop and Quit when the worker should look again. Always under the
// lock; made by Init, closed by Quit once no worker is left.
HANDLE changed = nullptr;

// The session: the worker's while kStarting, then moved out under the lock.
DecodeSession early;
// Raised to end the session: the worker's start gives up within a slice,
// and a ready session is ended.
std::atomic<bool> abandon{false};

// What the file is now: its identity, size and last write (a Play after
// the file changed on disk gets a fresh decoder); not known for a folder or
// a file that cannot be opened.
FileIdentity StampOf(const wchar_t* file)
{
    wchar_t path[kHostNameChars + 8];
    if (!ExtendedPathOf(file, path, kHostNameChars + 8))
        return FileIdentity();
    return IdentityOfFile(path);
}

// One question to the host's window, answered on its thread; a host that
// does not answer within the bound has no answer.
bool AskHost(WPARAM wParam, LPARAM number, DWORD_PTR* answer)
{
    HWND host = inModule.hMainWindow;
    *answer = 0;
    return host && SendMessageTimeoutA(host, WM_USER, wParam, number, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                       kHostQueryTimeoutMs, answer) != 0;
}

// An answer that can be a pointer: a host that does not know a question
// answers 0 or 1.
bool PointerAnswer(DWORD_PTR answer)
{
    return answer > 0xFFFF;
}

// The name of the entry that will play next, copied at once (the host
// reuses its buffer); false when the host cannot say or has none.
bool AskNextEntry(wchar_t (&name)[kHostNameChars])
{
    DWORD_PTR next = 0;
    if (!AskHost(0, kHostQueryNextEntry, &next) || static_cast<int>(next) < 0)
        return false;
    DWORD_PTR answer = 0;
    if (AskHost(next, kHostQueryEntryNameW, &answer) && PointerAnswer(answer)) {
        lstrcpynW(name, reinterpret_cast<const wchar_t*>(answer), kHostNameChars);
    } else if (AskHost(next, kHostQueryEntryName, &answer) && PointerAnswer(answer)) {
        AnsiToWideBounded(reinterpret_cast<const char*>(answer), -1, name, kHostNameChars);
    } else {
        return false;
    }
    // A name that filled the whole buffer may have been cut short.
    return name[0] != L'\0' && lstrlenW(name) < kHostNameChars - 1;
}

// One extension list entry of the record ("MP3;MP2"), against the name's
// extension.
bool ListedExtension(const char* list, const wchar_t* extension)
{
    const WideCopy wide(list);
    const wchar_t* at = wide.Get();
    while (*at) {
        const wchar_t* end = at;
        while (*end && *end != L';')
            ++end;
        wchar_t listed[16];
        if (end - at < static_cast<ptrdiff_t>(ARRAYSIZE(listed))) {
            lstrcpynW(listed, at, static_cast<int>(end - at) + 1);
            if (lstrcmpiW(listed, extension) == 0)
                return true;
        }
        at = *end ? end + 1 : end;
    }
    return false;
}

// A name the host hands this plug-in: a local or network file (no stream
// address) whose extension is in the record's list (the .mp3 files that
// IsOurFile claims are in it too).
bool PlayedHere(const wchar_t* name)
{
    if (wcsstr(name, L"://"))
        return false;
    const wchar_t* dot = PathFindExtensionW(name);
    if (!dot || dot[0] != L'.' || !dot[1])
        return false;
    const char* list = inModule.FileExtensions;
    // Pairs of an extension list and its description, up to a double NUL.
    while (list && list[0]) {
        if (ListedExtension(list, dot + 1))
            return true;
        list += strlen(list) + 1;
        if (!list[0])
            break;
        list += strlen(list) + 1;
    }
    return false;
}

// Moves a session's parts from one record into another that holds none.
void MoveSession(DecodeSession& to, DecodeSession& from)
{
    to.process = from.process;
    to.job = from.job;
    to.file = from.file;
    CopyBounded(to.path, sizeof to.path, from.path);
    const uint32_t frames = from.header.frameCount.load();
    CopyMemory(&to.header, &from.header, sizeof to.header);
    to.header.frameCount.store(frames);
    lstrcpynW(to.privateName, from.privateName, kPathChars);
    to.privateHold = from.privateHold;
    from.process = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
    from.job = nullptr;
    from.file = INVALID_HANDLE_VALUE;
    from.path[0] = '\0';
    from.privateName[0] = L'\0';
    from.privateHold = INVALID_HANDLE_VALUE;
}

// The worker's start of the session; true with its header read. What it
// started is ended here when it gives up.
bool StartSession()
{
    wchar_t name[kHostNameChars];
    if (abandon.load() || !AskNextEntry(name) || !PlayedHere(name) || OpenReaderCount() >= kMaxReaders)
        return false;
    const FileIdentity stamp = StampOf(name);
    if (!stamp.known)
        return false;
    {
        const LockHold lock(earlyLock);
        lstrcpynW(earlyFile, name, kHostNameChars);
        earlyStamp = stamp;
        SetEvent(changed);
    }
    // A Play of another file may have come meanwhile.
    if (abandon.load())
        return false;
    const Budget budget(kMainThreadBudgetMs);
    CreateTempFile(early, false);
    char decoderName[kPathChars];
    bool started = HandleHeld(early.file) && PrepareDecoderName(early, name, budget, decoderName) &&
                   LaunchDecoder(early, decoderName);
    if (started) {
        WaitForDecoderIdle(early, budget.RemainingBefore(kPlayEndReserveMs));
        // A header the stream cannot use is refused by the Play that takes
        // it over, as it would be from a decoder of its own.
        started = AwaitWaveHeader(early, budget, kPlayEndReserveMs, &abandon);
    }
    if (!started)
        EndDecodeSession(early, kReaderQuitCloseWaitMs, kDecoderKillWaitMs);
    return started;
}

// Waits, without holding the lock, until the session is taken or is to end.
void AwaitTakeover()
{
    for (;;) {
        DWORD wait = INFINITE;
        {
            const LockHold lock(earlyLock);
            if (phase != Phase::kReady || abandon.load())
                return;
            if (stopped) {
                const DWORD since = GetTickCount() - stoppedAt;
                if (since >= kEarlyKeepAfterStopMs)
                    return;
                wait = kEarlyKeepAfterStopMs - since;
            }
        }
        WaitForSingleObject(changed, wait);
    }
}

// Returns with its reference to the DLL still held: the entry that joins it
// drops that, never the worker.
DWORD WINAPI EarlyWorker(LPVOID)
{
    for (bool again = true; again;) {
        const bool started = StartSession();
        {
            const LockHold lock(earlyLock);
            phase = started ? Phase::kReady : Phase::kNone;
            if (!started)
                earlyFile[0] = L'\0';
            SetEvent(changed);
        }
        if (started)
            AwaitTakeover();
        // Whatever is still here was not taken: it goes to the retiring
        // worker, which ends its decoder and deletes its files.
        DecodeSession left;
        {
            const LockHold lock(earlyLock);
            if (phase == Phase::kReady)
                MoveSession(left, early);
            earlyFile[0] = L'\0';
            // The track that took the session over (or the next one) has
            // asked for its own next entry meanwhile.
            again = startAgain && admitting;
            startAgain = false;
            if (again) {
                phase = Phase::kStarting;
                stopped = false;
                abandon.store(false);
            } else {
                phase = Phase::kNone;
                worker.active = false;
            }
            SetEvent(changed);
        }
        RetireDecodeSession(left);
    }
    return 0;
}

// Tells the worker to end the session, and wakes it. Under the lock.
void Abandon()
{
    abandon.store(true);
    SetEvent(changed);
}

}  // namespace

void AdmitEarlySessions()
{
    JoinFinishedEarlyWorker();
    // Asked once a life, on the host's thread (an answer at once): a host
    // that cannot name its next entry never has a worker started for it.
    DWORD_PTR version = 0;
    const bool namesNext = prestartNext && AskHost(0, kHostQueryVersion, &version) &&
                           version >= static_cast<DWORD_PTR>(kFirstNextEntryHostVersion) && version <= 0xFFFF;
    const LockHold lock(earlyLock);
    if (namesNext && !changed)
        changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    admitting = namesNext && changed != nullptr;
}

void PrestartNextTrack()
{
    HANDLE previous = nullptr;
    HMODULE previousModule = nullptr;
    {
        const LockHold lock(earlyLock);
        if (!admitting)
            return;
        // A worker whose session was just taken over, or is being ended (a
        // Play of another file), starts this one once it is done, so the
        // streaming thread never waits; one whose session stands keeps it.
        if (worker.active) {
            if (phase == Phase::kNone || abandon.load())
                startAgain = true;
            return;
        }
        // The worker before has left its work and only returns.
        previous = worker.thread;
        previousModule = worker.module;
        worker.thread = nullptr;
        worker.module = nullptr;
        phase = Phase::kStarting;
        worker.active = true;
        startAgain = false;
        stopped = false;
        abandon.store(false);
        earlyFile[0] = L'\0';
    }
    if (previous)
        JoinOwnWorker(previous, previousModule);
    HANDLE started = nullptr;
    HMODULE module = nullptr;
    StartOwnWorker(EarlyWorker, &started, &module);
    const LockHold lock(earlyLock);
    if (started) {
        worker.thread = started;
        worker.module = module;
    } else {
        phase = Phase::kNone;
        worker.active = false;
    }
}

bool TakeEarlySession(const wchar_t* file, DecodeSession& into, const Budget& budget, DWORD reserve)
{
    JoinFinishedEarlyWorker();
    {
        const LockHold lock(earlyLock);
        if (phase == Phase::kNone)
            return false;
    }
    // What the file is now, looked at once and outside the lock.
    const FileIdentity asked = StampOf(file);
    DecodeSession taken;
    for (;;) {
        {
            const LockHold lock(earlyLock);
            if (phase == Phase::kNone)
                return false;
            stopped = false;
            const bool named = earlyFile[0] != L'\0';
            // Another spelling of the same file (a short name, a narrow
            // host's name) is the same file.
            const bool same = named && (lstrcmpiW(earlyFile, file) == 0 || SameFile(asked, earlyStamp));
            if (named && !same) {
                Abandon();
                return false;
            }
            if (phase == Phase::kReady && !abandon.load()) {
                if (!SameFileUnchanged(asked, earlyStamp)) {
                    Abandon();
                    return false;
                }
                MoveSession(taken, early);
                phase = Phase::kNone;
                earlyFile[0] = L'\0';
                SetEvent(changed);
                break;
            }
            if (abandon.load())
                return false;
        }
        // Still starting (or still asking the host, which is this thread:
        // the wait lets the question through).
        if (budget.RemainingBefore(reserve) == 0) {
            const LockHold lock(earlyLock);
            Abandon();
            return false;
        }
        WaitLettingSentMessagesThrough(changed, pollInterval);
    }
    // The playback's last file holds a finished decode, or nothing; its
    // decoder has ended.
    RetireTempFile(into);
    ReleaseDecoderName(into);
    MoveSession(into, taken);
    return true;
}

void KeepEarlySessionBriefly()
{
    JoinFinishedEarlyWorker();
    {
        const LockHold lock(earlyLock);
        if (phase == Phase::kNone || stopped)
            return;
        stopped = true;
        stoppedAt = GetTickCount();
        SetEvent(changed);
    }
}

void EndEarlySessions(DWORD budgetMs)
{
    const Budget budget(budgetMs);
    for (;;) {
        HANDLE running = nullptr;
        {
            const LockHold lock(earlyLock);
            admitting = false;
            if (!worker.active)
                break;
            Abandon();
            running = worker.thread;
        }
        if (budget.Remaining() == 0)
            break;
        // A worker being started has no handle yet: a moment later it has.
        WaitLettingSentMessagesThrough(running, running ? budget.Remaining() : 1);
    }
    JoinFinishedEarlyWorker();
    // The event lives from Init to Quit; a worker that is still at work
    // keeps it for the next life.
    const LockHold lock(earlyLock);
    if (!worker.Held() && changed) {
        CloseHandle(changed);
        changed = nullptr;
    }
}

bool EndEarlySessionOf(const FileIdentity& file, DWORD budgetMs)
{
    const Budget budget(budgetMs);
    DecodeSession taken;
    for (;;) {
        {
            const LockHold lock(earlyLock);
            if (phase == Phase::kNone || earlyFile[0] == L'\0' || !SameFile(earlyStamp, file))
                return false;
            if (phase == Phase::kReady) {
                MoveSession(taken, early);
                phase = Phase::kNone;
                earlyFile[0] = L'\0';
                SetEvent(changed);
                break;
            }
            // Still starting: the worker ends what it started when it gives
            // up, within a slice of being told.
            Abandon();
        }
        if (budget.Remaining() == 0)
            return false;
        WaitLettingSentMessagesThrough(changed, pollInterval);
    }
    const DWORD left = budget.Remaining();
    const DWORD killWait = left < kDecoderKillWaitMs ? left : kDecoderKillWaitMs;
    EndDecodeSession(taken, left - killWait, killWait);
    return true;
}

void JoinFinishedEarlyWorker()
{
    JoinFinishedWorker(earlyLock, worker);
}

bool EarlyWorkerHeld()
{
    const LockHold lock(earlyLock);
    return worker.Held();
}
