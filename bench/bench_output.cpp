/*
 * Stands in for a sound device with byte counters and a clock instead of sound. Write adds to
 * written; calls that need the playing position run Advance, which moves played forward by the
 * time gone since it last ran, so no thread or timer is needed. Open and Flush start both counters
 * again from a base time. The host reaches the entries through the function table that BenchOutput
 * returns.
 */
#include "bench/bench_output.h"

#include <algorithm>

#include "bench/bench_common.h"

namespace {

constexpr int kDeviceBufferMs = 2000;
constexpr int kDiskWriterCanWrite = 666666666;

CRITICAL_SECTION lock;
HANDLE firstWrite;
struct Init {
    Init()
    {
        InitializeCriticalSection(&lock);
        // Manual reset: the event stays signalled until Open resets it, so a waiter that comes
        // late still sees the first write.
        firstWrite = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
} init;

class Guard {
public:
    Guard() { EnterCriticalSection(&lock); }
    ~Guard() { LeaveCriticalSection(&lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

OutputKind kind = OutputKind::Device;
FirstWriteHook firstWriteHook = nullptr;
OutputStats stats;
bool open = false;
bool paused = false;

// Times count from the last Flush or Open: baseMs plus the frames written,
// or played, since then.
int baseMs = 0;
uint64_t written = 0;
uint64_t played = 0;
uint64_t capacity = 0;
double clockMs = 0;      // when the clock was last advanced
double unspentMs = 0;    // clock time not yet played as whole frames

bool HasClock()
{
    return kind != OutputKind::DiskWriter;
}

// Plays what the clock says has gone by; a device that runs dry stops.
void Advance()
{
    const double now = NowMs();
    const double elapsed = now - clockMs;
    // Moved on even when nothing plays, so that paused time is not played later in one go.
    clockMs = now;
    if (!open || paused || !HasClock() || stats.blockAlign == 0)
        return;
    const uint64_t buffered = (written - played) / stats.blockAlign;
    if (buffered == 0) {
        unspentMs = 0;
        return;
    }
    unspentMs += elapsed;
    // Whole frames only: 10.01 ms at 44100 Hz is 441.4 frames, so 441 play and about 0.01 ms stays
    // in unspentMs for the next call.
    uint64_t frames = static_cast<uint64_t>(unspentMs * stats.sampleRate / 1000.0);
    if (frames >= buffered) {
        // Capped so that played cannot pass written; their unsigned difference would wrap.
        frames = buffered;
        unspentMs = 0;
    } else {
        unspentMs -= static_cast<double>(frames) * 1000.0 / stats.sampleRate;
    }
    played += frames * stats.blockAlign;
}

int ToMs(uint64_t bytes)
{
    if (stats.blockAlign == 0 || stats.sampleRate == 0)
        return baseMs;
    return baseMs + static_cast<int>(bytes / stats.blockAlign * 1000 / stats.sampleRate);
}

void Restart(int ms)
{
    baseMs = ms;
    written = 0;
    played = 0;
    unspentMs = 0;
    clockMs = NowMs();
}

void __cdecl Nothing(HWND) {}
void __cdecl NothingAtAll(void) {}

int __cdecl Open(int sampleRate, int channels, int bits, int, int)
{
    Guard guard;
    stats.opens++;
    stats.sampleRate = sampleRate;
    stats.blockAlign = channels * ((bits + 7) / 8);
    stats.bytes = 0;
    stats.openMs = NowMs();
    stats.firstWriteMs = -1;
    ResetEvent(firstWrite);
    if (sampleRate <= 0 || stats.blockAlign <= 0)
        return -1;
    // At 44100 Hz and 4 bytes a frame this is 88200 frames, or 352800 bytes.
    capacity = static_cast<uint64_t>(sampleRate) * kDeviceBufferMs / 1000 * stats.blockAlign;
    Restart(0);
    open = true;
    paused = false;
    return kind == OutputKind::DiskWriter ? 0 : kDeviceBufferMs;
}

void __cdecl Close(void)
{
    Guard guard;
    open = false;
}

int __cdecl Write(char*, int bytes)
{
    FirstWriteHook hook = nullptr;
    {
        Guard guard;
        stats.writes++;
        stats.feederThread = GetCurrentThreadId();
        if (bytes > 0) {
            written += static_cast<uint64_t>(bytes);
            stats.bytes += static_cast<uint64_t>(bytes);
        }
        if (!HasClock())
            played = written;
        if (stats.firstWriteMs < 0) {
            stats.firstWriteMs = NowMs();
            hook = firstWriteHook;
            SetEvent(firstWrite);
        }
    }
    // Called after the lock is released, so other threads can use the output while the hook runs.
    if (hook)
        hook();
    return 0;
}

int __cdecl CanWrite(void)
{
    Guard guard;
    stats.canWrites++;
    if (kind == OutputKind::DiskWriter)
        return kDiskWriterCanWrite;
    if (!open)
        return 0;
    Advance();
    const uint64_t buffered = written - played;
    // Write takes bytes whatever the free space, so buffered may exceed capacity; the test keeps
    // the subtraction from wrapping.
    return buffered >= capacity ? 0 : static_cast<int>(capacity - buffered);
}

int __cdecl IsPlaying(void)
{
    Guard guard;
    stats.isPlayings++;
    if (kind != OutputKind::Device || !open)
        return 0;
    Advance();
    // Advance plays whole frames only, so 2 stray bytes of a 4-byte frame would stay buffered for
    // good; they do not count as playing.
    return written - played >= static_cast<uint64_t>(stats.blockAlign) ? 1 : 0;
}

int __cdecl Pause(int pause)
{
    Guard guard;
    // Settles the clock under the old state first: time before a pause is played, time during it
    // is dropped.
    Advance();
    const int previous = paused ? 1 : 0;
    paused = pause != 0;
    return previous;
}

void __cdecl SetVolume(int) {}
void __cdecl SetPan(int) {}

void __cdecl Flush(int ms)
{
    Guard guard;
    // Leaves open, paused and stats.bytes alone, so a paused output stays paused and the byte
    // count still runs from Open.
    Restart(ms);
}

int __cdecl GetOutputTime(void)
{
    Guard guard;
    if (kind != OutputKind::Device)
        return ToMs(written);
    Advance();
    return ToMs(played);
}

int __cdecl GetWrittenTime(void)
{
    Guard guard;
    return ToMs(written);
}

char description[] = "Orvalle bench output";

Out_Module module = {
    kOutModuleVersion, description, 0x4F42, nullptr, nullptr, Nothing, Nothing, NothingAtAll, NothingAtAll,
    Open, Close, Write, CanWrite, IsPlaying, Pause, SetVolume, SetPan, Flush, GetOutputTime, GetWrittenTime,
};

}  // namespace

void SetOutputKind(OutputKind newKind)
{
    Guard guard;
    kind = newKind;
}

void SetFirstWriteHook(FirstWriteHook hook)
{
    Guard guard;
    firstWriteHook = hook;
}

Out_Module* BenchOutput()
{
    return &module;
}

OutputStats ReadOutputStats()
{
    Guard guard;
    return stats;
}

HANDLE FirstWriteEvent()
{
    return firstWrite;
}

int PlayedMs()
{
    Guard guard;
    // NoDrain has a clock, so it gives its played time here although GetOutputTime gives the
    // written time.
    if (!HasClock())
        return ToMs(written);
    Advance();
    return ToMs(played);
}
