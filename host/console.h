// What the host prints. Text is UTF-8 inside the host; it reaches a console
// as wide characters and a pipe or file (the Unix side under Wine) as UTF-8.
#pragma once

#include <string>

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

void PrintLine(const std::string& text);       // standard output
void PrintError(const std::string& text);      // standard error
void SetQuiet(bool quiet);
// A line that is also printed when --quiet is not given.
void PrintInfo(const std::string& text);

// The progress line: redrawn in place on a console, printed as ordinary
// lines (at most one a second) anywhere else.
void ShowProgress(const std::string& text);
// The line's last state, shown whatever the rate, and the line ends.
void EndProgress(const std::string& lastText);

// Conversions between the host's UTF-8, the plug-ins' ANSI and wide text.
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string AnsiToUtf8(const char* text);
// False when the text has a character that the ANSI code page cannot hold.
bool WideToAnsi(const std::wstring& text, std::string* ansi);
