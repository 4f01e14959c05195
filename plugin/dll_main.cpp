// The DLL's load notifications do nothing but give back the entry guard's
// thread-local slot at the unload: all set-up waits for the host's call of
// Init. The exports, winampGetInModule2, the two of extended file
// information, the five of extended read and winampUninstallPlugin, are
// named in in_orvalle.def so that nothing else is exported.
#include <windows.h>

#include "core/entry_guard.h"

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_DETACH)
        EndEntryGuard();
    return TRUE;
}
