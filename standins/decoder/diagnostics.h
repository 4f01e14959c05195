// Reporting to the outside: one line on standard error for a failure, and
// the optional event log named by ORVALLE_DECODER_LOG that tests read.
#pragma once

#include <string>

// Writes "aa_mp3dec: <text>\n" in UTF-8 to the inherited standard error
// handle, if there is one.
void ReportError(const std::wstring& text);

// Names the log file (empty: no log). Called once before any LogLine.
void SetLogPath(const std::wstring& path);

// Appends one line, "<key> <value>\n" in UTF-8, to the log file. Each line
// is a single append, so lines of the main and the decoding thread do not mix.
void LogLine(const char* key, const std::wstring& value);

std::string ToUtf8(const std::wstring& text);
