// A programmable stand-in for the host's output module, visualisation and DSP
// hooks. The record's cdecl functions forward to the one current harness (the
// last one constructed and not yet destroyed), which answers as programmed
// and records every call with its arguments, in order. All of it is guarded
// by one lock: the streaming thread calls in while the test thread reads.
//
// Knows the host's records only, so end-to-end tests can hand it to the real
// DLL's record as well as to the plug-in's own `inModule`.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostkit/hooks.h"
#include "sdk/in_module.h"
#include "sdk/out_module.h"

enum class HarnessCallKind {
    // Output module
    Open,
    Close,
    Write,
    CanWrite,
    IsPlaying,
    Pause,
    SetVolume,
    SetPan,
    Flush,
    GetOutputTime,
    GetWrittenTime,
    // Visualisation and track information
    SAVSAInit,
    SAVSADeInit,
    SAAddPCMData,
    VSAAddPCMData,
    VSASetInfo,
    SetInfo,
    SAGetMode,
    VSAGetMode,
    SAAdd,
    VSAAdd,
    // DSP
    DspIsActive,
    DspDoSamples,
};
const char* HarnessCallName(HarnessCallKind kind);

// One call as the harness saw it. args holds the integer arguments in the
// order of the call (Write: bytes; Open: rate, channels, bits, bufferMs,
// prebufferMs; SAAddPCMData/VSAAddPCMData: channels, bits, timestamp;
// DspDoSamples: frames, bits, channels, rate); pointer is the data pointer
// of Write, the PCM pointer of the visualisation and the DSP buffer.
struct HarnessCall {
    HarnessCallKind kind;
    int args[5];
    int argCount;
    int result;  // what the harness returned (0 for void calls)
    const void* pointer;
    DWORD threadId;
};
std::string DescribeCall(const HarnessCall& call);

// The calls and the bytes written, taken together under the harness's lock,
// so one can be told against the other while the streaming thread writes.
struct HarnessSnapshot {
    std::vector<HarnessCall> calls;
    std::string written;
    // The bytes of the Writes after the last Flush (all of them when there
    // was none).
    std::string WrittenAfterLastFlush() const;
};

// IsPlaying: 1 while output time is behind written time, or forced.
enum class PlayingMode { UntilCaughtUp, Always, Never };

// The host kit's DSP chain: dsp_isactive is 0 for None and 1 otherwise;
// dsp_dosamples returns the same frames, each frame twice, every other frame
// (the first kept), 0, -1 or four times the frames.
using DspMode = hostkit::DspMode;

class OutputHarness {
public:
    OutputHarness();
    ~OutputHarness();
    OutputHarness(const OutputHarness&) = delete;
    OutputHarness& operator=(const OutputHarness&) = delete;

    static OutputHarness* Current();

    // The output record whose functions reach this harness.
    Out_Module* Module();
    // Fills what the host fills in an input module's record: the main window,
    // the visualisation and DSP hooks, SetInfo and outMod. hDllInstance is
    // left alone.
    void FillHostFields(In_Module* record, HWND mainWindow);

    // ---- programming ----
    // CanWrite returns this, whatever was written.
    void SetFreeSpace(int bytes);
    // CanWrite returns what this returns; it runs under the harness's lock
    // and must not call the harness.
    void SetFreeSpaceFunction(std::function<int()> freeSpace);
    // CanWrite returns capacity minus the bytes written and not yet played
    // (output time behind written time).
    void SetBufferCapacity(int bytes);
    void SetOpenResult(int result);
    // The format written time is counted in, as if Open had been called with
    // it; Open sets it too. Nothing is recorded.
    void SetFormat(int sampleRate, int channels, int bitsPerSample);
    void SetPlaying(PlayingMode mode);
    void SetOutputTime(int ms);
    // Output time moves on by ms, never past written time.
    void AdvanceOutputTime(int ms);
    // Output time = written time: everything written has been played.
    void CatchUp();
    // Every IsPlaying and GetOutputTime call moves output time on by ms
    // first (not while paused), never past written time; 0 turns it off.
    void SetAutoAdvance(int ms);
    void SetDspMode(DspMode mode);
    // Called with every call as it is recorded, on the caller's thread and
    // under the harness's lock (it must not call the harness); lets a test
    // look at the plug-in's state at the moment of a call.
    void SetObserver(std::function<void(const HarnessCall&)> observer);
    // Runs after every Write, on the writer's thread, outside the lock: an
    // output that does more than buffer (sends a message to the host's
    // window, say). It may call the harness.
    void SetAfterWrite(std::function<void()> afterWrite);

    // ---- what happened ----
    std::vector<HarnessCall> Calls() const;
    HarnessSnapshot Snapshot() const;
    std::vector<HarnessCall> CallsSince(size_t index) const;
    std::vector<HarnessCall> CallsOf(HarnessCallKind kind) const;
    size_t CallCount() const;
    size_t CountOf(HarnessCallKind kind) const;
    // Every byte written, in order, and the size of each Write.
    std::string Written() const;
    std::vector<int> WriteSizes() const;
    uint64_t BytesWritten() const;
    int WrittenTime() const;
    int OutputTime() const;
    bool IsOpen() const;
    bool IsPaused() const;
    // Forgets the calls and the bytes written; the programming stays.
    void ClearRecord();

private:
    friend struct HarnessHooks;
    void Record(HarnessCallKind kind, std::initializer_list<int> args, int result, const void* pointer = nullptr);
    int WrittenTimeLocked() const;
    void AdvanceLocked(int ms);
    int FreeSpaceLocked();
    int BytesPerSecondLocked() const;

    mutable CRITICAL_SECTION lock_;
    OutputHarness* previous_ = nullptr;
    Out_Module module_ = {};

    enum class FreeSpaceMode { Constant, Function, Buffer } freeMode_ = FreeSpaceMode::Constant;
    int freeSpace_ = 65536;
    std::function<int()> freeFunction_;
    int capacity_ = 0;
    int openResult_ = 0;
    int sampleRate_ = 44100;
    int channels_ = 2;
    int bits_ = 16;
    PlayingMode playing_ = PlayingMode::UntilCaughtUp;
    int autoAdvance_ = 0;
    hostkit::Hooks dsp_;  // only its DSP chain: the harness records the other hooks itself
    std::function<void(const HarnessCall&)> observer_;
    std::function<void()> afterWrite_;

    bool open_ = false;
    bool paused_ = false;
    int flushMs_ = 0;               // written and output time restart here at Flush
    uint64_t bytesSinceFlush_ = 0;
    int outputMs_ = 0;

    std::vector<HarnessCall> calls_;
    std::string written_;
    std::vector<int> writeSizes_;
};
