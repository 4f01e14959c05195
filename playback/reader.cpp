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
// Each reader holds a reference to this DLL from its open to its close, so
// a host that frees the DLL without Quit does not unmap code another thread
// still runs in it. The reference is dropped by a short thread of its own,
// once no call is in this DLL any more, by the call that ends that thread.
#include "playback/reader.h"

#include <atomic>
#include <climits>
#include <new>

#include "config/delegate.h"
#include "core/bounded_string.h"
#include "core/call_gate.h"
#include "core/constants.h"
#include "core/handles.h"
#include "core/spin_lock.h"
#include "core/host_wait.h"
#include "core/state.h"
#include "playback/decode_session.h"
#include "playback/decoder.h"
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
};

struct Slot {
    Reader* reader = nullptr;
    intptr_t handle = 0;
    // Calls working on the reader: 0 or 1. An open in progress counts as one.
    int users = 0;
    // Known to the host: open has returned its handle.
    bool published = false;
    bool closing = false;
};

// Guards slots[] and nextGeneration.
std::atomic_flag tableFlag = ATOMIC_FLAG_INIT;
struct TableLock : SpinLockScope {
    TableLock() : SpinLockScope(tableFlag) {}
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
    return slots[index].reader;
}

void GiveBack(intptr_t handle)
{
    const TableLock lock;
    const int index = SlotOf(handle);
    if (index >= 0 && slots[index].users > 0)
        --slots[index].users;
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

DWORD WINAPI DropModuleReference(LPVOID module)
{
    // The call that closed the reader still has to return through this DLL,
    // and the worker still deletes its file there: the reference goes only
    // when neither has been in it for a whole slice.
    const auto busy = [] { return readerCalls.inProgress.load() != 0 || RetiringCount() != 0; };
    for (;;) {
        while (busy())
            Sleep(pollInterval);
        Sleep(pollInterval);
        if (!busy())
            break;
    }
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    return 0;
}

void ReleaseModuleReference(HMODULE module)
{
    if (!module)
        return;
    HANDLE thread = CreateThread(nullptr, 0, DropModuleReference, module, 0, nullptr);
    // Without the thread the reference stays: the DLL stays loaded, which is
    // safe.
    if (thread)
        CloseHandle(thread);
}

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
// holds that reader.
void FreeSlot(int index, Reader* reader)
{
    bool freed = false;
    {
        const TableLock lock;
        if (slots[index].reader == reader) {
            slots[index] = Slot();
            freed = true;
        }
    }
    if (freed) {
        ReleaseModuleReference(reader->module);
        DeleteReader(reader);
    }
}

// Waits, at most ms, until no call works on the slot's reader any more.
bool AwaitSlotIdle(int index, DWORD ms)
{
    const Budget budget(ms);
    for (;;) {
        {
            const TableLock lock;
            if (slots[index].users == 0)
                return true;
        }
        if (budget.Remaining() == 0)
            return false;
        Sleep(1);
    }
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
int ReaderSize(Reader& reader, const char* file)
{
    const WaveHeader& header = reader.session.header;
    RefreshFrameCount(reader.session);
    uint64_t bytes = 0;
    if (const uint32_t frameCount = header.frameCount.load()) {
        bytes = static_cast<uint64_t>(frameCount) * header.blockAlign;
    } else {
        char name[kPathChars];
        char title[kTitleChars];
        title[0] = '\0';
        int lengthMs = -1;
        if (CopyBounded(name, sizeof name, file))
            GetFileInfo(name, title, &lengthMs);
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
        return i;
    }
    return -1;
}

// Ends the session of a closing reader and frees its slot, with the given
// waits, or hands the session to the retiring worker (a close: nobody waits
// for the decoder's end). Only the one that marked the slot closing calls
// this. A reader that a call still uses (one that did not return within its
// bound, or an open that ends it itself) keeps its file and slot: only its
// decoder goes.
void EndReaderIn(int index, DWORD closeWaitMs, DWORD killWaitMs, bool retire = false)
{
    Reader* reader = nullptr;
    bool inUse = false;
    bool published = false;
    {
        const TableLock lock;
        reader = slots[index].reader;
        inUse = slots[index].users != 0;
        published = slots[index].published;
    }
    if (!reader)
        return;
    if (inUse) {
        // An open in progress ends its own reader when it sees the abort.
        if (published && DecoderStarted(reader->session))
            TerminateProcess(reader->session.process.hProcess, kDecoderTerminatedExitCode);
        return;
    }
    if (retire)
        RetireDecodeSession(reader->session);
    else
        EndDecodeSession(reader->session, closeWaitMs, killWaitMs);
    FreeSlot(index, reader);
}

bool FileReadable(const char* file)
{
    const ScopedHandle handle(CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

void EndAllReaders(DWORD budgetMs)
{
    readerCalls.admitting.store(false);
    const Budget budget(budgetMs);
    // The readers a close is already ending are that close's; Quit waits for
    // it like any call in progress.
    bool ours[kMaxReaders] = {};
    {
        const TableLock lock;
        for (int i = 0; i < kMaxReaders; ++i)
            if (slots[i].reader && !slots[i].closing) {
                slots[i].reader->abort.store(true);
                slots[i].closing = true;
                ours[i] = true;
            }
    }
    // The calls in progress return within a slice or two of the abort.
    const DWORD callWait = budget.RemainingBefore(kReaderQuitCloseWaitMs + kDecoderKillWaitMs);
    const Budget callBudget(callWait);
    while (readerCalls.inProgress.load() != 0 && callBudget.Remaining() > 0)
        SleepLettingSentMessagesThrough(1);
    // All decoders are asked at once, so their closes overlap.
    for (int i = 0; i < kMaxReaders; ++i)
        if (ours[i] && slots[i].reader)
            CloseDecoderWindows(slots[i].reader->session.process);
    for (int i = 0; i < kMaxReaders; ++i) {
        if (!ours[i])
            continue;
        const DWORD left = budget.Remaining();
        const DWORD killWait = left < kDecoderKillWaitMs ? left : kDecoderKillWaitMs;
        const DWORD closeWait = left - killWait < kReaderQuitCloseWaitMs ? left - killWait : kReaderQuitCloseWaitMs;
        EndReaderIn(i, closeWait, killWait);
    }
    if (readerCalls.inProgress.load() != 0) {
        // A call that did not come back still has to return through this
        // DLL, which the host is about to unload: it stays loaded.
        PinThisModule();
    }
}

intptr_t OpenReader(const char* file, ReaderFormat* format)
{
    if (!file || !file[0] || !format)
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
    DecodeSession& session = reader->session;
    CreateTempFile(session, false);
    const bool started = HandleHeld(session.file) && LaunchDecoder(session, file) &&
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
        FreeSlot(index, reader);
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
        FreeSlot(index, reader);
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

void CloseReader(intptr_t handle)
{
    // Counted, so that Quit waits for a close in progress, but admitted even
    // then: a close only releases.
    const GateCall admission(readerCalls);
    int index = -1;
    {
        const TableLock lock;
        index = SlotOf(handle);
        if (index < 0 || !slots[index].published || slots[index].closing)
            return;
        slots[index].closing = true;
        slots[index].reader->abort.store(true);
    }
    // A call in progress on another thread returns within a slice.
    AwaitSlotIdle(index, kDecoderKillWaitMs);
    EndReaderIn(index, kDecoderCloseWaitMs, kDecoderKillWaitMs, true);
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
