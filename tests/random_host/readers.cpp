/*
 * Drives the plug-in's extended-read exports step by step and checks the answers against PCM known
 * beforehand. Execute hands a step to its handler, which picks a reader from open_ or a handle
 * that names none, calls the DLL through Entry and reports a broken rule through host_.fault. A
 * reader that is closed or ended by Quit leaves open_, and its handle goes to stale_ as bad input
 * for later steps. Attach must come first, or the steps do nothing. The waiting step runs
 * OpenWaiting, ReadWaiting, perhaps CloseWaiting inside it, then EndWaiting, linked by the handle
 * in waiting_.
 */
#include "readers.h"

#include <algorithm>
#include <cstring>

#include "hostkit/clock.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

// getData looks at its killswitch every slice; it returns within two. The
// margin is for this host's own timing under load, not for the plug-in.
constexpr double kKillBoundMs = 2 * 10 + 130;
// A missing file is refused at once, not after the decoder's 5-s header wait.
constexpr double kMissingBoundMs = 2000;
// How long a closed reader's decoder and temp file may take to vanish: the
// retiring worker asks the decoder to close for 2 s, terminates one that
// ignores it and waits for that up to 1 s more, then deletes the file.
constexpr DWORD kGoneGraceMs = 4000;
// Bytes of known filler placed behind the length getData is given, so that a write past that
// length shows.
constexpr size_t kGuardBytes = 64;
// The largest WAV that MakeReadStep draws holds 30000 * 6 * 3 = 540000 bytes of PCM, so a 1 MiB
// read asks for all that is left of it.
constexpr size_t kKillReadBytes = 1 << 20;
constexpr int kHandlesPerReader = 8;
const char kDecoderExe[] = "aa_mp3dec.exe";
const char kMp3[] = "stereo-44k-cbr128.mp3";
// All the read-wait step's decoder writes before it stalls: whole frames of
// its 16-bit stereo, asked for exactly, so the read of it returns at once.
constexpr size_t kWaitingBytes = 8192;
// Asks for more than the stalled decoder has written. OpenWaiting has read all of kWaitingBytes by
// then, so the right answer to this read is 0 bytes.
constexpr size_t kWaitingReadBytes = 65536;

// ParseSequence accepts these words through IsReadVerb. A verb added here needs a branch in
// Execute too, which otherwise drops it without a word.
const char* const kReadVerbs[] = {"read-open", "read-data", "read-seek", "read-close", "read-kill"};

// The items of after that before lacks, in the order of after. Snapshots taken around an open show
// in this way which decoders and temp files came with it.
template <class T>
std::vector<T> Added(const std::vector<T>& before, const std::vector<T>& after)
{
    std::vector<T> added;
    for (const T& item : after)
        if (std::find(before.begin(), before.end(), item) == before.end())
            added.push_back(item);
    return added;
}

std::vector<DWORD> Decoders()
{
    return ChildProcessIds(GetCurrentProcessId(), kDecoderExe);
}

// Compares whole words, so a combination such as "two-windows+no-window" is not in the list, and
// Open then demands no success from it.
bool DecoderSafe(const std::string& dec)
{
    return dec == "none" || dec == "two-windows" || dec == "ignore-close" || dec == "no-window";
}

// Lives on Kill's stack while KillLater writes to it, so Kill must wait for the thread before it
// returns.
struct DelayedKill {
    volatile int kill = 0;
    DWORD afterMs = 0;
    double killedAt = 0;  // read only after the thread has ended
};

DWORD WINAPI KillLater(void* param)
{
    DelayedKill* timer = static_cast<DelayedKill*>(param);
    Sleep(timer->afterMs);
    // The time is taken before the flag is set. The other way round, getData could see the flag
    // and return before killedAt was stamped, and the delay would come out negative.
    timer->killedAt = hostkit::NowMs();
    timer->kill = 1;
    return 0;
}

}  // namespace

bool IsReadVerb(const std::string& verb)
{
    for (const char* read : kReadVerbs)
        if (verb == read)
            return true;
    return false;
}

