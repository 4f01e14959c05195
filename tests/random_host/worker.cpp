#include "worker.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "hostkit/entry_watch.h"
#include "hostkit/hooks.h"
#include "hostkit/host_window.h"
#include "hostkit/output.h"
#include "hostkit/playlist.h"
#include "hostkit/plugin.h"
#include "dialog_capture.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"
#include "readers.h"

namespace {

// The host's rule for any entry on its main thread is 5 s; the margin is for
// this host's own timing under load, not for the plug-in.
constexpr double kEntryBoundMs = 5500;
// An entry still running this long has hung; the run is ended and reported.
constexpr DWORD kHangLimitMs = 8000;
// How long what Stop should have ended may take to vanish from the census.
constexpr DWORD kCensusGraceMs = 1000;
constexpr DWORD kDropWaitMs = 10000;
// A next entry's decoder started early is ended by the plug-in when no Play
// follows a Stop within a short time: at the host's end it has this long.
constexpr DWORD kEarlySessionEndBoundMs = 5000;
// Stop closes the output within a pass or two of the streaming thread; a
// close later than this with more than this buffered waited for the buffer.
constexpr int kStopCloseBoundMs = 750;
constexpr UINT kNextTrackCommand = WM_APP + 0x49;
// Sent to the host's window from another thread while a reader's getData
// waits on the host's thread; the host answers it with the read-wait call.
constexpr UINT kReaderWaitCall = WM_APP + 0x4A;
// When the message is sent after the getData has begun, and how long the
// sender waits for its answer.
constexpr DWORD kReaderWaitSendAfterMs = 150;
constexpr DWORD kReaderWaitSendTimeoutMs = 4000;
// A converter that has let go of its read sets the killswitch this long
// after the host's answer (a Stop or a Play leaves the reader waiting).
constexpr DWORD kReaderWaitKillAfterMs = 100;
// A getData whose reader a close or a Quit marked returns at its next look
// (a slice); the bound is this host's margin under load, far below the
// host's 5 s that a getData left waiting would reach.
constexpr DWORD kMarkedReturnMs = 1000;
constexpr int kTitleBytes = 2048;
constexpr int kGuardBytes = 64;
constexpr int kTagChars = 1024;
const char kDecoderExe[] = "aa_mp3dec.exe";

HANDLE resultFile = INVALID_HANDLE_VALUE;
std::atomic<int> currentStep{0};
CRITICAL_SECTION resultLock;

// Written without the lock from the crash filter and the watchdog, which
// must not wait for a thread that may never release it.
void ResultLineUnlocked(const std::string& line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(resultFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ResultLine(const std::string& line)
{
    EnterCriticalSection(&resultLock);
    ResultLineUnlocked(line);
    LeaveCriticalSection(&resultLock);
}

// The host's wide name of a file this host names in the code page; the
// playlist hands it back to an ANSI record in the code page again.
std::wstring InCodePageWide(const std::string& name)
{
    const int chars = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    if (chars <= 1)
        return std::wstring(name.begin(), name.end());
    std::vector<wchar_t> wide(static_cast<size_t>(chars));
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), chars);
    return wide.data();
}

std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info)
{
    char text[256];
    const void* address = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionAddress : nullptr;
    HMODULE module = nullptr;
    char moduleName[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(address), &module) &&
        module) {
        GetModuleFileNameA(module, moduleName, MAX_PATH);
        const char* slash = strrchr(moduleName, '\\');
        if (slash)
            memmove(moduleName, slash + 1, strlen(slash));
    } else {
        strcpy(moduleName, "unloaded code");
    }
    snprintf(text, sizeof text, "fault crash %d exception 0x%08lX at %p (%s) on thread %lu", currentStep.load(),
             info && info->ExceptionRecord ? static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode) : 0ul,
             address, moduleName, GetCurrentThreadId());
    ResultLineUnlocked(text);
    TerminateProcess(GetCurrentProcess(), kWorkerCrashed);
    return EXCEPTION_EXECUTE_HANDLER;
}

bool IsOneOf(const std::string& value, std::initializer_list<const char*> options)
{
    for (const char* option : options)
        if (value == option)
            return true;
    return false;
}

// Every word of a decoder behaviour list is one of options.
bool DecoderIsOneOf(const std::string& dec, std::initializer_list<const char*> options)
{
    size_t start = 0;
    while (start <= dec.size()) {
        const size_t plus = dec.find('+', start);
        const std::string word = dec.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!IsOneOf(word, options))
            return false;
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    return true;
}

// A served seek whose first bytes are still to be compared with the frame
// of ms x rate / 1000.
struct SeekCheck {
    bool pending = false;
    int ms = 0;
    int flushes = 0;          // the output's count after this seek's Flush
    uint64_t bytesAtFlush = 0;
};

struct Playback {
    bool active = false;
    std::string name;       // as passed to Play
    std::wstring wideName;  // for the tag thread
    std::string pcm;        // what the decoder delivers, when known
    bool exact = false;     // the output must receive exactly pcm (through the DSP)
    hostkit::DspMode dsp = hostkit::DspMode::None;
    bool seeked = false;
    bool paused = false;
    bool realTime = false;  // must keep up with the device clock
    double durationMs = 0;
    int speed = 1;
    int rate = 0;           // of a WAV input, as made
    int blockAlign = 0;
    DWORD playTick = 0;
    int ends = 0;
};

// The entry the host's playlist names as the next one (WM_USER 136 and the
// name questions), and when it is a track this host made, what it holds.
struct OfferedEntry {
    std::string name;       // empty: no next entry (136 answers -1)
    bool playable = false;  // a good track named *.mp3 (a WAV inside: the decoder reads either)
    std::string pcm;
    double durationMs = 0;
    int rate = 0;
    int blockAlign = 0;
};

class Worker {
public:
    explicit Worker(const Sequence& sequence) : sequence_(sequence) {}
    int Run();

private:
    template <class Call>
    auto Entry(const char* name, Call call) -> decltype(call())
    {
        return EntryChecked(name, call, static_cast<decltype(call())*>(nullptr));
    }
    template <class Call, class Result>
    Result EntryChecked(const char* name, Call call, Result*)
    {
        const Result result = watch_->Time(name, call);
        CheckEntryTime(name);
        return result;
    }
    template <class Call>
    void EntryChecked(const char* name, Call call, void*)
    {
        watch_->Time(name, call);
        CheckEntryTime(name);
    }
    void CheckEntryTime(const char* name)
    {
        if (watch_->LastMs() > kEntryBoundMs)
            Fault("slow-entry", std::string(name) + " kept the main thread " +
                                    std::to_string(static_cast<int>(watch_->LastMs())) + " ms");
    }

    void Fault(const std::string& kind, const std::string& message);
    bool Failed() const { return failed_.load(); }
    bool Setup();
    bool LoadPlugin();
    void Execute(const Step& step);
    void Play(const Step& step, bool fromHandler);
    void Stop(const char* why);
    void EndPlayback(bool checkContent);
    void OnEndOfStream();
    void PumpFor(DWORD ms, bool untilEnd);
    // After a Stop or a failed Play: nothing of the playback left. While a
    // next entry may have been started early, its one decoder is left out
    // (and the threads, which cannot be told apart) unless atEnd, where it
    // must end by itself within kEarlySessionEndBoundMs.
    void CheckIdle(bool atEnd = false);
    void CheckNoDecoderAfterQuit();
    bool EarlySessionMayLive() const;
    void NextStep(const Step& step);
    void OfferPlaylist(const std::string& playing);
    void CheckTempEmpty(const char* after);
    void NoteSeek(int ms, int flushesBefore);
    void CheckSeekLanding();
    void Nest(const Step& step);
    void AfterNested(const char* where);
    void LoadAfterQuitInside(const char* where);
    void BoxStep(const Step& step);
    void ReaderWaitStep(const Step& step);
    void ReaderWaitCall();
    static DWORD WINAPI ReaderWaitSender(void* self);
    void StopUnderSentPlays();
    static DWORD WINAPI SendPlaysThread(void* self);
    void CheckBreaches();
    void CheckResources();
    void QuitPlugin();
    void InitAfterQuit();
    void DropPlugin();
    void SetDecoderEnvironment(const std::string& dec, const std::string& pace);
    std::string WavPath(const std::string& name) { return media_ + "\\" + name; }
    std::string MakeWav(const Step& step, const std::string& path, std::string* pcm, bool* consistent,
                        double* durationMs);
    void StartTags();
    void StopTags();
    static DWORD WINAPI TagThread(void* self);
    void TagLoop();
    void MakeReaders();

