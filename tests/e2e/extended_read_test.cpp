// The extended-read exports of the built DLL, driven as the host's format
// converter drives them: open, getData until 0, close, from threads of its
// own, beside a playback, with kills, seeks, Quit and bad handles. The test
// knows only the exports' contract; the reference is the stand-in decoder
// run alone on the same file.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog_capture.h"
#include "hostkit/extended_read.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"
#include "standins/delegate/last_calls.h"

namespace {

// The exports as any host looks them up: by name, knowing only their
// contract.
using OpenFn = hostkit::ExtendedReadOpenFn;
using GetDataFn = hostkit::ExtendedReadGetDataFn;
using ReadExports = hostkit::ExtendedRead;

constexpr DWORD kTrackTimeoutMs = 60000;
// One poll slice is 10 ms; the machine is shared, so a bound of a few
// slices plus scheduling slack tells "returned at the next slice" from
// "waited for the decoder".
constexpr DWORD kKillBoundMs = 250;

struct Opened {
    intptr_t handle = 0;
    int size = -7;
    int bps = -7;
    int nch = -7;
    int srate = -7;
};

// A getData on a thread of its own, waiting for a decoder that has stalled.
class WaitingRead {
public:
    WaitingRead(GetDataFn getData, intptr_t handle, bool withKillswitch)
        : thread_([this, getData, handle, withKillswitch] {
              got_ = getData(handle, buffer_.data(), buffer_.size(), withKillswitch ? &killswitch_ : nullptr);
              returnedAt_ = GetTickCount();
          })
    {
    }
    ~WaitingRead() { Join(); }
    WaitingRead(const WaitingRead&) = delete;
    WaitingRead& operator=(const WaitingRead&) = delete;

    void Kill() { reinterpret_cast<volatile int&>(killswitch_) = 1; }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool Returned() const { return returnedAt_.load() != 0; }
    DWORD ReturnedAt() const { return returnedAt_.load(); }
    size_t Got() const { return got_; }
    const char* Data() const { return buffer_.data(); }

private:
    int killswitch_ = 0;
    std::vector<char> buffer_ = std::vector<char>(65536);
    std::atomic<DWORD> returnedAt_{0};
    size_t got_ = 12345;
    std::thread thread_;
};

class ExtendedRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = MakeScratchDir("e2e extended read temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        host_ = std::make_unique<PluginHost>("e2e extended read");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        ASSERT_TRUE(host_->Load());
        ASSERT_NE(host_->Record()->FileExtensions[0], '\0') << "Init disabled the plug-in";
        const HMODULE dll = GetModuleHandleA(host_->DllPath().c_str());
        ASSERT_NE(dll, nullptr);
        read_.LookUp(dll);
        ASSERT_TRUE(read_.open && read_.openW && read_.getData && read_.setTime && read_.close);
        playbackFiles_ = OurTempFiles().size();
        ASSERT_EQ(playbackFiles_, 1u) << "the playback's temp file";
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        SetEnvironmentVariableA("ORVALLE_DECODER_PACE", nullptr);
        host_.reset();
        EXPECT_EQ(LiveChildProcessesOnceSettled("aa_mp3dec.exe", 0), 0) << "a decoder was left behind";
        EXPECT_EQ(FilesMatchingOnceSettled(temp_, "orv*.tmp", playbackFileKept_ ? 1u : 0u), playbackFileKept_ ? 1u : 0u)
            << "a temp file was left behind";
        tempOverride_.reset();
        RemoveTree(temp_);
    }

