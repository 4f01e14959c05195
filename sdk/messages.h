// Messages an input plug-in posts to the host's main window.
#pragma once

#include <windows.h>

// End of stream: posted once per track with wParam 0 and lParam 0; the host
// answers it by calling Stop and moving on.
constexpr UINT WM_WA_MPEG_EOF = WM_USER + 2;
static_assert(WM_WA_MPEG_EOF == 0x402, "end-of-stream message number");