    const Sequence& sequence_;
    std::string folder_, pluginFolder_, dll_, temp_, media_, decoderLog_;
    std::unique_ptr<hostkit::EntryWatch> watch_;
    hostkit::HostWindow window_;
    // What the main window answers about the playlist: the playing track
    // and, after a next step, the entry offered as the next one.
    hostkit::Playlist playlist_{window_};
    OfferedEntry offered_;
    int offeredNumber_ = 0;
    // The names the plug-in had asked for at the last Quit: one asked since
    // may have started a decoder early.
    int namesAskedAtQuit_ = 0;
    // No decoder behaviour but the normal ones was set since the next entry
    // was offered, so a decoder started early for it delivers its PCM.
    bool nextDecoderNormal_ = true;
    hostkit::Hooks hooks_;
    hostkit::Output output_;
    hostkit::Plugin plugin_;
    Playback playback_;
    std::unique_ptr<Readers> readers_;  // the extended-read steps
    std::atomic<bool> failed_{false};
    std::string eosMode_ = "stop";
    SeekCheck seekCheck_;
    // The nest step: what the next message the output sends while Play,
    // Stop or a seek waits calls (stop, quit, play), and what it did call.
    std::string nestCall_;
    std::string nestedCall_;
    bool inOuterEntry_ = false;
    // The read-wait step: the call the host answers its message with, while
    // the reader's getData waits (stop, quit, quit-init, play, close).
    std::string readerWaitCall_;
    bool inReaderWait_ = false;
    bool readerWaitAnswered_ = false;
    DWORD readerWaitAnsweredTick_ = 0;
    bool readerWaitFreed_ = false;
    volatile int readerWaitKill_ = 0;
    // Stop under a stream of sent next-track commands.
    HANDLE sendPlaysStop_ = nullptr;
    bool inStop_ = false;
    // What the host last asked for: the plug-in keeps it across Stop, and
    // every Play starts unpaused; -1 after Quit and Init, where either is
    // defensible.
    int hostPaused_ = 0;
    DWORD lateStopTick_ = 0;
    bool idlePending_ = false;
    bool tainted_ = false;   // a FreeLibrary without Quit: resource counts no longer compare
    bool dropping_ = false;
    int playNumber_ = 0;
    std::set<DWORD> baselineThreads_;
    std::set<DWORD> ourThreads_;
    std::set<DWORD> orphanDecoders_;
    std::set<std::string> orphanTempFiles_;  // left by a module freed without Quit
    int baselineHandles_ = 0;
    uint64_t baselineBytes_ = 0;
    int idleWaitLeak_ = 0;
    // The background thread asking for extended file information.
    using TagFn = int(__cdecl*)(const wchar_t*, const char*, wchar_t*, int);
    TagFn tagFn_ = nullptr;
    HANDLE tagThread_ = nullptr;
    HANDLE tagStop_ = nullptr;
    CRITICAL_SECTION tagLock_;
    std::wstring tagFile_;
    double tagSlowestMs_ = 0;
};

void Worker::Fault(const std::string& kind, const std::string& message)
{
    bool expected = false;
    if (!failed_.compare_exchange_strong(expected, true))
        return;
    ResultLine("fault " + kind + " " + std::to_string(currentStep.load()) + " " + OneLine(message));
}

void Worker::SetDecoderEnvironment(const std::string& dec, const std::string& pace)
{
    // A decoder the plug-in starts early inherits what is set when it starts.
    if (!DecoderIsOneOf(dec, {"none", "two-windows", "ignore-close"}))
        nextDecoderNormal_ = false;
    std::string behaviour = dec;
    std::replace(behaviour.begin(), behaviour.end(), '+', ',');
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", dec == "none" ? nullptr : behaviour.c_str());
    SetEnvironmentVariableA("ORVALLE_DECODER_PACE", pace == "0" ? nullptr : pace.c_str());
    SetEnvironmentVariableA("ORVALLE_DECODER_LOG", decoderLog_.c_str());
}

std::string Worker::MakeWav(const Step& step, const std::string& path, std::string* pcm, bool* consistent,
                            double* durationMs)
{
    const int rate = step.GetInt("rate", 8000);
    const int channels = step.GetInt("ch", 1);
    const int bits = step.GetInt("bits", 16);
    const int natural = channels * (bits / 8);
    const std::string alignText = step.Get("align", "");
    int align = natural;
    if (!alignText.empty())
        align = (alignText[0] == '+' || alignText[0] == '-') ? natural + atoi(alignText.c_str()) : atoi(alignText.c_str());
    const std::string framesText = step.Get("frames", "2000");
    uint32_t frames = framesText == "long" ? static_cast<uint32_t>(std::max(rate, 1) * 3)
                                           : static_cast<uint32_t>(std::max(atoi(framesText.c_str()), 1));
    const int dataAlign = align > 0 ? align : 2;
    frames = std::min<uint32_t>(frames, 16u * 1024 * 1024 / static_cast<uint32_t>(dataAlign));
    *consistent = (bits == 8 || bits == 16 || bits == 24 || bits == 32) && channels >= 1 && channels <= 8 &&
                  align == natural && rate >= 1 && rate <= 768000;
    *durationMs = rate > 0 ? frames * 1000.0 / rate : 0;
    const WavHeaderFields fields = {static_cast<uint32_t>(channels), static_cast<uint32_t>(rate),
                                    static_cast<uint32_t>(std::max(align, 0)), static_cast<uint32_t>(bits)};
    const std::string wav = MakeWavWithHeader(fields, frames, static_cast<uint32_t>(dataAlign));
    const size_t header = 44;
    *pcm = wav.substr(header);
    WriteWholeFile(path, wav);
    return path;
}

