#include "plugin/extended_read.h"

#include <windows.h>

#include "core/ansi_path.h"
#include "core/constants.h"
#include "core/entry_guard.h"
#include "playback/reader.h"

namespace {

// The caller's values in bps, nch and srate are wishes; the decoder's format
// is what it gets.
intptr_t Open(const char* filename, int* size, int* bps, int* nch, int* srate)
{
    if (!size || !bps || !nch || !srate)
        return 0;
    ReaderFormat format;
    const intptr_t handle = OpenReader(filename, &format);
    if (!handle)
        return 0;
    *size = format.size;
    *bps = format.bitsPerSample;
    *nch = format.channels;
    *srate = format.sampleRate;
    return handle;
}

}  // namespace

extern "C" intptr_t __cdecl winampGetExtendedRead_open(const char* filename, int* size, int* bps, int* nch,
                                                      int* srate)
{
    const EntryScope scope;
    return Open(filename, size, bps, nch, srate);
}

// The decoder takes the file by an ANSI name: the name in the code page, or
// its short form where a character has none there.
extern "C" intptr_t __cdecl winampGetExtendedRead_openW(const wchar_t* filename, int* size, int* bps, int* nch,
                                                       int* srate)
{
    const EntryScope scope;
    if (!filename || !filename[0])
        return 0;
    char name[kPathChars];
    if (!AnsiPathOf(filename, name))
        return 0;
    return Open(name, size, bps, nch, srate);
}

extern "C" size_t __cdecl winampGetExtendedRead_getData(intptr_t handle, char* dest, size_t len, int* killswitch)
{
    const EntryScope scope;
    return ReadFromReader(handle, dest, len, killswitch);
}

extern "C" int __cdecl winampGetExtendedRead_setTime(intptr_t handle, int millisecs)
{
    const EntryScope scope;
    return SeekReader(handle, millisecs);
}

extern "C" void __cdecl winampGetExtendedRead_close(intptr_t handle)
{
    const EntryScope scope;
    CloseReader(handle);
}
