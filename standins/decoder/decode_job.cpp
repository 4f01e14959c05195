/*
 * Runs one decoding job on its own thread, from opening the input to posting the outcome. Decode
 * probes the input, opens the output, writes the header, and then lets CopyPcm or DecodeMp3 push
 * chunks of PCM into an OutputSink. The sink appends each chunk, holds the pace and watches the
 * stop event; a non-zero value from it ends the loop and travels back to Decode. There a positive
 * value is a failure and a negative one a deliberate end.
 */
#include "decode_job.h"

#include <vector>

#include "acm_decoder.h"
#include "diagnostics.h"
#include "exit_codes.h"
#include "input_probe.h"
#include "wave_output.h"

namespace {

constexpr DWORD kCopyChunkBytes = 16 * 1024;
// Both are negative, so Decode, which reports results above 0 as failures, does not take them for
// exit codes; 0 tells the loops to go on.
constexpr int kStopped = -1;  // sink result: the main thread asked us to stop
constexpr int kStalled = -2;  // sink result: the stall-after limit was reached

// Writes PCM to the output, paced and limited as the behaviour asks, and
// stops as soon as the stop event is set.
class OutputSink final : public PcmSink {
public:
    OutputSink(DecodeJob& job, WaveOutput& output, uint32_t byteRate)
        : job(job), output(output), byteRate(byteRate)
    {
        // The pace clock starts here, so opening and probing the input do not count towards real
        // time.
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&started);
    }

    int Put(const BYTE* data, DWORD size) override
    {
        if (WaitForSingleObject(job.stopEvent, 0) == WAIT_OBJECT_0) return kStopped;
        const DecoderBehaviour& b = job.behaviour;
        bool stallNow = false;
        // Cuts the chunk so that the data ends exactly at the limit. With stallAfter 40000 and
        // chunks of 16384, the third Put finds 32768 bytes written and passes on 7232. The
        // subtraction cannot go below zero, since each earlier Put left the total under the limit.
        if (b.stall && output.DataBytes() + size >= b.stallAfter) {
            size = static_cast<DWORD>(b.stallAfter - output.DataBytes());
            stallNow = true;
        }
        if (!output.Append(data, size)) return kExitWrite;
        if (stallNow) return kStalled;
        return Pace();
    }

private:
    // Sleeps until the audio written so far is due at the chosen multiple
    // of real time; waking early when told to stop.
    int Pace()
    {
        double pace = job.behaviour.pace;
        if (pace <= 0 || byteRate == 0) return 0;
        // Measured over the whole output since the start, not per chunk, so a late wake-up
        // shortens the next wait. At 176400 bytes a second and pace 2, 352800 bytes are due after
        // 1 second.
        double dueSeconds = static_cast<double>(output.DataBytes()) / byteRate / pace;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        double elapsed = static_cast<double>(now.QuadPart - started.QuadPart) / frequency.QuadPart;
        if (dueSeconds > elapsed) {
            DWORD ms = static_cast<DWORD>((dueSeconds - elapsed) * 1000.0);
            if (WaitForSingleObject(job.stopEvent, ms) == WAIT_OBJECT_0) return kStopped;
        }
        return 0;
    }

    DecodeJob& job;
    WaveOutput& output;
    uint32_t byteRate;
    LARGE_INTEGER frequency;
    LARGE_INTEGER started;
};

int CopyPcm(InputFile& input, const InputInfo& info, PcmSink& sink)
{
    std::vector<BYTE> buffer(kCopyChunkBytes);
    for (uint64_t at = info.dataBegin; at < info.dataEnd;) {
        uint64_t left = info.dataEnd - at;
        DWORD want = left < kCopyChunkBytes ? static_cast<DWORD>(left) : kCopyChunkBytes;
        // want never reaches past dataEnd, so a short read counts as a failure.
        if (input.ReadAt(at, buffer.data(), want) != static_cast<int64_t>(want)) {
            return kExitInputOpen;
        }
        int stop = sink.Put(buffer.data(), want);
        if (stop != 0) return stop;
        at += want;
    }
    return 0;
}

