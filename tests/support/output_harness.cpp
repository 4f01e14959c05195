/*
 * Plays the output module, the visualisation and the DSP for tests: static hooks find the current
 * harness through one atomic pointer, take its lock, answer from its programmed state and log the
 * call. Time is simulated, not clocked: written time follows from the bytes taken since the last
 * Open or Flush, output time is set or advanced by the test or by polling, and buffer room and the
 * playing state derive from the two. A test constructs a harness, hands over its records, programs
 * it, then reads the log. The harness must outlive calls made through its records.
 */
#include "output_harness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// The route from the hooks to a harness, needed because plain function pointers carry no object.
// It is atomic because a hook may load it on one thread while a constructor swaps it on another.
std::atomic<OutputHarness*> current{nullptr};

// Holds the section for a scope, so every early return releases it. A getter's return value is
// copied before the destructor runs, so the copy is still made under the lock.
class Lock {
public:
    explicit Lock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~Lock() { LeaveCriticalSection(&section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

char outputDescription[] = "Output harness";

}  // namespace

// The two DSP kinds give the record's field names, not the enumerators'. With no default label, a
// compiler can warn when a new kind lacks a case; "?" is left for values outside the enumeration.
const char* HarnessCallName(HarnessCallKind kind)
{
    switch (kind) {
    case HarnessCallKind::Open: return "Open";
    case HarnessCallKind::Close: return "Close";
    case HarnessCallKind::Write: return "Write";
    case HarnessCallKind::CanWrite: return "CanWrite";
    case HarnessCallKind::IsPlaying: return "IsPlaying";
    case HarnessCallKind::Pause: return "Pause";
    case HarnessCallKind::SetVolume: return "SetVolume";
    case HarnessCallKind::SetPan: return "SetPan";
    case HarnessCallKind::Flush: return "Flush";
    case HarnessCallKind::GetOutputTime: return "GetOutputTime";
    case HarnessCallKind::GetWrittenTime: return "GetWrittenTime";
    case HarnessCallKind::SAVSAInit: return "SAVSAInit";
    case HarnessCallKind::SAVSADeInit: return "SAVSADeInit";
    case HarnessCallKind::SAAddPCMData: return "SAAddPCMData";
    case HarnessCallKind::VSAAddPCMData: return "VSAAddPCMData";
    case HarnessCallKind::VSASetInfo: return "VSASetInfo";
    case HarnessCallKind::SetInfo: return "SetInfo";
    case HarnessCallKind::SAGetMode: return "SAGetMode";
    case HarnessCallKind::VSAGetMode: return "VSAGetMode";
    case HarnessCallKind::SAAdd: return "SAAdd";
    case HarnessCallKind::VSAAdd: return "VSAAdd";
    case HarnessCallKind::DspIsActive: return "dsp_isactive";
    case HarnessCallKind::DspDoSamples: return "dsp_dosamples";
    }
    return "?";
}

// An Open of 44100, 2, 16, 500, 0 answered with 0 reads "Open(44100, 2, 16, 500, 0) -> 0". A
// non-null pointer adds " @" and the address; a null one adds nothing.
std::string DescribeCall(const HarnessCall& call)
{
    std::string text = HarnessCallName(call.kind);
    text += "(";
    for (int i = 0; i < call.argCount; ++i) {
        if (i)
            text += ", ";
        text += std::to_string(call.args[i]);
    }
    text += ") -> " + std::to_string(call.result);
    if (call.pointer) {
        char pointer[32];
        snprintf(pointer, sizeof pointer, " @%p", call.pointer);
        text += pointer;
    }
    return text;
}

// The functions the host's records point at: each finds the current harness
// and answers under its lock; with none current they answer 0.
struct HarnessHooks {
    static OutputHarness* Get() { return current.load(); }

    // Takes over the format and restarts the clocks even when the programmed result is negative;
    // only `open_` tells a failed Open from a good one. With no harness current the answer is -1,
    // a failure by the same sign test.
    static int __cdecl Open(int sampleRate, int channels, int bits, int bufferMs, int prebufferMs)
    {
        OutputHarness* h = Get();
        if (!h)
            return -1;
        Lock lock(h->lock_);
        h->sampleRate_ = sampleRate;
        h->channels_ = channels;
        h->bits_ = bits;
        h->open_ = h->openResult_ >= 0;
        h->paused_ = false;
        // Written and output time both restart at 0, so with UntilCaughtUp IsPlaying answers 0
        // until something is written.
        h->flushMs_ = 0;
        h->bytesSinceFlush_ = 0;
        h->outputMs_ = 0;
        h->Record(HarnessCallKind::Open, {sampleRate, channels, bits, bufferMs, prebufferMs}, h->openResult_);
        return h->openResult_;
    }

    // Clears `open_` alone: the times, the format and the paused state can still be read as they
    // stood at the Close.
    static void __cdecl Close()
    {
        OutputHarness* h = Get();
        if (!h)
            return;
        Lock lock(h->lock_);
        h->open_ = false;
        h->Record(HarnessCallKind::Close, {}, 0);
    }

    // Takes the bytes in full whatever CanWrite last answered and whether or not Open was called.
    // 0 is the answer with a harness, 1 without one.
    static int __cdecl Write(char* data, int bytes)
    {
        OutputHarness* h = Get();
        if (!h)
            return 1;
        // Copied out under the lock and run after the inner block has released it, so the callback
        // may call the harness or wait for a thread that does. The copy also keeps the function
        // alive if SetAfterWrite replaces it meanwhile.
        std::function<void()> afterWrite;
        {
            Lock lock(h->lock_);
            // Null data or a size of 0 or less adds no bytes and no written time, yet the call and
            // its size are still logged.
            if (data && bytes > 0) {
                h->written_.append(data, static_cast<size_t>(bytes));
                h->bytesSinceFlush_ += static_cast<uint64_t>(bytes);
            }
            h->writeSizes_.push_back(bytes);
            h->Record(HarnessCallKind::Write, {bytes}, 0, data);
            afterWrite = h->afterWrite_;
        }
        if (afterWrite)
            afterWrite();
        return 0;
    }

    static int __cdecl CanWrite()
    {
        OutputHarness* h = Get();
        if (!h)
            return 0;
        Lock lock(h->lock_);
        const int room = h->FreeSpaceLocked();
        h->Record(HarnessCallKind::CanWrite, {}, room);
        return room;
    }

    static int __cdecl IsPlaying()
    {
        OutputHarness* h = Get();
        if (!h)
            return 0;
        Lock lock(h->lock_);
        // Time moves before the comparison, so a loop that waits for playback to end finishes by
        // polling alone. With 100 ms written, output at 60 and a step of 20, the first call
        // reaches 80 and answers 1, the second reaches 100 and answers 0.
        h->AdvanceLocked(h->autoAdvance_);
        int result = 0;
        switch (h->playing_) {
        case PlayingMode::UntilCaughtUp: result = h->outputMs_ < h->WrittenTimeLocked() ? 1 : 0; break;
        case PlayingMode::Always: result = 1; break;
        case PlayingMode::Never: result = 0; break;
        }
        h->Record(HarnessCallKind::IsPlaying, {}, result);
        return result;
    }

    // Answers the state before the call, as 0 or 1. While paused, AdvanceLocked leaves output time
    // where it is.
    static int __cdecl Pause(int pause)
    {
        OutputHarness* h = Get();
        if (!h)
            return 0;
        Lock lock(h->lock_);
        const int was = h->paused_ ? 1 : 0;
        h->paused_ = pause != 0;
        h->Record(HarnessCallKind::Pause, {pause}, was);
        return was;
    }

    static void __cdecl SetVolume(int volume)
    {
        OutputHarness* h = Get();
        if (!h)
            return;
        Lock lock(h->lock_);
        h->Record(HarnessCallKind::SetVolume, {volume}, 0);
    }

    static void __cdecl SetPan(int pan)
    {
        OutputHarness* h = Get();
        if (!h)
            return;
        Lock lock(h->lock_);
        h->Record(HarnessCallKind::SetPan, {pan}, 0);
    }

    // Restarts both times at ms, so nothing counts as buffered. `written_` is not cut, which is
    // why WrittenAfterLastFlush has to work out its starting byte from the log.
    static void __cdecl Flush(int ms)
    {
        OutputHarness* h = Get();
        if (!h)
            return;
        Lock lock(h->lock_);
        h->flushMs_ = ms;
        h->bytesSinceFlush_ = 0;
        h->outputMs_ = ms;
        h->Record(HarnessCallKind::Flush, {ms}, 0);
    }

    static int __cdecl GetOutputTime()
    {
        OutputHarness* h = Get();
        if (!h)
            return 0;
        Lock lock(h->lock_);
        // The same step as in IsPlaying, so a loop that polls both moves output time two steps a
        // round.
        h->AdvanceLocked(h->autoAdvance_);
        h->Record(HarnessCallKind::GetOutputTime, {}, h->outputMs_);
        return h->outputMs_;
    }

    static int __cdecl GetWrittenTime()
    {
        OutputHarness* h = Get();
        if (!h)
            return 0;
        Lock lock(h->lock_);
        const int ms = h->WrittenTimeLocked();
        h->Record(HarnessCallKind::GetWrittenTime, {}, ms);
        return ms;
    }

    // The shared path of hooks that change no harness state. It logs a result of 0, so a hook that
    // returns a value must return 0 as well for the log to stay true.
    static void RecordSimple(HarnessCallKind kind, std::initializer_list<int> args, const void* pointer = nullptr)
    {
        OutputHarness* h = Get();
        if (!h)
            return;
        Lock lock(h->lock_);
        h->Record(kind, args, 0, pointer);
    }

    static void __cdecl SAVSAInit(int maxLatencyMs, int sampleRate)
    {
        RecordSimple(HarnessCallKind::SAVSAInit, {maxLatencyMs, sampleRate});
    }
    static void __cdecl SAVSADeInit() { RecordSimple(HarnessCallKind::SAVSADeInit, {}); }
    static void __cdecl SAAddPCMData(void* pcm, int channels, int bits, int timestampMs)
    {
        RecordSimple(HarnessCallKind::SAAddPCMData, {channels, bits, timestampMs}, pcm);
    }
    static void __cdecl VSAAddPCMData(void* pcm, int channels, int bits, int timestampMs)
    {
        RecordSimple(HarnessCallKind::VSAAddPCMData, {channels, bits, timestampMs}, pcm);
    }
    static void __cdecl VSASetInfo(int sampleRate, int channels)
    {
        RecordSimple(HarnessCallKind::VSASetInfo, {sampleRate, channels});
    }
    static void __cdecl SetInfo(int kbps, int khz, int channels, int synched)
    {
        RecordSimple(HarnessCallKind::SetInfo, {kbps, khz, channels, synched});
    }
    static int __cdecl SAGetMode()
    {
        RecordSimple(HarnessCallKind::SAGetMode, {});
        return 0;
    }
    static void __cdecl SAAdd(void* data, int timestampMs, int mode)
    {
        RecordSimple(HarnessCallKind::SAAdd, {timestampMs, mode}, data);
    }
    static int __cdecl VSAGetMode(int* spectrumChannels, int* waveChannels)
    {
        // Cleared before the harness is looked up, so the caller reads zeros even with none
        // current. Either pointer may be null.
        if (spectrumChannels)
            *spectrumChannels = 0;
        if (waveChannels)
            *waveChannels = 0;
        RecordSimple(HarnessCallKind::VSAGetMode, {});
        return 0;
    }
    static void __cdecl VSAAdd(void* data, int timestampMs)
    {
        RecordSimple(HarnessCallKind::VSAAdd, {timestampMs}, data);
    }

    static int __cdecl DspIsActive()
    {
        OutputHarness* h = Get();
        if (!h)
            return 0;
        Lock lock(h->lock_);
        const int active = h->dsp_.DspIsActive();
        h->Record(HarnessCallKind::DspIsActive, {}, active);
        return active;
    }

    // With no harness the frame count comes back as given, which tells the caller the buffer is
    // unchanged. Otherwise the chain runs before Record, so an observer that looks at the buffer
    // sees it after the DSP.
    static int __cdecl DspDoSamples(short* samples, int frames, int bits, int channels, int sampleRate)
    {
        OutputHarness* h = Get();
        if (!h)
            return frames;
        Lock lock(h->lock_);
        const int result = h->dsp_.DspDoSamples(samples, frames, bits, channels, sampleRate);
        h->Record(HarnessCallKind::DspDoSamples, {frames, bits, channels, sampleRate}, result, samples);
        return result;
    }
};

OutputHarness::OutputHarness()
{
    InitializeCriticalSection(&lock_);
    module_.version = kOutModuleVersion;
    module_.description = outputDescription;
    module_.id = 0x4F48;
    module_.Open = HarnessHooks::Open;
    module_.Close = HarnessHooks::Close;
    module_.Write = HarnessHooks::Write;
    module_.CanWrite = HarnessHooks::CanWrite;
    module_.IsPlaying = HarnessHooks::IsPlaying;
    module_.Pause = HarnessHooks::Pause;
    module_.SetVolume = HarnessHooks::SetVolume;
    module_.SetPan = HarnessHooks::SetPan;
    module_.Flush = HarnessHooks::Flush;
    module_.GetOutputTime = HarnessHooks::GetOutputTime;
    module_.GetWrittenTime = HarnessHooks::GetWrittenTime;
    // Published last: from here a hook on another thread can arrive, and it needs the lock
    // initialised. The harness replaced is kept so the destructor can put it back.
    previous_ = current.exchange(this);
}

OutputHarness::~OutputHarness()
{
    // A local copy, because compare_exchange_strong overwrites its expected value on a mismatch.
    // The previous harness is restored only if this one is still current; one constructed later
    // stays in place.
    OutputHarness* self = this;
    current.compare_exchange_strong(self, previous_);
    DeleteCriticalSection(&lock_);
}

OutputHarness* OutputHarness::Current()
{
    return current.load();
}

Out_Module* OutputHarness::Module()
{
    return &module_;
}

// A null record is ignored. outMod points into this object, but the hooks reach whichever harness
// is current at the time of the call, so the two differ once another harness is constructed.
void OutputHarness::FillHostFields(In_Module* record, HWND mainWindow)
{
    if (!record)
        return;
    record->hMainWindow = mainWindow;
    record->SAVSAInit = HarnessHooks::SAVSAInit;
    record->SAVSADeInit = HarnessHooks::SAVSADeInit;
    record->SAAddPCMData = HarnessHooks::SAAddPCMData;
    record->SAGetMode = HarnessHooks::SAGetMode;
    record->SAAdd = HarnessHooks::SAAdd;
    record->VSAAddPCMData = HarnessHooks::VSAAddPCMData;
    record->VSAGetMode = HarnessHooks::VSAGetMode;
    record->VSAAdd = HarnessHooks::VSAAdd;
    record->VSASetInfo = HarnessHooks::VSASetInfo;
    record->dsp_isactive = HarnessHooks::DspIsActive;
    record->dsp_dosamples = HarnessHooks::DspDoSamples;
    record->SetInfo = HarnessHooks::SetInfo;
    record->outMod = &module_;
}

// Each of the three free-space setters also selects its mode, so the last one called decides what
// CanWrite answers.
void OutputHarness::SetFreeSpace(int bytes)
{
    Lock lock(lock_);
    freeMode_ = FreeSpaceMode::Constant;
    freeSpace_ = bytes;
}

// An empty function makes CanWrite answer 0.
void OutputHarness::SetFreeSpaceFunction(std::function<int()> freeSpace)
{
    Lock lock(lock_);
    freeMode_ = FreeSpaceMode::Function;
    freeFunction_ = std::move(freeSpace);
}

void OutputHarness::SetBufferCapacity(int bytes)
{
    Lock lock(lock_);
    freeMode_ = FreeSpaceMode::Buffer;
    capacity_ = bytes;
}

void OutputHarness::SetOpenResult(int result)
{
    Lock lock(lock_);
    openResult_ = result;
}

// Bytes already counted are revalued too: 176400 bytes since the last flush are 1000 ms at 44100
// Hz, 2 channels, 16 bits, and 2000 ms after a change to 1 channel.
void OutputHarness::SetFormat(int sampleRate, int channels, int bitsPerSample)
{
    Lock lock(lock_);
    sampleRate_ = sampleRate;
    channels_ = channels;
    bits_ = bitsPerSample;
}

void OutputHarness::SetPlaying(PlayingMode mode)
{
    Lock lock(lock_);
    playing_ = mode;
}

// Not limited to written time and not stopped by a pause, unlike AdvanceOutputTime. Set ahead of
// written time, it makes UntilCaughtUp answer 0.
void OutputHarness::SetOutputTime(int ms)
{
    Lock lock(lock_);
    outputMs_ = ms;
}

void OutputHarness::AdvanceOutputTime(int ms)
{
    Lock lock(lock_);
    AdvanceLocked(ms);
}

void OutputHarness::CatchUp()
{
    Lock lock(lock_);
    // The maximum keeps an output time already set ahead from being pulled back. A pause does not
    // hold this back.
    outputMs_ = std::max(outputMs_, WrittenTimeLocked());
}

void OutputHarness::SetAutoAdvance(int ms)
{
    Lock lock(lock_);
    autoAdvance_ = ms;
}

void OutputHarness::SetDspMode(DspMode mode)
{
    Lock lock(lock_);
    dsp_.SetDsp(mode, false);
}

// Observers run under the same lock, so when this returns on one thread no other thread is still
// inside the old observer.
void OutputHarness::SetObserver(std::function<void(const HarnessCall&)> observer)
{
    Lock lock(lock_);
    observer_ = std::move(observer);
}

// A Write that has already copied the old function may still run it after this returns.
void OutputHarness::SetAfterWrite(std::function<void()> afterWrite)
{
    Lock lock(lock_);
    afterWrite_ = std::move(afterWrite);
}

std::vector<HarnessCall> OutputHarness::Calls() const
{
    Lock lock(lock_);
    return calls_;
}

HarnessSnapshot OutputHarness::Snapshot() const
{
    Lock lock(lock_);
    return HarnessSnapshot{calls_, written_};
}

// Adds up the sizes of Writes that come before the last Flush. Write 100, Flush, Write 40 gives
// `before` 100, so the result is the 40 bytes from position 100. This relies on the log and the
// bytes starting together, which ClearRecord keeps by emptying both.
std::string HarnessSnapshot::WrittenAfterLastFlush() const
{
    size_t before = 0;
    size_t sinceFlush = 0;
    for (const HarnessCall& call : calls) {
        if (call.kind == HarnessCallKind::Flush) {
            before += sinceFlush;
            sinceFlush = 0;
        } else if (call.kind == HarnessCallKind::Write && call.args[0] > 0) {
            sinceFlush += static_cast<size_t>(call.args[0]);
        }
    }
    // substr throws when its start lies past the end, so a log that counts more bytes than are
    // held gives an empty string.
    return before <= written.size() ? written.substr(before) : std::string();
}

// Meant for an index taken earlier from CallCount(). An index at or past the end gives an empty
// list, and ClearRecord makes older indexes meaningless.
std::vector<HarnessCall> OutputHarness::CallsSince(size_t index) const
{
    Lock lock(lock_);
    if (index >= calls_.size())
        return {};
    return std::vector<HarnessCall>(calls_.begin() + static_cast<ptrdiff_t>(index), calls_.end());
}

std::vector<HarnessCall> OutputHarness::CallsOf(HarnessCallKind kind) const
{
    Lock lock(lock_);
    std::vector<HarnessCall> found;
    for (const HarnessCall& call : calls_)
        if (call.kind == kind)
            found.push_back(call);
    return found;
}

size_t OutputHarness::CallCount() const
{
    Lock lock(lock_);
    return calls_.size();
}

size_t OutputHarness::CountOf(HarnessCallKind kind) const
{
    Lock lock(lock_);
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [kind](const HarnessCall& call) { return call.kind == kind; }));
}

