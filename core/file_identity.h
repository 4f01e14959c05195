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
};

// The identity of an existing file; not known when it cannot be opened.
FileIdentity IdentityOfFile(const char* path);
FileIdentity IdentityOfFile(const wchar_t* path);

inline bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.known && b.known && a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}
