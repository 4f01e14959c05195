// Conversions between the ANSI code page, in which the host speaks to this
// plug-in, and UTF-16, in which a Unicode delegate speaks.
#pragma once

#include <windows.h>

// A wide copy of an ANSI string for as long as the object lives: inside the
// object for a name of a path's length (every Play and title of an ANSI host
// passes through one, and a playback allocates nothing but its buffer), on
// the heap beyond. A null string stays null; a string that cannot be
// converted (or memory that cannot be had) gives an empty one.
class WideCopy {
public:
    explicit WideCopy(const char* ansi);
    ~WideCopy();
    WideCopy(const WideCopy&) = delete;
    WideCopy& operator=(const WideCopy&) = delete;

    const wchar_t* Get() const { return text; }

private:
    static constexpr int kLocalChars = 261;
    wchar_t* text = nullptr;
    wchar_t empty[1] = {L'\0'};
    wchar_t local[kLocalChars];
};

// Writes the first length wide characters of text (all of it up to its NUL
// when length is -1) into target in the ANSI code page and terminates it
// within capacity bytes. A character the code page cannot hold becomes its
// default character; a text cut to fit ends on a whole character, never on
// the lead byte of a double-byte one. Returns the bytes written before the
// NUL. Nothing is written when target is null or capacity below 1.
int WideToAnsiBounded(const wchar_t* text, int length, char* target, int capacity);

// The same the other way: ANSI text into target, terminated within capacity
// wide characters, never ending on the first half of a surrogate pair.
int AnsiToWideBounded(const char* text, int length, wchar_t* target, int capacity);

