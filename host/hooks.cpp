#include "host/hooks.h"

#include <math.h>

#include <atomic>

#include "host/output.h"

namespace {

// Written by the plug-in's threads, read by the main loop.
std::atomic<int> infoKbps{0}, infoKhz{0}, infoChannels{0};
std::atomic<int> visChannels{0}, visSampleRate{0};
std::atomic<bool> visStarted{false};
std::atomic<long> visBlocks{0}, dspBlocks{0};

DspMode dspMode = DspMode::Off;
double dspGain = 1.0;

void __cdecl SAVSAInit(int, int) { visStarted = true; }
void __cdecl SAVSADeInit(void) { visStarted = false; }
void __cdecl SAAddPCMData(void*, int, int, int) { visBlocks++; }
int __cdecl SAGetMode(void) { return 0; }
void __cdecl SAAdd(void*, int, int) {}
void __cdecl VSAAddPCMData(void*, int, int, int) {}

int __cdecl VSAGetMode(int* spectrumChannels, int* waveChannels)
{
    if (spectrumChannels) *spectrumChannels = 0;
    if (waveChannels) *waveChannels = 0;
    return 0;
}

void __cdecl VSAAdd(void*, int) {}

void __cdecl VSASetInfo(int sampleRate, int channels)
{
    visChannels = channels;
    visSampleRate = sampleRate;
}

int __cdecl DspIsActive(void)
{
    return dspMode != DspMode::Off ? 1 : 0;
}

int Clamp(long v, long low, long high)
{
    return static_cast<int>(v < low ? low : v > high ? high : v);
}

// In place; the frame count stays the same.
int __cdecl DspDoSamples(short* samples, int frames, int bits, int channels, int)
{
    dspBlocks++;
    if (dspMode != DspMode::Gain || samples == nullptr || frames <= 0 || channels <= 0) return frames;
    const long count = static_cast<long>(frames) * channels;
    if (bits == 16) {
        for (long i = 0; i < count; ++i)
            samples[i] = static_cast<short>(Clamp(lround(samples[i] * dspGain), -32768, 32767));
    } else if (bits == 8) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(samples);
        for (long i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>(Clamp(lround((bytes[i] - 128) * dspGain), -128, 127) + 128);
    }
    return frames;
}

// A value below 0 leaves that item as it was.
void __cdecl SetInfo(int kbps, int khz, int channels, int)
{
    if (kbps >= 0) infoKbps = kbps;
    if (khz >= 0) infoKhz = khz;
    if (channels >= 0) infoChannels = channels;
}

}  // namespace

void SetDspMode(DspMode mode, double gain)
{
    dspMode = mode;
    dspGain = gain;
}

void FillHostFields(In_Module* record, HWND mainWindow, HMODULE dll)
{
    record->hMainWindow = mainWindow;
    record->hDllInstance = dll;
    record->SAVSAInit = SAVSAInit;
    record->SAVSADeInit = SAVSADeInit;
    record->SAAddPCMData = SAAddPCMData;
    record->SAGetMode = SAGetMode;
    record->SAAdd = SAAdd;
    record->VSAAddPCMData = VSAAddPCMData;
    record->VSAGetMode = VSAGetMode;
    record->VSAAdd = VSAAdd;
    record->VSASetInfo = VSASetInfo;
    record->dsp_isactive = DspIsActive;
    record->dsp_dosamples = DspDoSamples;
    record->SetInfo = SetInfo;
    record->outMod = HostOutput();
}

void ResetTrackInfo()
{
    infoKbps = 0;
    infoKhz = 0;
    infoChannels = 0;
    visChannels = 0;
    visSampleRate = 0;
    visBlocks = 0;
    dspBlocks = 0;
}

TrackInfoReport GetTrackInfo()
{
    TrackInfoReport r;
    r.kbps = infoKbps;
    r.khz = infoKhz;
    r.channels = infoChannels;
    r.visChannels = visChannels;
    r.visSampleRate = visSampleRate;
    r.visStarted = visStarted;
    r.visBlocks = visBlocks;
    r.dspBlocks = dspBlocks;
    return r;
}
