// What a host fills into an input plug-in's record besides the output: the
// visualisation hooks, the DSP chain and SetInfo. The visualisation reads the
// 576 frames each call points at, as a real one does, and notes calls made
// outside SAVSAInit ... SAVSADeInit; the DSP chain transforms in place by its
// mode and can keep what it was given and what it returned. When the buffer
// the DSP chain is handed is a block of the process heap, its size is known,
// and a visualisation call that would read past the block is noted too.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "hostkit/lock.h"
#include "sdk/in_module.h"

namespace hostkit {

enum class DspMode {
    None,      // dsp_isactive is 0
    Identity,  // the frames unchanged
    Doubling,  // every frame twice
    Halving,   // every other frame, the first kept
    Zero,      // returns 0 frames
    Negative,  // returns -1
    Excess,    // returns four times the frames (more than the buffer holds)
    Gain,      // 8- and 16-bit samples times the gain, clamped; the count unchanged
};

// The last of each item SetInfo was given (a value below 0 leaves an item
// as it was), as a host's status line shows it.
struct TrackInfo {
    int kbps = 0;
    int khz = 0;
    int channels = 0;
};

class Hooks {
public:
    Hooks();
    ~Hooks();
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;

    // Fills the visualisation, DSP and SetInfo fields of record.
    void Fill(In_Module* record);
    void SetDsp(DspMode mode, bool keepBytes, double gain = 1.0);
    DspMode Dsp() const;
    // Whether the visualisation reads the frames it is pointed at (it does
    // unless a host that discards everything asks it not to).
    void SetReadVisualisation(bool read);
    TrackInfo Info() const;

    // What the DSP chain was given and what it returned since the last Clear.
    std::string DspInput() const;
    std::string DspOutput() const;
    int DspCalls() const;
    // Visualisation calls outside SAVSAInit ... SAVSADeInit, and the like,
    // since the last call.
    std::vector<std::string> TakeBreaches();
    bool VisualisationOpen() const;
    // Forgets what the DSP chain was given and SetInfo's items.
    void Clear();

    // The entries, reached through the record.
    void VisInit(int maxLatencyMs, int sampleRate);
    void VisDeInit();
    void VisPcm(const char* entry, const void* pcm, int channels, int bits);
    int DspIsActive();
    int DspDoSamples(short* samples, int frames, int bits, int channels, int sampleRate);
    void SetInfo(int kbps, int khz, int channels);

private:

    mutable Section lock_;
    int slot_ = -1;
    DspMode dsp_ = DspMode::None;
    bool keepBytes_ = true;
    double gain_ = 1.0;
    bool readVis_ = true;
    TrackInfo info_;
    std::string dspIn_;
    std::string dspOut_;
    int dspCalls_ = 0;
    bool visOpen_ = false;
    const char* dspBlock_ = nullptr;  // the heap block the DSP chain was last given
    SIZE_T dspBlockBytes_ = 0;        // its size, 0 when it is not a heap block
    BreachLog breaches_;
};

}  // namespace hostkit