    std::vector<std::string> OurTempFiles() const { return FilesMatching(temp_, "orv*.tmp"); }
    // The readers' temp files: those beside the playback's.
    size_t ReaderTempFiles() const { return OurTempFiles().size() - playbackFiles_; }
    // The same once a closed reader's file has been retired, which happens
    // a moment after the close returns.
    size_t ReaderTempFilesOnceRetired() const
    {
        return FilesMatchingOnceSettled(temp_, "orv*.tmp", playbackFiles_) - playbackFiles_;
    }
    std::string Input(const std::string& name, const std::string& bytes)
    {
        const std::string path = host_->Folder() + "\\" + name;
        WriteWholeFile(path, bytes);
        return path;
    }
    Opened Open(const std::string& file)
    {
        Opened o;
        o.handle = read_.open(file.c_str(), &o.size, &o.bps, &o.nch, &o.srate);
        return o;
    }
    // Reads to the end (a 0 for a piece of at least one frame), cycling
    // through the piece sizes; every piece is whole frames.
    std::string ReadToEnd(const Opened& o, const std::vector<size_t>& pieces)
    {
        const size_t blockAlign = static_cast<size_t>(o.nch * o.bps / 8);
        std::string out;
        std::vector<char> buffer(65536 + 16);
        for (size_t i = 0;; ++i) {
            const size_t len = pieces[i % pieces.size()];
            const size_t got = read_.getData(o.handle, buffer.data(), len, nullptr);
            if (got == 0 && len >= blockAlign)
                break;
            EXPECT_LE(got, len);
            if (got % blockAlign != 0) {
                ADD_FAILURE() << "a partial frame: " << got;
                break;
            }
            out.append(buffer.data(), got);
        }
        return out;
    }
    // A reader of a one-second WAV whose decoder writes the header and
    // stallBytes of PCM, then nothing more while it lives.
    Opened OpenStalled(const char* stallBytes)
    {
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", (std::string("stall-after=") + stallBytes).c_str());
        stalledWav_ = Input("stalls.wav", MakeWav(44100, 2, 16, 44100));
        return Open(stalledWav_);
    }
    // Milliseconds a call took.
    template <typename Call>
    static DWORD Timed(Call call)
    {
        const DWORD start = GetTickCount();
        call();
        return GetTickCount() - start;
    }

    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
    std::unique_ptr<PluginHost> host_;
    ReadExports read_;
    size_t playbackFiles_ = 0;
    std::string stalledWav_;
    // A host that never called Quit leaves the playback's file open.
    bool playbackFileKept_ = false;
};

