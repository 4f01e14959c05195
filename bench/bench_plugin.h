// A minimal host for the benchmarks: loads in_orvalle.dll from a folder that
// holds its plugin.ini, fills the record's host fields with the bench output
// and hooks that accept and discard everything, and pumps messages on a
// hidden main window, answering the end-of-stream message with Stop as the
// player does. Knows the host's records (sdk/) only.
#pragma once

#include <windows.h>

#include <string>

#include "sdk/in_module.h"

class BenchPlugin {
public:
    BenchPlugin() = default;
    ~BenchPlugin();
    BenchPlugin(const BenchPlugin&) = delete;
    BenchPlugin& operator=(const BenchPlugin&) = delete;

    // Loads dllPath and fills the host fields; Init is the caller's, so that
    // it can watch the DLL before the plug-in starts.
    bool Load(const std::string& dllPath);
    void Init();
    // Quit, then FreeLibrary.
    void Unload();

    In_Module* Record() const { return record_; }
    HMODULE Module() const { return module_; }

    int Play(const std::string& file);
    // Pumps messages for about ms.
    void Pump(DWORD ms);
    // Pumps until the end-of-stream message has been answered with Stop
    // (true) or timeoutMs has passed (false).
    bool PlayToEnd(DWORD timeoutMs);
    int EndCount() const { return endCount_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HMODULE module_ = nullptr;
    In_Module* record_ = nullptr;
    HWND window_ = nullptr;
    int endCount_ = 0;
};

// Threads of this process, by id, from a Toolhelp snapshot.
std::string ThreadIdsText(const DWORD* ids, size_t count);
size_t SnapshotOwnThreads(DWORD* ids, size_t capacity);
// Id of the newest living decoder process started by this one, 0 if none.
DWORD ChildProcessId(const char* exeName);
