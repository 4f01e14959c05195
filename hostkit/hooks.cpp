/*
 * Gives a plug-in's record plain function pointers that lead back to one Hooks object through its
 * slot. The plug-in's calls change the object's state and the host reads it back, possibly from
 * different threads, so both sides take the same lock. The DSP entry remembers the heap block it
 * was handed, and the visualisation entry uses that to judge whether its own read would run past
 * the block's end.
 */
#include "hostkit/hooks.h"

#include <cmath>
#include <cstring>

#include "hostkit/slots.h"

namespace hostkit {

namespace {

using HookTable = SlotTable<Hooks>;

// A visualisation reads 576 frames of channels x bits/8 bytes from the
// pointer it is given.
constexpr int kVisFrames = 576;
// Larger formats than this are not read: the count itself is then wrong.
constexpr int kVisMaxFrameBytes = 8 * 4;

// The record's function pointers carry no object, so the slot number is built into the functions:
// each instantiation finds its own Hooks through the table. When the lookup gives null, an entry
// does nothing or returns a neutral answer, such as the frame count unchanged.
template <int Slot>
struct HookEntries {
    static Hooks* Get() { return HookTable::At(Slot); }
    static void __cdecl SAVSAInit(int latency, int rate)
    {
        if (Hooks* h = Get())
            h->VisInit(latency, rate);
    }
    static void __cdecl SAVSADeInit()
    {
        if (Hooks* h = Get())
            h->VisDeInit();
    }
    static void __cdecl SAAddPCMData(void* pcm, int channels, int bits, int)
    {
        if (Hooks* h = Get())
            h->VisPcm("SAAddPCMData", pcm, channels, bits);
    }
    static int __cdecl SAGetMode() { return 0; }
    static void __cdecl SAAdd(void*, int, int) {}
    static void __cdecl VSAAddPCMData(void* pcm, int channels, int bits, int)
    {
        if (Hooks* h = Get())
            h->VisPcm("VSAAddPCMData", pcm, channels, bits);
    }
    static int __cdecl VSAGetMode(int* spectrum, int* wave)
    {
        if (spectrum)
            *spectrum = 0;
        if (wave)
            *wave = 0;
        return 0;
    }
    static void __cdecl VSAAdd(void*, int) {}
    static void __cdecl VSASetInfo(int, int) {}
    static int __cdecl DspIsActive()
    {
        Hooks* h = Get();
        return h ? h->DspIsActive() : 0;
    }
    static int __cdecl DspDoSamples(short* samples, int frames, int bits, int channels, int rate)
    {
        Hooks* h = Get();
        return h ? h->DspDoSamples(samples, frames, bits, channels, rate) : frames;
    }
    static void __cdecl SetInfo(int kbps, int khz, int channels, int)
    {
        if (Hooks* h = Get())
            h->SetInfo(kbps, khz, channels);
    }
    static void Apply(In_Module& m)
    {
        m.SAVSAInit = SAVSAInit;
        m.SAVSADeInit = SAVSADeInit;
        m.SAAddPCMData = SAAddPCMData;
        m.SAGetMode = SAGetMode;
        m.SAAdd = SAAdd;
        m.VSAAddPCMData = VSAAddPCMData;
        m.VSAGetMode = VSAGetMode;
        m.VSAAdd = VSAAdd;
        m.VSASetInfo = VSASetInfo;
        m.dsp_isactive = DspIsActive;
        m.dsp_dosamples = DspDoSamples;
        m.SetInfo = SetInfo;
    }
};

long Clamp(long v, long low, long high)
{
    return v < low ? low : v > high ? high : v;
}

// 16-bit samples are signed, 8-bit ones unsigned around 128; other sizes
// pass unchanged.
void ApplyGain(char* bytes, long samples, int bits, double gain)
{
    // Rounded, then clamped, so that loud samples saturate and do not wrap: 30000 at gain 1.5
    // gives 45000, stored as 32767.
    if (bits == 16) {
        short* words = reinterpret_cast<short*>(bytes);
        for (long i = 0; i < samples; ++i)
            words[i] = static_cast<short>(Clamp(std::lround(words[i] * gain), -32768, 32767));
    } else if (bits == 8) {
        unsigned char* octets = reinterpret_cast<unsigned char*>(bytes);
        // Centred around 0 before scaling: 200 at gain 2 is 72 * 2 = 144, clamped to 127 and
        // stored as 255.
        for (long i = 0; i < samples; ++i)
            octets[i] = static_cast<unsigned char>(Clamp(std::lround((octets[i] - 128) * gain), -128, 127) + 128);
    }
}

}  // namespace

Hooks::Hooks()
{
    slot_ = HookTable::Claim(this);
}

Hooks::~Hooks()
{
    HookTable::Release(slot_);
}

void Hooks::Fill(In_Module* record)
{
    // The slot is known only at run time but is a template argument of HookEntries, hence the
    // sequence of candidate slot numbers.
    if (record)
        FillForSlot<HookEntries>(slot_, *record, std::make_integer_sequence<int, kSlotCount>());
}

void Hooks::SetDsp(DspMode mode, bool keepBytes, double gain)
{
    Lock lock(lock_);
    dsp_ = mode;
    keepBytes_ = keepBytes;
    gain_ = gain;
}

void Hooks::SetReadVisualisation(bool read)
{
    Lock lock(lock_);
    readVis_ = read;
}

TrackInfo Hooks::Info() const
{
    return CopyUnder(lock_, info_);
}

void Hooks::SetInfo(int kbps, int khz, int channels)
{
    Lock lock(lock_);
    if (kbps >= 0)
        info_.kbps = kbps;
    if (khz >= 0)
        info_.khz = khz;
    if (channels >= 0)
        info_.channels = channels;
}

DspMode Hooks::Dsp() const
{
    return CopyUnder(lock_, dsp_);
}

std::string Hooks::DspInput() const
{
    return CopyUnder(lock_, dspIn_);
}

std::string Hooks::DspOutput() const
{
    return CopyUnder(lock_, dspOut_);
}

int Hooks::DspCalls() const
{
    return CopyUnder(lock_, dspCalls_);
}

std::vector<std::string> Hooks::TakeBreaches()
{
    Lock lock(lock_);
    return breaches_.Take();
}

bool Hooks::VisualisationOpen() const
{
    return CopyUnder(lock_, visOpen_);
}

void Hooks::Clear()
{
    // The block's address is forgotten too, so a later buffer at the same address is measured
    // afresh. The mode, the gain, the visualisation's open state and the noted breaches stay.
    Lock lock(lock_);
    dspIn_.clear();
    dspOut_.clear();
    dspCalls_ = 0;
    dspBlock_ = nullptr;
    dspBlockBytes_ = 0;
    info_ = TrackInfo();
}

void Hooks::VisInit(int, int)
{
    Lock lock(lock_);
    if (visOpen_)
        breaches_.Add("SAVSAInit twice without SAVSADeInit");
    visOpen_ = true;
}

void Hooks::VisDeInit()
{
    Lock lock(lock_);
    // Opens are not counted: after two SAVSAInit calls, one SAVSADeInit closes the visualisation.
    visOpen_ = false;
}

// The call's place is checked first, so one outside the pair is noted even when its format is then
// refused. The samples are read after the lock is released, so the read does not hold up the other
// entries.
void Hooks::VisPcm(const char* entry, const void* pcm, int channels, int bits)
{
    {
        Lock lock(lock_);
        if (!visOpen_)
            breaches_.Add(std::string(entry) + " outside SAVSAInit ... SAVSADeInit");
    }
    // 16-bit stereo gives 2 * 2 = 4 bytes a frame, so one call reads 576 * 4 = 2304 bytes.
    const int frameBytes = channels * (bits / 8);
    if (!pcm || frameBytes <= 0 || frameBytes > kVisMaxFrameBytes)
        return;
    {
        Lock lock(lock_);
        if (!readVis_)
            return;
        const char* at = static_cast<const char*>(pcm);
        const SIZE_T reads = static_cast<SIZE_T>(kVisFrames) * frameBytes;
        // Judged only when pcm points into the block the DSP chain last saw: in a block of 4608
        // bytes, a 2304-byte read from offset 3000 ends at 5304, which is 696 bytes too far.
        if (dspBlockBytes_ && at >= dspBlock_ && at < dspBlock_ + dspBlockBytes_ &&
            static_cast<SIZE_T>(at - dspBlock_) + reads > dspBlockBytes_)
            breaches_.Add(std::string(entry) + " reads " +
                         std::to_string(static_cast<SIZE_T>(at - dspBlock_) + reads - dspBlockBytes_) +
                         " bytes past the end of the buffer the DSP chain was given (" +
                         std::to_string(dspBlockBytes_) + " bytes)");
    }
    // Volatile makes the compiler carry out the reads although the sum is not used.
    const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(pcm);
    unsigned sum = 0;
    for (int i = 0; i < kVisFrames * frameBytes; ++i)
        sum += bytes[i];
    (void)sum;
}

int Hooks::DspIsActive()
{
    Lock lock(lock_);
    return dsp_ == DspMode::None ? 0 : 1;
}

// Works in place on a buffer with room for twice the frames.
int Hooks::DspDoSamples(short* samples, int frames, int bits, int channels, int)
{
    Lock lock(lock_);
    // Counted before the checks, so calls with a null buffer or no frames count as well.
    dspCalls_++;
    const int frameBytes = channels * (bits / 8);
    char* bytes = reinterpret_cast<char*>(samples);
    if (!samples || frames <= 0 || frameBytes <= 0)
        return frames;
    // Validating a heap block costs time, so the size is looked up again only when the address
    // changes. HeapSize reports failure as -1, which becomes 0 and turns off the bounds check in
    // VisPcm.
    if (bytes != dspBlock_) {
        dspBlock_ = bytes;
        const HANDLE heap = GetProcessHeap();
        dspBlockBytes_ = HeapValidate(heap, 0, bytes) ? HeapSize(heap, 0, bytes) : 0;
        if (dspBlockBytes_ == static_cast<SIZE_T>(-1))
            dspBlockBytes_ = 0;
    }
    // Kept before the transformation, which overwrites the same buffer.
    if (keepBytes_)
        dspIn_.append(bytes, static_cast<size_t>(frames) * frameBytes);
    int result = frames;
    switch (dsp_) {
    case DspMode::None:
    case DspMode::Identity:
        break;
    case DspMode::Doubling:
        // Runs backwards because the copies land at or after their source: frame 2 goes to 4 and 5
        // before frame 1 fills 2 and 3. Forwards, frame 1 would be overwritten before it was read.
        for (int f = frames - 1; f >= 0; --f) {
            memmove(bytes + (2 * f + 1) * frameBytes, bytes + f * frameBytes, frameBytes);
            memmove(bytes + (2 * f) * frameBytes, bytes + f * frameBytes, frameBytes);
        }
        result = 2 * frames;
        break;
    case DspMode::Halving:
        // Runs forwards, as the source is never before the target: of 5 frames, 0, 2 and 4 move to
        // 0, 1 and 2, and (5 + 1) / 2 = 3 is returned.
        for (int f = 0; 2 * f < frames; ++f)
            memmove(bytes + f * frameBytes, bytes + 2 * f * frameBytes, frameBytes);
        result = (frames + 1) / 2;
        break;
    case DspMode::Zero:
        result = 0;
        break;
    case DspMode::Negative:
        result = -1;
        break;
    case DspMode::Excess:
        // Only the returned count grows; the buffer is left as it was.
        result = 4 * frames;
        break;
    case DspMode::Gain:
        ApplyGain(bytes, frames * channels, bits, gain_);
        break;
    }
    // A count above twice the frames is not backed by data in the buffer, so Excess keeps no
    // output; nor do Zero and Negative.
    if (keepBytes_ && result > 0 && result <= 2 * frames)
        dspOut_.append(bytes, static_cast<size_t>(result) * frameBytes);
    return result;
}

}  // namespace hostkit
