// One allocation serves two chunks. The output takes data only as fast as it
// plays, while the decoder may be far ahead or just behind, so the next chunk
// is read into the part of the buffer that the output has already taken,
// while the rest of the previous chunk is still going out. The buffer is
// twice a chunk because the DSP chain works in place and may return up to
// twice the frames it was given. Reads never reach past what the writer
// still needs and never past one chunk, so a chain that shrinks or grows the
// audio cannot leave a chunk that never completes.
//
// Behind the two chunks lie kMinWriteFrames zeroed frames: the visualisation
// calls pass no count and read that many frames from the write position,
// also when a DSP chain has made the last piece of a chunk shorter.
//
// Pacing. The output tells the thread only how much room it has, so the
// thread polls it; but it sleeps a slice only after a pass in which nothing
// moved. A converter's output (a disk writer, a network bridge, an
// encoder's queue) takes audio as fast as it comes, and the thread then goes
// from pass to pass at the decoder's speed, giving way to other threads
// every few milliseconds; a device frees room only as it plays, so the pass
// after the one that filled it finds none and sleeps, as before. An output
// that a thread of its own drains frees its room a moment after each Write;
// it is told from a device by how much it freed during one sleep, and is
// looked at again for a moment before the thread sleeps. The first chunk
// after the start or a seek goes out as soon as the decoder pauses, so the
// output starts without waiting for a whole chunk.
//
// Seeking is a handshake because only this thread may move the file's
// position and feed the output: the main thread posts a frame in
// `seekRequest` and waits for -1, which is written only after the file has
// moved and the output was flushed, so the time the main thread then asks
// of the output already belongs to the new position.
#include "playback/stream.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "core/host_wait.h"
#include "core/state.h"
#include "playback/decoder.h"
#include "playback/retire.h"
#include "playback/temp_file.h"
#include "sdk/messages.h"