// Whatever the pieces the host asks for, it gets exactly the decoder's PCM,
// in whole frames, and a 0 at the end; a piece below one frame gets 0 and
// loses nothing.
TEST_F(ExtendedRead, ReadsTheDecodersPcmByteExactInPiecesOfAnySize)
{
    struct Row {
        const char* name;
        std::string file;
        std::vector<size_t> pieces;
    };
    const std::string wav8 = Input("mono 8 bit.wav", MakeWav(8000, 1, 8, 8000 + 3));
    const std::string wav16 = Input("stereo.wav", MakeWav(44100, 2, 16, 44100 + 5));
    const std::vector<Row> rows = {
        {"mp3, mixed pieces", MediaPath("stereo-44k-cbr128.mp3"), {4095, 1, 4096, 65536, 3}},
        {"mp3, 4096", MediaPath("stereo-44k-cbr128.mp3"), {4096}},
        {"mono 8-bit, 1 byte", wav8, {1}},
        {"16-bit stereo, odd pieces", wav16, {4095, 65536, 7, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string expected = DecodeWithStandin(row.file, host_->Folder());
        ASSERT_FALSE(expected.empty());
        const Opened o = Open(row.file);
        ASSERT_NE(o.handle, 0);
        const std::string got = ReadToEnd(o, row.pieces);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        const int blockAlign = o.nch * o.bps / 8;
        EXPECT_TRUE(o.size == -1 || o.size % blockAlign == 0) << o.size;
        char after[16];
        EXPECT_EQ(read_.getData(o.handle, after, sizeof after, nullptr), 0u) << "the end stays the end";
        read_.close(o.handle);
        EXPECT_EQ(ReaderTempFilesOnceRetired(), 0u);
    }
}

// The format is the decoder's, whatever the caller wished for; the size is
// exact once the decoder has counted its frames, else the delegate's length
// in whole frames.
TEST_F(ExtendedRead, ReportsTheDecodersFormatAndTheSize)
{
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    const std::string expected = DecodeWithStandin(mp3, host_->Folder());
    ASSERT_FALSE(expected.empty());
    // In real time the decoder is far from done when open returns.
    SetEnvironmentVariableA("ORVALLE_DECODER_PACE", "1");
    Opened o;
    o.bps = 24;
    o.nch = 6;
    o.srate = 96000;
    o.handle = read_.open(mp3.c_str(), &o.size, &o.bps, &o.nch, &o.srate);
    ASSERT_NE(o.handle, 0);
    EXPECT_EQ(o.bps, 16);
    EXPECT_EQ(o.nch, 2);
    EXPECT_EQ(o.srate, 44100);
    // The decoder has not counted its frames yet: the delegate's length in
    // whole frames. That leaves out the decoder's own delay (2257 frames for
    // this file, about two MPEG frames of 1152), so it is within three.
    EXPECT_GT(o.size, 0);
    EXPECT_EQ(o.size % 4, 0);
    EXPECT_EQ(o.size, 3000 * 44100 / 1000 * 4) << "the delegate's 3000 ms";
    EXPECT_LE(std::abs(o.size - static_cast<int>(expected.size())), 3 * 1152 * 4)
        << o.size << " against " << expected.size();
    read_.close(o.handle);
    SetEnvironmentVariableA("ORVALLE_DECODER_PACE", nullptr);

    // A decoder that has finished before open returns: a short WAV, opened
    // again until its count was set by then (the decoder copies it in one go).
    const std::string wav = Input("short.wav", MakeWav(22050, 1, 16, 300));
    bool sawExact = false;
    for (int attempt = 0; attempt < 20 && !sawExact; ++attempt) {
        const Opened w = Open(wav);
        ASSERT_NE(w.handle, 0);
        EXPECT_TRUE(w.size == 600 || w.size == -1 || w.size > 0) << w.size;
        if (w.size == 600)
            sawExact = true;
        const std::string got = ReadToEnd(w, {65536});
        EXPECT_EQ(got.size(), 600u);
        read_.close(w.handle);
        if (!sawExact)
            Sleep(50);
    }
    EXPECT_TRUE(sawExact) << "the frame count was never seen at open";
}

// Two readers on threads of their own and a playing track at once: each
// reader byte-exact, the track played to its end exactly as alone.
TEST_F(ExtendedRead, TwoReadersBesideAPlaybackAreEachByteExact)
{
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    const std::string decoded = DecodeWithStandin(mp3, host_->Folder());
    const std::string wav = Input("reader.wav", MakeWav(48000, 2, 16, 48000 * 2 + 11));
    const std::string wavPcm = WavPcm(ReadWholeFile(wav));
    ASSERT_FALSE(decoded.empty());

    host_->Output().SetFreeSpace(65536);
    host_->Output().SetAutoAdvance(1000);
    const std::string track = Input("track.wav", MakeWav(44100, 2, 16, 44100 * 2 + 1));
    ASSERT_EQ(host_->Play(track), 0);

    std::string first, second;
    std::thread a([&] {
        const Opened o = Open(mp3);
        if (!o.handle)
            return;
        first = ReadToEnd(o, {4096});
        read_.close(o.handle);
    });
    std::thread b([&] {
        const Opened o = Open(wav);
        if (!o.handle)
            return;
        second = ReadToEnd(o, {65536, 4095});
        read_.close(o.handle);
    });
    const bool ended = host_->PlayToEnd(kTrackTimeoutMs);
    a.join();
    b.join();
    ASSERT_TRUE(ended);
    host_->Pump(50);
    EXPECT_EQ(host_->EndOfStreamCount(), 1);
    EXPECT_TRUE(host_->Output().Written() == WavPcm(ReadWholeFile(track)));
    EXPECT_EQ(first.size(), decoded.size());
    EXPECT_TRUE(first == decoded);
    EXPECT_EQ(second.size(), wavPcm.size());
    EXPECT_TRUE(second == wavPcm);
}

// A getData waiting for a decoder that writes no more returns at the next
// slice after the killswitch is set, with the whole frames it had.
TEST_F(ExtendedRead, TheKillswitchEndsAWaitingGetDataWithinTwoSlices)
{
    const Opened o = OpenStalled("8190");
    ASSERT_NE(o.handle, 0);
    WaitingRead reader(read_.getData, o.handle, true);
    Sleep(300);
    EXPECT_FALSE(reader.Returned()) << "getData did not wait for the decoder";
    const DWORD killedAt = GetTickCount();
    reader.Kill();
    reader.Join();
    EXPECT_LE(reader.ReturnedAt() - killedAt, kKillBoundMs);
    EXPECT_EQ(reader.Got(), 8188u) << "the whole frames written so far";
    const std::string pcm = WavPcm(ReadWholeFile(stalledWav_));
    EXPECT_TRUE(std::string(reader.Data(), 8188) == pcm.substr(0, 8188));
    read_.close(o.handle);
}

// A decoder that stays alive but writes nothing more is taken as ended
// once it has been silent for 10 s, so a conversion never hangs; on the
// host's own thread a call returns within the host's 5 s whatever the pace.
TEST_F(ExtendedRead, ADecoderSilentForTenSecondsHasEnded)
{
    const Opened o = OpenStalled("8190");
    ASSERT_NE(o.handle, 0);
    std::vector<char> buffer(65536);
    size_t got = 0;
    const DWORD onHostThread = Timed([&] { got = read_.getData(o.handle, buffer.data(), buffer.size(), nullptr); });
    EXPECT_LT(onHostThread, 5000u);
    EXPECT_EQ(got, 8188u);
    WaitingRead reader(read_.getData, o.handle, false);
    const DWORD start = GetTickCount();
    while (!reader.Returned() && GetTickCount() - start < 20000)
        Sleep(10);
    ASSERT_TRUE(reader.Returned()) << "getData waited on past the stall bound";
    EXPECT_EQ(reader.Got(), 0u) << "the end";
    EXPECT_GE(onHostThread + (reader.ReturnedAt() - start), 9000u) << "ended before 10 s of silence";
    const DWORD after = Timed([&] { got = read_.getData(o.handle, buffer.data(), buffer.size(), nullptr); });
    EXPECT_EQ(got, 0u);
    EXPECT_LT(after, 1000u) << "the end stays the end";
    read_.close(o.handle);
}

// setTime to the middle, then reading on, gives the decoder's bytes from
// that frame; past the end gives 0 and leaves the position.
TEST_F(ExtendedRead, SetTimeMovesToTheFrameOfTheTime)
{
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    const std::string decoded = DecodeWithStandin(mp3, host_->Folder());
    ASSERT_FALSE(decoded.empty());
    const Opened o = Open(mp3);
    ASSERT_NE(o.handle, 0);
    ASSERT_EQ(read_.setTime(o.handle, 1500), 1);
    const size_t from = static_cast<size_t>(1500) * 44100 / 1000 * 4;
    std::string rest = ReadToEnd(o, {4096});
    EXPECT_EQ(rest.size(), decoded.size() - from);
    EXPECT_TRUE(rest == decoded.substr(from));
    EXPECT_EQ(read_.setTime(o.handle, 3600 * 1000), 0) << "past the end";
    EXPECT_EQ(read_.setTime(o.handle, -1), 0);
    ASSERT_EQ(read_.setTime(o.handle, 0), 1);
    rest = ReadToEnd(o, {65536});
    EXPECT_TRUE(rest == decoded);
    read_.close(o.handle);
}

// Bad calls give 0 promptly and leave nothing behind.
TEST_F(ExtendedRead, BadCallsGiveZeroAndLeaveNothing)
{
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    int size = 0, bps = 0, nch = 0, srate = 0;
    struct OpenRow {
        const char* name;
        const char* file;
        int* size;
        int* bps;
        int* nch;
        int* srate;
    };
    const std::string missing = host_->Folder() + "\\no such file.mp3";
    const std::vector<OpenRow> opens = {
        {"null name", nullptr, &size, &bps, &nch, &srate},
        {"empty name", "", &size, &bps, &nch, &srate},
        {"null size", mp3.c_str(), nullptr, &bps, &nch, &srate},
        {"null bps", mp3.c_str(), &size, nullptr, &nch, &srate},
        {"null nch", mp3.c_str(), &size, &bps, nullptr, &srate},
        {"null srate", mp3.c_str(), &size, &bps, &nch, nullptr},
        {"missing file", missing.c_str(), &size, &bps, &nch, &srate},
    };
    for (const OpenRow& row : opens) {
        SCOPED_TRACE(row.name);
        intptr_t handle = 1;
        const DWORD ms = Timed([&] { handle = read_.open(row.file, row.size, row.bps, row.nch, row.srate); });
        EXPECT_EQ(handle, 0);
        EXPECT_LT(ms, 1000u) << "refused at once";
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
        EXPECT_EQ(ReaderTempFilesOnceRetired(), 0u);
    }
    EXPECT_EQ(read_.openW(nullptr, &size, &bps, &nch, &srate), 0);
    EXPECT_EQ(read_.openW(L"", &size, &bps, &nch, &srate), 0);

    struct DecoderRow {
        const char* name;
        const char* behaviour;
        std::string file;
    };
    const std::vector<DecoderRow> decoders = {
        {"decoder never writes", "never-write", mp3},
        {"header the playback refuses", "zero-block-align", mp3},
        {"decoder exits without a header", "exit-at-once", mp3},
        {"not audio", "", Input("not audio.mp3", std::string(4096, 'x'))},
    };
    for (const DecoderRow& row : decoders) {
        SCOPED_TRACE(row.name);
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", row.behaviour[0] ? row.behaviour : nullptr);
        Opened o;
        o.handle = 1;
        const DWORD ms = Timed([&] { o = Open(row.file); });
        EXPECT_EQ(o.handle, 0);
        EXPECT_LE(ms, 5000u) << "within the host's bound";
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
        EXPECT_EQ(ReaderTempFilesOnceRetired(), 0u);
    }
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);

    const Opened o = Open(mp3);
    ASSERT_NE(o.handle, 0);
    char buffer[64];
    struct HandleRow {
        const char* name;
        intptr_t handle;
        char* dest;
        size_t len;
    };
    const std::vector<HandleRow> calls = {
        {"handle 0", 0, buffer, sizeof buffer},
        {"made-up handle", 0x12345678, buffer, sizeof buffer},
        {"negative handle", -1, buffer, sizeof buffer},
        {"neighbour of a real handle", o.handle + 1, buffer, sizeof buffer},
        {"the next generation", o.handle + 256, buffer, sizeof buffer},
        {"len 0", o.handle, buffer, 0},
        {"len below one frame", o.handle, buffer, 3},
        {"null dest", o.handle, nullptr, sizeof buffer},
    };
    for (const HandleRow& row : calls) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_.getData(row.handle, row.dest, row.len, nullptr), 0u);
        if (row.handle != o.handle) {
            EXPECT_EQ(read_.setTime(row.handle, 0), 0);
            read_.close(row.handle);
        }
    }
    // Nothing was lost by the refused calls.
    EXPECT_TRUE(ReadToEnd(o, {65536}) == DecodeWithStandin(mp3, host_->Folder()));
    read_.close(o.handle);
    {
        SCOPED_TRACE("a closed handle");
        EXPECT_EQ(read_.getData(o.handle, buffer, sizeof buffer, nullptr), 0u);
        EXPECT_EQ(read_.setTime(o.handle, 0), 0);
        read_.close(o.handle);
        const Opened next = Open(mp3);
        ASSERT_NE(next.handle, 0);
        EXPECT_NE(next.handle, o.handle) << "a new open gets a new handle";
        EXPECT_EQ(read_.getData(o.handle, buffer, sizeof buffer, nullptr), 0u);
        read_.close(next.handle);
    }
}

