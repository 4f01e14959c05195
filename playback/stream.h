// The streaming thread: reads the growing temp file chunk by chunk, passes
// each chunk through the host's DSP chain and feeds the output and the
// visualisation, serving the seeks and pauses the main thread asks for, and
// posts the end-of-stream message once the output has played everything.
#pragma once

#include <windows.h>

#include <cstdint>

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
    // The header's format, taken at start.
    uint32_t blockAlign = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
};

// Takes the format from `waveHeader`, sizes the chunk from the output's free
// space and allocates the buffer. False when the header has a zero block
// align, channel count or sample rate, there is no output, or the buffer
// cannot be had: the end-of-stream message has then been posted (unless a
// Stop came first) and `running` lowered.
bool StreamBegin(StreamState& state);
// One pass: frame count, seek, pause, write, read, process, end.
void StreamPass(StreamState& state);
// Frees the buffer.
void StreamEnd(StreamState& state);

DWORD WINAPI PlaybackThread(LPVOID);

// Raises `running`, then creates the thread into `playThread`. False when it
// cannot be created (`running` lowered, `playThread` 0), or when a thread is
// already held (nothing changes).
bool StartPlaybackThread();
// Lowers `running`, waits for the thread and closes its handle; does nothing
// when no thread is held.
void StopPlaybackThread();
