// Which file a name stands for: two names (a long and a short one, another
// letter case, a narrow and a wide spelling) name the same file when the
// volume and the file's index on it agree.
#pragma once

#include <windows.h>

struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool known = false;
    // What the file held when it was looked at: its size and last write.
    DWORD sizeHigh = 0;
    DWORD sizeLow = 0;
    FILETIME written = {};
};

// The identity of an existing file; not known when it cannot be opened.
FileIdentity IdentityOfFile(const char* path);
FileIdentity IdentityOfFile(const wchar_t* path);

inline bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.known && b.known && a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// The same file, of the same size and last written at the same time: not
// rewritten since the first was taken.
inline bool SameFileUnchanged(const FileIdentity& a, const FileIdentity& b)
{
    return SameFile(a, b) && a.sizeHigh == b.sizeHigh && a.sizeLow == b.sizeLow &&
           a.written.dwLowDateTime == b.written.dwLowDateTime && a.written.dwHighDateTime == b.written.dwHighDateTime;
}
