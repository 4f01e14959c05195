// The output module the bench hosts lend to the plug-in, in three kinds:
//  - Device: a two-second buffer that a clock plays at the stream's rate,
//    as a sound card does; CanWrite is its free space, IsPlaying is non-zero
//    while audio is buffered.
//  - DiskWriter: takes everything at once (CanWrite 666,666,666, as the
//    player's Disk Writer), discards it; IsPlaying 0, output time = written.
//  - NoDrain: the device's free space, but IsPlaying 0 and output time =
//    written time, so Stop never waits for a drain.
// It also notes which thread feeds it (the plug-in's streaming thread) and
// when the first Write after Open came. One lock serves every entry.
#pragma once

#include <windows.h>

#include <cstdint>

#include "sdk/out_module.h"

enum class OutputKind { Device, DiskWriter, NoDrain };

// Called on the streaming thread inside its first Write after each Open.
using FirstWriteHook = void (*)();

struct OutputStats {
    int opens = 0;
    long writes = 0;
    long canWrites = 0;
    long isPlayings = 0;
    uint64_t bytes = 0;       // since Open
    double openMs = -1;       // NowMs() of the last Open
    double firstWriteMs = -1; // NowMs() of the first Write since it, -1 before
    DWORD feederThread = 0;   // thread of the last Write
    int sampleRate = 0;
    int blockAlign = 0;
};

void SetOutputKind(OutputKind kind);
void SetFirstWriteHook(FirstWriteHook hook);
Out_Module* BenchOutput();
OutputStats ReadOutputStats();
// Signalled by the first Write after each Open; reset by Open.
HANDLE FirstWriteEvent();
// Audio the device has played since Open, in ms (written time for the
// kinds without a clock).
int PlayedMs();
