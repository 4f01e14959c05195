// The DLL's load notifications do nothing: all set-up waits for the host's
// call of Init. The exports, winampGetInModule2, the two of extended file
// information and the five of extended read, are named in in_orvalle.def so
// that nothing else is exported.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/)
{
    return TRUE;
}
