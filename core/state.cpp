/*
 * Defines the module-wide state with its load-time values. Several names are references into
 * playbackDecode, so a change through either view is seen in both.
 */
#include "core/state.h"

#include <cstring>

bool initialized = false;
char iniPath[kPathChars] = "";
char decoderPath[kPathChars] = "";
char inputPluginPath[kPathChars] = "";
bool claimMp3 = kDefaultClaimMp3;
bool prestartNext = kDefaultPrestartNext;
// "No decoder runs, no file is held" is what a new session says.
DecodeSession playbackDecode;
// A reference to the whole array, so sizeof still gives kPathChars, not a pointer's size.
char (&tempPath)[kPathChars] = playbackDecode.path;
HANDLE& tempFile = playbackDecode.file;
WaveHeader& waveHeader = playbackDecode.header;
wchar_t currentFile[kHostNameChars] = L"";
uint32_t lengthMs = 0;
PROCESS_INFORMATION& decoderProcess = playbackDecode.process;
HANDLE playThread = nullptr;
Out_Module* openOutput = nullptr;
int outputLatency = -1;
bool visStarted = false;
std::atomic<bool> running{false};
std::atomic<bool> paused{false};
std::atomic<bool> outputPaused{false};
// Frame 0 is a valid target, so a negative value marks no request.
std::atomic<int32_t> seekRequest{-1};
std::atomic<int32_t> timeOffset{0};
double playbackGain = 1.0;
int volume = kInitialVolume;
int pan = kInitialPan;
