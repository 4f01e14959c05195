// orvalle_host: a stand-in for the media player that drives input plug-ins
// through their record, with an output module that converts to WAV or
// plays against a device clock. README.md describes its use.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/hooks.h"
#include "host/replay_gain.h"
#include "host/limits.h"
#include "host/options.h"
#include "host/output.h"
#include "host/player.h"
#include "host/playlist.h"
#include "host/plugins.h"
#include "host/progress.h"
#include "host/reader.h"
#include "host/tags.h"
#include "host/unseen_boxes.h"
#include "host/watchdog.h"
#include "hostkit/host_window.h"
#include "hostkit/names.h"

namespace {

std::vector<std::wstring> Arguments()
{
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(words[i]);
    LocalFree(words);
    return args;
}

std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    const size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash);
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[32768];
    const DWORD length = GetFullPathNameW(path.c_str(), ARRAYSIZE(full), full, nullptr);
    return length > 0 && length < ARRAYSIZE(full) ? std::wstring(full, length) : path;
}

std::wstring StemOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) name = name.substr(0, dot);
    return name.empty() ? std::wstring(L"track") : name;
}

// The plug-in takes an ANSI path. A name the code page cannot hold is
// tried in its short form, which is plain ASCII where the volume has one.
bool AnsiPathFor(const std::wstring& file, std::string* ansi)
{
    const std::wstring full = FullPath(file);
    if (WideToAnsi(full, ansi)) return true;
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(full.c_str(), shortPath, MAX_PATH);
    return length > 0 && length < MAX_PATH && WideToAnsi(std::wstring(shortPath, length), ansi);
}

// Convert mode: --convert names the one file; --out-dir gives each track
// the name of its file, numbered when two tracks share one.
std::vector<std::wstring> WavPaths(const HostOptions& options)
{
    std::vector<std::wstring> paths;
    if (!options.convertPath.empty()) {
        paths.push_back(FullPath(options.convertPath));
        return paths;
    }
    std::wstring dir = FullPath(options.outDir);
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    for (const std::wstring& file : options.files) {
        const std::wstring stem = StemOf(file);
        std::wstring candidate = dir + stem + L".wav";
        // File names compare as the file system does: without letter case.
        const auto taken = [&paths](const std::wstring& name) {
            return std::any_of(paths.begin(), paths.end(),
                               [&name](const std::wstring& path) { return _wcsicmp(path.c_str(), name.c_str()) == 0; });
        };
        for (int n = 2; taken(candidate); ++n)
            candidate = dir + stem + L"-" + std::to_wstring(n) + L".wav";
        paths.push_back(candidate);
    }
    return paths;
}

// Set once the plug-ins have been stopped, quit and freed.
HANDLE hostDone = nullptr;
// Where the plug-ins' entries run, and their boxes with them.
DWORD mainThread = 0;

BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        RequestInterrupt();
        CloseBoxesOnInterrupt(mainThread);
        return TRUE;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns (or after about 5 s):
        // the track is stopped and the plug-ins quit on the main thread
        // first, so no decoder and no temp file stay behind.
        RequestInterrupt();
        CloseBoxesOnInterrupt(mainThread);
        if (hostDone)
            WaitForSingleObject(hostDone, kCloseEventWaitMs);
        return TRUE;
    }
    return FALSE;
}

// Titles and lengths of the playlist, asked before playing as a player's
// playlist view does: "artist - title" when the plug-in gives extended
// information, else GetFileInfo's title.
void ListTracks(PluginSet& plugins, const std::vector<Track>& tracks)
{
    for (size_t i = 0; i < tracks.size(); ++i) {
        LoadedPlugin* plugin = plugins.PickFor(tracks[i].widePath, tracks[i].ansiPath);
        if (plugin == nullptr || plugin->record->GetFileInfo == nullptr) continue;
        const bool wide = hostkit::TakesWideNames(plugin->record);
        if (!wide && tracks[i].ansiPath.empty()) continue;
        int length = -1;
        std::wstring title;
        {
            WatchedCall watch("GetFileInfo", kEntryLimitMs);
            title = hostkit::FileInfoNamed(plugin->record, &tracks[i].widePath, &length);
        }
        std::string shown = ArtistAndTitle(*plugin, tracks[i]);
        if (shown.empty()) shown = WideToUtf8(title);
        PrintInfo(Format("%d. %s (%s) [%s]", static_cast<int>(i + 1), shown.c_str(),
                         length > 0 ? FormatTime(length).c_str() : "length unknown", plugin->name.c_str()));
    }
}

