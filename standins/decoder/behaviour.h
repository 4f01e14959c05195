// Test behaviours, chosen through the environment that a test hands down.
// README.md describes each variable and value.
#pragma once

#include <stdint.h>
#include <string>

struct DecoderBehaviour {
    double pace = 0;               // ORVALLE_DECODER_PACE: x real time, 0 = unthrottled
    bool exitAtOnce = false;       // exit 0 before any window or output
    bool headerThenExit = false;   // write the 56-byte header, then exit 0
    bool neverWrite = false;       // run and answer close, but never touch the output
    bool ignoreClose = false;      // swallow SC_CLOSE and WM_CLOSE
    bool twoWindows = false;       // own two top-level windows
    bool helperWindow = false;     // a hidden input-method-class window that ignores close
    bool ordinaryHelper = false;   // the same helper, of an ordinary class
    bool noWindow = false;         // own no window; exit when decoding is done
    bool zeroBlockAlign = false;   // write block align 0 into the header
    bool holdInput = false;        // hold the input open without write sharing until the program ends
    bool stall = false;            // stop writing after stallAfter data bytes
    uint64_t stallAfter = 0;
    std::wstring logPath;          // ORVALLE_DECODER_LOG
    std::wstring behaviourText;    // ORVALLE_DECODER_BEHAVIOUR as found
};

// Reads the variables. Returns false, with the reason in *problem, for an
// unknown behaviour word or a malformed number.
bool ReadBehaviour(DecoderBehaviour* behaviour, std::wstring* problem);

// Parses the comma-separated behaviour list into *behaviour.
bool ParseBehaviourList(const std::wstring& text, DecoderBehaviour* behaviour,
                        std::wstring* problem);

// Parses a pace: a non-negative decimal number such as "0", "1", "0.25".
bool ParsePace(const std::wstring& text, double* pace);