std::wstring Describe(const PcmFormat& f)
{
    return std::to_wstring(f.channels) + L" " + std::to_wstring(f.sampleRate) + L" " +
           std::to_wstring(f.bitsPerSample) + L" " + std::to_wstring(f.blockAlign);
}

// Runs the job up to its outcome; *exitAfter is set when the program should
// end although nothing failed.
int Decode(DecodeJob& job, bool* exitAfter)
{
    const DecoderBehaviour& b = job.behaviour;
    InputFile input;
    DWORD error = input.Open(job.inputPath);
    if (error != 0) {
        ReportError(L"cannot open the input " + job.inputPath + L" (error " +
                    std::to_wstring(error) + L")");
        return kExitInputOpen;
    }
    InputInfo info;
    std::wstring problem;
    int probed = ProbeInput(input, &info, &problem);
    if (probed != 0) {
        ReportError(problem.empty() ? L"reading the input failed" : problem);
        return probed;
    }
    PcmFormat format = info.kind == InputKind::Wav ? info.wavFormat
                                                   : Mp3OutputFormat(info.firstFrame);

    WaveOutput output;
    error = output.Open(job.outputPath);
    if (error != 0) {
        ReportError(L"cannot open the output " + job.outputPath + L" (error " +
                    std::to_wstring(error) + L"); it must exist already");
        return kExitOutputOpen;
    }
    PcmFormat headerFormat = format;
    // Only the header carries the zero; the true block align goes to WriteHeader separately and
    // also serves the frame count below.
    if (b.zeroBlockAlign) headerFormat.blockAlign = 0;
    if (!output.WriteHeader(headerFormat, format.blockAlign)) {
        ReportError(L"writing the output header failed");
        return kExitWrite;
    }
    LogLine("format", Describe(headerFormat));
    if (b.headerThenExit) {
        *exitAfter = true;
        return 0;
    }

    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    OutputSink sink(job, output, format.byteRate);
    int result = info.kind == InputKind::Wav ? CopyPcm(input, info, sink)
                                             : DecodeMp3(input, info, sink, &problem);
    QueryPerformanceCounter(&ended);
    // The thread stays here with the output still open until the main thread sets the stop event,
    // and then returns without calling Finish.
    if (result == kStalled) {
        LogLine("stalled", std::to_wstring(output.DataBytes()));
        WaitForSingleObject(job.stopEvent, INFINITE);
        return 0;
    }
    if (result > 0) {
        // DecodeMp3 fills problem itself on a read error, CopyPcm does not, and the sink passes
        // back only a number.
        if (result == kExitInputOpen && problem.empty()) problem = L"reading the input failed";
        if (result == kExitWrite) problem = L"writing the output failed";
        ReportError(problem);
        return result;
    }
    // Finished or told to stop: either way the file ends as a valid WAV
    // holding the frames written so far.
    if (!output.Finish()) {
        ReportError(L"writing the output header failed");
        return kExitWrite;
    }
    uint64_t frames = format.blockAlign ? output.DataBytes() / format.blockAlign : 0;
    double ms = 1000.0 * static_cast<double>(ended.QuadPart - started.QuadPart) /
                static_cast<double>(frequency.QuadPart);
    LogLine(result == kStopped ? "stopped" : "finished",
            std::to_wstring(frames) + L" " + std::to_wstring(static_cast<long long>(ms)));
    if (b.noWindow) *exitAfter = true;
    return 0;
}

}  // namespace

DWORD WINAPI RunDecodeJob(void* parameter)
{
    DecodeJob& job = *static_cast<DecodeJob*>(parameter);
    bool exitAfter = false;
    int code = Decode(job, &exitAfter);
    // Decode has returned, so its input and output objects are already destroyed when the message
    // goes out. PostThreadMessageW fails if the receiving thread has no message queue, so without
    // a window that thread needs one before the job ends.
    if (job.notifyWindow) {
        PostMessageW(job.notifyWindow, WM_APP_JOB_ENDED, static_cast<WPARAM>(code), exitAfter);
    } else {
        PostThreadMessageW(job.notifyThread, WM_APP_JOB_ENDED, static_cast<WPARAM>(code),
                           exitAfter);
    }
    return static_cast<DWORD>(code);
}
