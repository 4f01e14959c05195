#include "plugin/extended_read.h"

#include <windows.h>

#include "core/entry_guard.h"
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
    const EntryScope scope;
    return Open(filename, size, bps, nch, srate);
}

// The reader gives the decoder a name it can open, whatever the name.
extern "C" intptr_t __cdecl winampGetExtendedRead_openW(const wchar_t* filename, int* size, int* bps, int* nch,
                                                       int* srate)
{
    const EntryScope scope;
    return Open(filename, size, bps, nch, srate);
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

// The close's work inside its entry scope; called by name from the close.
extern "C" __attribute__((used)) HMODULE __cdecl CloseForHost(intptr_t handle)
{
    const EntryScope scope;
    return CloseReader(handle);
}

// A host may free the DLL while a reader keeps it loaded and close the
// reader afterwards: the reader's reference is then the last, and dropping
// it unmaps this code. So the close's last act is a jump to FreeLibrary,
// which returns straight to the host: the return address is moved above
// the reference, which FreeLibrary takes off the stack as it returns, and
// the host's own argument stays where it put it.
extern "C" __attribute__((naked)) void __cdecl winampGetExtendedRead_close(intptr_t /*handle*/)
{
    asm volatile(
        "pushl 4(%esp)\n\t"
        "call _CloseForHost\n\t"
        "addl $4, %esp\n\t"
        "testl %eax, %eax\n\t"
        "jz 1f\n\t"
        "popl %ecx\n\t"
        "pushl %eax\n\t"
        "pushl %ecx\n\t"
        "jmp *__imp__FreeLibrary@4\n"
        "1:\n\t"
        "ret\n\t");
}
