// A host for end-to-end tests: loads a copy of the built in_orvalle.dll from a
// folder of its own, with a plugin.ini that points at the stand-in decoder and
// delegate, fills the record's host fields from an OutputHarness, and pumps
// messages on the host kit's main window, answering the end-of-stream message
// with Stop as the real host does. Knows the host's records only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "hostkit/host_window.h"
#include "hostkit/playlist.h"
#include "hostkit/plugin.h"
#include "output_harness.h"
#include "sdk/in_module.h"

class PluginHost {
public:
    // folderName becomes a fresh scratch folder (its name may hold spaces).
    explicit PluginHost(const std::string& folderName);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Writes plugin.ini beside the DLL copy. Empty strings leave a key out.
    void WriteSettings(const std::string& decoderPath, const std::string& delegatePath);
    // Loads the DLL, fills the host fields and, unless told otherwise, calls Init.
    bool Load(bool callInit = true);
    // Quit, then FreeLibrary.
    void Unload();
    // FreeLibrary without Quit, as some hosts do; the record is forgotten.
    void FreeWithoutQuit();
    const std::string& DllPath() const { return dllPath_; }

    In_Module* Record() const { return plugin_.Record(); }
    OutputHarness& Output() { return harness_; }
    HWND MainWindow() const { return window_.Handle(); }
    hostkit::HostWindow& Window() { return window_; }
    const std::string& Folder() const { return folder_; }

    int Play(const std::string& file);
    // Pumps messages until the end-of-stream message has been answered (true)
    // or timeoutMs has passed (false).
    bool PlayToEnd(DWORD timeoutMs);
    // Pumps messages for about ms.
    void Pump(DWORD ms);
    int EndOfStreamCount() const { return window_.EndOfStreamCount(); }
    // Whether end-of-stream messages are answered with Stop (the default).
    void AnswerEndWithStop(bool answer) { answerWithStop_ = answer; }
    // Answers this message to the main window, sent or posted, with what
    // handler returns; an empty handler gives it back to the default.
    void OnMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler);
    // The folder the main window names when the plug-in asks for the host's
    // settings folder (WM_USER with 335); empty: answers 0, as older hosts.
    void AnswerSettingsFolder(const std::string& folder) { settingsFolder_ = folder; }
    // What the main window answers when the plug-in asks for the host's
    // service object (WM_USER with 3025): a hostkit::SettingsService's
    // Answer(), or 1 as a host without services; 0 (the default) gives the
    // message to the default handler.
    void AnswerServices(LRESULT answer) { servicesAnswer_ = answer; }
    // The playlist the main window answers questions about (the version,
    // the playing and the next entry, an entry's name). Until a test sets
    // them the version answer is 0, as a window that is no host's gives,
    // the list is empty and the next entry -1.
    hostkit::Playlist& Playlist() { return playlist_; }
    // Makes entry index the playing one and plays its name, wide or in the
    // code page as the record takes it.
    int PlayEntry(int index);

private:
    std::string folder_;
    std::string dllPath_;
    hostkit::HostWindow window_;
    hostkit::Playlist playlist_{window_};
    hostkit::Plugin plugin_;
    OutputHarness harness_;
    bool answerWithStop_ = true;
    std::string settingsFolder_;
    LRESULT servicesAnswer_ = 0;
};

// Windows paths of the stand-ins beside the test program.
std::string StandinDecoderPath();
std::string StandinDelegatePath();

// Decoder processes started by this process that are still alive.
int LiveChildProcesses(const char* exeName);
// The same once their count is expected, or after boundMs when it never
// gets there: a closed reader's decoder is ended by the plug-in's retiring
// worker, a moment after the close returns.
int LiveChildProcessesOnceSettled(const char* exeName, int expected, DWORD boundMs = 5000);

// Runs the stand-in decoder alone on input, into a file of its own, until
// it has set the frame count; returns the PCM after the 56-byte header (empty
// on failure).
std::string DecodeWithStandin(const std::string& input, const std::string& scratchFolder);

// The fields of a WAV header as written, whether or not they agree.
struct WavHeaderFields {
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t blockAlign;
    uint32_t bitsPerSample;
};
// A PCM WAV file (44-byte header) with the header as given, and frames of
// frameBytes each whose bytes encode the frame's index.
std::string MakeWavWithHeader(const WavHeaderFields& header, uint32_t frames, uint32_t frameBytes);

// A canonical PCM WAV file (44-byte header) with the given format whose
// samples encode their frame index, so any loss or repeat shows.
std::string MakeWav(int sampleRate, int channels, int bitsPerSample, uint32_t frames);
// The PCM part of a canonical WAV file made by MakeWav.
std::string WavPcm(const std::string& wav);
