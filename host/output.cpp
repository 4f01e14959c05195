#include "host/output.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "host/console.h"
#include "host/limits.h"

namespace {

// The streaming thread writes and asks for room while the main thread asks
// for the time, pauses, sets the volume and closes: one lock serves all.
CRITICAL_SECTION lock;
struct LockInit {
    LockInit() { InitializeCriticalSection(&lock); }
} lockInit;

class Guard {
public:
    Guard() { EnterCriticalSection(&lock); }
    ~Guard() { LeaveCriticalSection(&lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

OutputMode mode = OutputMode::RealTime;
std::wstring convertTarget;
WaveFile waveFile;
OutputReport report;
bool open = false;

// Times count from the last Flush (or Open): timeBaseMs plus the frames
// written, or played, since then.
int timeBaseMs = 0;
uint64_t writtenBytes = 0;
uint64_t playedBytes = 0;

// Device clock of the real-time mode.
LARGE_INTEGER frequency;
LARGE_INTEGER lastTick;
int64_t unspentTicks = 0;   // clock time not yet turned into whole frames
uint64_t bufferBytes = 0;

int64_t Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int BlockAlign()
{
    const int align = report.format.BlockAlign();
    return align > 0 ? align : 1;
}

uint64_t BufferedBytes()
{
    return writtenBytes - playedBytes;
}

// Lets the device play what the clock says has been played since the last
// look. A device that runs dry stops its clock, as an underrun does.
void AdvanceClock()
{
    const int64_t now = Now();
    const int64_t elapsed = now - lastTick.QuadPart;
    lastTick.QuadPart = now;
    if (mode != OutputMode::RealTime || !open || report.paused || elapsed <= 0) return;
    const uint64_t align = static_cast<uint64_t>(BlockAlign());
    const uint64_t bufferedFrames = BufferedBytes() / align;
    if (bufferedFrames == 0) {
        unspentTicks = 0;
        return;
    }
    unspentTicks += elapsed;
    const uint64_t rate = static_cast<uint64_t>(report.format.sampleRate);
    const uint64_t ticksPerSecond = static_cast<uint64_t>(frequency.QuadPart);
    uint64_t frames = static_cast<uint64_t>(unspentTicks) * rate / ticksPerSecond;
    if (frames >= bufferedFrames) {
        frames = bufferedFrames;
        unspentTicks = 0;
    } else {
        unspentTicks -= static_cast<int64_t>(frames * ticksPerSecond / rate);
    }
    playedBytes += frames * align;
}

int BytesToMs(uint64_t bytes)
{
    const uint64_t byteRate = static_cast<uint64_t>(report.format.sampleRate) * BlockAlign();
    if (byteRate == 0) return timeBaseMs;
    const uint64_t frames = bytes / BlockAlign();
    return timeBaseMs + static_cast<int>(frames * 1000 / static_cast<uint64_t>(report.format.sampleRate));
}

void ResetPosition(int ms)
{
    timeBaseMs = ms;
    writtenBytes = 0;
    playedBytes = 0;
    unspentTicks = 0;
    lastTick.QuadPart = Now();
}

void CloseLocked()
{
    if (!open) return;
    open = false;
    report.closed = true;
    if (waveFile.IsOpen() && !waveFile.Close()) report.writeFailed = true;
}

void __cdecl OutConfig(HWND) {}
void __cdecl OutAbout(HWND) {}
void __cdecl OutInit(void) {}
void __cdecl OutQuit(void) {}

int __cdecl OutOpen(int sampleRate, int channels, int bits, int, int)
{
    Guard guard;
    CloseLocked();
    report.opens++;
    report.closed = false;
    report.bytesWritten = 0;
    report.paused = false;
    report.format.sampleRate = sampleRate;
    report.format.channels = channels;
    report.format.bits = bits;
    // What a sound device or a WAV file can take; anything else is refused
    // with a message rather than sized into a buffer the counts overflow.
    const bool bitsKnown = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!bitsKnown || channels < 1 || channels > kMaxOutputChannels || sampleRate < 1 ||
        sampleRate > kMaxOutputRate) {
        PrintError(Format("the output refuses %d Hz, %d channels, %d bits: no device plays that format",
                          sampleRate, channels, bits));
        return -1;
    }
    if (mode == OutputMode::Convert) {
        if (convertTarget.empty()) return -1;
        const DWORD error = waveFile.Create(convertTarget, report.format);
        if (error != 0) {
            report.openError = static_cast<int>(error);
            return -1;
        }
    }
    const uint64_t align = static_cast<uint64_t>(report.format.BlockAlign());
    bufferBytes = static_cast<uint64_t>(sampleRate) * kDeviceBufferMs / 1000 * align;
    ResetPosition(0);
    open = true;
    return mode == OutputMode::RealTime ? kDeviceBufferMs : 0;
}

void __cdecl OutClose(void)
{
    Guard guard;
    CloseLocked();
}

int __cdecl OutWrite(char* data, int bytes)
{
    Guard guard;
    if (!open || bytes < 0 || (bytes > 0 && data == nullptr)) return 1;
    if (mode == OutputMode::Convert && bytes > 0 &&
        !waveFile.Append(data, static_cast<DWORD>(bytes))) {
        report.writeFailed = true;
    }
    writtenBytes += static_cast<uint64_t>(bytes);
    report.bytesWritten += static_cast<uint64_t>(bytes);
    if (mode == OutputMode::Convert) playedBytes = writtenBytes;
    return 0;
}

int __cdecl OutCanWrite(void)
{
    Guard guard;
    if (mode == OutputMode::Convert) return kDiskWriterCanWrite;
    if (!open) return 0;
    AdvanceClock();
    const uint64_t buffered = BufferedBytes();
    return buffered >= bufferBytes ? 0 : static_cast<int>(std::min<uint64_t>(bufferBytes - buffered, INT_MAX));
}

int __cdecl OutIsPlaying(void)
{
    Guard guard;
    if (mode == OutputMode::Convert || !open) return 0;
    AdvanceClock();
    return BufferedBytes() >= static_cast<uint64_t>(BlockAlign()) ? 1 : 0;
}

int __cdecl OutPause(int pause)
{
    Guard guard;
    AdvanceClock();
    const int previous = report.paused ? 1 : 0;
    report.paused = pause != 0;
    return previous;
}

void __cdecl OutSetVolume(int volume)
{
    Guard guard;
    // The host's own volume slider sends -666 to mean "unchanged".
    if (volume >= 0 && volume <= 255) report.volume = volume;
}

void __cdecl OutSetPan(int pan)
{
    Guard guard;
    if (pan >= -128 && pan <= 128) report.pan = pan;
}

void __cdecl OutFlush(int ms)
{
    Guard guard;
    ResetPosition(ms);
}

int __cdecl OutGetOutputTime(void)
{
    Guard guard;
    AdvanceClock();
    return BytesToMs(playedBytes);
}

int __cdecl OutGetWrittenTime(void)
{
    Guard guard;
    return BytesToMs(writtenBytes);
}

char description[] = "Orvalle stand-in host output";

Out_Module outModule = {
    kOutModuleVersion,
    description,
    0x4F52,  // id
    nullptr,
    nullptr,
    OutConfig,
    OutAbout,
    OutInit,
    OutQuit,
    OutOpen,
    OutClose,
    OutWrite,
    OutCanWrite,
    OutIsPlaying,
    OutPause,
    OutSetVolume,
    OutSetPan,
    OutFlush,
    OutGetOutputTime,
    OutGetWrittenTime,
};

}  // namespace

void SetOutputMode(OutputMode newMode)
{
    Guard guard;
    QueryPerformanceFrequency(&frequency);
    mode = newMode;
}

Out_Module* HostOutput()
{
    return &outModule;
}

void SetConvertTarget(const std::wstring& path)
{
    Guard guard;
    convertTarget = path;
}

void ResetOutputReport()
{
    Guard guard;
    const int volume = report.volume;
    const int pan = report.pan;
    report = OutputReport();
    report.volume = volume;
    report.pan = pan;
}

OutputReport GetOutputReport()
{
    Guard guard;
    return report;
}

void CloseOutputIfOpen()
{
    Guard guard;
    CloseLocked();
}