bool Worker::Setup()
{
    // Wine's comdlg32 opens a handle each time it is loaded and never closes
    // it; the plug-in imports it. A real host keeps it loaded.
    LoadLibraryA("comdlg32.dll");
    folder_ = MakeScratchDir("random host");
    pluginFolder_ = folder_ + "\\plug-in";
    temp_ = folder_ + "\\temp";
    media_ = folder_ + "\\media";
    decoderLog_ = folder_ + "\\decoder.log";
    CreateDirectoryA(temp_.c_str(), nullptr);
    CreateDirectoryA(media_.c_str(), nullptr);
    // A worker that ends at a fault cannot clean up; the campaign does.
    ResultLine("folder " + folder_);
    SetEnvironmentVariableA("TMP", temp_.c_str());
    SetEnvironmentVariableA("TEMP", temp_.c_str());
    dll_ = hostkit::CopyPluginTo(BinPath("in_orvalle.dll"), pluginFolder_);
    if (dll_.empty())
        return false;
    const std::string ini = "[Orvalle]\r\nDecoderPath=" + BinPath(kDecoderExe) +
                            "\r\nInputPlugin(MP3)DllPath=" + BinPath("in_mp3.dll") + "\r\n";
    WriteWholeFile(pluginFolder_ + "\\plugin.ini", ini);
    window_.OnEndOfStream([this] { OnEndOfStream(); });
    playlist_.SetVersion(static_cast<LRESULT>(sequence_.hostVersion));
    // The next-track command, sent to the host's window from another thread
    // while Stop runs: a Play from inside Stop's waits must be refused.
    window_.OnMessage(kNextTrackCommand, [this](WPARAM, LPARAM) -> LRESULT {
        if (inStop_ && plugin_.Record()) {
            std::string name = playback_.name.empty() ? MediaPath("stereo-44k-cbr128.mp3") : playback_.name;
            if (Entry("Play (sent during Stop)", [&] { return plugin_.Record()->Play(&name[0]); }) == 0)
                Fault("nested-play", "a Play sent while Stop ran was accepted; Stop then half-closes it");
        }
        return 0;
    });
    // An output that asks the host something from its Write: the host
    // answers by looking at the plug-in, as a status display would.
    window_.OnMessage(hostkit::kOutputAsksHost, [this](WPARAM, LPARAM) -> LRESULT {
        if (inOuterEntry_ && !nestCall_.empty() && plugin_.Record()) {
            nestedCall_ = nestCall_;
            nestCall_.clear();
            In_Module* record = plugin_.Record();
            if (nestedCall_ == "stop") {
                Entry("Stop (nested)", [&] { record->Stop(); });
            } else if (nestedCall_ == "quit") {
                // The host closing (through the taskbar, at logoff): Quit,
                // then FreeLibrary at once.
                StopTags();
                Entry("Quit (nested)", [&] { record->Quit(); });
                plugin_.Free();
            } else {
                std::string name = playback_.name;
                if (!name.empty() && Entry("Play (nested)", [&] { return record->Play(&name[0]); }) == 0)
                    Fault("nested-play", "a Play from inside another entry's wait was accepted");
                nestedCall_.clear();
            }
            return 0;
        }
        if (plugin_.Record()) {
            Entry("IsPaused (sent)", [&] { return plugin_.Record()->IsPaused(); });
            Entry("GetOutputTime (sent)", [&] { return plugin_.Record()->GetOutputTime(); });
        }
        return 0;
    });
    window_.OnMessage(kReaderWaitCall, [this](WPARAM, LPARAM) -> LRESULT {
        if (inReaderWait_ && !readerWaitAnswered_ && plugin_.Record())
            ReaderWaitCall();
        return 0;
    });
    InitializeCriticalSection(&tagLock_);
    tagStop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    MakeReaders();
    return true;
}

void Worker::MakeReaders()
{
    Readers::Host host;
    host.fault = [this](const std::string& kind, const std::string& message) { Fault(kind, message); };
    host.failed = [this] { return Failed(); };
    host.entry = [this](const char* name, const std::function<void()>& call) { Entry(name, call); };
    host.decoderEnvironment = [this](const std::string& dec, const std::string& pace) {
        SetDecoderEnvironment(dec, pace);
    };
    host.media = media_;
    host.temp = temp_;
    host.scratch = folder_;
    host.earlySessionMayLive = [this] { return EarlySessionMayLive(); };
    readers_ = std::make_unique<Readers>(host);
}

bool Worker::LoadPlugin()
{
    std::string problem;
    if (!plugin_.Load(dll_, &problem)) {
        Fault("load", "the DLL did not load: " + problem);
        return false;
    }
    plugin_.Attach(window_.Handle(), hooks_, output_);
    Entry("Init", [&] { plugin_.Record()->Init(); });
    readers_->Attach(plugin_);
    tagFn_ = reinterpret_cast<TagFn>(reinterpret_cast<void*>(plugin_.Export("winampGetExtendedFileInfoW")));
    StartTags();
    return true;
}

void Worker::StartTags()
{
    if (!sequence_.tags || !tagFn_ || tagThread_)
        return;
    ResetEvent(tagStop_);
    DWORD id = 0;
    tagThread_ = CreateThread(nullptr, 0, TagThread, this, 0, &id);
    ourThreads_.insert(id);
}

void Worker::StopTags()
{
    if (!tagThread_)
        return;
    SetEvent(tagStop_);
    if (WaitForSingleObject(tagThread_, kHangLimitMs) != WAIT_OBJECT_0)
        Fault("hung", "winampGetExtendedFileInfoW did not return within " + std::to_string(kHangLimitMs) + " ms");
    CloseHandle(tagThread_);
    tagThread_ = nullptr;
}

DWORD WINAPI Worker::TagThread(void* self)
{
    static_cast<Worker*>(self)->TagLoop();
    return 0;
}

void Worker::TagLoop()
{
    static const char* const keys[] = {"artist", "title", "album", "length", "bitrate", "formatinformation", "type",
                                       "family", "year", "no such key"};
    std::vector<std::wstring> others;
    others.push_back(L"");
    int round = 0;
    while (WaitForSingleObject(tagStop_, 5) == WAIT_TIMEOUT) {
        std::wstring file;
        EnterCriticalSection(&tagLock_);
        file = tagFile_;
        LeaveCriticalSection(&tagLock_);
        if (round % 3 == 2)
            file = L"Z:\\no such folder\\no such file.mp3";
        wchar_t buffer[kTagChars + kGuardBytes];
        for (wchar_t& c : buffer)
            c = 0xCCCC;
        const double start = hostkit::NowMs();
        tagFn_(file.c_str(), keys[round % 10], buffer, kTagChars);
        const double ms = hostkit::NowMs() - start;
        tagSlowestMs_ = std::max(tagSlowestMs_, ms);
        if (ms > kEntryBoundMs)
            Fault("slow-entry", "winampGetExtendedFileInfoW took " + std::to_string(static_cast<int>(ms)) + " ms");
        for (int i = kTagChars; i < kTagChars + kGuardBytes; ++i)
            if (buffer[i] != 0xCCCC) {
                Fault("overrun", "winampGetExtendedFileInfoW wrote past the buffer it was given");
                break;
            }
        ++round;
    }
}

void Worker::CheckBreaches()
{
    for (const std::string& breach : output_.TakeBreaches())
        Fault("output-contract", breach);
    for (const std::string& breach : hooks_.TakeBreaches())
        Fault("visualisation", breach);
}