// Before Init and when Init disabled the plug-in, nothing is opened.
TEST_F(ExtendedRead, NothingOpensBeforeInitOrWhenDisabled)
{
    host_->Unload();
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    {
        SCOPED_TRACE("before Init");
        host_ = std::make_unique<PluginHost>("e2e extended read no init");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        ASSERT_TRUE(host_->Load(false));
        const auto open = ExportOf<OpenFn>(GetModuleHandleA(host_->DllPath().c_str()), "winampGetExtendedRead_open");
        int size, bps, nch, srate;
        EXPECT_EQ(open(mp3.c_str(), &size, &bps, &nch, &srate), 0);
        host_->Unload();
    }
    {
        SCOPED_TRACE("disabled at start-up");
        host_ = std::make_unique<PluginHost>("e2e extended read disabled");
        host_->WriteSettings(StandinDecoderPath(), host_->Folder() + "\\missing\\in_mp3.dll");
        DialogCapture capture;
        capture.ThenClick(IDOK).ThenClick(IDCANCEL).ThenClick(IDOK).ThenClick(IDOK);
        ASSERT_TRUE(host_->Load(true));
        ASSERT_EQ(host_->Record()->FileExtensions[0], '\0');
        const auto open = ExportOf<OpenFn>(GetModuleHandleA(host_->DllPath().c_str()), "winampGetExtendedRead_open");
        int size, bps, nch, srate;
        EXPECT_EQ(open(mp3.c_str(), &size, &bps, &nch, &srate), 0);
    }
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
}