// Runs one call through the host and records the threads that exist after it but not before. A
// thread that starts and ends within the call is not seen. The callers' lambdas capture locals by
// reference, so the call has to be finished when host_.entry returns.
template <class Call>
void Readers::Entry(const char* name, Call call)
{
    const std::set<DWORD> before = OwnThreadIds();
    host_.entry(name, std::function<void()>(call));
    // A thread the plug-in starts for a reader is the reader's while it is
    // open, and must be gone once no reader is.
    for (DWORD id : OwnThreadIds())
        if (!before.count(id))
            threads_.insert(id);
}

void Readers::Attach(const hostkit::Plugin& plugin)
{
    read_.LookUp(plugin);
    // openW and setTime are not named here, since Open and Seek test those pointers themselves.
    attached_ = read_.Usable() && read_.open != nullptr;
}

void Readers::Execute(const Step& step)
{
    if (!attached_)
        return;  // a DLL without the extended read: the steps have nothing to call
    if (step.verb == "read-open")
        Open(step);
    else if (step.verb == "read-data")
        Data(step);
    else if (step.verb == "read-seek")
        Seek(step);
    else if (step.verb == "read-close")
        Close(step);
    else if (step.verb == "read-kill")
        Kill(step);
}

void Readers::AfterQuit()
{
    waiting_ = 0;
    // The handles are copied out first, because open_ is emptied before the calls below. From then
    // on OwnsDecoder, OwnsThread and HandleAllowance no longer vouch for these readers.
    std::vector<intptr_t> closed;
    for (const Reader& reader : open_)
        closed.push_back(reader.handle);
    open_.clear();
    stale_.insert(stale_.end(), closed.begin(), closed.end());
    if (!attached_)
        return;
    // Until the next Init every call gives 0: a reader Quit closed reads
    // nothing, and no new one opens.
    for (intptr_t handle : closed) {
        char buffer[4096];
        size_t got = 0;
        Entry("winampGetExtendedRead_getData (after Quit)",
              [&] { got = read_.getData(handle, buffer, sizeof buffer, nullptr); });
        if (got != 0)
            host_.fault("read-after-quit", "getData returned " + std::to_string(got) + " after Quit");
    }
    const std::string name = MediaPath(kMp3);
    int size = 0, bps = 0, nch = 0, srate = 0;
    intptr_t handle = 0;
    Entry("winampGetExtendedRead_open (after Quit)",
          [&] { handle = read_.open(name.c_str(), &size, &bps, &nch, &srate); });
    // Such a handle is a fault, but it is still closed so that the reader behind it does not
    // linger into later steps.
    if (handle != 0) {
        host_.fault("read-after-quit", "open returned a handle after Quit");
        Entry("winampGetExtendedRead_close", [&] { read_.close(handle); });
    }
}

void Readers::AfterDrop()
{
    waiting_ = 0;
    // The old module may still be loaded and its readers alive in it: their
    // handles are not stale, and nothing they hold is the next module's.
    open_.clear();
    stale_.clear();
    threads_.clear();
    // Execute and OpenWaiting do nothing from here until Attach has found the next module's
    // exports.
    attached_ = false;
}

void Readers::AfterAllEnded(const char* where)
{
    waiting_ = 0;
    for (const Reader& reader : open_) {
        // Each reader gets the full grace time of its own, counted from its turn in this loop.
        CheckGone(reader, where);
        stale_.push_back(reader.handle);
    }
    open_.clear();
}

bool Readers::OwnsDecoder(DWORD id) const
{
    for (const Reader& reader : open_)
        if (std::find(reader.decoders.begin(), reader.decoders.end(), id) != reader.decoders.end())
            return true;
    return false;
}

bool Readers::OwnsThread(DWORD id) const
{
    // Threads are not tied to one reader: while at least one is open, every recorded thread counts
    // as owned, and with none open no thread does.
    return !open_.empty() && threads_.count(id) != 0;
}

int Readers::HandleAllowance() const
{
    // Three open readers, for example, allow 3 * 8 = 24 handles.
    return static_cast<int>(open_.size()) * kHandlesPerReader;
}

const std::string& Readers::Mp3Pcm()
{
    // Decoded on first use and kept. The environment is set to plain behaviour first, so an
    // earlier step's decoder words cannot bend the reference; Open therefore sets its own
    // environment after this call. An empty result is not kept as an answer: the next call decodes
    // again.
    if (mp3Pcm_.empty()) {
        host_.decoderEnvironment("none", "0");
        mp3Pcm_ = DecodeWithStandin(MediaPath(kMp3), host_.scratch);
    }
    return mp3Pcm_;
}

