#include "hostkit/plugin.h"

#include "hostkit/hooks.h"
#include "hostkit/output.h"

namespace hostkit {

bool Plugin::Load(const std::string& dllPath, std::string* problem)
{
    Free();
    module_ = LoadLibraryA(dllPath.c_str());
    if (!module_) {
        if (problem)
            *problem = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    auto get = reinterpret_cast<GetInModuleFn>(reinterpret_cast<void*>(GetProcAddress(module_, kGetInModuleExport)));
    record_ = get ? get() : nullptr;
    if (!record_) {
        if (problem)
            *problem = get ? "the export returned no record" : "no winampGetInModule2 export";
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
        FreeLibrary(module_);
    module_ = nullptr;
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
    return CopyFileA(source.c_str(), copy.c_str(), FALSE) ? copy : std::string();
}

}  // namespace hostkit
