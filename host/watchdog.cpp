#include "host/watchdog.h"

#include "host/console.h"

namespace {

void EndTheHost(const char* entry, DWORD)
{
    PrintError(Format("the plug-in's %s did not return within %lu s; ending the host", entry,
                      static_cast<unsigned long>(Watchdog().CurrentLimitMs() / 1000)));
    // Not ExitProcess: the plug-in's threads and its DLL detach code could
    // hang the way out as well.
    TerminateProcess(GetCurrentProcess(), kExitHung);
}

}  // namespace

hostkit::EntryWatch& Watchdog()
{
    static hostkit::EntryWatch watch(kEntryLimitMs, EndTheHost);
    return watch;
}

void StartWatchdog()
{
    Watchdog();
}