Readers::Reader* Readers::Pick(const Step& step)
{
    if (open_.empty())
        return nullptr;
    // With three readers open, r=5 picks index 5 % 3 = 2; a negative or absent r picks the first.
    // The pointer returned goes into open_ and is good until that vector is changed.
    const int index = std::max(step.GetInt("r", 0), 0);
    return &open_[static_cast<size_t>(index) % open_.size()];
}

intptr_t Readers::BadHandle(const Step& step) const
{
    const auto isOpen = [this](intptr_t handle) {
        for (const Reader& reader : open_)
            if (reader.handle == handle)
                return true;
        return false;
    };
    // "stale" falls through to the made-up values when nothing has been closed yet or the chosen
    // value belongs to an open reader again.
    const std::string which = step.Get("bad", "stale");
    if (which == "stale" && !stale_.empty()) {
        const intptr_t handle = stale_[static_cast<size_t>(std::max(step.GetInt("r", 0), 0)) % stale_.size()];
        if (!isOpen(handle))  // a new module may hand the same value out again
            return handle;
    }
    if (which == "zero")
        return 0;
    // Made up: near a real handle, a pointer into this host, -1.
    const intptr_t madeUp[] = {-1, 0x10, reinterpret_cast<intptr_t>(&read_), 0x7FFF0000};
    // r=6 gives 6 % 4 = 2, the address of read_. Should the value happen to be an open reader's
    // handle, 0 takes its place, so the result names no reader in open_.
    const intptr_t handle = madeUp[static_cast<size_t>(std::max(step.GetInt("r", 0), 0)) % 4];
    return isOpen(handle) ? 0 : handle;
}

