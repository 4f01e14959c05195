// The output module the host lends to input plug-ins (In_Module::outMod):
// the host kit's output, keeping no bytes, in one of two modes. Convert
// writes a WAV file as fast as the plug-in delivers, like the Disk Writer;
// real time consumes audio at the stream's rate through a two-second buffer,
// like a sound device, but needs none. Formats no device plays are refused
// with a message.
#pragma once

#include <stdint.h>
#include <string>

#include "host/wave_file.h"
#include "hostkit/output.h"

enum class OutputMode { Convert, RealTime };

void SetOutputMode(OutputMode mode);
hostkit::Output& HostOutput();

// Convert mode: the file the next Open creates.
void SetConvertTarget(const std::wstring& path);

// What happened to the output during the last track.
struct OutputReport {
    int opens = 0;              // calls of Open since ResetOutputReport
    int openError = 0;          // Windows error of a failed Open (convert)
    PcmFormat format;
    uint64_t bytesWritten = 0;  // since Open, whatever Flush did
    bool writeFailed = false;   // convert: the WAV file could not be written
};
void ResetOutputReport();
OutputReport GetOutputReport();
// Closes the output if a plug-in left it open (a failed Play), so the WAV
// file gets its sizes.
void CloseOutputIfOpen();
