/*
 * Keeps the set of loaded input plug-ins, from loading the DLLs to freeing them. LoadFolder and
 * LoadOne both go through Load, which adds a plug-in only once its record has an accepted version.
 * InitAll then connects the records to the host and starts them, and PickFor asks them in load
 * order which one takes a file. Unload ends them, also from the destructor. Pointers from PickFor
 * lead into the vector, so a later load or Unload makes them invalid.
 */
#include "host/plugins.h"

#include <string.h>

#include "host/console.h"
#include "host/hooks.h"
#include "host/replay_gain.h"
#include "host/output.h"
#include "host/limits.h"
#include "host/watchdog.h"
#include "hostkit/names.h"

namespace {

// As the host this program presents itself as (host_version.rc): the newer
// one takes a Unicode record, the older one refuses it.
#ifdef ORVALLE_HOST_AS_2_95
constexpr bool kHostTakesUnicodeRecords = false;
#else
constexpr bool kHostTakesUnicodeRecords = true;
#endif

}  // namespace

namespace {

// A well-formed list is a few hundred bytes; this bounds the scan of a
// list that lacks its final NUL.
constexpr size_t kExtensionListLimit = 64 * 1024;

std::string BaseName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return WideToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// An empty piece matches nothing, so the gap in "mp3;;ogg" claims no file. "MP3" and "mp3" match.
bool SameExtension(const std::string& a, const std::string& b)
{
    return !a.empty() && a.size() == b.size() && lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// Walks the pairs and tests each piece of the extension string. For "mp3;mp2\0MPEG audio\0\0" and
// "mp2", the first string is 7 long, so the description starts at 8, and the second piece matches.
// For "ogg" the walk moves on to 19, finds an empty string there and returns false.
bool ExtensionListClaims(const char* list, const std::string& extension)
{
    if (list == nullptr || extension.empty()) return false;
    size_t at = 0;
    for (;;) {
        const size_t extLength = strnlen(list + at, kExtensionListLimit - at);
        // Reaching the limit means no NUL was found within it, and the list is given up. Because
        // this is tested before at moves on, at never passes the limit and the subtraction cannot
        // wrap.
        if (extLength == 0 || at + extLength >= kExtensionListLimit) return false;
        const std::string extensions(list + at, extLength);
        at += extLength + 1;
        const size_t descLength = strnlen(list + at, kExtensionListLimit - at);
        if (at + descLength >= kExtensionListLimit) return false;
        size_t start = 0;
        for (;;) {
            const size_t semicolon = extensions.find(';', start);
            const std::string one = extensions.substr(start, semicolon == std::string::npos
                                                                 ? std::string::npos
                                                                 : semicolon - start);
            if (SameExtension(one, extension)) return true;
            if (semicolon == std::string::npos) break;
            start = semicolon + 1;
        }
        // An empty description cannot be told from the list's final NUL, and
        // nothing after it may be read.
        if (descLength == 0) return false;
        at += descLength + 1;
    }
}

// A dot counts only in the last path component: "C:\my.dir\file" has no extension, while
// "a.tar.gz" gives "gz". A name that ends in a dot gives an empty string too.
std::string FileExtension(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return path.substr(dot + 1);
}

// On failure *problem holds a sentence for the user and the set is unchanged.
bool PluginSet::Load(const std::wstring& path, std::string* problem)
{
    LoadedPlugin plugin;
    plugin.path = path;
    plugin.name = BaseName(path);
    plugin.dll.reset(new hostkit::Plugin);
    // Loading runs the DLL's start-up code: watched like an entry, as are
    // the export and the unloading.
    plugin.dll->GuardCalls([](const char* entry, const std::function<void()>& call) { Watched(entry, call); });
    // The guard has to be in place before this call, since the DLL's start-up code runs within it.
    if (!plugin.dll->Load(path)) {
        switch (plugin.dll->Failure()) {
        case hostkit::LoadFailure::NoExport:
            *problem = Format("%s exports no %s: it is not an input plug-in", plugin.name.c_str(),
                              kGetInModuleExport);
            break;
        case hostkit::LoadFailure::NoRecord:
            *problem = Format("%s returned no record", plugin.name.c_str());
            break;
        default:
            *problem = Format("%s cannot be loaded (Windows error %lu)", plugin.name.c_str(),
                              plugin.dll->LoadError());
            break;
        }
        return false;
    }
    plugin.record = plugin.dll->Record();
    // The version is checked before the plug-in joins the set, so InitAll and PickFor never meet a
    // record of a layout this host does not take.
    if (!hostkit::HostAcceptsRecord(plugin.record->version, kHostTakesUnicodeRecords)) {
        *problem = Format("%s has record version 0x%x, not 0x%x", plugin.name.c_str(),
                          static_cast<unsigned>(plugin.record->version),
                          static_cast<unsigned>(kInModuleVersion));
        plugin.dll->Free();
        return false;
    }
    plugin.extendedInfo =
        reinterpret_cast<ExtendedFileInfoFn>(reinterpret_cast<void*>(plugin.dll->Export(kExtendedFileInfoExport)));
    plugin.extendedInfoW =
        reinterpret_cast<ExtendedFileInfoWFn>(reinterpret_cast<void*>(plugin.dll->Export(kExtendedFileInfoWExport)));
    plugin.setInfo = reinterpret_cast<SetExtendedFileInfoFn>(
        reinterpret_cast<void*>(plugin.dll->Export(kSetExtendedFileInfoExport)));
    plugin.setInfoW = reinterpret_cast<SetExtendedFileInfoWFn>(
        reinterpret_cast<void*>(plugin.dll->Export(kSetExtendedFileInfoWExport)));
    plugin.writeInfo = reinterpret_cast<WriteExtendedFileInfoFn>(
        reinterpret_cast<void*>(plugin.dll->Export(kWriteExtendedFileInfoExport)));
    // Moved because the entry owns its DLL through a unique_ptr and cannot be copied.
    plugins.push_back(std::move(plugin));
    return true;
}

int PluginSet::LoadFolder(const std::wstring& folder, std::vector<std::string>* notes)
{
    std::wstring base = folder;
    // Without the separator, "C:\plugins" would turn into the pattern "C:\pluginsin_*.dll". An
    // empty folder stays empty, which searches the current directory.
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + L"in_*.dll").c_str(), &found);
    // A folder that is missing or holds no match gives 0 and no note.
    if (search == INVALID_HANDLE_VALUE) return 0;
    // The names are gathered first so that the search is closed before any DLL's code runs.
    // Directories with a matching name are left out.
    std::vector<std::wstring> names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    int loaded = 0;
    for (const std::wstring& name : names) {
        std::string problem;
        if (Load(base + name, &problem)) {
            loaded++;
        } else {
            notes->push_back(problem);
        }
    }
    return loaded;
}

