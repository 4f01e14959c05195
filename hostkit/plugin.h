// An input plug-in loaded as a host loads one: LoadLibrary, the record from
// winampGetInModule2, hDllInstance set, and the host's fields filled from a
// window, hooks and an output. Init and Quit are the owner's calls, so it
// can time or watch them; the destructor only frees the library.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "sdk/in_module.h"

namespace hostkit {

class Hooks;
class Output;

// Why the last Load failed.
enum class LoadFailure {
    None,
    NotLoaded,  // LoadLibrary failed (LoadError() has its error)
    NoExport,   // no winampGetInModule2
    NoRecord,   // the export returned no record
};

// Each call the kit makes into the DLL (LoadLibrary, which runs its start-up
// code, the export, FreeLibrary) goes through the guard under its name, so
// that the owner can time or watch it.
using CallGuard = std::function<void(const char* entry, const std::function<void()>& call)>;

class Plugin {
public:
    Plugin() = default;
    ~Plugin() { Free(); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // False, with the reason in *problem, if the DLL does not load or hands
    // out no record.
    bool Load(const std::string& dllPath, std::string* problem = nullptr);
    bool Load(const std::wstring& dllPath, std::string* problem = nullptr);
    LoadFailure Failure() const { return failure_; }
    DWORD LoadError() const { return loadError_; }
    void GuardCalls(CallGuard guard) { guard_ = std::move(guard); }
    // Sets hMainWindow, the hooks and outMod.
    void Attach(HWND mainWindow, Hooks& hooks, Output& output);
    // FreeLibrary, whether or not Quit was called.
    void Free();

    bool Loaded() const { return module_ != nullptr; }
    In_Module* Record() const { return record_; }
    HMODULE Module() const { return module_; }
    // Another export of the plug-in, or nullptr.
    FARPROC Export(const char* name) const;

private:
    bool Take(const std::function<HMODULE()>& load, std::string* problem);
    void Call(const char* entry, const std::function<void()>& call) const;

    HMODULE module_ = nullptr;
    In_Module* record_ = nullptr;
    LoadFailure failure_ = LoadFailure::None;
    DWORD loadError_ = 0;
    CallGuard guard_;
};

// Copies the DLL at source into folder (created if missing) under its own
// name; returns the copy's path, or "" on failure.
std::string CopyPluginTo(const std::string& source, const std::string& folder);

}  // namespace hostkit