// Works in four stages: make the input and the PCM it should give, note the decoders and temp
// files that exist, call open, then judge the answer. Only a reader from a good input joins open_;
// otherwise a handle that came back is closed again.
void Readers::Open(const Step& step)
{
    const std::string input = step.Get("input", "wav");
    const std::string dec = step.Get("dec", "none");
    const std::string pace = step.Get("pace", "0");
    const int rate = step.GetInt("rate", 22050);
    const int channels = step.GetInt("ch", 2);
    const int bits = step.GetInt("bits", 16);
    const int frames = std::max(step.GetInt("frames", 4000), 1);
    Reader reader;
    std::string name;
    bool good = false;
    int wantRate = rate, wantChannels = channels, wantBits = bits;
    // The count makes each WAV name new, so writing one does not overwrite the file of a reader
    // still open.
    ++made_;
    if (input == "wav" || input == "badwav") {
        name = host_.media + "\\read " + std::to_string(made_) + ".wav";
        // Six channels of 24 bits give 6 * 3 = 18 bytes a frame. A badwav header claims 19, while
        // the data is still made with 18.
        const uint32_t align = static_cast<uint32_t>(channels * (bits / 8));
        // A header whose block align disagrees with its channels and bits:
        // Play refuses it, and so must open.
        const WavHeaderFields fields = {static_cast<uint32_t>(channels), static_cast<uint32_t>(rate),
                                        input == "badwav" ? align + 1 : align, static_cast<uint32_t>(bits)};
        const std::string wav = MakeWavWithHeader(fields, static_cast<uint32_t>(frames), align);
        WriteWholeFile(name, wav);
        // What follows the 44-byte header is the PCM that reads are compared with.
        reader.pcm = wav.substr(44);
        good = input == "wav";
    } else if (input == "mp3") {
        name = MediaPath(kMp3);
        reader.pcm = Mp3Pcm();
        good = !reader.pcm.empty();
        wantRate = 44100;
        wantChannels = 2;
        wantBits = 16;
    } else {
        name = host_.media + "\\no such read.wav";
    }
    // A decoder that never shows its header is given up on within 5 s.
    const bool refuse = input == "badwav" || input == "missing" || dec.find("never-write") != std::string::npos;
    // An input can be neither good nor refuse, such as a WAV whose decoder runs with "never-write"
    // absent but a word DecoderSafe does not list. Open may then succeed or fail; just the cleanup
    // is checked.
    good = good && DecoderSafe(dec);
    reader.name = name;
    // At least 1, because the size and count checks divide by it, and a step with bits=4 would
    // give 4 / 8 = 0.
    reader.blockAlign = std::max(wantChannels * (wantBits / 8), 1);
    reader.sampleRate = wantRate;

    // Set before the open because it applies to the next launch. The two snapshots follow
    // directly, so that little else can slip in and be taken for this reader's.
    host_.decoderEnvironment(dec, pace);
    const std::vector<DWORD> decodersBefore = Decoders();
    const std::vector<std::string> tempBefore = FilesMatching(host_.temp, "*");
    // What the caller puts in the format is a wish; the plug-in's answer
    // is the decoded format.
    int size = -2, bps = 16, nch = 2, srate = 44100;
    intptr_t handle = 0;
    // A step that asks for the wide call falls back to the narrow one when the DLL does not export
    // it.
    const bool wide = step.Get("api", "a") == "w" && read_.openW != nullptr;
    const double start = hostkit::NowMs();
    if (wide) {
        const std::wstring wideName = Widen(name);
        Entry("winampGetExtendedRead_openW",
              [&] { handle = read_.openW(wideName.c_str(), &size, &bps, &nch, &srate); });
    } else {
        Entry("winampGetExtendedRead_open", [&] { handle = read_.open(name.c_str(), &size, &bps, &nch, &srate); });
    }
    const double ms = hostkit::NowMs() - start;
    reader.handle = handle;
    reader.decoders = Added(decodersBefore, Decoders());
    reader.tempFiles = Added(tempBefore, FilesMatching(host_.temp, "*"));

    if (!good) {
        if (handle != 0) {
            if (refuse)
                host_.fault("read-accepted", "open returned a handle for " +
                                                 std::string(input == "badwav"    ? "a header Play refuses"
                                                             : input == "missing" ? "a missing file"
                                                                                  : "a decoder that never writes"));
            // Closed before CheckGone below, which would otherwise find the decoder and temp file
            // of a reader that is rightly alive.
            Entry("winampGetExtendedRead_close", [&] { read_.close(handle); });
        }
        if (input == "missing" && ms > kMissingBoundMs)
            host_.fault("slow-refusal", "open took " + std::to_string(static_cast<int>(ms)) +
                                            " ms to refuse a missing file");
        CheckGone(reader, "a refused open");
        return;
    }
    if (handle == 0) {
        host_.fault("read-refused", "open returned 0 for a good " + input + " file");
        CheckGone(reader, "a refused open");
        return;
    }
    // Handles are how the other methods tell readers apart, so two open readers must not share
    // one.
    for (const Reader& other : open_)
        if (other.handle == handle)
            host_.fault("read-handle", "open returned the handle of a reader still open");
    if (bps != wantBits || nch != wantChannels || srate != wantRate)
        host_.fault("read-format", "open gave " + std::to_string(srate) + " Hz, " + std::to_string(nch) +
                                       " channels, " + std::to_string(bps) + " bits for a file of " +
                                       std::to_string(wantRate) + " Hz, " + std::to_string(wantChannels) +
                                       " channels, " + std::to_string(wantBits) + " bits");
    // The size is exact, or an estimate from the track's length (within one
    // MPEG frame), or -1.
    const int64_t slack = 1152ll * reader.blockAlign;
    // size starts at -2, which is neither a size nor the permitted -1, so an open that leaves it
    // unset fails here. For 16000 bytes of PCM in 4-byte frames, the slack is 1152 * 4 = 4608 and
    // sizes up to 20608 pass.
    if (size != -1 && (size < 0 || size % reader.blockAlign != 0 ||
                       static_cast<int64_t>(size) > static_cast<int64_t>(reader.pcm.size()) + slack))
        host_.fault("read-size", "open gave a size of " + std::to_string(size) + " for " +
                                     std::to_string(reader.pcm.size()) + " bytes of PCM");
    open_.push_back(reader);
}

