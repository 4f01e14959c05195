// The conversion loop is written for two codec habits. Windows' Fraunhofer
// codec takes what input it can use and leaves the rest; Wine's codec takes
// all input at once and keeps decoded audio inside until asked for it. So:
// leftover input is kept and offered again, no call gets more than the
// source size the header was prepared with, a call that filled the output
// buffer is followed by one with no new input, and at the end the stream is
// converted with the end flag until no more output comes.
#include "acm_decoder.h"

#include <mmreg.h>
#include <msacm.h>
#include <string.h>
#include <vector>

#include "exit_codes.h"

namespace {

constexpr DWORD kSourceBytes = 4 * 1024;
constexpr DWORD kDestBytes = 64 * 1024;

class AcmStream {
public:
    ~AcmStream()
    {
        if (prepared) acmStreamUnprepareHeader(stream, &header, 0);
        if (stream) acmStreamClose(stream, 0);
    }

    MMRESULT Open(const MpegFrameInfo& frame, const PcmFormat& pcm)
    {
        MPEGLAYER3WAVEFORMAT mp3;
        memset(&mp3, 0, sizeof mp3);
        mp3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
        mp3.wfx.nChannels = frame.channels;
        mp3.wfx.nSamplesPerSec = frame.sampleRate;
        mp3.wfx.nAvgBytesPerSec = frame.bitrateKbps * 1000 / 8;
        mp3.wfx.nBlockAlign = 1;
        mp3.wfx.wBitsPerSample = 0;
        mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
        mp3.wID = MPEGLAYER3_ID_MPEG;
        mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
        mp3.nBlockSize = static_cast<WORD>((frame.samplesPerFrame / 8) * frame.bitrateKbps *
                                           1000 / frame.sampleRate);
        mp3.nFramesPerBlock = 1;
        mp3.nCodecDelay = 0;

        WAVEFORMATEX out;
        memset(&out, 0, sizeof out);
        out.wFormatTag = WAVE_FORMAT_PCM;
        out.nChannels = pcm.channels;
        out.nSamplesPerSec = pcm.sampleRate;
        out.nAvgBytesPerSec = pcm.byteRate;
        out.nBlockAlign = pcm.blockAlign;
        out.wBitsPerSample = pcm.bitsPerSample;

        MMRESULT result = acmStreamOpen(&stream, nullptr, &mp3.wfx, &out, nullptr, 0, 0, 0);
        if (result != MMSYSERR_NOERROR) {
            stream = nullptr;
            return result;
        }
        source.resize(kSourceBytes);
        dest.resize(kDestBytes);
        memset(&header, 0, sizeof header);
        header.cbStruct = sizeof header;
        header.pbSrc = source.data();
        header.cbSrcLength = kSourceBytes;
        header.pbDst = dest.data();
        header.cbDstLength = kDestBytes;
        result = acmStreamPrepareHeader(stream, &header, 0);
        prepared = result == MMSYSERR_NOERROR;
        return result;
    }

    HACMSTREAM stream = nullptr;
    ACMSTREAMHEADER header;
    bool prepared = false;
    std::vector<BYTE> source;
    std::vector<BYTE> dest;
};

}  // namespace

PcmFormat Mp3OutputFormat(const MpegFrameInfo& frame)
{
    PcmFormat f;
    f.formatTag = WAVE_FORMAT_PCM;
    f.channels = frame.channels;
    f.sampleRate = frame.sampleRate;
    f.bitsPerSample = 16;
    f.blockAlign = static_cast<uint16_t>(frame.channels * 2);
    f.byteRate = f.sampleRate * f.blockAlign;
    return f;
}

int DecodeMp3(InputFile& input, const InputInfo& info, PcmSink& sink, std::wstring* problem)
{
    AcmStream acm;
    MMRESULT opened = acm.Open(info.firstFrame, Mp3OutputFormat(info.firstFrame));
    if (opened != MMSYSERR_NOERROR) {
        *problem = L"the MP3 codec cannot open the stream (" +
                   std::to_wstring(info.firstFrame.sampleRate) + L" Hz, " +
                   std::to_wstring(info.firstFrame.channels) + L" channels), error " +
                   std::to_wstring(opened);
        return kExitCodec;
    }

    uint64_t next = info.dataBegin;
    DWORD pending = 0;           // input bytes at the front of the source buffer
    bool outputWasFull = false;
    for (;;) {
        if (!outputWasFull && next < info.dataEnd && pending < kSourceBytes) {
            uint64_t left = info.dataEnd - next;
            DWORD want = kSourceBytes - pending;
            if (left < want) want = static_cast<DWORD>(left);
            int64_t got = input.ReadAt(next, acm.source.data() + pending, want);
            if (got != static_cast<int64_t>(want)) {
                *problem = L"reading the input failed";
                return kExitInputOpen;
            }
            next += want;
            pending += want;
        }
        bool end = next >= info.dataEnd;
        acm.header.cbSrcLength = pending;
        acm.header.cbSrcLengthUsed = 0;
        acm.header.cbDstLength = kDestBytes;
        acm.header.cbDstLengthUsed = 0;
        MMRESULT converted = acmStreamConvert(acm.stream, &acm.header,
                                              end ? ACM_STREAMCONVERTF_END : 0);
        if (converted != MMSYSERR_NOERROR) {
            *problem = L"the MP3 codec failed to convert, error " + std::to_wstring(converted);
            return kExitCodec;
        }
        DWORD used = acm.header.cbSrcLengthUsed;
        DWORD produced = acm.header.cbDstLengthUsed;
        if (used > pending) used = pending;
        if (produced > kDestBytes) produced = kDestBytes;
        if (produced > 0) {
            int stop = sink.Put(acm.dest.data(), produced);
            if (stop != 0) return stop;
        }
        if (used > 0 && used < pending) {
            memmove(acm.source.data(), acm.source.data() + used, pending - used);
        }
        pending -= used;
        outputWasFull = produced == kDestBytes;
        if (used == 0 && produced == 0) {
            if (end) return 0;  // the codec has given all it will
            if (pending == kSourceBytes) {
                *problem = L"the MP3 codec takes no input and gives no output";
                return kExitCodec;
            }
        }
    }
}
