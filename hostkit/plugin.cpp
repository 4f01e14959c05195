/*
 * Loads an input plug-in's DLL and holds the record it hands out. Both Load forms go through Take,
 * which frees an earlier plug-in first and ends either with module and record both set or with
 * neither. Attach then fills in the host's side of the record.
 */
#include "hostkit/plugin.h"

#include "hostkit/hooks.h"
#include "hostkit/output.h"

namespace hostkit {

bool Plugin::Load(const std::string& dllPath, std::string* problem)
{
    return Take([&] { return LoadLibraryA(dllPath.c_str()); }, problem);
}

bool Plugin::Load(const std::wstring& dllPath, std::string* problem)
{
    return Take([&] { return LoadLibraryW(dllPath.c_str()); }, problem);
}

void Plugin::Call(const char* entry, const std::function<void()>& call) const
{
    // A guard has to run the call it is given, since the module and record are set inside it.
    if (guard_)
        guard_(entry, call);
    else
        call();
}

bool Plugin::Take(const std::function<HMODULE()>& load, std::string* problem)
{
    Free();
    failure_ = LoadFailure::None;
    loadError_ = 0;
    Call("LoadLibrary", [&] {
        module_ = load();
        // Read inside the guarded call, before the guard's own code can change the thread's last
        // error.
        loadError_ = module_ ? 0 : GetLastError();
    });
    if (!module_) {
        failure_ = LoadFailure::NotLoaded;
        if (problem)
            *problem = "LoadLibrary failed with error " + std::to_string(loadError_);
        return false;
    }
    auto get = reinterpret_cast<GetInModuleFn>(reinterpret_cast<void*>(GetProcAddress(module_, kGetInModuleExport)));
    if (get)
        Call(kGetInModuleExport, [&] { record_ = get(); });
    if (!record_) {
        failure_ = get ? LoadFailure::NoRecord : LoadFailure::NoExport;
        if (problem)
            *problem = get ? "the export returned no record" : "no winampGetInModule2 export";
        // Free leaves failure_ as it is, so the reason outlives the unloading.
        Free();
        return false;
    }
    record_->hDllInstance = module_;
    return true;
}

void Plugin::Attach(HWND mainWindow, Hooks& hooks, Output& output)
{
    if (!record_)
        return;
    record_->hMainWindow = mainWindow;
    hooks.Fill(record_);
    record_->outMod = output.Record();
}

void Plugin::Free()
{
    if (module_)
        Call("FreeLibrary", [&] { FreeLibrary(module_); });
    module_ = nullptr;
    // The record came from the DLL, so it is dropped along with it.
    record_ = nullptr;
}

FARPROC Plugin::Export(const char* name) const
{
    return module_ ? GetProcAddress(module_, name) : nullptr;
}

std::string CopyPluginTo(const std::string& source, const std::string& folder)
{
    CreateDirectoryA(folder.c_str(), nullptr);
    const size_t slash = source.find_last_of("\\/");
    const std::string copy = folder + "\\" + (slash == std::string::npos ? source : source.substr(slash + 1));
    // FALSE lets the copy replace a file of the same name.
    return CopyFileA(source.c_str(), copy.c_str(), FALSE) ? copy : std::string();
}

}  // namespace hostkit