// Quit while a reader waits in getData on another thread: both return
// within their bounds, nothing is left, and the old handle gives 0.
TEST_F(ExtendedRead, QuitEndsAReaderThatWaitsOnAnotherThread)
{
    const Opened waiting = OpenStalled("4000");
    ASSERT_NE(waiting.handle, 0);
    const Opened idle = Open(stalledWav_);
    ASSERT_NE(idle.handle, 0);
    EXPECT_EQ(ReaderTempFiles(), 2u) << "one for each reader";
    WaitingRead reader(read_.getData, waiting.handle, false);
    Sleep(300);
    ASSERT_FALSE(reader.Returned()) << "getData did not wait for the decoder";
    const DWORD quitAt = GetTickCount();
    const DWORD quitMs = Timed([&] { host_->Record()->Quit(); });
    reader.Join();
    EXPECT_LT(quitMs, 5000u);
    EXPECT_LE(reader.ReturnedAt() - quitAt, kKillBoundMs) << "Quit lets it return first";
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    EXPECT_TRUE(OurTempFiles().empty());
    char small[64];
    EXPECT_EQ(read_.getData(waiting.handle, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(read_.setTime(idle.handle, 0), 0);
    read_.close(waiting.handle);
    read_.close(idle.handle);
    int size, bps, nch, srate;
    EXPECT_EQ(read_.open(stalledWav_.c_str(), &size, &bps, &nch, &srate), 0) << "after Quit";
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    host_->Unload();
}

// Quit while another thread's open waits for a decoder's header: the open
// gives 0 at once, and neither its decoder nor its file is left.
TEST_F(ExtendedRead, QuitEndsAnOpenThatWaitsForTheHeader)
{
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "never-write");
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    std::atomic<DWORD> returnedAt{0};
    intptr_t handle = 1;
    std::thread opener([&] {
        handle = Open(mp3).handle;
        returnedAt = GetTickCount();
    });
    Sleep(500);
    ASSERT_EQ(returnedAt.load(), 0u) << "open did not wait for the header";
    const DWORD quitAt = GetTickCount();
    const DWORD quitMs = Timed([&] { host_->Record()->Quit(); });
    opener.join();
    EXPECT_EQ(handle, 0);
    EXPECT_LT(quitMs, 5000u);
    EXPECT_LE(returnedAt.load() - quitAt, quitMs + kKillBoundMs);
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    EXPECT_TRUE(OurTempFiles().empty());
    host_->Unload();
}

// A host that frees the DLL without Quit while a reader is open (a thread
// of its converter still waiting in getData) does not pull the code from
// under that thread: the reader keeps the DLL loaded until it is closed.
TEST_F(ExtendedRead, AnOpenReaderKeepsTheDllLoadedUntilItsClose)
{
    const Opened o = OpenStalled("4000");
    ASSERT_NE(o.handle, 0);
    WaitingRead reader(read_.getData, o.handle, true);
    Sleep(200);
    const std::string dll = host_->DllPath();
    host_->FreeWithoutQuit();
    EXPECT_NE(GetModuleHandleA(dll.c_str()), nullptr) << "unloaded under a reader";
    reader.Kill();
    reader.Join();
    EXPECT_EQ(reader.Got(), 4000u);
    read_.close(o.handle);
    EXPECT_EQ(LiveChildProcessesOnceSettled("aa_mp3dec.exe", 0), 0);
    EXPECT_EQ(ReaderTempFilesOnceRetired(), 0u);
    // The close handed the reader's session to the retiring worker, whose
    // reference to the DLL only an entry of the host's drops: a host that
    // loads the DLL again gets the same module, its Init ends the earlier
    // life, and once this life has quit and been freed nothing holds it.
    ASSERT_TRUE(host_->Load());
    host_->Unload();
    const DWORD start = GetTickCount();
    while (GetModuleHandleA(dll.c_str()) && GetTickCount() - start < 5000)
        Sleep(10);
    EXPECT_EQ(GetModuleHandleA(dll.c_str()), nullptr) << "a reference of the reader's life was never dropped";
}

// Readers ask the delegate for the track's length on the converter's
// threads while the host asks it for titles on its own: a classic input
// plug-in is written for one thread, so it is never entered by two at once
// (the stand-in counts the calls inside it), and every reader still gets
// its length.
TEST_F(ExtendedRead, TheDelegateIsNeverEnteredByTwoThreadsAtOnce)
{
    const HMODULE delegate = GetModuleHandleA(StandinDelegatePath().c_str());
    ASSERT_NE(delegate, nullptr);
    const auto lastCalls = ExportOf<StandinGetLastCallsFn>(delegate, kStandinGetLastCallsExport);
    ASSERT_NE(lastCalls, nullptr);
    lastCalls()->mostCallsInside = 0;
    SetEnvironmentVariableA("ORVALLE_DELEGATE_CALL_MS", "20");
    // A decoder that has not set its frame count yet: the size comes from
    // the delegate's length.
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "stall-after=4096");
    const std::string wav = MediaPath("stereo-44k-cbr128.mp3");
    std::atomic<int> unknownSizes{0};
    std::atomic<int> failedOpens{0};
    std::atomic<int> readersDone{0};
    std::vector<std::thread> converters;
    for (int t = 0; t < 4; ++t) {
        converters.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                const Opened o = Open(wav);
                if (!o.handle) {
                    ++failedOpens;
                    continue;
                }
                if (o.size <= 0)
                    ++unknownSizes;
                read_.close(o.handle);
            }
            ++readersDone;
        });
    }
    int hostCalls = 0;
    while (readersDone.load() < 4) {
        std::string name = wav;
        char title[2048] = "";
        int length = 0;
        host_->Record()->GetFileInfo(&name[0], title, &length);
        ++hostCalls;
        host_->Pump(1);
    }
    for (std::thread& converter : converters)
        converter.join();
    SetEnvironmentVariableA("ORVALLE_DELEGATE_CALL_MS", nullptr);
    EXPECT_EQ(failedOpens.load(), 0);
    EXPECT_EQ(unknownSizes.load(), 0) << "a reader went without the delegate's length";
    EXPECT_GT(hostCalls, 0);
    EXPECT_EQ(lastCalls()->mostCallsInside, 1) << "two threads were inside the delegate at once";
}

// The wide open takes a name the code page cannot hold by its short form.
TEST_F(ExtendedRead, TheWideOpenReadsAFileNamedOutsideTheCodePage)
{
    const std::string wav = MakeWav(22050, 1, 16, 22050);
    const std::wstring name = Widen(host_->Folder()) + L"\\\u0416\u00e9\u0101.wav";
    {
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, wav.data(), static_cast<DWORD>(wav.size()), &written, nullptr);
        CloseHandle(file);
    }
    Opened o;
    o.handle = read_.openW(name.c_str(), &o.size, &o.bps, &o.nch, &o.srate);
    ASSERT_NE(o.handle, 0);
    EXPECT_TRUE(ReadToEnd(o, {4096}) == WavPcm(wav));
    read_.close(o.handle);
    DeleteFileW(name.c_str());
}

}  // namespace
