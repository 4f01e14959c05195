/*
 * Hosts the plug-in for a benchmark: a window, hooks and an output are prepared first, then the
 * DLL is loaded and attached to them. The calls go Load, Init, Play, then pumping until the track
 * ends, then Unload. The end of a stream arrives as a window message, and its handler stops the
 * plug-in and records how long that took. The helpers at the end list this process's threads and
 * find a child process through system snapshots.
 */
#include "bench/bench_plugin.h"

#include <tlhelp32.h>

#include "hostkit/clock.h"
#include "hostkit/play_to_end.h"

namespace {

// The device the benchmarks play against holds two seconds, as a sound
// card's buffer does.
constexpr int kDeviceBufferMs = 2000;

}  // namespace

BenchPlugin::BenchPlugin(hostkit::OutputMode mode) : window_("Orvalle bench host")
{
    hostkit::OutputSettings settings;
    settings.mode = mode;
    settings.bufferMs = kDeviceBufferMs;
    settings.keepBytes = false;
    output_.Configure(settings);
    hooks_.SetDsp(hostkit::DspMode::None, false);
    hooks_.SetReadVisualisation(false);
    // The handler runs while messages are pumped and captures this, which holds because the class
    // cannot be copied.
    window_.OnEndOfStream([this] {
        if (In_Module* record = plugin_.Record()) {
            const double start = hostkit::NowMs();
            record->Stop();
            // Read once and used for both figures, so the duration ends exactly at the recorded
            // return time.
            lastStopReturnedAt_ = hostkit::NowMs();
            lastStopMs_ = lastStopReturnedAt_ - start;
        }
    });
}

BenchPlugin::~BenchPlugin()
{
    Unload();
}

bool BenchPlugin::Load(const std::string& dllPath)
{
    if (!window_.Handle() || !plugin_.Load(dllPath))
        return false;
    plugin_.Attach(window_.Handle(), hooks_, output_);
    return true;
}

void BenchPlugin::Init()
{
    if (In_Module* record = plugin_.Record()) {
        record->Init();
        initialized_ = true;
    }
}

void BenchPlugin::Unload()
{
    // Quit is sent only after an Init, and clearing the flag keeps the destructor from sending it
    // again after an explicit Unload.
    if (initialized_ && plugin_.Record())
        plugin_.Record()->Quit();
    initialized_ = false;
    plugin_.Free();
}

int BenchPlugin::Play(const std::string& file)
{
    // The record's Play takes a writable char pointer, so it gets a copy that lives until the call
    // returns.
    std::string copy = file;
    return plugin_.Record()->Play(&copy[0]);
}

void BenchPlugin::OfferSettings(hostkit::SettingsService& settings)
{
    const HWND handle = window_.Handle();
    window_.OnMessage(WM_USER, [handle, &settings](WPARAM wParam, LPARAM lParam) -> LRESULT {
        // WM_USER carries many requests, told apart by lParam; those other than the service query
        // get default handling.
        if (lParam == kHostQueryServices)
            return settings.Answer();
        return DefWindowProcA(handle, WM_USER, wParam, lParam);
    });
}

bool BenchPlugin::PlayToEnd(DWORD timeoutMs)
{
    return hostkit::PlayToEnd(window_, window_.EndOfStreamCount(), timeoutMs);
}

namespace {

// Calls visit with each entry of a Toolhelp snapshot of kind what.
template <class Entry, class Visit>
void WalkSnapshot(DWORD what, BOOL(WINAPI* first)(HANDLE, Entry*), BOOL(WINAPI* next)(HANDLE, Entry*), Visit visit)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(what, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    Entry entry = {};
    // Toolhelp requires the size to be set before the first call, which fails otherwise.
    entry.dwSize = sizeof entry;
    for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry))
        visit(entry);
    CloseHandle(snapshot);
}

}  // namespace

size_t SnapshotOwnThreads(DWORD* ids, size_t capacity)
{
    size_t count = 0;
    WalkSnapshot(TH32CS_SNAPTHREAD, Thread32First, Thread32Next, [&](const THREADENTRY32& entry) {
        // A thread snapshot covers the whole system, hence the owner check. Ids beyond capacity
        // are dropped, so the count returned never exceeds it.
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && count < capacity)
            ids[count++] = entry.th32ThreadID;
    });
    return count;
}

std::string ThreadIdsText(const DWORD* ids, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // Enough for the separator, ten digits and the terminator, 13 bytes.
        char one[16];
        wsprintfA(one, "%s%lu", i ? ", " : "", ids[i]);
        text += one;
    }
    return text.empty() ? "none" : text;
}

DWORD ChildProcessId(const char* exeName)
{
    DWORD found = 0;
    WalkSnapshot(TH32CS_SNAPPROCESS, Process32First, Process32Next, [&](const PROCESSENTRY32& entry) {
        // The name is compared without regard to case, and a later match replaces an earlier one.
        if (entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiA(entry.szExeFile, exeName) == 0)
            found = entry.th32ProcessID;
    });
    return found;
}
