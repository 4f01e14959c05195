// Title, length and the information box come from the delegate plug-in. When
// none is loaded (Init disabled the plug-in, or Quit released it) the answers
// are those of a file the host knows nothing about: no title, unknown length,
// no box.
#include "config/file_info.h"

#include "config/plugin_module.h"
#include "core/state.h"

namespace {

In_Module* LoadedDelegate()
{
    return inputPlugin.IsLoaded() ? inputPlugin.GetModule() : nullptr;
}

}  // namespace

// A missing name means the file being played.
void __cdecl GetFileInfo(char* file, char* title, int* lengthMs)
{
    In_Module* delegate = LoadedDelegate();
    if (!delegate || !delegate->GetFileInfo) {
        if (title)
            title[0] = '\0';
        if (lengthMs)
            *lengthMs = -1;
        return;
    }
    if (!file || !file[0])
        file = currentFile;
    delegate->GetFileInfo(file, title, lengthMs);
}

int __cdecl InfoBox(char* file, HWND parent)
{
    In_Module* delegate = LoadedDelegate();
    if (!delegate || !delegate->InfoBox)
        return 1;
    return delegate->InfoBox(file, parent);
}
