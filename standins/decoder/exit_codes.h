// Process exit codes of the stand-in decoder. Every failure also writes one
// line to standard error. README.md lists them for users of the program.
#pragma once

enum DecoderExit : int {
    kExitOk = 0,             // decoded (or closed, or a behaviour that ends by design)
    kExitUsage = 2,          // the command line is not "dec" "in" "out" -auto -nobeep
    kExitInputOpen = 3,      // the input file cannot be opened or read
    kExitOutputOpen = 4,     // the output file does not exist or cannot be opened
    kExitInputFormat = 5,    // the input is neither MPEG Layer III nor PCM WAV
    kExitCodec = 6,          // the platform's MP3 codec refused the stream
    kExitWrite = 7,          // writing the output file failed
    kExitWindow = 8,         // the main window could not be created
    kExitEnvironment = 9,    // an ORVALLE_DECODER_* variable has a bad value
};
