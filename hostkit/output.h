// An output module for hosts, tests and benchmarks: the record lent to an
// input plug-in (In_Module::outMod) and the object behind it. Its mode says
// how it consumes audio; the record's contract (at most 8,192 bytes per
// Write, whole frames, never more than CanWrite reported, pieces of at least
// 576 frames except the last of a pass) is checked on every call and each
// breach is kept as a line of text for the caller to collect.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostkit/lock.h"
#include "sdk/out_module.h"

namespace hostkit {

enum class OutputMode {
    DeviceClock,  // a buffer that a clock plays at the stream's rate (times speed)
    DiskWriter,   // takes everything at once; output time = written time
    NeverDrains,  // a device whose clock never moves; IsPlaying stays 1
    NoDrain,      // the device's room as its clock frees it, but IsPlaying 0 and
                  // output time = written time, so Stop never waits for a drain
    // Converters' outputs, which take audio as fast as it comes:
    ConstantRoom,     // CanWrite always reports constantRoomBytes (a network
                      // bridge's 8,192); takes everything at once, unpaced
    ConsumerDrained,  // a bridge of bridgeBytes: CanWrite reports what it does
                      // not hold, and a consumer thread of the output (a
                      // converter's encoder) takes what it holds as soon as
                      // a Write wakes it; IsPlaying while it holds audio
};

struct OutputSettings {
    OutputMode mode = OutputMode::DeviceClock;
    int bufferMs = 1000;       // device buffer
    int clockSpeed = 1;        // the device plays this many times real time
    int roomCapBytes = 0;      // > 0: CanWrite never reports more
    int firstRoomBytes = -1;   // >= 0: the first CanWrite after Open reports this
    bool randomRoom = false;   // CanWrite reports a random part of the free space
    uint32_t randomSeed = 1;
    bool openFails = false;
    // Every Write sends this message to this window (as some outputs do to
    // ask the host's main thread something) before it takes the data.
    HWND sendOnWrite = nullptr;
    UINT sendMessage = 0;
    bool keepBytes = true;     // keep every byte written, for comparison (a
                               // host or benchmark that discards sets false)
    int constantRoomBytes = 8192;  // ConstantRoom
    int bridgeBytes = 32768;       // ConsumerDrained
};

constexpr int kMaxWriteBytes = 8192;
constexpr int kMinPieceFrames = 576;
constexpr int kDiskWriterRoom = 666666666;

struct OutputCounts {
    int opens = 0;
    int failedOpens = 0;
    int closes = 0;
    long writes = 0;
    uint64_t bytes = 0;        // since the last Open
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    bool open = false;
    bool paused = false;
    bool closedPaused = false; // the last Close found the output paused
    DWORD closeTick = 0;       // of the last Close
    DWORD firstWriteTick = 0;  // since the last Open, 0 before
    DWORD lastWriteTick = 0;
    double openMs = -1;        // NowMs() of the last Open that succeeded
    double firstWriteMs = -1;  // NowMs() of the first Write since it, -1 before
    DWORD writerThread = 0;    // the thread of the last accepted Write
    long canWrites = 0;        // calls, since the output was made
    long isPlayings = 0;
    int flushes = 0;           // since the last Open
    uint64_t bytesAtFlush = 0; // `bytes` when the last Flush came
    int flushMs = -1;          // what the last Flush was given
    // CanWrite calls at least kWakeUpGapMs after the one before: the passes
    // of a polling writer that follow one of its sleeps, since it was made.
    long wakeUps = 0;
    long drains = 0;           // takes of the ConsumerDrained consumer
};

constexpr double kWakeUpGapMs = 5.0;

class Output {
public:
    Output();
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Out_Module* Record() { return &record_; }
    // Takes effect at once; meant for between playbacks.
    void Configure(const OutputSettings& settings);
    // Called with every accepted Write's data on the writer's thread, under
    // the output's lock (it must not call the output): where a host that
    // converts writes its file, or a benchmark notes the first Write.
    void SetWriteSink(std::function<void(const char* data, int bytes)> sink);
    // Asked at every Open (unless openFails), before the kit's own check of
    // the format, under the output's lock: false refuses the Open (a host's
    // device that cannot take the format, or the file it cannot create). The
    // close sink runs at every Close of an open output, at an Open that finds
    // the output still open, and after an accepting open sink when the kit
    // refuses the format itself.
    void SetOpenSink(std::function<bool(int sampleRate, int channels, int bits)> sink);
    void SetCloseSink(std::function<void()> sink);
    OutputSettings Settings() const;

    OutputCounts Counts() const;
    // The bytes written since the last Open (if kept).
    std::string Written() const;
    // Breaches of the record's contract since the last call.
    std::vector<std::string> TakeBreaches();
    // Forgets the counts of opens and closes and the breaches.
    void ResetCounts();
    // Audio buffered and not yet played, in ms of real (clock) time.
    int BufferedMs() const;
    // Signalled by the first accepted Write after each Open; reset by Open.
    // The output owns the handle.
    HANDLE FirstWriteEvent() const { return firstWrite_; }
    // The host's own Close of an output a plug-in left open; false when it
    // was closed (no breach either way).
    bool CloseIfOpen();
    // The ConsumerDrained mode's thread, 0 before its first Open: the
    // output's own, not the plug-in's.
    DWORD ConsumerThreadId() const;

    // The entries, reached through the record.
    int Open(int sampleRate, int channels, int bits, int bufferMs, int prebufferMs);
    void Close();
    int Write(char* data, int bytes);
    int CanWrite();
    int IsPlaying();
    int Pause(int pause);
    void SetVolume(int volume);
    void SetPan(int pan);
    void Flush(int ms);
    int GetOutputTime();
    int GetWrittenTime();

private:
    void AdvanceLocked();
    int FreeBytesLocked() const;
    int MsOfLocked(uint64_t bytes) const;
    void CloseLocked();
    uint32_t NextRandomLocked();
    void StartConsumerLocked();
    static DWORD WINAPI ConsumerThread(LPVOID self);

    mutable Section lock_;
    int slot_ = -1;
    Out_Module record_ = {};
    OutputSettings settings_;
    std::function<void(const char*, int)> sink_;
    std::function<bool(int, int, int)> openSink_;
    std::function<void()> closeSink_;
    HANDLE firstWrite_ = nullptr;
    OutputCounts counts_;
    std::string written_;
    BreachLog breaches_;
    int frameBytes_ = 0;
    int timeBaseMs_ = 0;
    uint64_t writtenSinceFlush_ = 0;
    uint64_t playedSinceFlush_ = 0;
    LONGLONG lastTick_ = 0;
    LONGLONG unspentTicks_ = 0;
    bool firstRoomPending_ = false;
    int lastRoom_ = -1;        // what the last CanWrite reported, -1: none since
    int writtenSinceRoom_ = 0;
    bool shortPieceSinceRoom_ = false;
    uint32_t random_ = 1;
    LONGLONG lastCanWriteTick_ = 0;
    HANDLE consumer_ = nullptr;       // the ConsumerDrained thread, from its first Open
    DWORD consumerId_ = 0;
    HANDLE consumerWake_ = nullptr;   // set by each Write, and to end the thread
    volatile bool consumerEnds_ = false;
};

}  // namespace hostkit