void Worker::Play(const Step& step, bool fromHandler)
{
    if (playback_.active)
        EndPlayback(false);  // Play without Stop: the plug-in stops the old one
    const std::string input = step.Get("input", "wav");
    const std::string out = step.Get("out", "device");
    const std::string dsp = step.Get("dsp", "none");
    const std::string dec = step.Get("dec", "none");
    const std::string pace = step.Get("pace", "0");
    const int speed = std::max(step.GetInt("speed", 4), 1);
    ++playNumber_;

    Playback next;
    next.speed = speed;
    bool consistent = true;
    bool good = false;
    bool refuse = false;
    std::string name;
    if (input == "wav" || input == "badwav") {
        name = MakeWav(step, WavPath("track " + std::to_string(playNumber_) + ".wav"), &next.pcm, &consistent,
                       &next.durationMs);
        good = consistent;
        refuse = !consistent;
    } else if (input == "unicode") {
        // A name in the code page's double-byte characters.
        const std::wstring wide =
            std::wstring(L"\x66F2 \x30C6\x30B9\x30C8 ") + std::to_wstring(playNumber_) + L".wav";
        char ansi[MAX_PATH * 2] = "";
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
        name = MakeWav(step, WavPath(ansi), &next.pcm, &consistent, &next.durationMs);
        good = consistent && GetACP() == 932;
    } else if (input == "next" && offered_.playable) {
        // The host plays the entry it named as the next one.
        name = offered_.name;
        next.pcm = offered_.pcm;
        next.durationMs = offered_.durationMs;
        good = nextDecoderNormal_;
    } else if (input == "next") {
        name = MakeWav(step, WavPath("track " + std::to_string(playNumber_) + ".wav"), &next.pcm, &consistent,
                       &next.durationMs);
        good = consistent;
    } else if (input == "mp3") {
        name = MediaPath(step.Get("file", "stereo-44k-cbr128.mp3"));
        good = true;
    } else if (input == "missing") {
        name = media_ + "\\no such track.wav";
        refuse = true;
    } else if (input == "empty") {
        name = "";
        refuse = true;
    } else {
        name = media_ + "\\" + std::string(400, 'n') + ".wav";
        refuse = true;
    }
    next.name = name;
    next.wideName.assign(name.begin(), name.end());

    hostkit::OutputSettings settings;
    settings.clockSpeed = speed;
    if (out == "disk")
        settings.mode = hostkit::OutputMode::DiskWriter;
    else if (out == "nodrain")
        settings.mode = hostkit::OutputMode::NeverDrains;
    else if (out == "small")
        settings.roomCapBytes = 3000;
    else if (out == "random") {
        settings.randomRoom = true;
        settings.randomSeed = static_cast<uint32_t>(playNumber_ * 7919 + 1);
    } else if (out == "firsttiny")
        settings.firstRoomBytes = 1000;
    else if (out == "openfail")
        settings.openFails = true;
    else if (out == "send") {
        settings.sendOnWrite = window_.Handle();
        settings.sendMessage = hostkit::kOutputAsksHost;
    }
    // Converters' outputs: a constant 8 KiB room, unpaced; a 32 KiB bridge
    // that a consumer thread of the output drains.
    else if (out == "room8k")
        settings.mode = hostkit::OutputMode::ConstantRoom;
    else if (out == "bridge")
        settings.mode = hostkit::OutputMode::ConsumerDrained;
    output_.Configure(settings);
    hostkit::DspMode mode = hostkit::DspMode::None;
    static const std::pair<const char*, hostkit::DspMode> modes[] = {
        {"identity", hostkit::DspMode::Identity}, {"doubling", hostkit::DspMode::Doubling},
        {"halving", hostkit::DspMode::Halving},   {"zero", hostkit::DspMode::Zero},
        {"negative", hostkit::DspMode::Negative}, {"excess", hostkit::DspMode::Excess}};
    for (const auto& m : modes)
        if (dsp == m.first)
            mode = m.second;
    hooks_.SetDsp(mode, true);
    hooks_.Clear();
    SetDecoderEnvironment(dec, pace);

    const bool normalDecoder = DecoderIsOneOf(dec, {"none", "two-windows", "ignore-close"});
    good = good && out != "openfail" && normalDecoder && !tainted_;
    next.dsp = mode;
    next.exact = consistent && !next.pcm.empty() && out != "openfail" &&
                 DecoderIsOneOf(dec, {"none", "two-windows", "ignore-close", "no-window"}) &&
                 IsOneOf(dsp, {"none", "identity", "doubling", "halving"});
    next.realTime = next.exact && IsOneOf(out, {"device", "firsttiny"}) && pace == "0" &&
                    IsOneOf(dsp, {"none", "identity"}) && normalDecoder;
    if (input == "wav" || input == "unicode" || input == "next") {
        next.rate = step.GetInt("rate", 8000);
        next.blockAlign = step.GetInt("ch", 1) * (step.GetInt("bits", 16) / 8);
    }
    if (input == "next" && offered_.playable) {
        // Taken over from a decoder started early, it delivers what that one
        // was set to deliver, and its pace.
        next.rate = offered_.rate;
        next.blockAlign = offered_.blockAlign;
        next.exact = next.exact && nextDecoderNormal_;
        next.realTime = false;
        offered_ = OfferedEntry();
    }
    OfferPlaylist(name);

    EnterCriticalSection(&tagLock_);
    tagFile_ = next.wideName;
    LeaveCriticalSection(&tagLock_);

    std::string copy = name;
    const int code = Entry(fromHandler ? "Play (from end-of-stream)" : "Play",
                           [&] { return plugin_.Record()->Play(&copy[0]); });
    // A bridge's consumer is the output's thread, started by its Open.
    if (const DWORD consumer = output_.ConsumerThreadId())
        ourThreads_.insert(consumer);
    // Play's own wait is bounded by the entry rule; the clock starts after.
    next.playTick = GetTickCount();
    next.active = code == 0;
    playback_ = next;
    seekCheck_ = SeekCheck();
    // Every host takes a new track to start playing, whatever it paused
    // before.
    hostPaused_ = 0;
    if (code != 0)
        idlePending_ = true;
    if (code == 0 && plugin_.Record() && Entry("IsPaused", [&] { return plugin_.Record()->IsPaused(); }) != 0)
        Fault("play-paused", "IsPaused returned 1 right after Play");
    if (!nestedCall_.empty()) {
        // A Stop or Quit the host asked for while Play waited.
        if (code == 0)
            Fault("nested-lost", "Play returned 0 after a " + nestedCall_ + " from inside its wait");
        return;
    }
    if (good && code != 0)
        Fault("play-refused", "Play of a good track in a normal setting returned " + std::to_string(code));
    if (refuse && code == 0)
        Fault(input == "badwav" ? "header-accepted" : "missing-accepted",
              "Play returned 0 for " + (input == "badwav" ? std::string("an inconsistent header") : "a missing file"));
}

void Worker::EndPlayback(bool checkContent)
{
    Playback& p = playback_;
    if (!p.active)
        return;
    CheckSeekLanding();
    seekCheck_ = SeekCheck();
    p.active = false;
    idlePending_ = true;
    if (!checkContent || p.ends != 1 || p.seeked)
        return;
    if (p.exact) {
        const std::string written = output_.Written();
        if (p.dsp == hostkit::DspMode::None) {
            if (written != p.pcm)
                Fault("content", "the output received " + std::to_string(written.size()) + " bytes, not the " +
                                     std::to_string(p.pcm.size()) + " bytes the decoder delivered");
        } else {
            const std::string in = hooks_.DspInput();
            const std::string out = hooks_.DspOutput();
            if (in != p.pcm)
                Fault("content", "the DSP chain was given " + std::to_string(in.size()) + " bytes, not the " +
                                     std::to_string(p.pcm.size()) + " the decoder delivered");
            else if (written != out)
                Fault("content", "the output received " + std::to_string(written.size()) + " bytes, not the " +
                                     std::to_string(out.size()) + " the DSP chain returned");
        }
    }
    if (p.realTime && !p.paused) {
        const hostkit::OutputCounts counts = output_.Counts();
        const double expected = p.durationMs / p.speed;
        const double took = static_cast<double>(static_cast<int>(counts.lastWriteTick - p.playTick));
        // A plug-in that keeps up writes its last bytes a buffer's length
        // before the clock has played them all; one that does not falls
        // behind the clock and writes them late.
        if (counts.lastWriteTick && took > expected + 750)
            Fault("starved", "a track of " + std::to_string(static_cast<int>(p.durationMs)) + " ms at " +
                                 std::to_string(p.speed) + "x took " + std::to_string(static_cast<int>(took)) +
                                 " ms to write (the device clock wanted " + std::to_string(static_cast<int>(expected)) +
                                 ")");
    }
}

void Worker::Stop(const char* why)
{
    const bool wasOpen = output_.Counts().open;
    const int bufferedMs = output_.BufferedMs() / std::max(playback_.speed, 1);
    const int closesBefore = output_.Counts().closes;
    const DWORD stopTick = GetTickCount();
    Entry(why, [&] { plugin_.Record()->Stop(); });
    // Stop closes the output at once: it does not let the output play out
    // what it holds, nor wait on one that is paused.
    const hostkit::OutputCounts after = output_.Counts();
    const int beforeClose = static_cast<int>(after.closeTick - stopTick);
    if (wasOpen && after.closes > closesBefore && bufferedMs > kStopCloseBoundMs && beforeClose > kStopCloseBoundMs)
        Fault("stop-waited", std::string(why) + " closed the output " + std::to_string(beforeClose) + " ms after it began, with " +
                                 std::to_string(bufferedMs) + " ms of audio buffered");
    EndPlayback(true);
    idlePending_ = true;
}

void Worker::OnEndOfStream()
{
    if (dropping_)
        return;
    if (!playback_.active) {
        Fault("stale-eos", "an end-of-stream message came while nothing was playing");
        return;
    }
    if (++playback_.ends > 1) {
        Fault("eos-twice", "a second end-of-stream message for one track");
        return;
    }
    if (playback_.exact && !playback_.seeked) {
        const bool dsp = playback_.dsp != hostkit::DspMode::None;
        const uint64_t delivered = dsp ? hooks_.DspInput().size() : output_.Counts().bytes;
        const uint64_t wanted = playback_.pcm.size();
        if (delivered < wanted)
            Fault("early-eos", "an end-of-stream message after " + std::to_string(delivered) + " of " +
                                   std::to_string(wanted) + " bytes" + (dsp ? " had reached the DSP chain" : ""));
    }
    if (eosMode_ == "stop" || eosMode_ == "next") {
        Stop("Stop (from end-of-stream)");
        if (eosMode_ == "next" && !Failed()) {
            Step next;
            next.verb = "play";
            // The host moves on to the entry it named as the next one.
            if (offered_.playable)
                next.args.emplace_back("input", "next");
            Play(next, true);
        }
    } else if (eosMode_ == "late") {
        lateStopTick_ = GetTickCount() + 300;
    }
}

