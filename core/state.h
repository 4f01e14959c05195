// Module-wide state: lives as long as the DLL, created with the values below
// at load. The host's main thread calls every entry; one streaming thread per
// playback shares `running`, `paused`, `seekRequest`, `timeOffset`, the frame
// count of `waveHeader` and `tempFile` with it, without a lock. The shared
// words are atomics so every pass reads them afresh.
//
// Each resource has a marker that says whether it is held (an invalid handle,
// 0, -1 or a flag), and every release checks it and resets it.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/constants.h"
#include "sdk/in_module.h"

// The decoder's 56-byte header as read at Play. Only the fields named here are
// used; the chunk identifiers and sizes are not checked. The frame count is
// 0 while the decoder writes and is refreshed by the streaming thread.
struct WaveHeader {
    uint8_t riff[22];
    uint16_t channels;          // 22
    uint32_t sampleRate;        // 24
    uint32_t byteRate;          // 28
    uint16_t blockAlign;        // 32: bytes per frame
    uint16_t bitsPerSample;     // 34
    uint8_t fact[8];            // 36
    std::atomic<uint32_t> frameCount;  // 44
    uint8_t data[8];            // 48
};
static_assert(sizeof(WaveHeader) == kWaveHeaderBytes, "the decoder's header is 56 bytes");
static_assert(sizeof(std::atomic<uint32_t>) == 4, "frame count is one aligned word");

// The record the host drives (plugin/record.cpp).
extern In_Module inModule;

// Who writes / who reads, by the subsystem's folder.
extern bool initialized;                         // plugin/lifecycle
extern char iniPath[kPathChars];                 // plugin/lifecycle / config/settings
extern char decoderPath[kPathChars];             // config / playback/decoder
extern char inputPluginPath[kPathChars];         // config / plugin/lifecycle
extern char tempPath[kPathChars];                // playback/temp_file / playback/decoder
extern HANDLE tempFile;                          // playback/temp_file / play, stream
extern WaveHeader waveHeader;                    // play, stream / stream, transport
extern char currentFile[kPathChars];             // play / config/file_info
extern uint32_t lengthMs;                        // play / transport
extern char titleBuffer[kTitleChars];            // play (not used further)
extern PROCESS_INFORMATION decoderProcess;       // playback/decoder / transport
extern HANDLE decoderJob;                        // playback/decoder: ends the decoder with the host
extern HANDLE playThread;                        // play / transport; 0 when none
extern int outputLatency;                        // play / transport; < 0: output not open
extern bool visStarted;                          // play / transport
extern std::atomic<bool> running;                // play, transport, lifecycle / stream
extern std::atomic<bool> paused;                 // transport / stream
extern std::atomic<bool> outputPaused;           // stream / playback_session: what the output was last told
extern std::atomic<int32_t> seekRequest;         // transport, stream / stream, transport; -1 when none
// The streaming thread has taken the request and is serving it; it writes
// -1 when done. A request in this state can no longer be withdrawn.
constexpr int32_t kSeekInService = -2;
extern std::atomic<int32_t> timeOffset;          // play, transport / stream, transport
extern int volume;                               // transport / play
extern int pan;                                  // transport / play
extern STARTUPINFOA startupInfo;                 // playback/decoder
extern OPENFILENAMEA browseDialog;               // config/config_dialog
extern char browseBuffer[kPathChars];            // config/config_dialog
