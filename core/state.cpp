#include "core/state.h"

#include <cstring>

bool initialized = false;
char iniPath[kPathChars] = "";
char decoderPath[kPathChars] = "";
char inputPluginPath[kPathChars] = "";
char tempPath[kPathChars] = "";
HANDLE tempFile = INVALID_HANDLE_VALUE;
WaveHeader waveHeader = {};
char currentFile[kPathChars] = "";
uint32_t lengthMs = 0;
// "No decoder runs" is what the state says before the first Play.
PROCESS_INFORMATION decoderProcess = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
HANDLE playThread = nullptr;
Out_Module* openOutput = nullptr;
int outputLatency = -1;
bool visStarted = false;
std::atomic<bool> running{false};
std::atomic<bool> paused{false};
std::atomic<bool> outputPaused{false};
std::atomic<int32_t> seekRequest{-1};
std::atomic<int32_t> timeOffset{0};
int volume = kInitialVolume;
int pan = kInitialPan;