std::string OutputHarness::Written() const
{
    Lock lock(lock_);
    return written_;
}

std::vector<int> OutputHarness::WriteSizes() const
{
    Lock lock(lock_);
    return writeSizes_;
}

// Counts since construction or the last ClearRecord; a Flush does not reset it, unlike the count
// behind WrittenTime.
uint64_t OutputHarness::BytesWritten() const
{
    Lock lock(lock_);
    return written_.size();
}

int OutputHarness::WrittenTime() const
{
    Lock lock(lock_);
    return WrittenTimeLocked();
}

int OutputHarness::OutputTime() const
{
    Lock lock(lock_);
    return outputMs_;
}

bool OutputHarness::IsOpen() const
{
    Lock lock(lock_);
    return open_;
}

bool OutputHarness::IsPaused() const
{
    Lock lock(lock_);
    return paused_;
}

// `bytesSinceFlush_` and the clocks stay, so written time still includes bytes no longer in
// `written_`.
void OutputHarness::ClearRecord()
{
    Lock lock(lock_);
    calls_.clear();
    written_.clear();
    writeSizes_.clear();
}

// The caller holds the lock and has already updated the harness's state, so an observer sees the
// effect of the call. Arguments past the fifth are dropped. The pointer is kept as an address
// only: its data may be gone when a test reads the log.
void OutputHarness::Record(HarnessCallKind kind, std::initializer_list<int> args, int result, const void* pointer)
{
    HarnessCall call = {};
    call.kind = kind;
    for (int value : args) {
        if (call.argCount == 5)
            break;
        call.args[call.argCount++] = value;
    }
    call.result = result;
    call.pointer = pointer;
    call.threadId = GetCurrentThreadId();
    calls_.push_back(call);
    if (observer_)
        observer_(call);
}