bool PluginSet::LoadOne(const std::wstring& path, std::string* problem)
{
    // Set even if the load then fails; PickFor also wants exactly one plug-in before it acts on
    // this.
    forced = true;
    return Load(path, problem);
}

void PluginSet::InitAll(HWND mainWindow)
{
    for (LoadedPlugin& plugin : plugins) {
        // The host fields have to be filled before Init, which may already use them.
        plugin.dll->Attach(mainWindow, HostHooks(), HostOutput());
        ClearAppliedFlags(plugin.record);
        if (plugin.record->Init) {
            WatchedCall watch("Init", kInteractiveEntryLimitMs);
            plugin.record->Init();
        }
        // Set also when the record has no Init, so that Unload still calls Quit.
        plugin.initialized = true;
        // Read after Init, which can change the list. A plug-in without file types stays in the
        // set and can still claim files through IsOurFile.
        const char* list = plugin.record->FileExtensions;
        if (list == nullptr || list[0] == 0) {
            PrintInfo(Format("note: %s claims no file type (a plug-in that cannot work disables itself "
                             "at start-up)", plugin.name.c_str()));
        }
    }
}

void PluginSet::Unload()
{
    // Quit goes only to plug-ins that InitAll reached, while each DLL is freed. The cleared vector
    // makes a second call, such as the destructor's, do nothing.
    for (LoadedPlugin& plugin : plugins) {
        if (plugin.initialized && plugin.record->Quit) {
            WatchedCall watch("Quit", kEntryLimitMs);
            plugin.record->Quit();
        }
        plugin.dll->Free();
    }
    plugins.clear();
}

LoadedPlugin* PluginSet::PickFor(const std::wstring& wideFile, const std::string& ansiFile)
{
    if (forced && plugins.size() == 1) return &plugins[0];
    // IsOurFile takes a writable char pointer, so the ANSI plug-ins are handed this copy.
    std::string file = ansiFile;
    // The whole set is asked through IsOurFile before any extension list is read, so a later
    // plug-in's claim on the file beats an earlier one's matching extension.
    for (LoadedPlugin& plugin : plugins) {
        if (!plugin.record->IsOurFile) continue;
        WatchedCall watch("IsOurFile", kEntryLimitMs);
        if (hostkit::TakesWideNames(plugin.record)) {
            if (hostkit::IsOurFileNamed(plugin.record, wideFile)) return &plugin;
        } else if (!file.empty() && plugin.record->IsOurFile(&file[0])) {
            return &plugin;
        }
    }
    // The extension comes from the wide name, so this pass works for a file that has no ANSI name
    // as well.
    const std::string extension = FileExtension(WideToUtf8(wideFile));
    for (LoadedPlugin& plugin : plugins) {
        if (ExtensionListClaims(plugin.record->FileExtensions, extension)) return &plugin;
    }
    // Null means that no plug-in wants the file; the caller has to test for it.
    return nullptr;
}
