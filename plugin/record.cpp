// The record the host drives, its entries in record order, and the few
// entries that need nothing but the record.
#include "plugin/record.h"

#include <cstring>
#include <shlwapi.h>

#include "config/config_dialog.h"
#include "config/delegate.h"
#include "config/extended_info.h"
#include "core/ansi_text.h"
#include "core/bounded_string.h"
#include "config/tag_writing.h"
#include "config/unified_dialog.h"
#include "core/entry_guard.h"
#include "core/state.h"
#include "core/texts.h"
#include "playback/play.h"
#include "playback/transport.h"
#include "plugin/host_record.h"
#include "plugin/lifecycle.h"

char kClaimedExtensions[] = "mp3\0MPEG Audio Layer-3\0";
// Two NULs: the empty string and the end of the list, which the host reads up to.
char kNoExtensions[] = "\0";

void __cdecl About(HWND parent)
{
    const EntryScope scope;
    char text[256];
    CopyBounded(text, sizeof text, kAboutText);
    const size_t used = strlen(text);
    CopyBounded(text + used, sizeof text - used, HostRecordNote(RecordForThisHost()));
    ShowTextBox(parent, text, kAboutCaption, MB_OK);
}

bool ClaimsFile(const wchar_t* name)
{
    // Before Init, after Quit and while disabled no name is ours.
    if (!claimMp3 || !initialized || !inModule.FileExtensions[0])
        return false;
    if (!name || !name[0] || wcsstr(name, L"://"))
        return false;
    return lstrcmpiW(PathFindExtensionW(name), L".mp3") == 0;
}

// The host asks this of every plug-in before it looks at any extension
// list, and its own MP3 plug-in claims only stream addresses here: an
// answer of 1 gets Orvalle the .mp3 files while that plug-in keeps its
// list (and the album art it serves for the extensions in it).
int __cdecl IsOurFile(char* file)
{
    const EntryScope scope;
    if (!file)
        return 0;
    const WideCopy name(file);
    return ClaimsFile(name.Get()) ? 1 : 0;
}

int __cdecl IsOurFileW(const wchar_t* file)
{
    const EntryScope scope;
    return ClaimsFile(file) ? 1 : 0;
}

void __cdecl EQSet(int /*on*/, char /*bands*/[10], int /*preamp*/)
{
    const EntryScope scope;
}

In_Module inModule = {
    kInModuleVersion,
    const_cast<char*>(kProductName),
    nullptr,  // hMainWindow
    nullptr,  // hDllInstance
    kClaimedExtensions,
    1,  // is_seekable
    1,  // UsesOutputPlug
    Config,
    About,
    Init,
    Quit,
    GetFileInfo,
    InfoBox,
    IsOurFile,
    Play,
    Pause,
    UnPause,
    IsPaused,
    Stop,
    GetLength,
    GetOutputTime,
    SetOutputTime,
    SetVolume,
    SetPan,
    nullptr, nullptr, nullptr, nullptr, nullptr,  // SAVSAInit .. SAAdd
    nullptr, nullptr, nullptr, nullptr,           // VSAAddPCMData .. VSASetInfo
    nullptr, nullptr,                             // dsp_isactive, dsp_dosamples
    EQSet,
    nullptr,  // SetInfo
    nullptr,  // outMod
};

namespace {

// A Unicode record's entries sit in the record's fields of the char types.
template <typename Field, typename Entry>
Field AsField(Entry entry)
{
    return reinterpret_cast<Field>(reinterpret_cast<void (*)(void)>(entry));
}

// The record turns Unicode once, before the host has seen it, and stays so.
void ChooseRecord()
{
    static bool chosen = false;
    if (chosen)
        return;
    chosen = true;
    if (RecordForThisHost() != HostRecord::kUnicode)
        return;
    inModule.version = static_cast<int>(static_cast<unsigned>(kInModuleVersion) | kInModuleUnicodeBits);
    inModule.GetFileInfo = AsField<decltype(inModule.GetFileInfo)>(GetFileInfoW);
    inModule.InfoBox = AsField<decltype(inModule.InfoBox)>(InfoBoxW);
    inModule.IsOurFile = AsField<decltype(inModule.IsOurFile)>(IsOurFileW);
    inModule.Play = AsField<decltype(inModule.Play)>(PlayWide);
}

}  // namespace

extern "C" In_Module* __cdecl winampGetInModule2(void)
{
    const EntryScope scope;
    ChooseRecord();
    return &inModule;
}

// The tags of the host's library, passed on to the delegate; see
// config/extended_info.h. Called from any of the host's threads.
extern "C" int __cdecl winampGetExtendedFileInfo(const char* filename, const char* metadata, char* ret, int retlen)
{
    const EntryScope scope;
    return ForwardExtendedFileInfo(filename, metadata, ret, retlen);
}

extern "C" int __cdecl winampGetExtendedFileInfoW(const wchar_t* filename, const char* metadata, wchar_t* ret,
                                                 int retlen)
{
    const EntryScope scope;
    return ForwardExtendedFileInfoW(filename, metadata, ret, retlen);
}

// Tag edits, ratings and Replay Gain results for the delegate to write;
// see config/tag_writing.h. Write is in plugin/playing_file_write.cpp.
extern "C" int __cdecl winampSetExtendedFileInfo(const char* filename, const char* metadata, const char* value)
{
    const EntryScope scope;
    return ForwardSetExtendedFileInfo(filename, metadata, value);
}

extern "C" int __cdecl winampSetExtendedFileInfoW(const wchar_t* filename, const char* metadata,
                                                 const wchar_t* value)
{
    const EntryScope scope;
    return ForwardSetExtendedFileInfoW(filename, metadata, value);
}

// The host's own information dialog with the delegate's panes; see
// config/unified_dialog.h.
extern "C" int __cdecl winampUseUnifiedFileInfoDlg(const wchar_t* filename)
{
    const EntryScope scope;
    return ForwardUseUnifiedFileInfoDlg(filename);
}

extern "C" HWND __cdecl winampAddUnifiedFileInfoPane(int n, const wchar_t* filename, HWND parent, wchar_t* name,
                                                    size_t namelen)
{
    const EntryScope scope;
    return ForwardAddUnifiedFileInfoPane(n, filename, parent, name, namelen);
}