void Worker::PumpFor(DWORD ms, bool untilEnd)
{
    const DWORD start = GetTickCount();
    const int ends = playback_.ends;
    const bool wasActive = playback_.active;
    while (!Failed() && GetTickCount() - start < ms) {
        window_.Pump(10);
        if (lateStopTick_ && static_cast<int>(GetTickCount() - lateStopTick_) >= 0) {
            lateStopTick_ = 0;
            if (playback_.active)
                Stop("Stop (late answer)");
        }
        if (untilEnd && (!wasActive || playback_.ends != ends || !playback_.active))
            break;
    }
}

// Only in a host that can say what plays next, and only once the plug-in
// has asked the name of an entry (it starts a next entry's decoder after
// that), since the last Quit ended every decoder.
bool Worker::EarlySessionMayLive() const
{
    const long version = sequence_.hostVersion;
    const int asked = playlist_.Asked(hostkit::kQueryNarrowName) + playlist_.Asked(hostkit::kQueryWideName);
    return asked > namesAskedAtQuit_ && version >= hostkit::kHostVersion561 && version <= 0xFFFF;
}

void Worker::CheckIdle(bool atEnd)
{
    idlePending_ = false;
    // A decoder started early for the next entry may stay a while after a
    // Stop; at most one, and at the host's end it must have ended by itself.
    // The plug-in may ask for a name while this pumps: asked afresh.
    bool early = false, lenient = false;
    size_t decodersAllowed = 0;
    DWORD grace = kCensusGraceMs;
    // What Stop must have ended may take a moment to leave the census.
    const DWORD start = GetTickCount();
    std::vector<DWORD> decoders;
    std::vector<DWORD> threads;
    for (;;) {
        early = EarlySessionMayLive();
        lenient = early && !atEnd;
        decodersAllowed = lenient ? 1 : 0;
        grace = early && atEnd ? kEarlySessionEndBoundMs : kCensusGraceMs;
        decoders.clear();
        for (DWORD id : ChildProcessIds(GetCurrentProcessId(), kDecoderExe))
            if (!orphanDecoders_.count(id) && !readers_->OwnsDecoder(id))
                decoders.push_back(id);
        threads.clear();
        for (DWORD id : OwnThreadIds())
            if (!lenient && !baselineThreads_.count(id) && !ourThreads_.count(id) && !readers_->OwnsThread(id))
                threads.push_back(id);
        if ((decoders.size() <= decodersAllowed && threads.empty()) || GetTickCount() - start > grace)
            break;
        window_.Pump(20);
    }
    if (decoders.size() > decodersAllowed)
        Fault("decoder-left", std::to_string(decoders.size()) + " decoder process(es) alive after the playback ended" +
                                  (lenient ? " (one started early for the next entry may stay a while)"
                                   : early ? " and " + std::to_string(grace) + " ms for one started early to end"
                                           : ""));
    if (!threads.empty())
        Fault("thread-left", std::to_string(threads.size()) + " thread(s) of the plug-in alive after the playback ended");
    const hostkit::OutputCounts counts = output_.Counts();
    if (counts.opens != counts.closes)
        Fault("output-close", "the output was opened " + std::to_string(counts.opens) + " times and closed " +
                                  std::to_string(counts.closes) + " times");
    if (hooks_.VisualisationOpen())
        Fault("visualisation", "SAVSAInit without SAVSADeInit after the playback ended");
}

void Worker::CheckTempEmpty(const char* after)
{
    std::vector<std::string> left;
    const DWORD start = GetTickCount();
    do {
        left.clear();
        for (const std::string& name : FilesMatching(temp_, "*"))
            if (!orphanTempFiles_.count(name))
                left.push_back(name);
        if (left.empty())
            return;
        Sleep(20);
    } while (GetTickCount() - start < kCensusGraceMs);
    Fault("temp-left", std::string("after ") + after + " the temp folder still holds " + left.front());
}

void Worker::QuitPlugin()
{
    StopTags();
    Entry("Quit", [&] { plugin_.Record()->Quit(); });
    readers_->AfterQuit();
    if (playback_.active)
        EndPlayback(false);
    idlePending_ = true;
    CheckTempEmpty("Quit");
    CheckNoDecoderAfterQuit();
    namesAskedAtQuit_ = playlist_.Asked(hostkit::kQueryNarrowName) + playlist_.Asked(hostkit::kQueryWideName);
}

// Quit ends every decoder of the plug-in's: the playback's, every reader's
// and one started early for the next entry.
void Worker::CheckNoDecoderAfterQuit()
{
    const DWORD start = GetTickCount();
    std::vector<DWORD> decoders;
    do {
        decoders.clear();
        for (DWORD id : ChildProcessIds(GetCurrentProcessId(), kDecoderExe))
            if (!orphanDecoders_.count(id))
                decoders.push_back(id);
        if (decoders.empty())
            return;
        window_.Pump(20);
    } while (GetTickCount() - start < kCensusGraceMs);
    Fault("decoder-left", std::to_string(decoders.size()) + " decoder process(es) alive after Quit");
}

// The playlist the plug-in may ask about: the playing track, and after it
// the entry offered as the next one, if any.
void Worker::OfferPlaylist(const std::string& playing)
{
    std::vector<std::wstring> entries = {InCodePageWide(playing)};
    if (!offered_.name.empty())
        entries.push_back(InCodePageWide(offered_.name));
    playlist_.SetEntries(entries);
    playlist_.AnswerNextByOrder();
}

// next which=mp3|change|none|txt|missing|folder: the entry the playlist
// names as the next one. mp3 is a good track (named *.mp3, a WAV inside);
// change names another such track while the first may already have been
// started early (136 answers a new index); none leaves no next entry; the
// others name a file of another type, one that is not there, a folder.
void Worker::NextStep(const Step& step)
{
    const std::string which = step.Get("which", "mp3");
    const std::string number = std::to_string(++offeredNumber_);
    const OfferedEntry before = offered_;
    offered_ = OfferedEntry();
    if (which == "mp3" || which == "change") {
        bool consistent = true;
        offered_.name = MakeWav(step, WavPath("next " + number + ".mp3"), &offered_.pcm, &consistent,
                                &offered_.durationMs);
        offered_.playable = consistent;
        offered_.rate = step.GetInt("rate", 8000);
        offered_.blockAlign = step.GetInt("ch", 1) * (step.GetInt("bits", 16) / 8);
        // What a decoder started from now on inherits.
        SetDecoderEnvironment("none", "0");
        nextDecoderNormal_ = true;
    } else if (which == "txt") {
        std::string pcm;
        bool consistent = true;
        double durationMs = 0;
        offered_.name = MakeWav(step, WavPath("next " + number + ".txt"), &pcm, &consistent, &durationMs);
    } else if (which == "missing") {
        offered_.name = WavPath("next " + number + " is not there.mp3");
    } else if (which == "folder") {
        offered_.name = WavPath("next " + number + " folder.mp3");
        CreateDirectoryA(offered_.name.c_str(), nullptr);
    }
    OfferPlaylist(playback_.name);
    if (which == "change" && before.playable) {
        // The earlier entry stays in the list; the answer to 136 moves on.
        std::vector<std::wstring> entries = playlist_.Entries();
        entries.insert(entries.begin() + 1, InCodePageWide(before.name));
        playlist_.SetEntries(entries);
        playlist_.AnswerNext(2);
    }
}

