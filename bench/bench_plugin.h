// The benchmarks' host, on the host kit: loads in_orvalle.dll from a folder
// that holds its plugin.ini, lends it the kit's output in the mode the
// benchmark measures with (keeping no bytes) and hooks that accept and
// discard everything, and pumps messages on a hidden main window, answering
// the end-of-stream message with Stop as the player does. Knows the host's
// records (sdk/) only.
#pragma once

#include <windows.h>

#include <string>

#include "hostkit/hooks.h"
#include "hostkit/host_window.h"
#include "hostkit/output.h"
#include "hostkit/plugin.h"
#include "hostkit/settings_service.h"
#include "sdk/in_module.h"

class BenchPlugin {
public:
    // The output's mode: DeviceClock (a two-second buffer), DiskWriter or
    // NoDrain.
    explicit BenchPlugin(hostkit::OutputMode mode);
    ~BenchPlugin();
    BenchPlugin(const BenchPlugin&) = delete;
    BenchPlugin& operator=(const BenchPlugin&) = delete;

    // Loads dllPath and fills the host fields; Init is the caller's, so that
    // it can watch the DLL before the plug-in starts.
    bool Load(const std::string& dllPath);
    void Init();
    // Quit, then FreeLibrary.
    void Unload();

    In_Module* Record() const { return plugin_.Record(); }
    HMODULE Module() const { return plugin_.Module(); }
    hostkit::Output& Output() { return output_; }
    // The host's main window, for answers of a newer host's (before Init).
    hostkit::HostWindow& Window() { return window_; }

    int Play(const std::string& file);
    void Pump(DWORD ms) { window_.Pump(ms); }
    // Pumps until the end-of-stream message has been answered with Stop
    // (true) or timeoutMs has passed (false).
    bool PlayToEnd(DWORD timeoutMs);
    int EndCount() const { return window_.EndOfStreamCount(); }
    // The main window answers the service query with these settings, as a
    // newer host does (before Init; they must outlive the plug-in's Quit).
    void OfferSettings(hostkit::SettingsService& settings);
    // How long the Stop that answered the last end-of-stream message took.
    double LastStopMs() const { return lastStopMs_; }
    // When that Stop returned (NowMs): the track's end as the host sees it,
    // without the rest of the pump's slice.
    double LastStopReturnedAtMs() const { return lastStopReturnedAt_; }

private:
    hostkit::HostWindow window_;
    hostkit::Hooks hooks_;
    hostkit::Output output_;
    hostkit::Plugin plugin_;
    bool initialized_ = false;
    double lastStopMs_ = -1;
    double lastStopReturnedAt_ = -1;
};

// Threads of this process, by id, from a Toolhelp snapshot.
std::string ThreadIdsText(const DWORD* ids, size_t count);
size_t SnapshotOwnThreads(DWORD* ids, size_t capacity);
// Id of the newest living decoder process started by this one, 0 if none.
DWORD ChildProcessId(const char* exeName);