void Readers::ReadAndCheck(Reader& reader, size_t len, int* killswitch, const char* entry)
{
    std::vector<char> buffer(len + kGuardBytes, static_cast<char>(0xCC));
    size_t got = 0;
    const intptr_t handle = reader.handle;
    Entry(entry, [&] { got = read_.getData(handle, buffer.data(), len, killswitch); });
    const size_t align = static_cast<size_t>(reader.blockAlign);
    // Only whole frames may come back: 4095 bytes asked with 4-byte frames make 4092.
    const size_t whole = len / align * align;
    // The inner min keeps this unsigned subtraction from wrapping should the position lie beyond
    // the PCM.
    const size_t left = reader.pcm.size() - std::min(reader.position, reader.pcm.size());
    const size_t expected = std::min(whole, left);
    // Looked at after the call, so a kill that lands just after the return also excuses a short
    // count. It does not excuse too many bytes or a split frame.
    const bool killed = killswitch != nullptr && *killswitch != 0;
    if (got > expected || (!killed && got != expected) || got % align != 0) {
        host_.fault("read-count", std::string(entry) + " returned " + std::to_string(got) + " bytes for " +
                                      std::to_string(len) + " asked at byte " + std::to_string(reader.position) +
                                      " of " + std::to_string(reader.pcm.size()) + " (frames of " +
                                      std::to_string(align) + ")");
        return;
    }
    for (size_t i = len; i < len + kGuardBytes; ++i)
        if (buffer[i] != static_cast<char>(0xCC)) {
            host_.fault("overrun", std::string(entry) + " wrote past the " + std::to_string(len) + " bytes it was given");
            return;
        }
    // The count check above has bounded got by what is left of the PCM, so this comparison stays
    // within both buffers.
    if (memcmp(buffer.data(), reader.pcm.data() + reader.position, got) != 0) {
        size_t at = 0;
        while (at < got && buffer[at] == reader.pcm[reader.position + at])
            ++at;
        host_.fault("read-content", std::string(entry) + " gave bytes that differ from the decoder's at byte " +
                                        std::to_string(reader.position + at));
        return;
    }
    // Moves by what was delivered, not by what was asked, so the read after a killed one is
    // compared from the right byte. A failed check leaves the position alone.
    reader.position += got;
}

void Readers::Data(const Step& step)
{
    const size_t len = static_cast<size_t>(std::max(step.GetInt("len", 4096), 0));
    const int times = std::max(step.GetInt("times", 1), 1);
    int zero = 0;
    // Null and a pointer to 0 both mean no kill, so both must give the full count.
    int* killswitch = step.Get("kill", "zero") == "null" ? nullptr : &zero;
    Reader* reader = Pick(step);
    if (reader == nullptr || step.Get("dest", "") == "null") {
        const intptr_t handle = reader ? reader->handle : BadHandle(step);
        size_t got = 0;
        Entry("winampGetExtendedRead_getData", [&] { got = read_.getData(handle, nullptr, len, killswitch); });
        if (reader == nullptr) {
            // One byte extra, so that the destination is not null even for len=0 and this call
            // tests the handle alone.
            std::vector<char> buffer(len + 1);
            Entry("winampGetExtendedRead_getData",
                  [&] { got += read_.getData(handle, buffer.data(), len, killswitch); });
        }
        if (got != 0)
            host_.fault("read-bad-call", "getData returned " + std::to_string(got) + " for " +
                                             (reader ? "a null destination" : "a handle of no open reader"));
        return;
    }
    // Stops at the first fault, since the position is then no longer known to match the plug-in's
    // and later reads would raise follow-on faults.
    for (int i = 0; i < times && !host_.failed(); ++i)
        ReadAndCheck(*reader, len, killswitch, "winampGetExtendedRead_getData");
}

void Readers::Seek(const Step& step)
{
    if (read_.setTime == nullptr)
        return;
    const int ms = step.GetInt("ms", 0);
    Reader* reader = Pick(step);
    int moved = -1;
    if (reader == nullptr) {
        const intptr_t handle = BadHandle(step);
        Entry("winampGetExtendedRead_setTime", [&] { moved = read_.setTime(handle, ms); });
        if (moved != 0)
            host_.fault("read-bad-call", "setTime returned " + std::to_string(moved) + " for a handle of no open reader");
        return;
    }
    const intptr_t handle = reader->handle;
    Entry("winampGetExtendedRead_setTime", [&] { moved = read_.setTime(handle, ms); });
    // Rounds down to a whole frame before scaling to bytes: 250 ms at 22050 Hz is 5512 frames, or
    // 22048 bytes with 4-byte frames. The product needs 64 bits, as ms can be 2147483647.
    const int64_t at = static_cast<int64_t>(ms) * reader->sampleRate / 1000 * reader->blockAlign;
    const int64_t end = static_cast<int64_t>(reader->pcm.size());
    if (ms < 0 || at > end) {
        if (moved != 0)
            host_.fault("read-seek", "setTime(" + std::to_string(ms) + ") returned " + std::to_string(moved) +
                                         (ms < 0 ? " for a negative time" : " past the end"));
        return;
    }
    // At exactly the end either answer is accepted. If the move succeeds there, the next read is
    // expected to give 0 bytes.
    if (at < end && moved != 1)
        host_.fault("read-seek", "setTime(" + std::to_string(ms) + ") returned " + std::to_string(moved) +
                                     " inside a track of " + std::to_string(end) + " bytes");
    if (moved == 1)
        reader->position = static_cast<size_t>(at);
}

