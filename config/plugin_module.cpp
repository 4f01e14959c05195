// The delegate must be a loadable input plug-in and must not be this plug-in
// itself; the latter is told by the strings of the file's version resource,
// so a renamed copy of this DLL is recognised as well.
#include "config/plugin_module.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/extended_info.h"
#include "core/constants.h"
#include "core/state.h"
#include "core/texts.h"

PluginModule inputPlugin;

bool PluginModule::Load(const char* path)
{
    if (loaded || !path)
        return false;
    HINSTANCE dll = LoadLibraryA(path);
    if (!dll)
        return false;
    const auto getInModule = reinterpret_cast<GetInModuleFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, kGetInModuleExport)));
    // A DLL that hands out no record has nothing the plug-in could forward to.
    In_Module* record = getInModule ? getInModule() : nullptr;
    if (!record) {
        FreeLibrary(dll);
        return false;
    }
    module = record;
    instance = dll;
    loaded = 1;
    return true;
}

// Forgets the DLL before releasing it, so neither a second Free nor a caller
// that still asks can reach the released record.
bool PluginModule::Free()
{
    if (!loaded)
        return false;
    HINSTANCE dll = instance;
    module = nullptr;
    instance = nullptr;
    loaded = 0;
    return FreeLibrary(dll) != FALSE;
}

void PluginModule::Abandon()
{
    module = nullptr;
    instance = nullptr;
    loaded = 0;
}

namespace {

struct SelfString {
    const char* name;
    const char* value;
};

// How this plug-in's own version resource names itself (res/in_orvalle.rc).
const SelfString kSelfStrings[] = {
    {"ProductName", ORVALLE_PRODUCT_NAME},
    {"FileDescription", ORVALLE_PRODUCT_NAME},
    {"OriginalFilename", ORVALLE_ORIGINAL_FILENAME},
};

// 2 when the first translation's table holds all of kSelfStrings, else 0.
int CompareSelfStrings(const void* block)
{
    void* translation = nullptr;
    UINT translationBytes = 0;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", &translation, &translationBytes) ||
        !translation || translationBytes < 2 * sizeof(WORD))
        return kPluginCheckUsable;
    const WORD* first = static_cast<const WORD*>(translation);

    char prefix[64];
    snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", first[0], first[1]);
    for (const SelfString& expected : kSelfStrings) {
        char query[128];
        snprintf(query, sizeof query, "%s%s", prefix, expected.name);
        void* value = nullptr;
        UINT valueChars = 0;
        if (!VerQueryValueA(block, query, &value, &valueChars) || !value)
            return kPluginCheckUsable;
        if (lstrcmpA(static_cast<const char*>(value), expected.value) != 0)
            return kPluginCheckUsable;
    }
    return kPluginCheckIsSelf;
}

}  // namespace

int CheckInputPluginFile(const char* path)
{
    if (!path || !PathFileExistsA(path))
        return kPluginCheckMissing;

    // Loading runs the candidate's start-up code and its winampGetInModule2;
    // nothing else of it is called, and nothing stays loaded.
    PluginModule candidate;
    if (!candidate.Load(path))
        return kPluginCheckNotPlugin;
    candidate.Free();

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0)
        return kPluginCheckUsable;
    void* block = malloc(size);
    if (!block)
        return kPluginCheckVersionReadFailed;
    int result = kPluginCheckVersionReadFailed;
    if (GetFileVersionInfoA(path, 0, size, block))
        result = CompareSelfStrings(block);
    free(block);
    return result;
}

int ValidateInputPluginPath(const char* path, HWND owner)
{
    const char* text = nullptr;
    switch (CheckInputPluginFile(path)) {
    case kPluginCheckUsable:
        return 1;
    case kPluginCheckMissing:
        text = kMsgPluginNotFound;
        break;
    case kPluginCheckIsSelf:
        text = kMsgCannotSetSelf;
        break;
    default:
        text = kMsgNotInputPlugin;
        break;
    }
    MessageBoxA(owner, text, kProductName, MB_OK | MB_ICONWARNING);
    return 0;
}

// A host fills exactly these two fields of an input plug-in's record; the
// delegate's Init is never called.
int AttachInputPlugin(PluginModule& plugin, const char* path)
{
    if (!plugin.Load(path))
        return 0;
    In_Module* record = plugin.GetModule();
    record->hMainWindow = inModule.hMainWindow;
    record->hDllInstance = plugin.GetInstance();
    if (&plugin == &inputPlugin)
        OpenExtendedInfo(plugin.GetInstance());
    return 1;
}

int DetachInputPlugin(PluginModule& plugin)
{
    if (!plugin.IsLoaded())
        return 0;
    if (&plugin == &inputPlugin && !DrainExtendedInfo())
        plugin.Abandon();
    else
        plugin.Free();
    return 1;
}
