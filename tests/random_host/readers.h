// The random host's readers: the extended-read exports driven as the host's
// format converter drives them, beside the playback and its steps
// ("read-open", "read-data", "read-seek", "read-close", "read-kill"). Each
// reader's bytes are checked against the decoder's PCM from its position; a
// killed getData must return within two slices; after a close, and after
// Quit, none of the reader's decoders runs and its temp file is gone; stale
// and made-up handles give 0.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hostkit/extended_read.h"
#include "hostkit/plugin.h"
#include "sequence.h"

bool IsReadVerb(const std::string& verb);

class Readers {
public:
    struct Host {
        // A rule broken: the kind and what happened.
        std::function<void(const std::string& kind, const std::string& message)> fault;
        std::function<bool()> failed;
        // Runs one call into the DLL on the main thread, timed and watched
        // as every other entry.
        std::function<void(const char* entry, const std::function<void()>& call)> entry;
        // The decoder's behaviour words and pace for the next launch.
        std::function<void(const std::string& dec, const std::string& pace)> decoderEnvironment;
        std::string media;   // where made input files go
        std::string temp;    // the plug-in's temp folder
        std::string scratch; // for the reference decode of an MP3
        // Whether a decoder the plug-in started early for the host's next
        // entry (with a temp file of its own) may be running: one that
        // started while a reader opened is taken for the reader's.
        std::function<bool()> earlySessionMayLive;
    };

    explicit Readers(Host host) : host_(std::move(host)) {}

    // After each load of the DLL: the exports of this module.
    void Attach(const hostkit::Plugin& plugin);
    void Execute(const Step& step);
    // Quit closes every reader: their handles are stale from now on.
    void AfterQuit();
    // FreeLibrary without Quit: what the readers hold is the old module's.
    void AfterDrop();
    // Every other way the plug-in ends all its readers while the host holds
    // none of its entries: a Quit from inside the info box or any other box
    // or wait (the host then frees the DLL at once), an uninstall. Nothing
    // is called into the module; each reader's decoder and temp file must
    // be gone, and its handle is stale from now on.
    void AfterAllEnded(const char* where);

    // The read-wait step: a reader whose decoder writes a little and then
    // stays alive writing nothing, with what it wrote read, so that the next
    // getData has to wait. False when the DLL has no extended read or the
    // open failed (a fault then).
    bool OpenWaiting();
    // That getData, on the host's thread, checked as every other; a kill
    // ends it, and so does a close or Quit from inside it.
    void ReadWaiting(int* killswitch);
    // The close from inside the wait, by the host.
    void CloseWaiting();
    // After the wait: a close from inside it ended the reader as the getData
    // handed the slot back (its decoder and temp file gone, its handle
    // stale, a second close and a getData doing nothing); else the host
    // closes it, as a converter that has let go of its read does.
    void EndWaiting(bool closedInside);

    // What belongs to a reader still open, which the playback's checks
    // leave alone.
    bool OwnsDecoder(DWORD id) const;
    bool OwnsThread(DWORD id) const;
    // Handles an open reader may hold (its decoder, job, files).
    int HandleAllowance() const;

private:
    struct Reader {
        intptr_t handle = 0;
        std::string pcm;     // the decoder's PCM of the whole file
        int blockAlign = 1;
        int sampleRate = 0;
        size_t position = 0; // bytes read so far, from the start of the PCM
        std::vector<DWORD> decoders;
        std::vector<std::string> tempFiles;
        std::string name;
    };

    void Open(const Step& step);
    void Data(const Step& step);
    void Seek(const Step& step);
    void Close(const Step& step);
    // What follows a close: nothing left, closing again and reading give 0.
    void AfterClose(const Reader& closed);
    void Kill(const Step& step);
    // The reader a step names (r= modulo the open ones), or null when none
    // is open.
    Reader* Pick(const Step& step);
    // A handle that names no open reader: closed, from before Quit, or made up.
    intptr_t BadHandle(const Step& step) const;
    // Reads len bytes at the reader's position and checks them.
    void ReadAndCheck(Reader& reader, size_t len, int* killswitch, const char* entry);
    void CheckGone(const Reader& reader, const char* after);
    const std::string& Mp3Pcm();
    template <class Call>
    void Entry(const char* name, Call call);

    Host host_;
    hostkit::ExtendedRead read_;
    bool attached_ = false;
    bool noted_ = false;
    std::vector<Reader> open_;
    std::vector<intptr_t> stale_;
    std::set<DWORD> threads_;
    intptr_t waiting_ = 0;  // the read-wait step's reader
    std::string mp3Pcm_;
    int made_ = 0;
};