// A folder named where a file belongs is said to be one (no plug-in would
// claim it, which would say less).
bool ReportedAsFolder(const Track& track)
{
    const DWORD attributes = GetFileAttributesW(track.widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    PrintError(Format("%s: this is a folder; name the files in it", WideToUtf8(track.file).c_str()));
    return true;
}

// --info: every field of the extended information of each file, then the
// host ends without playing. A field of several lines is indented under
// its name.
int PrintFileInfo(PluginSet& plugins, const std::vector<Track>& tracks)
{
    int exitCode = kExitOk;
    for (const Track& track : tracks) {
        LoadedPlugin* plugin = plugins.PickFor(track.widePath, track.ansiPath);
        PrintLine(WideToUtf8(track.file));
        if (ReportedAsFolder(track)) {
            exitCode = kExitNotPlayed;
            continue;
        }
        if (plugin == nullptr) {
            PrintError(Format("%s: no input plug-in claims this file", WideToUtf8(track.file).c_str()));
            exitCode = kExitNotPlayed;
            continue;
        }
        if (!HasExtendedInfo(*plugin)) {
            PrintLine(Format("  %s has no extended file information", plugin->name.c_str()));
            continue;
        }
        for (int i = 0; i < kInfoFieldCount; ++i) {
            std::string value;
            if (!AskField(*plugin, track, kInfoFields[i], &value)) value = "(unknown)";
            std::string indented;
            for (char c : value) {
                indented += c;
                if (c == '\n') indented += "      ";
            }
            PrintLine(Format("  %s: %s", kInfoFields[i], indented.c_str()));
        }
    }
    return exitCode;
}

// --set: the edits go into each file through the plug-in that claims it,
// as the host's library writes them; a file that is not written makes the
// exit code kExitNotPlayed.
int WriteFileTags(PluginSet& plugins, const std::vector<Track>& tracks,
                  const std::vector<HostOptions::TagEdit>& edits)
{
    int exitCode = kExitOk;
    for (const Track& track : tracks) {
        LoadedPlugin* plugin = plugins.PickFor(track.widePath, track.ansiPath);
        std::string problem = "no input plug-in claims this file";
        if (plugin != nullptr && WriteFields(*plugin, track, edits, &problem)) {
            PrintLine(Format("%s: %d field(s) written", WideToUtf8(track.file).c_str(),
                             static_cast<int>(edits.size())));
            continue;
        }
        PrintError(Format("%s: %s", WideToUtf8(track.file).c_str(), problem.c_str()));
        exitCode = kExitNotPlayed;
    }
    return exitCode;
}

int Run()
{
    HostOptions options;
    std::string problem;
    if (!ParseOptions(Arguments(), &options, &problem)) {
        PrintError(problem);
        PrintError("try --help");
        return kExitUsage;
    }
    if (options.help) {
        PrintLine(kUsageText);
        return kExitOk;
    }
    SetQuiet(options.quiet);
    if (options.noDisplay) AnswerUnseenBoxes();
    mainThread = GetCurrentThreadId();
    hostDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    StartWatchdog();

    SetOutputMode(options.Converting() ? OutputMode::Convert : OutputMode::RealTime);
    SetDspMode(options.dsp, options.gain);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The hidden main window: owner of the plug-ins' dialogs, target of
    // their end-of-stream message.
    std::unique_ptr<hostkit::HostWindow> window(new hostkit::HostWindow("Orvalle host"));
    const HWND mainWindow = window->Handle();
    if (mainWindow == nullptr) {
        PrintError(Format("the main window cannot be created (Windows error %lu)", GetLastError()));
        return kExitNoPlugin;
    }
    OfferHostSettings(options, *window);
    Out_Module* output = HostOutput().Record();
    output->hMainWindow = mainWindow;
    output->hDllInstance = instance;
    output->Init();

    std::vector<Track> tracks;
    std::vector<std::wstring> wavPaths;
    if (options.Converting()) {
        if (!options.outDir.empty()) CreateDirectoryW(FullPath(options.outDir).c_str(), nullptr);
        wavPaths = WavPaths(options);
    }
    for (size_t i = 0; i < options.files.size(); ++i) {
        Track track;
        track.file = options.files[i];
        if (!AnsiPathFor(track.file, &track.ansiPath)) track.ansiPath.clear();
        track.widePath = FullPath(track.file);
        if (i < wavPaths.size()) track.wavPath = wavPaths[i];
        tracks.push_back(track);
    }

    int exitCode = kExitOk;
    {
        // Answered from Init on, and until every plug-in has quit: a
        // plug-in's worker may ask while the last track ends.
        hostkit::Playlist playlist(*window);
        OfferPlaylist(playlist, tracks, options);
        PluginSet plugins;
        if (!options.pluginDll.empty()) {
            if (!plugins.LoadOne(FullPath(options.pluginDll), &problem)) {
                PrintError(problem);
                return kExitNoPlugin;
            }
        } else {
            const std::wstring folder = options.pluginsDir.empty() ? ExeFolder() + L"\\Plugins"
                                                                   : FullPath(options.pluginsDir);
            std::vector<std::string> notes;
            plugins.LoadFolder(folder, &notes);
            for (const std::string& note : notes) PrintInfo("note: skipped " + note);
            if (plugins.Plugins().empty()) {
                PrintError(Format("no input plug-in (in_*.dll) could be loaded from %s",
                                  WideToUtf8(folder).c_str()));
                return kExitNoPlugin;
            }
        }
        plugins.InitAll(mainWindow);
        for (LoadedPlugin& plugin : plugins.Plugins()) {
            PrintInfo(Format("Loaded %s: %s%s", plugin.name.c_str(),
                             plugin.record->description ? AnsiToUtf8(plugin.record->description).c_str() : "",
                             hostkit::TakesWideNames(plugin.record) ? " (Unicode record)" : ""));
            if (options.about && plugin.record->About) {
                WatchedCall watch("About", kInteractiveEntryLimitMs);
                plugin.record->About(mainWindow);
            }
            if (options.config && plugin.record->Config) {
                WatchedCall watch("Config", kInteractiveEntryLimitMs);
                plugin.record->Config(mainWindow);
            }
        }

        if (options.PlaysNothing()) {
            if (!options.edits.empty())
                exitCode = WriteFileTags(plugins, tracks, options.edits);
            if (options.info && exitCode == kExitOk)
                exitCode = PrintFileInfo(plugins, tracks);
        } else {
            ListTracks(plugins, tracks);
            int done = 0;
            for (size_t i = 0; i < tracks.size() && !Interrupted(); ++i) {
                const Track& track = tracks[i];
                // The playlist moves on to each entry, one the host cannot play too.
                playlist.SetPlaying(static_cast<int>(i));
                int result;
                LoadedPlugin* plugin = nullptr;
                if (ReportedAsFolder(track)) {
                    result = kExitNotPlayed;
                } else if ((plugin = plugins.PickFor(track.widePath, track.ansiPath)) == nullptr) {
                    PrintError(Format("%s: no input plug-in claims this file", WideToUtf8(track.file).c_str()));
                    result = kExitNotPlayed;
                } else if (track.ansiPath.empty() && !options.read && !hostkit::TakesWideNames(plugin->record)) {
                    PrintError(Format("%s: the name cannot be written in the system's code page, which is all an "
                                      "ANSI input plug-in takes", WideToUtf8(track.file).c_str()));
                    result = kExitNotPlayed;
                } else {
                    result = options.read ? ReadTrack(*window, *plugin, track, options, static_cast<int>(i + 1),
                                                      static_cast<int>(tracks.size()))
                                          : PlayTrack(*window, *plugin, track, options, static_cast<int>(i + 1),
                                                      static_cast<int>(tracks.size()));
                }
                if (result == kExitOk) done++;
                if (exitCode == kExitOk) exitCode = result;
            }
            if (Interrupted() && exitCode == kExitOk) exitCode = kExitInterrupted;
            if (!tracks.empty())
                PrintInfo(Format("%d of %d track%s played to the end.", done, static_cast<int>(tracks.size()),
                                 tracks.size() == 1 ? "" : "s"));
        }
    }  // Quit and FreeLibrary for every plug-in
    output->Quit();
    window.reset();
    if (hostDone)
        SetEvent(hostDone);
    return exitCode;
}

}  // namespace

int main()
{
    return Run();
}
