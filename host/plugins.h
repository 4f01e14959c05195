// Loading input plug-ins the way the real host does (through the host kit,
// every call into the DLL watched), and choosing the one that plays a file.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "hostkit/plugin.h"
#include "sdk/in_module.h"

struct LoadedPlugin {
    std::wstring path;
    std::string name;      // file name, UTF-8, for messages
    std::unique_ptr<hostkit::Plugin> dll;  // loaded by the host kit
    In_Module* record = nullptr;
    bool initialized = false;
    // The extended-information exports, when the DLL has them.
    ExtendedFileInfoFn extendedInfo = nullptr;
    ExtendedFileInfoWFn extendedInfoW = nullptr;
    // The tag-writing exports, when the DLL has them.
    SetExtendedFileInfoFn setInfo = nullptr;
    SetExtendedFileInfoWFn setInfoW = nullptr;
    WriteExtendedFileInfoFn writeInfo = nullptr;
};

class PluginSet {
public:
    PluginSet() = default;
    ~PluginSet() { Unload(); }
    PluginSet(const PluginSet&) = delete;
    PluginSet& operator=(const PluginSet&) = delete;

    // Loads every in_*.dll of the folder. Returns how many were loaded;
    // every DLL that was skipped gets a line in *notes.
    int LoadFolder(const std::wstring& folder, std::vector<std::string>* notes);
    // Loads one DLL; the only plug-in then plays every file.
    bool LoadOne(const std::wstring& path, std::string* problem);

    // Fills the host fields of every record and calls Init.
    void InitAll(HWND mainWindow);
    // Quit, then FreeLibrary, for every plug-in.
    void Unload();

    // The plug-in for a file: the first whose IsOurFile claims it, else the
    // first whose extension list holds its extension; with one plug-in named
    // on the command line, that one. A Unicode record is asked with the
    // wide name, an ANSI one with ansiFile (not at all when it is empty).
    LoadedPlugin* PickFor(const std::wstring& wideFile, const std::string& ansiFile);

    std::vector<LoadedPlugin>& Plugins() { return plugins; }

private:
    bool Load(const std::wstring& path, std::string* problem);

    std::vector<LoadedPlugin> plugins;
    bool forced = false;
};

// True when a double-NUL list of "ext;ext\0description\0" pairs holds the
// extension (without its dot), compared without regard to case.
bool ExtensionListClaims(const char* list, const std::string& extension);
// The extension of a path without its dot; empty when there is none.
std::string FileExtension(const std::string& path);