// After a Quit the host keeps: nothing of the playback left, then Init.
void Worker::InitAfterQuit()
{
    if (!Failed())
        CheckIdle();
    output_.ResetCounts();
    Entry("Init", [&] { plugin_.Record()->Init(); });
    hostPaused_ = -1;
    StartTags();
}

void Worker::DropPlugin()
{
    // FreeLibrary without Quit, while whatever plays goes on: what it leaves
    // is not the next playback's.
    StopTags();
    for (DWORD id : ChildProcessIds(GetCurrentProcessId(), kDecoderExe))
        orphanDecoders_.insert(id);
    const std::set<DWORD> before = OwnThreadIds();
    plugin_.Free();
    for (const std::string& name : FilesMatching(temp_, "*"))
        orphanTempFiles_.insert(name);
    tainted_ = true;
    dropping_ = true;
    const DWORD start = GetTickCount();
    for (;;) {
        bool any = false;
        for (DWORD id : OwnThreadIds())
            any = any || (before.count(id) && !baselineThreads_.count(id) && !ourThreads_.count(id));
        if (!any || GetTickCount() - start > kDropWaitMs)
            break;
        window_.Pump(20);
    }
    for (DWORD id : OwnThreadIds())
        if (before.count(id))
            ourThreads_.insert(id);  // an orphan that never ends is not the next playback's
    window_.Pump(50);
    dropping_ = false;
    // What a module that is gone left open is the host's to close, as a host
    // that unloads a plug-in closes its own output and visualisation. A
    // module still loaded (a paused track keeps its streaming thread, and the
    // thread its module) still owns its playback: loading it again gives
    // the same module, which ends that playback itself, and closes the
    // output it opened.
    if (GetModuleHandleA(dll_.c_str()) == nullptr) {
        playback_.active = false;
        if (output_.Counts().open)
            output_.Close();
        hooks_.VisDeInit();
        output_.ResetCounts();
    } else {
        // Its bytes are no longer this host's to check.
        playback_.exact = false;
        playback_.realTime = false;
    }
    const bool stillLoaded = GetModuleHandleA(dll_.c_str()) != nullptr;
    readers_->AfterDrop();
    LoadPlugin();
    hostPaused_ = -1;  // the same module may still be loaded
    // The same module's Init ends what its earlier life left: its playback
    // and its readers, as Quit would.
    if (stillLoaded && playback_.active) {
        playback_.active = false;
        idlePending_ = true;
    }
}

void Worker::NoteSeek(int ms, int flushesBefore)
{
    const hostkit::OutputCounts counts = output_.Counts();
    seekCheck_ = SeekCheck();
    if (!playback_.active || !playback_.exact || playback_.dsp != hostkit::DspMode::None || playback_.rate <= 0 ||
        counts.flushes == flushesBefore)
        return;
    seekCheck_.pending = true;
    seekCheck_.ms = ms;
    seekCheck_.flushes = counts.flushes;
    seekCheck_.bytesAtFlush = counts.bytesAtFlush;
}

// The first bytes after a seek's Flush are those of frame ms x rate / 1000,
// once any have come and no other Flush has come since.
void Worker::CheckSeekLanding()
{
    if (!seekCheck_.pending)
        return;
    const hostkit::OutputCounts counts = output_.Counts();
    if (counts.flushes != seekCheck_.flushes || !counts.open) {
        seekCheck_.pending = false;
        return;
    }
    const uint64_t align = static_cast<uint64_t>(playback_.blockAlign);
    if (counts.bytes < seekCheck_.bytesAtFlush + align)
        return;
    seekCheck_.pending = false;
    const uint64_t frame = static_cast<uint64_t>(std::max(seekCheck_.ms, 0)) * playback_.rate / 1000;
    const uint64_t offset = frame * align;
    if (offset >= playback_.pcm.size())
        return;
    const std::string written = output_.Written();
    if (written.size() < seekCheck_.bytesAtFlush + align)
        return;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(
        {written.size() - seekCheck_.bytesAtFlush, playback_.pcm.size() - offset, 4096 / align * align}));
    if (written.compare(static_cast<size_t>(seekCheck_.bytesAtFlush), n, playback_.pcm, static_cast<size_t>(offset), n) != 0)
        Fault("seek-frame", "the first bytes after a seek to " + std::to_string(seekCheck_.ms) +
                                " ms are not those of frame " + std::to_string(frame) + " (ms x rate / 1000)");
}

// A Stop, Quit (then FreeLibrary) or Play that the host calls from a
// message it handles while Play, Stop or a seek waits: here the message
// the "send" output sends from every Write.
void Worker::Nest(const Step& step)
{
    const std::string outer = step.Get("outer", "stop");
    nestCall_ = step.Get("call", "stop");
    nestedCall_.clear();
    // The host's loop does not run for a moment, so the output's next
    // message waits in the streaming thread's Write until the outer entry's
    // first wait lets it through.
    Sleep(static_cast<DWORD>(std::max(step.GetInt("wait", 80), 0)));
    inOuterEntry_ = true;
    if (outer == "seek") {
        const int flushes = output_.Counts().flushes;
        const int ms = step.GetInt("ms", 500);
        In_Module* record = plugin_.Record();
        Entry("SetOutputTime (outer)", [&] { record->SetOutputTime(ms); });
        playback_.seeked = true;
        if (nestedCall_.empty())
            NoteSeek(ms, flushes);
    } else if (outer == "play") {
        Step next;
        next.verb = "play";
        next.args.emplace_back("out", "send");
        Play(next, false);
    } else {
        Stop("Stop (outer)");
    }
    inOuterEntry_ = false;
    nestCall_.clear();
    AfterNested(outer.c_str());
}

void Worker::AfterNested(const char* where)
{
    const std::string call = nestedCall_;
    nestedCall_.clear();
    if (call.empty())
        return;
    // What the host asked for is done by the time the outer entry returns.
    playback_.active = false;
    idlePending_ = true;
    if (call == "quit")
        LoadAfterQuitInside(where);
}

// The host quit from inside an entry or box and freed the DLL: nothing may
// be left, the DLL must still be loaded (the entry was still running in
// it), and the host loads it afresh.
void Worker::LoadAfterQuitInside(const char* where)
{
    const std::string after = std::string("a Quit from inside ") + where;
    // That Quit ended every reader too.
    readers_->AfterAllEnded(after.c_str());
    CheckTempEmpty(after.c_str());
    if (GetModuleHandleA(dll_.c_str()) == nullptr)
        Fault("unloaded", std::string("the DLL was unloaded while ") + where + " was still running in it");
    if (!Failed())
        CheckIdle();
    output_.ResetCounts();
    LoadPlugin();
    hostPaused_ = 0;
}

// A modal loop of the plug-in's: the delegate's information box
// ("infobox", or "box which=infobox"), the About box or the configuration
// dialog, answered; inside it the host calls Stop, or quits (Quit, then
// FreeLibrary, while the box is still open): either is carried out at once.
// "infobox quit=on" is "box which=infobox call=quit".
void Worker::BoxStep(const Step& step)
{
    const std::string which = step.verb == "infobox" ? "infobox" : step.Get("which", "infobox");
    const std::string call =
        step.verb == "infobox" ? (step.Get("quit", "off") == "on" ? "quit" : "none") : step.Get("call", "none");
    In_Module* record = plugin_.Record();
    bool quitted = false;
    const std::string where = which == "about" ? "the About box" : which == "config" ? "the dialog" : "the info box";
    DialogCapture capture;
    capture.Then([&](HWND box) {
        if (call == "quit" && plugin_.Record()) {
            StopTags();
            Entry(("Quit (inside " + where + ")").c_str(), [&] { record->Quit(); });
            plugin_.Free();
            quitted = true;
        } else if (call == "stop" && plugin_.Record()) {
            Stop(("Stop (inside " + where + ")").c_str());
        } else if (call == "play" && plugin_.Record()) {
            // No steering entry is further out: it plays as usual.
            Step next;
            next.verb = "play";
            Play(next, false);
        }
        DialogCapture::Click(box, which == "config" ? IDCANCEL : IDOK);
    });
    if (which == "about") {
        Entry("About", [&] { record->About(window_.Handle()); });
    } else if (which == "config") {
        Entry("Config", [&] { record->Config(window_.Handle()); });
    } else {
        std::string name = playback_.name.empty() ? MediaPath("stereo-44k-cbr128.mp3") : playback_.name;
        Entry("InfoBox", [&] { return record->InfoBox(&name[0], window_.Handle()); });
    }
    if (!quitted)
        return;
    playback_.active = false;
    idlePending_ = true;
    LoadAfterQuitInside(where.c_str());
}