namespace {

std::atomic<void (*)()> decoderFinishedAction{nullptr};

int TimeStamp(Out_Module* out)
{
    return out->GetWrittenTime() + timeOffset.load();
}

// Tells the host the track is over, unless a Stop already ended it.
void PostEndOfStream(StreamState& state)
{
    if (!state.endPosted && running.load() && inModule.hMainWindow)
        PostMessageA(inModule.hMainWindow, WM_WA_MPEG_EOF, 0, 0);
    state.endPosted = true;
    running.store(false);
}

// True when a seek was served.
bool ServeSeek(StreamState& state, Out_Module* out)
{
    int32_t request = seekRequest.load();
    // Taken before it is served, so the main thread can no longer withdraw
    // a seek that has already moved the file.
    if (request < 0 || !seekRequest.compare_exchange_strong(request, kSeekInService))
        return false;
    const uint32_t frame = static_cast<uint32_t>(request);
    SeekTempFile(frame);
    const uint64_t ms = static_cast<uint64_t>(frame) * 1000 / state.sampleRate;
    out->Flush(static_cast<int>(std::min<uint64_t>(ms, INT_MAX)));
    state.filled = 0;
    state.pending = 0;
    state.writing = false;
    state.chunkReady = false;
    state.endOfData = false;
    state.reading = true;
    state.writePos = state.chunkBytes;
    state.started = false;
    state.firstChunkBytes = 0;
    seekRequest.store(-1);
    return true;
}

void ApplyPause(StreamState& state, Out_Module* out)
{
    const bool wanted = paused.load();
    if (wanted == state.appliedPause)
        return;
    state.appliedPause = wanted;
    out->Pause(wanted ? 1 : 0);
    // What the output was last told; Play clears it with `paused`.
    outputPaused.store(wanted);
}

void WritePiece(StreamState& state, Out_Module* out, uint32_t frames)
{
    uint8_t* at = state.buffer + state.writePos;
    const uint32_t bytes = frames * state.blockAlign;
    const int channels = static_cast<int>(state.channels);
    const int bits = static_cast<int>(state.bitsPerSample);
    if (inModule.SAAddPCMData)
        inModule.SAAddPCMData(at, channels, bits, TimeStamp(out));
    if (inModule.VSAAddPCMData)
        inModule.VSAAddPCMData(at, channels, bits, TimeStamp(out));
    out->Write(reinterpret_cast<char*>(at), static_cast<int>(bytes));
    state.writePos += bytes;
    state.pending -= bytes;
}

// Writes what the room allows, in pieces the output accepts (at most
// kMaxWriteBytes) that are each at least the minimum piece unless they end
// the chunk. True when bytes went out or the chunk was finished.
bool WriteChunk(StreamState& state, Out_Module* out)
{
    const uint32_t pendingBefore = state.pending;
    const int room = out->CanWrite();
    state.lastRoom = room;
    state.roomLooks++;
    const uint32_t roomFrames = room > 0 ? static_cast<uint32_t>(room) / state.blockAlign : 0;
    const uint32_t pieceFrames = MaxPieceFrames(state.blockAlign);
    const uint32_t minFrames = MinPieceFrames(state.blockAlign);
    if (roomFrames >= minFrames) {
        const uint32_t pendingFrames = state.pending / state.blockAlign;
        uint32_t total = std::min(roomFrames, pendingFrames);
        uint32_t pieces = (total + pieceFrames - 1) / pieceFrames;
        const bool roomLimited = total < pendingFrames;
        if (roomLimited && pieces * minFrames > total) {
            // The room cannot be cut into pieces of the minimum size: leave
            // the remainder for the next pass.
            --pieces;
            total = pieces * pieceFrames;
        }
        uint32_t done = 0;
        for (uint32_t i = 0; i < pieces; ++i) {
            // Short of the chunk's end the room is shared out evenly, so no
            // piece falls below the minimum; at the end only the last may.
            const uint32_t frames =
                roomLimited ? static_cast<uint32_t>(static_cast<uint64_t>(total) * (i + 1) / pieces) - done
                            : std::min(pieceFrames, total - done);
            WritePiece(state, out, frames);
            done += frames;
        }
    }
    if (state.pending == 0) {
        state.chunkReady = !state.reading;
        state.writing = false;
    }
    return state.pending != pendingBefore || !state.writing;
}

// A decoder that has ended will write no more, whatever its header says: a
// decoder that died before setting the frame count must not leave the track
// waiting for data until the host gives up.
bool DecoderHasEnded()
{
    return DecoderStarted() && WaitForSingleObject(decoderProcess.hProcess, 0) == WAIT_OBJECT_0;
}

DWORD ReadSome(StreamState& state, DWORD size, bool* ok)
{
    DWORD got = 0;
    *ok = ReadFile(tempFile, state.buffer + state.filled, size, &got, nullptr) != 0;
    return *ok && got <= size ? got : 0;
}

// True when bytes were read or the chunk was completed.
bool ReadChunk(StreamState& state)
{
    // While a chunk goes out, only the part before writePos is free.
    const uint32_t limit = state.writing ? std::min(state.writePos, state.chunkBytes) : state.chunkBytes;
    if (limit <= state.filled)
        return false;
    const DWORD size = limit - state.filled;
    bool ok = false;
    DWORD got = ReadSome(state, size, &ok);
    bool ended = false;
    if (ok && got == 0) {
        ended = DataHasEnded();
        // The decoder is asked only when a read finds nothing (asking costs
        // a call into the system, every pass of a fast conversion), and a
        // decoder found ended is read once more: what it wrote before it
        // ended is then all in the file, so a read that still finds nothing
        // has seen all of it.
        if (!ended && DecoderHasEnded()) {
            got = ReadSome(state, size, &ok);
            ended = ok && got == 0;
        }
    }
    if (ended) {
        state.endOfData = true;
        state.chunkReady = !state.writing;
        state.reading = false;
    }
    state.filled += got;
    const uint32_t smallest = MinPieceFrames(state.blockAlign) * state.blockAlign;
    if (state.filled == state.chunkBytes) {
        state.chunkReady = !state.writing;
        state.reading = false;
    } else if (!state.started && !state.writing && ok && got < size && !ended && state.filled >= smallest) {
        // The first chunk after the start or a seek goes out as soon as a
        // read finds the decoder has nothing more for now, once it holds
        // the smallest piece:
        // the output starts in this pass, not once a whole chunk (seconds
        // of audio for a device) has been decoded. A part of a frame is
        // left in the file for the next chunk.
        const uint32_t part = state.filled % state.blockAlign;
        if (part) {
            LARGE_INTEGER back;
            back.QuadPart = -static_cast<LONGLONG>(part);
            SetFilePointerEx(tempFile, back, nullptr, FILE_CURRENT);
            state.filled -= part;
        }
        state.firstChunkBytes = state.filled;
        state.chunkReady = true;
        state.reading = false;
    }
    return got > 0 || !state.reading;
}

void ProcessChunk(StreamState& state)
{
    if (state.endOfData && state.filled == 0) {
        state.reading = false;
        state.writing = false;
        state.pending = 0;
    } else if (state.filled == 0) {
        state.pending = 0;
        state.writing = true;
        state.reading = true;
    } else {
        // A partial frame at the end of the data is dropped.
        const uint32_t frames = state.filled / state.blockAlign;
        uint32_t outFrames = frames;
        ScaleSamples(state.scaler, state.buffer, frames * state.blockAlign);
        if (frames > 0 && inModule.dsp_isactive && inModule.dsp_dosamples && inModule.dsp_isactive()) {
            const int result = inModule.dsp_dosamples(reinterpret_cast<short*>(state.buffer), static_cast<int>(frames),
                                                      static_cast<int>(state.bitsPerSample),
                                                      static_cast<int>(state.channels),
                                                      static_cast<int>(state.sampleRate));
            const uint32_t capacity = 2 * state.chunkBytes / state.blockAlign;
            outFrames = result > 0 ? std::min(static_cast<uint32_t>(result), capacity) : 0;
        }
        state.pending = outFrames * state.blockAlign;
        state.filled = 0;
        state.writing = true;
        state.reading = !state.endOfData;
    }
    state.writePos = 0;
    state.chunkReady = false;
    state.started = true;
}

bool EndWithoutBuffer(StreamState& state)
{
    PostEndOfStream(state);
    return false;
}

}  // namespace