void Readers::CheckGone(const Reader& reader, const char* after)
{
    // The unsigned difference from this start stays right when the tick count wraps around.
    const DWORD start = GetTickCount();
    std::string left;
    do {
        left.clear();
        // What a decoder started early at the reader's open left in its
        // census: one decoder and one temp file may stay.
        const int allowed = host_.earlySessionMayLive && host_.earlySessionMayLive() ? 1 : 0;
        // Decoders and files are counted apart. With one allowed, the first survivor of a kind
        // passes and the second is named in left.
        int decodersLeft = 0, filesLeft = 0;
        const std::vector<DWORD> decoders = Decoders();
        for (DWORD id : reader.decoders)
            if (std::find(decoders.begin(), decoders.end(), id) != decoders.end() && ++decodersLeft > allowed)
                left = "decoder process " + std::to_string(id);
        const std::vector<std::string> files = FilesMatching(host_.temp, "*");
        for (const std::string& name : reader.tempFiles)
            if (std::find(files.begin(), files.end(), name) != files.end() && ++filesLeft > allowed)
                left = "temp file " + name;
        if (left.empty())
            return;
        Sleep(20);
    } while (GetTickCount() - start < kGoneGraceMs);
    // The kind comes from the first seven letters of left. Files are looked at last, so when both
    // kinds remain the temp file is the one reported.
    host_.fault(left.compare(0, 7, "decoder") == 0 ? "decoder-left" : "temp-left",
                std::string("after ") + after + " the reader's " + left + " is still there");
}

void Readers::Close(const Step& step)
{
    Reader* reader = Pick(step);
    if (reader == nullptr) {
        const intptr_t handle = BadHandle(step);
        Entry("winampGetExtendedRead_close", [&] { read_.close(handle); });
        return;
    }
    // A copy, because the erase below removes the element that reader points to, and the handle,
    // decoders and files are still needed.
    const Reader closed = *reader;
    open_.erase(open_.begin() + (reader - open_.data()));
    Entry("winampGetExtendedRead_close", [&] { read_.close(closed.handle); });
    CheckGone(closed, "read-close");
    AfterClose(closed);
}

void Readers::AfterClose(const Reader& closed)
{
    // Closing again, and reading from what is closed, does nothing.
    Entry("winampGetExtendedRead_close", [&] { read_.close(closed.handle); });
    char byte[16];
    size_t got = 0;
    Entry("winampGetExtendedRead_getData", [&] { got = read_.getData(closed.handle, byte, sizeof byte, nullptr); });
    if (got != 0)
        host_.fault("read-bad-call", "getData returned " + std::to_string(got) + " for a closed reader");
    // Later steps that find no reader open may draw this handle again through BadHandle.
    stale_.push_back(closed.handle);
}

