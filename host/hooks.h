// The host's side of an input plug-in's record: the visualisation hooks,
// which take the data and count it, the DSP hook, which is off unless an
// option switches it on, and SetInfo, which the progress line shows.
#pragma once

#include <windows.h>

#include "host/options.h"
#include "sdk/in_module.h"

void SetDspMode(DspMode mode, double gain);

// Fills the fields a host fills before Init: the windows and module, every
// hook, SetInfo and the output module.
void FillHostFields(In_Module* record, HWND mainWindow, HMODULE dll);

struct TrackInfoReport {
    int kbps = 0;
    int khz = 0;
    int channels = 0;
    int visChannels = 0;      // from VSASetInfo
    int visSampleRate = 0;
    bool visStarted = false;  // between SAVSAInit and SAVSADeInit
    long visBlocks = 0;       // SAAddPCMData calls
    long dspBlocks = 0;       // dsp_dosamples calls
};
void ResetTrackInfo();
TrackInfoReport GetTrackInfo();
