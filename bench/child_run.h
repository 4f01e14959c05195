// Child processes of the benchmarks: the decoder alone, or a host, started
// the same way and timed from just before CreateProcess to their end; and
// the files they leave, compared byte for byte.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct Run {
    double ms = -1;
    DWORD exitCode = 0;
    double decodeMs = -1;  // the decoder's own decoding time, from its log
    double playMs = -1;    // the host's: Play to the end of the track
};

// The environment block of this process without the decoder's test
// switches, plus the given "NAME=value" entries (empty ones are left out).
std::vector<char> Environment(const std::string& extra, const std::string& more);
// Runs the command with its standard output into outputFile (or nowhere),
// waits for it and times it from just before CreateProcess to its end.
Run RunChild(const std::string& command, std::vector<char>& environment, const std::string& outputFile);
// A new empty file in place of the last run's.
bool MakeEmpty(const std::string& path);
// Whether two files hold the same bytes from their given offsets to their
// ends; -1 when one cannot be read.
int SameData(const std::string& a, DWORD offsetA, const std::string& b, DWORD offsetB, uint64_t* dataBytes);
