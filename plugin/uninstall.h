// The host's "Uninstall" of this plug-in (version 5 and later): everything
// the plug-in still runs ends, and its settings leave every file it used.
#pragma once

#include <windows.h>

// What the host may do with the DLL once the uninstall entry returns.
constexpr int kUninstallAtRestart = 0;  // the DLL is still in use: remove it at the next start
constexpr int kUninstallNow = 1;        // nothing of it runs: the host may delete it now

extern "C" int __cdecl winampUninstallPlugin(HINSTANCE dll, HWND parent, int param);
