// The table of readers. A slot is taken by OpenReader before the decoder
// starts, so Quit finds and stops an open in progress as well; it is made
// known to the host only once the header has arrived. A handle is the slot's
// number plus a generation that changes with every open, so a handle of a
// closed reader never names the next one in the same slot.
//
// The table and the slots' use counts are guarded by one short lock that no
// call holds while it waits or reads. Calls pass the gate of
// core/call_gate.h, as the forwards of extended file information do: either
// a call turns back or Quit waits for it.
//
// A close (or Quit, or an uninstall) that finds a call working on the
// reader, on its own thread (the host calls it from inside the call's wait)
// or another, marks it: the call returns at its next look, within a slice,
// and the last one to hand the slot back ends the reader. So exactly one
// ends each reader: its decoder closed, its temp file deleted, its slot
// free, its reference dropped.
//
// Each reader holds a reference to this DLL from its open to its end, so a
// host that frees the DLL without Quit does not unmap code another thread
// still runs in it. The path that ends the reader drops it, inside an entry
// the host is calling, so the host's own reference still holds the DLL.
#include "playback/reader.h"

#include <atomic>
#include <climits>
#include <new>

#include "config/delegate.h"
#include "core/ansi_path.h"
#include "core/ansi_text.h"
#include "core/call_gate.h"
#include "core/constants.h"
#include "core/entry_guard.h"
#include "core/handles.h"
#include "core/host_wait.h"
#include "core/lock.h"
#include "core/state.h"
#include "playback/decode_session.h"
#include "playback/decoder.h"
#include "playback/decoder_name.h"
#include "playback/retire.h"
#include "playback/stream.h"
#include "playback/temp_file.h"

namespace {

struct Reader {
    DecodeSession session;
    // Raised by close and Quit: the call in progress returns within a slice.
    std::atomic<bool> abort{false};
    // The data has ended for good (a decoder that died or stalled without a
    // frame count); reads give what is left in the file, then 0.
    bool ended = false;
    // When the file last grew or a read last brought data.
    DWORD lastGrowth = 0;
    // Offset in the file of the next byte to read (the file's own position,
    // kept here so a read costs one call).
    uint64_t position = kWaveHeaderBytes;
    HMODULE module = nullptr;
    // The MP3 its decoder reads.
    FileIdentity source;
};

struct Slot {
    Reader* reader = nullptr;
    intptr_t handle = 0;
    // Calls working on the reader: 0 or 1. An open in progress counts as one.
    int users = 0;
    // Known to the host: open has returned its handle.
    bool published = false;
    // Marked by a close, Quit or uninstall: ends when no call uses it.
    bool closing = false;
    // Taken by the one that ends it.
    bool ending = false;
    // The thread of the call that uses it, or that ends it.
    DWORD thread = 0;
};

// Guards slots[] and nextGeneration; held only for a few instructions.
Lock tableLock;
class TableLock : public LockHold {
public:
    TableLock() : LockHold(tableLock) {}
};

Slot slots[kMaxReaders];
uint32_t nextGeneration = 1;
constexpr int kSlotBits = 8;
static_assert(kMaxReaders < (1 << kSlotBits), "a slot number fits its bits");
constexpr uint32_t kMaxGeneration = (1u << (31 - kSlotBits)) - 1;

CallGate readerCalls;

// The slot a handle names, or -1: only a handle the table gave out matches.
int SlotOf(intptr_t handle)
{
    if (handle <= 0)
        return -1;
    const intptr_t index = (handle & ((1 << kSlotBits) - 1)) - 1;
    if (index < 0 || index >= kMaxReaders)
        return -1;
    return slots[index].handle == handle && slots[index].reader ? static_cast<int>(index) : -1;
}

// The reader a published handle names, taken for one call; null when the
// handle is unknown, closing, or in use by another call.
Reader* TakeReader(intptr_t handle)
{
    const TableLock lock;
    const int index = SlotOf(handle);
    if (index < 0 || !slots[index].published || slots[index].closing || slots[index].users != 0)
        return nullptr;
    slots[index].users = 1;
    slots[index].thread = GetCurrentThreadId();
    return slots[index].reader;
}

// Takes a marked slot that no call uses for ending, under the table lock;
// true for the one that is to end it.
bool TakeForEnding(Slot& slot)
{
    if (!slot.reader || !slot.closing || slot.ending || slot.users != 0)
        return false;
    slot.ending = true;
    slot.thread = GetCurrentThreadId();
    return true;
}

HMODULE EndReaderIn(int index, DWORD closeWaitMs, DWORD killWaitMs, bool retire);
void DropReference(HMODULE module);

// The call hands the slot back; the last call on a marked reader ends it.
void GiveBack(intptr_t handle)
{
    int ending = -1;
    {
        const TableLock lock;
        const int index = SlotOf(handle);
        if (index >= 0 && slots[index].users > 0) {
            --slots[index].users;
            if (TakeForEnding(slots[index]))
                ending = index;
        }
    }
    // On the host's thread the call has used some of the host's 5 s: the
    // decoder gets Quit's shorter close.
    const DWORD closeWait = OnHostThread() ? kReaderQuitCloseWaitMs : kDecoderCloseWaitMs;
    if (ending >= 0)
        DropReference(EndReaderIn(ending, closeWait, kDecoderKillWaitMs, false));
}

// Scope of one call on a reader.
class ReaderUse {
public:
    explicit ReaderUse(intptr_t handle) : handle_(handle), reader_(TakeReader(handle)) {}
    ~ReaderUse()
    {
        if (reader_)
            GiveBack(handle_);
    }
    ReaderUse(const ReaderUse&) = delete;
    ReaderUse& operator=(const ReaderUse&) = delete;
    Reader* Get() const { return reader_; }

private:
    intptr_t handle_;
    Reader* reader_;
};

// Readers come from the process heap: the runtime's throwing allocator
// would bring its exception and thread support into the DLL.
Reader* NewReader()
{
    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(Reader));
    return block ? new (block) Reader : nullptr;
}