// 44100 Hz, 2 channels and 16 bits give 44100 * 2 * 2 = 176400. Fewer than 8 bits divide to 0,
// which callers must handle.
int OutputHarness::BytesPerSecondLocked() const
{
    return sampleRate_ * channels_ * (bits_ / 8);
}

int OutputHarness::WrittenTimeLocked() const
{
    const int rate = BytesPerSecondLocked();
    if (rate <= 0)
        return flushMs_;
    // Multiplying first, in 64 bits, keeps the part below a second: 88200 bytes at 176400 a second
    // after Flush(5000) give 5000 + 500 = 5500. Fractions of a millisecond are dropped.
    return flushMs_ + static_cast<int>(bytesSinceFlush_ * 1000 / static_cast<uint64_t>(rate));
}

void OutputHarness::AdvanceLocked(int ms)
{
    if (ms <= 0 || paused_)
        return;
    const int written = WrittenTimeLocked();
    // Stops at written time: 90 plus 20 with 100 written gives 100. An output time already ahead
    // is left alone, since the minimum would move it back.
    if (outputMs_ < written)
        outputMs_ = std::min(written, outputMs_ + ms);
}

int OutputHarness::FreeSpaceLocked()
{
    switch (freeMode_) {
    case FreeSpaceMode::Constant:
        return freeSpace_;
    case FreeSpaceMode::Function:
        return freeFunction_ ? freeFunction_() : 0;
    // With a capacity of 50000, 35280 bytes written and 100 ms played at 176400 a second, 17640
    // bytes are played, 17640 remain and the room is 32360.
    case FreeSpaceMode::Buffer: {
        const int rate = BytesPerSecondLocked();
        uint64_t played = 0;
        if (outputMs_ > flushMs_ && rate > 0)
            played = static_cast<uint64_t>(outputMs_ - flushMs_) * static_cast<uint64_t>(rate) / 1000;
        // Output time can be set past written time; without this limit the unsigned subtraction
        // below would wrap. As Write accepts any amount, the buffer can also be overfull, which
        // answers 0.
        played = std::min(played, bytesSinceFlush_);
        const uint64_t buffered = bytesSinceFlush_ - played;
        return buffered >= static_cast<uint64_t>(capacity_) ? 0 : capacity_ - static_cast<int>(buffered);
    }
    }
    return 0;
}
