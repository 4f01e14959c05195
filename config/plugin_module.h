// Loading of a Winamp input plug-in DLL (the delegate that serves titles,
// lengths and the info dialog), and the check that decides whether a file may
// serve as the delegate.
#pragma once

#include <windows.h>

#include "sdk/in_module.h"

class PluginModule {
public:
    PluginModule() = default;

    // Loads the DLL and takes the record its winampGetInModule2 returns.
    // False, changing nothing, when a DLL is already held.
    bool Load(const char* path);
    // Releases the DLL once; false when nothing was held or the release failed.
    bool Free();
    // Lets go of the DLL without releasing it, for a DLL that another thread
    // may still be running in: it stays loaded until the process ends.
    void Abandon();
    bool IsLoaded() const { return loaded != 0; }
    In_Module* GetModule() const { return module; }
    HINSTANCE GetInstance() const { return instance; }

private:
    In_Module* module = nullptr;
    HINSTANCE instance = nullptr;
    unsigned char loaded = 0;
};

// Results of CheckInputPluginFile.
enum : int {
    kPluginCheckUsable = 0,       // a loadable input plug-in that is not this one
    kPluginCheckMissing = -1,     // nothing at the path
    kPluginCheckNotPlugin = 1,    // cannot be loaded, no export, or no record
    kPluginCheckIsSelf = 2,       // the file is this plug-in
    kPluginCheckVersionReadFailed = -3,
};

// The delegate: loaded by Init, released by Quit, asked by the forwarding
// entries and by Play. Only the host's main thread uses it.
extern PluginModule inputPlugin;

int CheckInputPluginFile(const char* path);
// 1 when the path may serve as the delegate; otherwise 0 after a warning owned
// by the given window.
int ValidateInputPluginPath(const char* path, HWND owner);
// Loads the delegate and fills the two fields a host fills. Attaching the
// module-wide inputPlugin also opens its extended-information exports to
// the host's threads (config/extended_info.h).
int AttachInputPlugin(PluginModule& plugin, const char* path);
// Releases the delegate. For inputPlugin, first waits (bounded) for
// extended-information forwards still running in it; when one does not
// return in time the DLL is abandoned, not released.
int DetachInputPlugin(PluginModule& plugin);
