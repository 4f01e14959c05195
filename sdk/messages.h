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

// The host's version, sent as WM_USER with wParam 0 and lParam 0: one hex
// digit a place (5.61 is 0x5061, 5.9 is 0x5090, 2.95 is 0x2095). Another
// window gives 0 or 1.
constexpr LPARAM kHostQueryVersion = 0;
// The index of the playlist entry that plays.
constexpr LPARAM kHostQueryPlayingEntry = 125;
// From 5.61 on the host names the playlist entry that will play next
// (shuffle included): its index, -1 when there is none.
constexpr LPARAM kHostQueryNextEntry = 136;
constexpr LRESULT kFirstNextEntryHostVersion = 0x5061;
// The name of the playlist entry whose index is wParam, as a char* in the
// code page / a wchar_t* (5.x); the host reuses the buffer for the next
// answer, so it is copied at once.
constexpr LPARAM kHostQueryEntryName = 211;
constexpr LPARAM kHostQueryEntryNameW = 214;