// The host's answer to the message that came inside the reader's wait. No
// steering entry is further out, so each is carried out at once: a Stop
// stops, a Play plays as usual, a Quit ends the playback and every reader
// (and pins the DLL, whose getData is on the stack), a close marks the
// waiting reader.
void Worker::ReaderWaitCall()
{
    readerWaitAnswered_ = true;
    In_Module* record = plugin_.Record();
    const std::string& call = readerWaitCall_;
    if (call == "stop") {
        Stop("Stop (inside a reader's wait)");
    } else if (call == "play") {
        Step next;
        next.verb = "play";
        Play(next, false);
    } else if (call == "quit" || call == "quit-init") {
        StopTags();
        Entry("Quit (inside a reader's wait)", [&] { record->Quit(); });
        if (call == "quit") {
            plugin_.Free();
            readerWaitFreed_ = true;
        }
    } else if (call == "close") {
        readers_->CloseWaiting();
    }
    readerWaitAnsweredTick_ = GetTickCount();
}

DWORD WINAPI Worker::ReaderWaitSender(void* self)
{
    Worker* worker = static_cast<Worker*>(self);
    Sleep(kReaderWaitSendAfterMs);
    DWORD_PTR result = 0;
    SendMessageTimeoutA(worker->window_.Handle(), kReaderWaitCall, 0, 0, SMTO_NORMAL, kReaderWaitSendTimeoutMs,
                        &result);
    const std::string& call = worker->readerWaitCall_;
    if (call == "stop" || call == "play") {
        Sleep(kReaderWaitKillAfterMs);
        worker->readerWaitKill_ = 1;
    }
    return 0;
}

