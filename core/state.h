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

// One run of the decoder on one file, and the temp file it writes: the
// process, the kill-on-close job, the file's handle (its position is the
// reading position) and path, and the header read from it. The playback
// holds one (playbackDecode, whose parts the names below give); every
// extended-read reader holds one more of its own, used by one call at a time.
struct DecodeSession {
    PROCESS_INFORMATION process = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
    HANDLE job = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    char path[kPathChars] = "";
    WaveHeader header = {};
    // The private name the decoder was given for a file whose own name it
    // could not take (playback/decoder_name.h): a hard link or copy in the
    // temp folder, held open from its making until the session ends so that
    // no other instance's clean-up deletes it under the decoder.
    wchar_t privateName[kPathChars] = L"";
    HANDLE privateHold = INVALID_HANDLE_VALUE;
};

// The record the host drives (plugin/record.cpp).
extern In_Module inModule;

// Who writes / who reads, by file (plugin/ lifecycle, config/ settings and
// dialog, playback/ the rest). State that one file alone uses lives in that
// file: the browse record (config_dialog), the decoder's start-up record
// (decoder), Play's title buffer (play), the delegate (config/delegate), the
// readers' table (reader).
extern bool initialized;                         // lifecycle / lifecycle
extern char iniPath[kPathChars];                 // settings, lifecycle / settings
extern char decoderPath[kPathChars];             // settings, config_dialog / decoder
extern char inputPluginPath[kPathChars];         // settings, config_dialog / lifecycle
// The ClaimMp3 setting: IsOurFile claims .mp3 files while it is set.
extern bool claimMp3;                            // lifecycle, config_dialog / record
// The PrestartNext setting: the next track's decoder starts early.
extern bool prestartNext;                        // lifecycle / early_session
extern DecodeSession playbackDecode;             // the playback's decoder and temp file, named below
extern char (&tempPath)[kPathChars];             // temp_file / decoder
extern HANDLE& tempFile;                         // temp_file / temp_file (Play, streaming thread)
extern WaveHeader& waveHeader;                   // play, stream / stream, transport
// Whole, in UTF-16, whichever record the host got.
extern wchar_t currentFile[kHostNameChars];      // play, lifecycle / delegate (GetFileInfo of "")
extern uint32_t lengthMs;                        // play, lifecycle / transport
extern PROCESS_INFORMATION& decoderProcess;      // decoder / decoder, play, stream (has it ended?)
extern HANDLE playThread;                        // stream / stream, play, playback_session; 0 when none
// The output Play opened: the host's record may name another one by the
// time the playback ends (a host that reloaded the plug-in, or changed its
// output), and only the one that was opened is closed.
extern Out_Module* openOutput;                   // play / playback_session
extern int outputLatency;                        // play, playback_session / playback_session; < 0: not open
extern bool visStarted;                          // play, playback_session / playback_session
// Raised before the thread starts; lowered by the thread at the natural end
// and by Stop, Play and Quit to end it.
extern std::atomic<bool> running;                // stream, playback_session, lifecycle / stream, transport
extern std::atomic<bool> paused;                 // transport, play, lifecycle / stream, transport
extern std::atomic<bool> outputPaused;           // stream, play, playback_session, lifecycle / -: what the output was last told
// The main thread writes a frame; the thread takes it (kSeekInService) and
// writes -1 once served, or the main thread writes -1 to withdraw it.
extern std::atomic<int32_t> seekRequest;         // transport, stream / stream, transport; -1 when none
// The streaming thread has taken the request and is serving it; it writes
// -1 when done. A request in this state can no longer be withdrawn.
constexpr int32_t kSeekInService = -2;
extern std::atomic<int32_t> timeOffset;          // play, transport / stream, transport
// The Replay Gain factor of the playback; 1 leaves the decoder's bytes as
// they are. Set by Play before the thread starts.
extern double playbackGain;                      // play / stream
extern int volume;                               // transport / play
extern int pan;                                  // transport / play