bool StreamFormatUsable(uint32_t channels, uint32_t sampleRate, uint32_t blockAlign, uint32_t bitsPerSample)
{
    const bool bitsKnown = bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
    return bitsKnown && channels >= 1 && channels <= kMaxChannels && sampleRate >= 1 &&
           sampleRate <= kMaxSampleRate && blockAlign == channels * (bitsPerSample / 8);
}

uint32_t MaxPieceFrames(uint32_t blockAlign)
{
    return blockAlign ? kMaxWriteBytes / blockAlign : 0;
}

uint32_t MinPieceFrames(uint32_t blockAlign)
{
    return std::min<uint32_t>(kMinWriteFrames, MaxPieceFrames(blockAlign));
}

uint32_t ChunkFrames(int room, uint32_t blockAlign, uint32_t sampleRate)
{
    // The output's free space in whole frames, but never less than a quarter
    // of a second (one pass moves at most one chunk, and an output that
    // reports little room at first would otherwise be fed too slowly for the
    // whole track), nor so much that the buffer cannot be had.
    uint32_t frames = room > 0 ? static_cast<uint32_t>(room) / blockAlign : 0;
    frames = std::max<uint32_t>(frames, sampleRate / kMinChunkPerSecond);
    frames = std::max<uint32_t>(frames, kMinChunkFrames);
    return std::min<uint32_t>(frames, kMaxChunkBytes / blockAlign);
}

bool StreamBegin(StreamState& state)
{
    state = StreamState();
    state.blockAlign = waveHeader.blockAlign;
    state.channels = waveHeader.channels;
    state.bitsPerSample = waveHeader.bitsPerSample;
    state.sampleRate = waveHeader.sampleRate;
    Out_Module* out = inModule.outMod;
    state.output = out;
    if (!StreamFormatUsable(state.channels, state.sampleRate, state.blockAlign, state.bitsPerSample) || !out)
        return EndWithoutBuffer(state);

    state.chunkBytes = ChunkFrames(out->CanWrite(), state.blockAlign, state.sampleRate) * state.blockAlign;
    const SIZE_T bytes = 2 * static_cast<SIZE_T>(state.chunkBytes) + kMinWriteFrames * state.blockAlign;
    state.buffer = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
    if (!state.buffer)
        return EndWithoutBuffer(state);
    state.writePos = state.chunkBytes;
    PrepareSampleScaler(state.scaler, playbackGain, state.bitsPerSample);
    return true;
}

bool StreamPass(StreamState& state)
{
    Out_Module* out = state.output;
    if (!state.buffer || !out)
        return false;
    if (waveHeader.frameCount.load() == 0)
        RefreshFrameCount();
    // The decoder has written all of this track: the next one may start.
    if (!state.nextAsked && waveHeader.frameCount.load() != 0) {
        state.nextAsked = true;
        SetPlaybackDecoding(false);
        if (void (*action)() = decoderFinishedAction.load())
            action();
    }
    bool moved = ServeSeek(state, out);
    ApplyPause(state, out);
    bool askedRoom = false;
    if (state.writing && !state.appliedPause) {
        moved |= WriteChunk(state, out);
        askedRoom = true;
    }
    if (state.reading)
        moved |= ReadChunk(state);
    if (state.chunkReady) {
        ProcessChunk(state);
        moved = true;
        // A chunk that found the writer idle (the first one, the first after
        // a seek, one the decoder was late with) goes out in this pass, not
        // one sleep later; a pass that has asked for room already leaves it
        // to the next.
        if (state.writing && !state.appliedPause && !askedRoom)
            WriteChunk(state, out);
    }
    if (!state.reading && !state.writing && !state.chunkReady && !state.endPosted && out->IsPlaying() == 0)
        PostEndOfStream(state);
    return moved;
}