void DeleteReader(Reader* reader)
{
    reader->~Reader();
    HeapFree(GetProcessHeap(), 0, reader);
}

// Frees the slot and the reader, whose session has ended, if the slot still
// holds that reader; the reader's reference to this DLL, for the caller to
// drop, or null.
HMODULE FreeSlot(int index, Reader* reader)
{
    {
        const TableLock lock;
        if (slots[index].reader != reader)
            return nullptr;
        slots[index] = Slot();
    }
    const HMODULE module = reader->module;
    DeleteReader(reader);
    return module;
}

// Drops a reader's reference inside an entry the host is calling (a Quit, an
// uninstall, an open, a read): the host's own reference still holds the DLL,
// so this never unmaps the code it runs in.
void DropReference(HMODULE module)
{
    if (module)
        FreeLibrary(module);
}

// A millisecond's rest in a wait for another thread's call; on the host's
// thread sent messages get through.
void RestAMoment()
{
    if (OnHostThread())
        SleepLettingSentMessagesThrough(1);
    else
        Sleep(1);
}

// True while the slot still holds the reader, used or ended by a call on
// another thread than this one.
bool BusyElsewhere(int index, const Reader* reader)
{
    const TableLock lock;
    const Slot& slot = slots[index];
    return slot.reader == reader && (slot.users != 0 || slot.ending) && slot.thread != GetCurrentThreadId();
}

uint32_t BlockAlign(const Reader& reader)
{
    return reader.session.header.blockAlign;
}

// Offset of the end of the data once the decoder has set the frame count,
// else 0.
uint64_t DataEnd(const Reader& reader)
{
    const uint32_t frameCount = reader.session.header.frameCount.load();
    return frameCount ? FrameOffset(frameCount, BlockAlign(reader)) : 0;
}

bool MoveReaderTo(Reader& reader, int64_t offset)
{
    LARGE_INTEGER target;
    target.QuadPart = offset;
    return SetFilePointerEx(reader.session.file, target, nullptr, FILE_BEGIN) != 0;
}

