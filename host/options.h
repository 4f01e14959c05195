// The host's command line. README.md lists every option.
#pragma once

#include <string>
#include <vector>

enum class DspMode { Off, Identity, Gain };

// A transport action at a time counted from the moment Play returned.
struct TransportEvent {
    enum Kind { Seek, Pause, Resume } kind = Seek;
    int atMs = 0;
    int targetMs = 0;   // Seek only
};

struct HostOptions {
    std::wstring pluginsDir;            // --plugins=DIR
    std::wstring pluginDll;             // --plugin=DLL
    bool realTime = false;              // --realtime (also the default)
    std::wstring convertPath;           // --convert=OUT.wav
    std::wstring outDir;                // --out-dir=DIR
    std::vector<TransportEvent> events; // sorted by atMs
    bool volumeSet = false;
    int volume = 255;                   // --volume=0..255
    bool panSet = false;
    int pan = 0;                        // --pan=-128..128
    int trackLimitMs = 0;               // --track-limit=MS; 0: from the length
    DspMode dsp = DspMode::Off;         // --dsp=identity|gain:X
    double gain = 1.0;
    // The host's Playback preferences for Replay Gain (its settings service).
    bool replayGain = false;            // --replaygain=track|album|off
    unsigned rgSource = 0;              // 0 track, 1 album
    unsigned rgMode = 1;                // --rg-mode=0..3
    bool rgPreferredOnly = false;       // --rg-preferred-only
    double preampDb = 0.0;              // --preamp=dB
    double noTagDb = -6.0;              // --no-rg-gain=dB
    bool quiet = false;
    bool config = false;
    bool about = false;
    bool info = false;                  // --info: print each file's tags, play nothing
    bool read = false;                  // --read: convert through the extended-read exports
    bool noDisplay = false;             // --no-display: print and answer every box (host/unseen_boxes.h)
    bool noNext = false;                // --no-next: no playlist entry follows the playing one (host/playlist.h)
    // --set=FIELD=VALUE (repeatable): written into each FILE through the
    // plug-in, nothing played.
    struct TagEdit {
        std::string field;
        std::wstring value;
    };
    std::vector<TagEdit> edits;
    bool help = false;
    std::vector<std::wstring> files;

    bool PlaysNothing() const { return info || !edits.empty(); }
    bool Converting() const { return !PlaysNothing() && (!convertPath.empty() || !outDir.empty()); }
};

// Fills *options from the arguments (without the program's name). Returns
// false with a sentence in *problem when they cannot be used.
bool ParseOptions(const std::vector<std::wstring>& args, HostOptions* options,
                  std::string* problem);

extern const char kUsageText[];
