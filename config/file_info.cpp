#include "config/file_info.h"

void __cdecl GetFileInfo(char* /*file*/, char* title, int* lengthMs)
{
    if (title)
        title[0] = '\0';
    if (lengthMs)
        *lengthMs = -1;
}
int __cdecl InfoBox(char* /*file*/, HWND /*parent*/) { return 1; }