void StreamEnd(StreamState& state)
{
    if (state.buffer)
        HeapFree(GetProcessHeap(), 0, state.buffer);
    state.buffer = nullptr;
    ReleaseSampleScaler(state.scaler);
}

namespace {

uint64_t PerformanceMicroseconds()
{
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0 && !QueryPerformanceFrequency(&frequency))
        frequency.QuadPart = -1;
    LARGE_INTEGER now;
    if (frequency.QuadPart <= 0 || !QueryPerformanceCounter(&now))
        return static_cast<uint64_t>(GetTickCount()) * 1000;
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

void GiveWayToReadyThreads()
{
    SwitchToThread();
}

}  // namespace

const StreamPacing& SystemStreamPacing()
{
    static const StreamPacing pacing = {PerformanceMicroseconds, Sleep, GiveWayToReadyThreads};
    return pacing;
}

void RunStreamPasses(StreamState& state, const StreamPacing& pacing)
{
    // A slice's worth of audio at the stream's rate.
    const uint64_t sliceBytes = static_cast<uint64_t>(state.sampleRate) * state.blockAlign * pollInterval / 1000;
    uint64_t restedAt = pacing.nowUs();
    uint64_t movedAt = restedAt;
    bool fastDrain = false;  // the output frees room much faster than it plays
    bool justSlept = false;
    int roomBeforeSleep = -1;  // -1: the pass before the sleep did not ask
    while (running.load()) {
        const uint32_t looks = state.roomLooks;
        const bool moved = StreamPass(state);
        if (!running.load())
            break;
        if (justSlept && roomBeforeSleep >= 0 && state.roomLooks != looks) {
            // What the output freed during one sleep tells a device (a slice
            // of audio, as it plays) from an output that a thread of its own
            // drains (a converter's encoder: all it holds, in moments).
            const int64_t freed = static_cast<int64_t>(state.lastRoom) - roomBeforeSleep;
            fastDrain = freed > 0 && static_cast<uint64_t>(freed) > kStreamFastDrainSlices * sliceBytes;
        }
        justSlept = false;
        if (!moved) {
            // Such an output frees its room a moment after the Write that
            // woke its thread: a pass that found too little room looks
            // again, giving way, for a short while before sleeping a whole
            // slice (one that waits for the decoder or a pause does not).
            const bool lookedAtRoom = state.roomLooks != looks;
            if (fastDrain && lookedAtRoom && pacing.nowUs() - movedAt < kStreamIdleLookUs) {
                pacing.yield();
                continue;
            }
            roomBeforeSleep = lookedAtRoom ? std::max(state.lastRoom, 0) : -1;
            pacing.sleep(pollInterval);
            restedAt = pacing.nowUs();
            justSlept = true;
            continue;
        }
        movedAt = pacing.nowUs();
        // A conversion may keep the thread busy for minutes; on one core
        // the decoder that feeds it and the host must still get their turn.
        if (movedAt - restedAt >= kStreamYieldEveryUs) {
            pacing.yield();
            restedAt = pacing.nowUs();
        }
    }
}

void RunStream()
{
    StreamState state;
    if (StreamBegin(state))
        RunStreamPasses(state, SystemStreamPacing());
    StreamEnd(state);
}

// The parameter is a reference to the module that holds this code, taken for
// the thread by StartPlaybackThread: a host that frees the DLL without Quit
// while a track plays cannot unload code that still runs. The reference is
// dropped by the very call that ends the thread.
DWORD WINAPI PlaybackThread(LPVOID module)
{
    RunStream();
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    return 0;
}

bool StartPlaybackThread()
{
    if (playThread)
        return false;
    HMODULE module = ReferenceThisModule();
    if (!module)
        return false;
    // Raised before the thread exists, so a Stop that comes before the
    // thread's first instruction still ends it.
    running.store(true);
    outputPaused.store(false);
    playThread = CreateThread(nullptr, 0, PlaybackThread, module, 0, nullptr);
    if (!playThread) {
        running.store(false);
        FreeLibrary(module);
        return false;
    }
    return true;
}

void SetDecoderFinishedAction(void (*action)())
{
    decoderFinishedAction.store(action);
}

bool StopPlaybackThread(DWORD waitMs)
{
    if (!playThread)
        return true;
    running.store(false);
    // Sent messages get through, so an output or DSP that sends to the
    // host's window from the thread cannot hang the join.
    if (!WaitLettingSentMessagesThrough(playThread, waitMs))
        return false;
    CloseHandle(playThread);
    playThread = nullptr;
    return true;
}
