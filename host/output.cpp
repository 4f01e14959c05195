#include "host/output.h"

#include <windows.h>

#include "host/console.h"
#include "host/limits.h"
#include "hostkit/lock.h"

namespace {

// The kit's output calls the sinks under its own lock, from the streaming
// thread or the main thread; this lock guards what they note for the main
// loop to read.
hostkit::Section section;

class Guard : public hostkit::Lock {
public:
    Guard() : hostkit::Lock(section) {}
};

OutputMode mode = OutputMode::RealTime;
std::wstring convertTarget;
WaveFile waveFile;
OutputReport report;

// What a sound device or a WAV file can take; anything else is refused with
// a message rather than sized into a buffer the counts overflow.
bool OpenFormat(int sampleRate, int channels, int bits)
{
    Guard guard;
    report.opens++;
    report.bytesWritten = 0;
    report.format.sampleRate = sampleRate;
    report.format.channels = channels;
    report.format.bits = bits;
    const bool bitsKnown = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!bitsKnown || channels < 1 || channels > kMaxOutputChannels || sampleRate < 1 ||
        sampleRate > kMaxOutputRate) {
        PrintError(Format("the output refuses %d Hz, %d channels, %d bits: no device plays that format",
                          sampleRate, channels, bits));
        return false;
    }
    if (mode == OutputMode::Convert) {
        if (convertTarget.empty()) return false;
        const DWORD error = waveFile.Create(convertTarget, report.format);
        if (error != 0) {
            report.openError = static_cast<int>(error);
            return false;
        }
    }
    return true;
}

void WriteAudio(const char* data, int bytes)
{
    Guard guard;
    report.bytesWritten += static_cast<uint64_t>(bytes);
    if (waveFile.IsOpen() && !waveFile.Append(data, static_cast<DWORD>(bytes))) report.writeFailed = true;
}

// The WAV file gets its sizes.
void CloseFile()
{
    Guard guard;
    if (waveFile.IsOpen() && !waveFile.Close()) report.writeFailed = true;
}

hostkit::Output& Output()
{
    static hostkit::Output output;
    return output;
}

}  // namespace

void SetOutputMode(OutputMode newMode)
{
    {
        Guard guard;
        mode = newMode;
    }
    hostkit::OutputSettings settings;
    settings.mode = newMode == OutputMode::Convert ? hostkit::OutputMode::DiskWriter : hostkit::OutputMode::DeviceClock;
    settings.bufferMs = kDeviceBufferMs;
    settings.keepBytes = false;
    hostkit::Output& output = Output();
    output.Configure(settings);
    output.SetOpenSink(OpenFormat);
    output.SetWriteSink(WriteAudio);
    output.SetCloseSink(CloseFile);
}

hostkit::Output& HostOutput()
{
    return Output();
}

void SetConvertTarget(const std::wstring& path)
{
    Guard guard;
    convertTarget = path;
}

void ResetOutputReport()
{
    Guard guard;
    report = OutputReport();
}

OutputReport GetOutputReport()
{
    Guard guard;
    return report;
}

void CloseOutputIfOpen()
{
    Output().CloseIfOpen();
}