// The PCM byte count to report at open.
int ReaderSize(Reader& reader, const wchar_t* file)
{
    const WaveHeader& header = reader.session.header;
    RefreshFrameCount(reader.session);
    uint64_t bytes = 0;
    if (const uint32_t frameCount = header.frameCount.load()) {
        bytes = static_cast<uint64_t>(frameCount) * header.blockAlign;
    } else {
        wchar_t title[kInModuleWideTitleChars];
        title[0] = L'\0';
        int lengthMs = -1;
        GetFileInfoW(file, title, &lengthMs);
        if (lengthMs <= 0)
            return -1;
        const uint64_t frames = static_cast<uint64_t>(lengthMs) * header.sampleRate / 1000;
        bytes = frames * header.blockAlign;
    }
    return bytes > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

// A slot for a new reader, held by the open in progress; -1 when full.
int ReserveSlot(Reader* reader)
{
    const TableLock lock;
    // Quit marks the slots under this lock once it has stopped admitting: a
    // slot taken after that would escape it.
    if (!readerCalls.admitting.load())
        return -1;
    for (int i = 0; i < kMaxReaders; ++i) {
        if (slots[i].reader)
            continue;
        const uint32_t generation = nextGeneration;
        nextGeneration = nextGeneration >= kMaxGeneration ? 1 : nextGeneration + 1;
        slots[i].reader = reader;
        slots[i].handle = static_cast<intptr_t>((generation << kSlotBits) | static_cast<uint32_t>(i + 1));
        slots[i].users = 1;
        slots[i].published = false;
        slots[i].closing = false;
        slots[i].ending = false;
        slots[i].thread = GetCurrentThreadId();
        return i;
    }
    return -1;
}

// Ends the session of a reader taken for ending and frees its slot, with
// the given waits, or hands the session to the retiring worker (a close:
// nobody waits for the decoder's end); the reference to drop.
HMODULE EndReaderIn(int index, DWORD closeWaitMs, DWORD killWaitMs, bool retire)
{
    Reader* reader = nullptr;
    {
        const TableLock lock;
        reader = slots[index].reader;
    }
    if (!reader)
        return nullptr;
    if (retire)
        RetireDecodeSession(reader->session);
    else
        EndDecodeSession(reader->session, closeWaitMs, killWaitMs);
    return FreeSlot(index, reader);
}

bool FileReadable(const wchar_t* file)
{
    wchar_t path[kHostNameChars + 8];
    if (!ExtendedPathOf(file, path, kHostNameChars + 8))
        return false;
    const ScopedHandle handle(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    return handle.Held();
}

bool Killed(const Reader& reader, const volatile int* killswitch)
{
    return reader.abort.load() || (killswitch && *killswitch != 0);
}

}  // namespace

void AdmitReaders()
{
    readerCalls.admitting.store(true);
}

namespace {

// Marks the readers that pick selects (all of them without one): each one's
// abort is raised and its slot marked closing. Those no call uses are the
// caller's to end (ours); the others end with the last call that hands them
// back. The readers marked.
int MarkReaders(const FileIdentity* pick, bool (&ours)[kMaxReaders], Reader* (&marked)[kMaxReaders])
{
    int count = 0;
    const TableLock lock;
    for (int i = 0; i < kMaxReaders; ++i) {
        Slot& slot = slots[i];
        if (!slot.reader || (pick && (!slot.published || !SameFile(slot.reader->source, *pick))))
            continue;
        slot.reader->abort.store(true);
        slot.closing = true;
        ours[i] = TakeForEnding(slot);
        marked[i] = slot.reader;
        ++count;
    }
    return count;
}

// Ends the marked readers within budget: the calls on other threads return
// within a slice or two of the abort and end theirs (with unseenCalls, the
// calls that had not reached the table yet are waited for too); all of
// ours are asked to close at once, so their closes overlap. True when a
// call is still out.
bool EndMarkedReaders(const bool (&ours)[kMaxReaders], Reader* const (&marked)[kMaxReaders], const Budget& budget,
                      bool unseenCalls)
{
    const DWORD callWait = budget.RemainingBefore(kReaderQuitCloseWaitMs + kDecoderKillWaitMs);
    const Budget callBudget(callWait);
    for (;;) {
        bool busy = unseenCalls && readerCalls.inProgress.load() != 0;
        for (int i = 0; i < kMaxReaders && !busy; ++i)
            busy = marked[i] && !ours[i] && BusyElsewhere(i, marked[i]);
        if (!busy || callBudget.Remaining() == 0)
            break;
        RestAMoment();
    }
    for (int i = 0; i < kMaxReaders; ++i)
        if (ours[i])
            CloseDecoderWindows(slots[i].reader->session.process);
    for (int i = 0; i < kMaxReaders; ++i) {
        if (!ours[i])
            continue;
        const DWORD left = budget.Remaining();
        const DWORD killWait = left < kDecoderKillWaitMs ? left : kDecoderKillWaitMs;
        const DWORD closeWait = left - killWait < kReaderQuitCloseWaitMs ? left - killWait : kReaderQuitCloseWaitMs;
        DropReference(EndReaderIn(i, closeWait, killWait, false));
    }
    bool left = unseenCalls && readerCalls.inProgress.load() != 0;
    for (int i = 0; i < kMaxReaders && !left; ++i)
        left = marked[i] && BusyElsewhere(i, marked[i]);
    return left;
}

}  // namespace

void EndAllReaders(DWORD budgetMs)
{
    readerCalls.admitting.store(false);
    const Budget budget(budgetMs);
    bool ours[kMaxReaders] = {};
    Reader* marked[kMaxReaders] = {};
    MarkReaders(nullptr, ours, marked);
    // With no call of this thread further out (one on this very thread
    // returns after this one), the calls that had not reached the table
    // yet are waited for too.
    const bool callOfMineOutside = EntryDepth() > 1;
    if (EndMarkedReaders(ours, marked, budget, !callOfMineOutside)) {
        // A call that did not come back still has to return through this
        // DLL, which the host is about to unload: it stays loaded.
        PinThisModule();
    }
}

int EndReadersOf(const FileIdentity& file, DWORD budgetMs)
{
    const GateCall admission(readerCalls);
    const Budget budget(budgetMs);
    bool ours[kMaxReaders] = {};
    Reader* marked[kMaxReaders] = {};
    const int ended = MarkReaders(&file, ours, marked);
    if (ended)
        EndMarkedReaders(ours, marked, budget, false);
    return ended;
}

intptr_t OpenReader(const char* file, ReaderFormat* format)
{
    if (!file || !file[0])
        return 0;
    const WideCopy name(file);
    return OpenReader(name.Get(), format);
}

intptr_t OpenReader(const wchar_t* file, ReaderFormat* format)
{
    if (!file || !file[0] || lstrlenW(file) >= kHostNameChars || !format)
        return 0;
    const GateCall admission(readerCalls);
    if (!admission.Admitted())
        return 0;
    // A file the decoder cannot open is refused before anything starts.
    if (!FileReadable(file))
        return 0;
    const Budget budget(kMainThreadBudgetMs);

    Reader* reader = NewReader();
    if (!reader)
        return 0;
    const int index = ReserveSlot(reader);
    if (index < 0) {
        DeleteReader(reader);
        return 0;
    }
    reader->module = ReferenceThisModule();
    reader->source = IdentityOfFile(file);
    DecodeSession& session = reader->session;
    CreateTempFile(session, false);
    char decoderName[kPathChars];
    const bool started = HandleHeld(session.file) && PrepareDecoderName(session, file, budget, decoderName) &&
                         LaunchDecoder(session, decoderName) &&
                         AwaitWaveHeader(session, budget, kPlayEndReserveMs, &reader->abort) &&
                         StreamFormatUsable(session.header.channels, session.header.sampleRate,
                                            session.header.blockAlign, session.header.bitsPerSample);
    if (!started) {
        // Nothing of this reader may stay: its decoder is ended within what
        // is left of the host's 5 s. The open still holds the slot, so Quit
        // leaves the ending to it.
        const DWORD left = budget.Remaining();
        const DWORD killWait = left < kDecoderKillWaitMs ? left : kDecoderKillWaitMs;
        EndDecodeSession(session, left - killWait, killWait);
        DropReference(FreeSlot(index, reader));
        return 0;
    }
    ReaderFormat found;
    found.bitsPerSample = session.header.bitsPerSample;
    found.channels = session.header.channels;
    found.sampleRate = static_cast<int>(session.header.sampleRate);
    found.size = ReaderSize(*reader, file);
    reader->lastGrowth = GetTickCount();

    intptr_t handle = 0;
    {
        const TableLock lock;
        if (!slots[index].closing && readerCalls.admitting.load()) {
            slots[index].published = true;
            handle = slots[index].handle;
            slots[index].users = 0;
        }
    }
    if (!handle) {
        // Quit has begun meanwhile: the reader is never handed out, and this
        // open, which still holds it, ends it.
        EndDecodeSession(session, 0, kDecoderKillWaitMs);
        DropReference(FreeSlot(index, reader));
        return 0;
    }
    *format = found;
    return handle;
}

size_t ReadFromReader(intptr_t handle, char* dest, size_t len, const volatile int* killswitch)
{
    const GateCall admission(readerCalls);
    if (!admission.Admitted() || !dest)
        return 0;
    const ReaderUse use(handle);
    Reader* reader = use.Get();
    if (!reader)
        return 0;
    const uint32_t blockAlign = BlockAlign(*reader);
    len -= len % blockAlign;
    if (len == 0)
        return 0;

    DecodeSession& session = reader->session;
    // On the host's main thread a call keeps it no longer than the host's
    // bound, whatever the decoder's pace.
    const bool hostThread = OnHostThread();
    const Budget call(kMainThreadBudgetMs - kPlayEndReserveMs);
    size_t copied = 0;
    bool decoderGone = false;
    while (copied < len && !Killed(*reader, killswitch)) {
        if (hostThread && call.Remaining() == 0)
            break;
        size_t want = len - copied;
        if (const uint64_t end = DataEnd(*reader)) {
            // The frames the decoder has counted are all the PCM there is.
            if (reader->position >= end)
                break;
            if (end - reader->position < want)
                want = static_cast<size_t>(end - reader->position);
        }
        DWORD got = 0;
        if (!ReadFile(session.file, dest + copied, static_cast<DWORD>(want), &got, nullptr) || got > want)
            got = 0;
        if (got > 0) {
            copied += got;
            reader->position += got;
            reader->lastGrowth = GetTickCount();
            continue;
        }
        // Nothing to read for now. The frame count is asked for only then:
        // the decoder sets it last of all.
        if (session.header.frameCount.load() == 0) {
            RefreshFrameCount(session);
            if (session.header.frameCount.load() != 0)
                continue;
        }
        if (reader->ended || decoderGone) {
            // Nothing more will come: a decoder that ended without a frame
            // count, or one that stalled.
            reader->ended = true;
            break;
        }
        if (GetTickCount() - reader->lastGrowth >= kReaderStallMs) {
            reader->ended = true;
            break;
        }
        // One more read after the decoder has ended takes what it wrote last.
        decoderGone = DecoderEndedWithinSlice(session);
    }
    // Whole frames only: a partial one is read again by the next call.
    const size_t partial = copied % blockAlign;
    if (partial) {
        copied -= partial;
        reader->position -= partial;
        MoveReaderTo(*reader, static_cast<int64_t>(reader->position));
    }
    return copied;
}

int SeekReader(intptr_t handle, int ms)
{
    const GateCall admission(readerCalls);
    if (!admission.Admitted() || ms < 0)
        return 0;
    const ReaderUse use(handle);
    Reader* reader = use.Get();
    if (!reader)
        return 0;
    DecodeSession& session = reader->session;
    const uint64_t frame = static_cast<uint64_t>(ms) * session.header.sampleRate / 1000;
    const uint64_t target = kWaveHeaderBytes + frame * BlockAlign(*reader);
    const Budget budget(kMainThreadBudgetMs - kPlayEndReserveMs);
    bool decoderGone = false;
    for (;;) {
        if (reader->abort.load())
            return 0;
        if (session.header.frameCount.load() == 0)
            RefreshFrameCount(session);
        const uint32_t frameCount = session.header.frameCount.load();
        if (frameCount && frame > frameCount)
            return 0;
        const int64_t size = TempFileSize(session);
        if (size >= 0 && (static_cast<uint64_t>(size) >= target || frameCount)) {
            if (!MoveReaderTo(*reader, static_cast<int64_t>(target)))
                return 0;
            reader->position = target;
            reader->ended = false;
            reader->lastGrowth = GetTickCount();
            return 1;
        }
        // A decoder that ended without reaching the frame has no more.
        if (decoderGone || budget.Remaining() == 0)
            return 0;
        decoderGone = DecoderEndedWithinSlice(session);
    }
}

HMODULE CloseReader(intptr_t handle)
{
    // Counted, so that Quit waits for a close in progress, but admitted even
    // then: a close only releases.
    const GateCall admission(readerCalls);
    // A retiring worker that has finished gives back its reference here,
    // while this reader's own still holds the DLL.
    JoinFinishedRetirement();
    int index = -1;
    Reader* reader = nullptr;
    bool endHere = false;
    bool callOnThisThread = false;
    {
        const TableLock lock;
        index = SlotOf(handle);
        if (index < 0 || !slots[index].published || slots[index].closing)
            return nullptr;
        reader = slots[index].reader;
        slots[index].closing = true;
        reader->abort.store(true);
        endHere = TakeForEnding(slots[index]);
        callOnThisThread = !endHere && slots[index].thread == GetCurrentThreadId();
    }
    if (endHere)
        return EndReaderIn(index, kDecoderCloseWaitMs, kDecoderKillWaitMs, true);
    // The call in progress returns at its next look and ends the reader as
    // it hands it back: one on this thread only after this close returns;
    // one on another thread within a slice, and its end is awaited.
    if (callOnThisThread)
        return nullptr;
    const Budget budget(2 * pollInterval + kDecoderCloseWaitMs + kDecoderKillWaitMs);
    while (BusyElsewhere(index, reader) && budget.Remaining() > 0)
        RestAMoment();
    return nullptr;
}

int OpenReaderCount()
{
    const TableLock lock;
    int count = 0;
    for (const Slot& slot : slots)
        if (slot.reader)
            ++count;
    return count;
}
