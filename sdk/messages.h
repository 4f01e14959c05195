// Messages an input plug-in posts or sends to the host's main window.
#pragma once

#include <windows.h>

// End of stream: posted once per track with wParam 0 and lParam 0; the host
// answers it by calling Stop and moving on.
constexpr UINT WM_WA_MPEG_EOF = WM_USER + 2;
static_assert(WM_WA_MPEG_EOF == 0x402, "end-of-stream message number");

// The folder of the host's own settings: sent as WM_USER with wParam 0 and
// this number in lParam; a host that knows it (2.9 and later) answers a
// char* to the folder, older hosts and other windows 0 or 1.
constexpr LPARAM kHostQuerySettingsFolder = 335;
