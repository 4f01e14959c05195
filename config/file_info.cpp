// Title, length and the information box come from the delegate plug-in. When
// none is loaded (Init disabled the plug-in, or Quit released it) the answers
// are those of a file the host knows nothing about: no title, unknown length,
// no box.
//
// A delegate from a newer host may be a Unicode plug-in: its two entries take
// wide names and a wide title buffer of its own size. The host still speaks
// ANSI to this plug-in, so names are widened on the way in and the title is
// brought back into the host's buffer of kTitleChars bytes.
#include "config/file_info.h"

#include "config/ansi_text.h"
#include "config/plugin_module.h"
#include "core/state.h"

namespace {

// A Unicode record's entries are stored in fields of the char types.
template <typename Entry, typename Field>
Entry AsEntry(Field field)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)(void)>(field));
}

In_Module* LoadedDelegate()
{
    return inputPlugin.IsLoaded() ? inputPlugin.GetModule() : nullptr;
}

void WideGetFileInfo(In_Module* delegate, const char* file, char* title, int* lengthMs)
{
    const auto entry = AsEntry<WideGetFileInfoFn>(delegate->GetFileInfo);
    const WideCopy name(file);
    if (!title) {
        entry(name.Get(), nullptr, lengthMs);
        return;
    }
    wchar_t wideTitle[kInModuleWideTitleChars];
    wideTitle[0] = L'\0';
    entry(name.Get(), wideTitle, lengthMs);
    wideTitle[kInModuleWideTitleChars - 1] = L'\0';
    WideToAnsiBounded(wideTitle, -1, title, kTitleChars);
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
    if (IsUnicodeInModule(delegate))
        WideGetFileInfo(delegate, file, title, lengthMs);
    else
        delegate->GetFileInfo(file, title, lengthMs);
}

int __cdecl InfoBox(char* file, HWND parent)
{
    In_Module* delegate = LoadedDelegate();
    if (!delegate || !delegate->InfoBox)
        return 1;
    if (IsUnicodeInModule(delegate)) {
        const WideCopy name(file);
        return AsEntry<WideInfoBoxFn>(delegate->InfoBox)(name.Get(), parent);
    }
    return delegate->InfoBox(file, parent);
}