// A reader's getData that has to wait, on the host's thread (the host's
// converter may call it there), and inside it, from a message another
// thread sends to the host's window, a Stop, a Quit (then FreeLibrary and a
// fresh load: "quit"; or Init again after the wait: "quit-init"), a Play, or
// a close of the waiting reader.
void Worker::ReaderWaitStep(const Step& step)
{
    if (!readers_->OpenWaiting())
        return;
    readerWaitCall_ = step.Get("call", "stop");
    readerWaitAnswered_ = false;
    readerWaitFreed_ = false;
    readerWaitKill_ = 0;
    DWORD id = 0;
    HANDLE sender = CreateThread(nullptr, 0, ReaderWaitSender, this, 0, &id);
    if (!sender)
        return;
    ourThreads_.insert(id);
    inReaderWait_ = true;
    readers_->ReadWaiting(const_cast<int*>(&readerWaitKill_));
    const DWORD returned = GetTickCount();
    inReaderWait_ = false;
    // Its send may still wait for this thread.
    while (MsgWaitForMultipleObjects(1, &sender, FALSE, kHangLimitMs, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    CloseHandle(sender);
    const std::string call = readerWaitCall_;
    const bool marks = call == "close" || call == "quit" || call == "quit-init";
    if (!Failed() && !readerWaitAnswered_)
        Fault("reader-wait", "the reader's getData returned before the host's message came inside its wait");
    else if (!Failed() && marks && returned - readerWaitAnsweredTick_ > kMarkedReturnMs)
        Fault("reader-wait", "getData went on " + std::to_string(returned - readerWaitAnsweredTick_) + " ms after a " +
                                 (call == "close" ? std::string("close") : std::string("Quit")) +
                                 " from inside its wait had marked its reader");
    if (!readerWaitAnswered_ || call == "stop" || call == "play" || call == "close") {
        readers_->EndWaiting(readerWaitAnswered_ && call == "close");
        return;
    }
    // The Quit ended the playback and every reader, the waiting one too.
    EndPlayback(false);
    idlePending_ = true;
    if (readerWaitFreed_) {
        LoadAfterQuitInside("a reader's wait");
        return;
    }
    readers_->AfterAllEnded("a Quit from inside a reader's wait");
    readers_->AfterQuit();
    CheckTempEmpty("a Quit from inside a reader's wait");
    InitAfterQuit();
}

DWORD WINAPI Worker::SendPlaysThread(void* self)
{
    Worker* worker = static_cast<Worker*>(self);
    const HWND window = worker->window_.Handle();
    while (WaitForSingleObject(worker->sendPlaysStop_, 1) == WAIT_TIMEOUT) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(window, kNextTrackCommand, 0, 0, SMTO_NORMAL, 2000, &result);
    }
    return 0;
}

// Stop while another thread sends next-track commands to the host's window
// as fast as they are answered: every Play they bring is refused, and the
// playback ends whole.
void Worker::StopUnderSentPlays()
{
    if (!sendPlaysStop_)
        sendPlaysStop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(sendPlaysStop_);
    DWORD id = 0;
    HANDLE sender = CreateThread(nullptr, 0, SendPlaysThread, this, 0, &id);
    ourThreads_.insert(id);
    inStop_ = true;
    Stop("Stop (next-track commands sent meanwhile)");
    inStop_ = false;
    SetEvent(sendPlaysStop_);
    if (sender) {
        // Its last send may wait for this thread.
        while (MsgWaitForMultipleObjects(1, &sender, FALSE, kHangLimitMs, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            MSG message;
            PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        CloseHandle(sender);
    }
}

void Worker::Execute(const Step& step)
{
    In_Module* record = plugin_.Record();
    const std::string& verb = step.verb;
    CheckSeekLanding();
    if (verb == "play") {
        Play(step, false);
    } else if (verb == "stop") {
        if (step.Get("sends", "") == "next")
            StopUnderSentPlays();
        else
            Stop("Stop");
    } else if (verb == "nest") {
        Nest(step);
    } else if (verb == "infobox" || verb == "box") {
        BoxStep(step);
    } else if (verb == "read-wait") {
        ReaderWaitStep(step);
    } else if (verb == "pump") {
        PumpFor(static_cast<DWORD>(std::max(step.GetInt("ms", 100), 0)), false);
    } else if (verb == "end") {
        PumpFor(static_cast<DWORD>(std::max(step.GetInt("ms", 4000), 0)), true);
    } else if (verb == "block") {
        Sleep(static_cast<DWORD>(std::max(step.GetInt("ms", 100), 0)));
    } else if (verb == "pause") {
        Entry("Pause", [&] { record->Pause(); });
        playback_.paused = true;
        hostPaused_ = 1;
    } else if (verb == "unpause") {
        Entry("UnPause", [&] { record->UnPause(); });
        hostPaused_ = 0;
    } else if (verb == "ispaused") {
        const int paused = Entry("IsPaused", [&] { return record->IsPaused(); });
        if (hostPaused_ >= 0 && paused != hostPaused_)
            Fault("ispaused", "IsPaused returned " + std::to_string(paused) + " after " +
                                  (hostPaused_ ? "Pause" : "UnPause (or none)"));
    } else if (verb == "seek") {
        const int ms = step.GetInt("ms", 0);
        const bool wasPlaying = playback_.active && playback_.ends == 0;
        const int flushes = output_.Counts().flushes;
        Entry("SetOutputTime", [&] { record->SetOutputTime(ms); });
        playback_.seeked = true;
        NoteSeek(ms, flushes);
        const int now = Entry("GetOutputTime", [&] { return record->GetOutputTime(); });
        if (wasPlaying && playback_.active && playback_.ends == 0 && !window_.EndOfStreamQueued()) {
            const int wanted = std::max(ms, 0);
            const int tolerance = 50 + 30 * playback_.speed;
            if (now < wanted - 5 || static_cast<int64_t>(now) > static_cast<int64_t>(wanted) + tolerance)
                Fault("seek-time", "GetOutputTime gave " + std::to_string(now) + " right after a seek to " +
                                       std::to_string(ms));
        }
    } else if (verb == "time") {
        Entry("GetOutputTime", [&] { return record->GetOutputTime(); });
    } else if (verb == "length") {
        Entry("GetLength", [&] { return record->GetLength(); });
    } else if (verb == "volume") {
        const int v = step.GetInt("v", 255);
        Entry("SetVolume", [&] { record->SetVolume(v); });
    } else if (verb == "pan") {
        const int v = step.GetInt("v", 0);
        Entry("SetPan", [&] { record->SetPan(v); });
    } else if (verb == "info") {
        const std::string which = step.Get("file", "current");
        const int times = std::max(step.GetInt("times", 1), 1);
        std::string name;
        if (which == "current")
            name = playback_.name;
        else if (which == "other")
            name = MediaPath("stereo-48k-vbr.mp3");
        else if (which == "missing")
            name = media_ + "\\no such track.mp3";
        else if (which == "long")
            name = media_ + "\\" + std::string(1000, 'i') + ".mp3";
        for (int i = 0; i < times && !Failed(); ++i) {
            char title[kTitleBytes + kGuardBytes];
            memset(title, 0xCC, sizeof title);
            int length = -12345;
            std::string copy = name;
            char* file = which == "null" ? nullptr : &copy[0];
            Entry("GetFileInfo", [&] { record->GetFileInfo(file, title, &length); });
            for (int g = kTitleBytes; g < kTitleBytes + kGuardBytes; ++g)
                if (static_cast<unsigned char>(title[g]) != 0xCC) {
                    Fault("overrun", "GetFileInfo wrote past the 2048-byte title buffer");
                    break;
                }
            if (memchr(title, 0, kTitleBytes) == nullptr)
                Fault("overrun", "GetFileInfo left the title without a terminator");
        }
    } else if (verb == "isours") {
        const std::string which = step.Get("file", "wav");
        std::string name = which == "mp3"     ? MediaPath("stereo-44k-cbr128.mp3")
                           : which == "empty" ? std::string()
                           : which == "long"  ? media_ + "\\" + std::string(1000, 'o') + ".mp3"
                           : which == "missing" ? media_ + "\\none.mp3"
                                                : WavPath("track 1.wav");
        Entry("IsOurFile", [&] { return record->IsOurFile(&name[0]); });
    } else if (verb == "next") {
        NextStep(step);
    } else if (verb == "eos") {
        eosMode_ = step.Get("mode", "stop");
        lateStopTick_ = 0;
    } else if (verb == "quit-init") {
        QuitPlugin();
        InitAfterQuit();
    } else if (verb == "reload") {
        QuitPlugin();
        if (!Failed())
            CheckIdle();
        plugin_.Free();
        output_.ResetCounts();
        LoadPlugin();
        hostPaused_ = 0;
    } else if (verb == "drop") {
        DropPlugin();
    } else if (IsReadVerb(verb)) {
        readers_->Execute(step);
    }
}

void Worker::CheckResources()
{
    if (tainted_)
        return;
    const int launches = [&] {
        const std::string log = ReadWholeFile(decoderLog_);
        int count = 0;
        for (size_t at = log.find("pid "); at != std::string::npos; at = log.find("\npid ", at + 1))
            ++count;
        return count;
    }();
    const int handles = OpenHandleCount();
    const int allowed = baselineHandles_ + idleWaitLeak_ * launches + 8 + readers_->HandleAllowance();
    if (handles > allowed)
        Fault("handles", "the process holds " + std::to_string(handles) + " handles, " +
                             std::to_string(handles - baselineHandles_) + " more than after the first playback (" +
                             std::to_string(launches) + " decoder launches, " + std::to_string(idleWaitLeak_) +
                             " per launch allowed)");
    const uint64_t bytes = PrivateBytes();
    constexpr uint64_t kGrowthAllowed = 64ull << 20;
    if (baselineBytes_ && bytes > baselineBytes_ + kGrowthAllowed)
        Fault("memory", "private bytes grew by " + std::to_string((bytes - baselineBytes_) >> 20) + " MiB");
}

int Worker::Run()
{
    if (!Setup()) {
        ResultLine("broken the scratch folder or the DLL copy could not be made");
        return kWorkerBroken;
    }
    watch_ = std::make_unique<hostkit::EntryWatch>(kHangLimitMs, [](const char* entry, DWORD ms) {
        ResultLineUnlocked("fault hung " + std::to_string(currentStep.load()) + " " + entry +
                           " has not returned after " + std::to_string(ms) + " ms");
        TerminateProcess(GetCurrentProcess(), kWorkerHung);
    });
    ourThreads_ = OwnThreadIds();
    // Under Wine each Play's wait for the decoder to become idle leaves a
    // handle of the platform's open; the growth check allows one per launch.
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "never-write");
    idleWaitLeak_ = std::max(0, HandlesLeftPerIdleWait("\"" + BinPath(kDecoderExe) + "\" \"" +
                                                       MediaPath("stereo-44k-cbr128.mp3") + "\" \"" + folder_ +
                                                       "\\unused.wav\" -auto -nobeep"));
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);

    currentStep = 0;
    if (!LoadPlugin())
        return kWorkerFault;
    // A first playback opens what the platform keeps for good; the counts
    // start after it.
    Step warmUp;
    warmUp.verb = "play";
    Play(warmUp, false);
    PumpFor(5000, true);
    if (playback_.active)
        Stop("Stop");
    if (!Failed())
        CheckIdle();
    CheckBreaches();
    if (Failed()) {
        ResultLine("broken the warm-up playback failed");
        return kWorkerBroken;
    }
    StopTags();
    baselineThreads_ = OwnThreadIds();
    baselineHandles_ = OpenHandleCount();
    baselineBytes_ = PrivateBytes();
    StartTags();
    eosMode_ = "stop";

    int number = 0;
    for (const Step& step : sequence_.steps) {
        currentStep = ++number;
        ResultLine("step " + std::to_string(number) + " " + step.Text());
        Execute(step);
        CheckBreaches();
        if (!Failed() && idlePending_ && !playback_.active)
            CheckIdle();
        if (Failed())
            break;
    }
    currentStep = number + 1;
    if (!Failed()) {
        ResultLine("step " + std::to_string(number + 1) + " (the host ends)");
        if (playback_.active)
            Stop("Stop");
        CheckBreaches();
        // The host plays nothing more: a decoder started early ends by itself.
        if (!Failed())
            CheckIdle(true);
        StopTags();
        if (!Failed())
            CheckResources();
        if (!Failed())
            QuitPlugin();
    }
    ResultLine("steps " + std::to_string(number));
    ResultLine("slowest " + (watch_->SlowestEntry().empty() ? std::string("none") : watch_->SlowestEntry()) + " " +
               std::to_string(static_cast<int>(watch_->SlowestMs())));
    if (tagSlowestMs_ > 0)
        ResultLine("slowest-tags " + std::to_string(static_cast<int>(tagSlowestMs_)));
    const bool failed = Failed();
    ResultLine(failed ? "done fault" : "done ok");
    if (failed) {
        // What a fault leaves (a running thread, a decoder) must not keep
        // the process: the campaign goes on with the next sequence.
        CloseHandle(resultFile);
        TerminateProcess(GetCurrentProcess(), kWorkerFault);
    }
    StopTags();
    plugin_.Free();
    RemoveTree(folder_);
    return kWorkerPassed;
}

}  // namespace

int RunWorker(const Sequence& sequence, const std::string& resultPath)
{
    InitializeCriticalSection(&resultLock);
    resultFile = CreateFileA(resultPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    if (resultFile == INVALID_HANDLE_VALUE)
        return kWorkerBroken;
    SetUnhandledExceptionFilter(CrashFilter);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    static Worker* worker = nullptr;  // lives until the process ends: its threads may outlive a fault
    worker = new Worker(sequence);
    const int code = worker->Run();
    CloseHandle(resultFile);
    return code;
}
