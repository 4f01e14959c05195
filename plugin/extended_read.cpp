#include "plugin/extended_read.h"

#include <windows.h>

#include "playback/reader.h"

namespace {

// The caller's values in bps, nch and srate are wishes; the decoder's format
// is what it gets.
template <typename Char>
intptr_t Open(const Char* filename, int* size, int* bps, int* nch, int* srate)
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
    return Open(filename, size, bps, nch, srate);
}

// The reader gives the decoder a name it can open, whatever the name.
extern "C" intptr_t __cdecl winampGetExtendedRead_openW(const wchar_t* filename, int* size, int* bps, int* nch,
                                                       int* srate)
{
    return Open(filename, size, bps, nch, srate);
}

extern "C" size_t __cdecl winampGetExtendedRead_getData(intptr_t handle, char* dest, size_t len, int* killswitch)
{
    return ReadFromReader(handle, dest, len, killswitch);
}

extern "C" int __cdecl winampGetExtendedRead_setTime(intptr_t handle, int millisecs)
{
    return SeekReader(handle, millisecs);
}

extern "C" void __cdecl winampGetExtendedRead_close(intptr_t handle)
{
    CloseReader(handle);
}