void Readers::Kill(const Step& step)
{
    DelayedKill timer;
    // Bounded to a second, which also bounds the wait for the thread below.
    timer.afterMs = static_cast<DWORD>(std::min(std::max(step.GetInt("after", 50), 0), 1000));
    // The read keeps this thread busy inside getData, so the flag has to be set from another one.
    HANDLE thread = CreateThread(nullptr, 0, KillLater, &timer, 0, nullptr);
    if (thread == nullptr)
        return;
    Reader* reader = Pick(step);
    double returnedAt = 0;
    if (reader == nullptr) {
        const intptr_t handle = BadHandle(step);
        std::vector<char> buffer(4096);
        size_t got = 0;
        Entry("winampGetExtendedRead_getData (killed)",
              [&] { got = read_.getData(handle, buffer.data(), buffer.size(), const_cast<int*>(&timer.kill)); });
        if (got != 0)
            host_.fault("read-bad-call", "getData returned " + std::to_string(got) + " for a handle of no open reader");
    } else {
        ReadAndCheck(*reader, kKillReadBytes, const_cast<int*>(&timer.kill), "winampGetExtendedRead_getData (killed)");
    }
    // Taken before the wait for the thread; otherwise a read that ended early would be charged
    // with the rest of the timer's sleep.
    returnedAt = hostkit::NowMs();
    WaitForSingleObject(thread, INFINITE);  // it sleeps at most a second
    CloseHandle(thread);
    // A read that finished before the kill is not judged. With a bound of 2 * 10 + 130 = 150 ms, a
    // kill at 1000 and a return at 1160 is a fault.
    if (timer.killedAt > 0 && timer.killedAt < returnedAt && returnedAt - timer.killedAt > kKillBoundMs)
        host_.fault("slow-kill", "getData returned " + std::to_string(static_cast<int>(returnedAt - timer.killedAt)) +
                                     " ms after its killswitch was set");
}

bool Readers::OpenWaiting()
{
    waiting_ = 0;
    if (!attached_)
        return false;
    Reader reader;
    reader.name = host_.media + "\\read " + std::to_string(++made_) + " stalls.wav";
    const WavHeaderFields fields = {2, 44100, 4, 16};
    const std::string wav = MakeWavWithHeader(fields, 44100, 4);
    WriteWholeFile(reader.name, wav);
    // Holds just what the decoder gives before it stalls, not the file's 176400 bytes. Once that
    // is read, position equals the PCM's size and ReadAndCheck expects 0 from the next read.
    reader.pcm = wav.substr(44, kWaitingBytes);
    reader.blockAlign = 4;
    reader.sampleRate = 44100;
    host_.decoderEnvironment("stall-after=" + std::to_string(kWaitingBytes), "0");
    const std::vector<DWORD> decodersBefore = Decoders();
    const std::vector<std::string> tempBefore = FilesMatching(host_.temp, "*");
    int size = 0, bps = 0, nch = 0, srate = 0;
    Entry("winampGetExtendedRead_open", [&] { reader.handle = read_.open(reader.name.c_str(), &size, &bps, &nch, &srate); });
    reader.decoders = Added(decodersBefore, Decoders());
    reader.tempFiles = Added(tempBefore, FilesMatching(host_.temp, "*"));
    // The stall is this reader's alone.
    host_.decoderEnvironment("none", "0");
    if (reader.handle == 0) {
        host_.fault("read-refused", "open returned 0 for a good wav file whose decoder stalls after " +
                                        std::to_string(kWaitingBytes) + " bytes");
        CheckGone(reader, "a refused open");
        return false;
    }
    open_.push_back(reader);
    // Kept as a handle and not a pointer, since changes to open_ may move its elements.
    waiting_ = reader.handle;
    ReadAndCheck(open_.back(), kWaitingBytes, nullptr, "winampGetExtendedRead_getData");
    // A fault in the first read gives false too, with the reader still in open_ and waiting_ set.
    return !host_.failed();
}

void Readers::ReadWaiting(int* killswitch)
{
    for (Reader& reader : open_)
        if (reader.handle == waiting_) {
            // The expected count is 0 whether or not the killswitch is set, so any byte returned
            // is a fault.
            ReadAndCheck(reader, kWaitingReadBytes, killswitch, "winampGetExtendedRead_getData (waiting)");
            return;
        }
}

void Readers::CloseWaiting()
{
    // Leaves open_ and stale_ as they are, because the reader's getData is still running;
    // EndWaiting does the bookkeeping once it has returned.
    const intptr_t handle = waiting_;
    Entry("winampGetExtendedRead_close (inside its getData)", [&] { read_.close(handle); });
}

void Readers::EndWaiting(bool closedInside)
{
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (it->handle == waiting_) {
            // Copied before the erase, which invalidates the iterator; for the same reason the
            // loop is left by a return.
            const Reader closed = *it;
            open_.erase(it);
            waiting_ = 0;
            if (!closedInside)
                Entry("winampGetExtendedRead_close", [&] { read_.close(closed.handle); });
            CheckGone(closed, closedInside ? "a close from inside its getData" : "read-close");
            AfterClose(closed);
            return;
        }
    waiting_ = 0;  // a Quit ended it with the others
}
