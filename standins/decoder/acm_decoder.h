// MP3 to 16-bit PCM through the platform's audio compression manager
// (msacm32), the same codec any Windows program would use.
#pragma once

#include <string>

#include "input_probe.h"
#include "pcm_sink.h"

// The PCM format the codec produces for an MP3 stream whose first frame is
// described by frame.
PcmFormat Mp3OutputFormat(const MpegFrameInfo& frame);

// Decodes input[info.dataBegin, info.dataEnd) and hands the PCM to sink.
// Returns 0 when all of it is decoded, the sink's value when the sink stops
// it, kExitInputOpen for a read error, or kExitCodec (reason in *problem).
int DecodeMp3(InputFile& input, const InputInfo& info, PcmSink& sink, std::wstring* problem);
