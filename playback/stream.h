// The streaming thread: reads the growing temp file chunk by chunk, passes
// each chunk through the host's DSP chain and feeds the output and the
// visualisation, serving the seeks and pauses the main thread asks for, and
// posts the end-of-stream message once the output has played everything.
#pragma once

#include <windows.h>

#include <cstdint>

#include "playback/sample_scale.h"
#include "sdk/out_module.h"

// Private to one streaming thread; one pass at a time works on it.
struct StreamState {
    uint8_t* buffer = nullptr;      // 2 x chunkBytes
    uint32_t chunkBytes = 0;
    uint32_t filled = 0;            // bytes of the next chunk at the start of buffer
    uint32_t writePos = 0;          // offset in buffer of the next byte to write
    uint32_t pending = 0;           // bytes still to write from writePos, whole frames
    bool reading = true;
    bool chunkReady = false;
    bool endOfData = false;
    bool writing = false;
    bool appliedPause = false;
    bool endPosted = false;
    // The next track's early start has been asked for (once the decoder
    // has written its frame count).
    bool nextAsked = false;
    bool started = false;           // a chunk was processed since the start or the last seek
    uint32_t firstChunkBytes = 0;   // the first chunk since then, if cut short; else 0
    int lastRoom = 0;               // what CanWrite last reported
    uint32_t roomLooks = 0;         // CanWrite calls so far
    // The header's format, taken at start.
    uint32_t blockAlign = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    // The output the thread feeds: the one Play opened, taken at start.
    Out_Module* output = nullptr;
    // The Replay Gain, applied to each chunk before the DSP chain.
    SampleScaler scaler;
};

// A format that every output, visualisation and DSP call can be handed as it
// stands: 8, 16, 24 or 32 bits, 1 to kMaxChannels channels, a rate of 1 Hz
// to kMaxSampleRate, and a block align that is exactly one sample of each
// channel. Anything else would have the callees walk past the buffers.
bool StreamFormatUsable(uint32_t channels, uint32_t sampleRate, uint32_t blockAlign, uint32_t bitsPerSample);

// Pieces of one Write: at most kMaxWriteBytes of whole frames, and at least
// kMinWriteFrames unless frames are so wide that fewer fill the limit.
uint32_t MaxPieceFrames(uint32_t blockAlign);
uint32_t MinPieceFrames(uint32_t blockAlign);
// Frames of one chunk for the output's room at start (see stream.cpp).
uint32_t ChunkFrames(int room, uint32_t blockAlign, uint32_t sampleRate);

// Takes the format from `waveHeader`, sizes the chunk from the output's free
// space and allocates the buffer. False when the format is not usable, there
// is no output, or the buffer cannot be had: the end-of-stream message has
// then been posted (unless a Stop came first) and `running` lowered.
bool StreamBegin(StreamState& state);
// One pass: frame count, seek, pause, write, read, process (and write, when
// the writer was idle), end. True when something moved: bytes went to the
// output or came from the file, or a chunk was finished, completed or
// processed, or a seek was served.
bool StreamPass(StreamState& state);
// Frees the buffer.
void StreamEnd(StreamState& state);

// The clock and the waits of the streaming loop; the tests count sleeps and
// yields through their own.
struct StreamPacing {
    uint64_t (*nowUs)();
    void(WINAPI* sleep)(DWORD ms);
    void (*yield)();
};
const StreamPacing& SystemStreamPacing();
// Passes while `running` holds: the next pass at once after one that moved
// something (yielding the processor every kStreamYieldEveryUs of them), a
// sleep of pollInterval after one that did not.
void RunStreamPasses(StreamState& state, const StreamPacing& pacing);
// The streaming loop of one playback, from StreamBegin to StreamEnd.
void RunStream();
DWORD WINAPI PlaybackThread(LPVOID module);

// Raises `running`, then creates the thread into `playThread`. False when it
// cannot be created (`running` lowered, `playThread` 0), or when a thread is
// already held (nothing changes).
bool StartPlaybackThread();

// What the streaming thread does once the decoder has written its frame
// count (the whole track is in the temp file): set by the layer that
// starts the next track early, called at most once a playback.
void SetDecoderFinishedAction(void (*action)());
// Lowers `running`, waits at most waitMs for the thread and closes its
// handle. True when no thread is held any more; false when it is still
// running (its handle is kept, so a later call can wait again).
bool StopPlaybackThread(DWORD waitMs = INFINITE);
