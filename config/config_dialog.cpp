#include "config/config_dialog.h"

void __cdecl Config(HWND /*parent*/) {}
