// Playback through the real DLL, driven as a host drives it: Init with a
// plugin.ini that points at the stand-in decoder and delegate, Play, the
// transport entries, the end-of-stream message answered with Stop.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

// The limit in milliseconds that each PlayToEnd gets. It is a bound for a hung track, not an
// expected duration.
constexpr DWORD kTrackTimeoutMs = 60000;

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings must be written before Load, because Init reads them there. An empty first
        // file extension afterwards means that Init rejected them, and no test could play.
        host_ = std::make_unique<PluginHost>("e2e playback");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        ASSERT_TRUE(host_->Load());
        ASSERT_NE(host_->Record()->FileExtensions[0], '\0') << "Init disabled the plug-in";
        Out().SetFreeSpace(65536);
        Out().SetAutoAdvance(1000);
    }
    void TearDown() override
    {
        // A test that leaves through a failed ASSERT skips its own clean-up. These variables
        // belong to the whole process, so a value left here would reach the decoders of the tests
        // that follow.
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        SetEnvironmentVariableA("ORVALLE_DECODER_PACE", nullptr);
        // The host goes first, so that the count below sees only decoders that outlived the
        // plug-in's own shutdown.
        host_.reset();
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder was left behind";
    }

    OutputHarness& Out() { return host_->Output(); }
    In_Module* Rec() { return host_->Record(); }
    // Writes the bytes as a file in the host's own folder and returns its full path, ready for
    // Play.
    std::string Input(const std::string& name, const std::string& bytes)
    {
        const std::string path = host_->Folder() + "\\" + name;
        WriteWholeFile(path, bytes);
        return path;
    }

    // Held by pointer so that TearDown can destroy it at a chosen moment, before it counts the
    // decoders.
    std::unique_ptr<PluginHost> host_;
};

TEST_F(Playback, WavInputPlaysByteExactToTheEnd)
{
    // The arguments are sample rate, channels, bits and frames: 132,317 frames of 4 bytes give
    // 529,268 bytes. The 17 extra frames keep the length off a whole second, so a tail lost at the
    // end shows up.
    const std::string wav = MakeWav(44100, 2, 16, 44100 * 3 + 17);
    const std::string input = Input("three seconds.wav", wav);
    ASSERT_EQ(host_->Play(input), 0);
    ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
    // Leaves time for a second end-of-stream message to arrive; the count must still be exactly 1.
    host_->Pump(50);
    EXPECT_EQ(host_->EndOfStreamCount(), 1);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, half a megabyte
    // each, on a mismatch.
    EXPECT_TRUE(Out().Written() == WavPcm(wav)) << "written " << Out().BytesWritten() << " of " << WavPcm(wav).size();
    EXPECT_FALSE(Out().IsOpen());
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
}

TEST_F(Playback, Mp3PlaysToTheEndWithTheDecodersFrames)
{
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    const std::string decoded = DecodeWithStandin(mp3, host_->Folder());
    ASSERT_FALSE(decoded.empty());
    ASSERT_EQ(host_->Play(mp3), 0);
    ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
    EXPECT_EQ(Out().BytesWritten(), decoded.size());
    EXPECT_TRUE(Out().Written() == decoded);
    const auto opens = Out().CallsOf(HarnessCallKind::Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[0], 44100);
    EXPECT_EQ(opens[0].args[1], 2);
    EXPECT_EQ(opens[0].args[2], 16);
    EXPECT_GT(Rec()->GetLength(), 0) << "the delegate's length";
}

TEST_F(Playback, OpensTheOutputWithTheHeadersFormatAndReportsIt)
{
    const std::string input = Input("mono.wav", MakeWav(22050, 1, 16, 22050));
    ASSERT_EQ(host_->Play(input), 0);
    // Read straight after Play with no Pump between: the output must be open, and the format
    // reported, by the time Play returns.
    const auto opens = Out().CallsOf(HarnessCallKind::Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[0], 22050);
    EXPECT_EQ(opens[0].args[1], 1);
    EXPECT_EQ(opens[0].args[2], 16);
    // The last two arguments of Open are the buffer and prebuffer lengths in milliseconds; the
    // plug-in passes 0 for both.
    EXPECT_EQ(opens[0].args[3], 0);
    EXPECT_EQ(opens[0].args[4], 0);
    const auto infos = Out().CallsOf(HarnessCallKind::SetInfo);
    ASSERT_EQ(infos.size(), 1u);
    // 22,050 Hz is reported as 22, the fraction dropped.
    EXPECT_EQ(infos[0].args[1], 22) << "kHz in integers";
    EXPECT_EQ(infos[0].args[2], 1);
    EXPECT_EQ(infos[0].args[3], 1);
    // The host reads (sample rate, channel count).
    const auto visInfos = Out().CallsOf(HarnessCallKind::VSASetInfo);
    ASSERT_EQ(visInfos.size(), 1u);
    EXPECT_EQ(visInfos[0].args[0], 22050);
    EXPECT_EQ(visInfos[0].args[1], 1);
    // This host never set the pan: the output is centred.
    const auto pans = Out().CallsOf(HarnessCallKind::SetPan);
    ASSERT_EQ(pans.size(), 1u);
    EXPECT_EQ(pans[0].args[0], 0);
    // Order: Open, SAVSAInit, VSASetInfo, SetInfo, SetPan, SetVolume.
    std::vector<HarnessCallKind> order;
    // Keeps just the six kinds under test, in the order they were recorded. Other calls, such as
    // writes from the stream that is already running, may fall between them without failing the
    // test.
    for (const HarnessCall& call : Out().Calls())
        if (call.kind == HarnessCallKind::Open || call.kind == HarnessCallKind::SAVSAInit ||
            call.kind == HarnessCallKind::VSASetInfo || call.kind == HarnessCallKind::SetInfo ||
            call.kind == HarnessCallKind::SetPan || call.kind == HarnessCallKind::SetVolume)
            order.push_back(call.kind);
    const std::vector<HarnessCallKind> expected = {HarnessCallKind::Open,    HarnessCallKind::SAVSAInit,
                                                   HarnessCallKind::VSASetInfo, HarnessCallKind::SetInfo,
                                                   HarnessCallKind::SetPan,  HarnessCallKind::SetVolume};
    // Only the first six entries count, so later repeats do no harm. The minimum keeps the
    // comparison inside both lists, and the size check rejects a short one: four correct calls
    // match as a prefix but fail 4 >= 6.
    EXPECT_TRUE(std::equal(order.begin(), order.begin() + std::min(order.size(), expected.size()), expected.begin()) &&
                order.size() >= expected.size());
    Rec()->Stop();
}

// One way for Play to fail or to have nothing to play, with the code that Play must return for it.
struct FailureRow {
    const char* name;
    const char* behaviour;  // of the stand-in decoder; null for none
    bool missingFile;
    bool outputFails;
    // 0: Play succeeds and the track ends at once with nothing to play.
    int expected;
};

// Play's codes here: -1 when the input file is missing, 1 when the decoder yields no usable
// header, 2 when the output refuses to open. A good header with no audio after it is no failure
// and gives 0.
const FailureRow kFailures[] = {
    {"missing file", nullptr, true, false, -1},
    {"decoder exits without writing", "exit-at-once", false, false, 1},
    // The header is written before the decoder ends, so Play sees it; a
    // decoder that has ended writes no more.
    {"decoder writes its header and exits", "header-then-exit", false, false, 0},
    {"zero block align", "zero-block-align", false, false, 1},
    {"output cannot open", nullptr, false, true, 2},
};

// All rows run on one loaded plug-in, each followed by a normal playback, so state left over from
// a failure shows up as a broken next track.
TEST_F(Playback, FailedPlayReportsItsCodeAndLeavesNothingRunning)
{
    for (const FailureRow& row : kFailures) {
        SCOPED_TRACE(row.name);
        const std::string input =
            row.missingFile ? host_->Folder() + "\\no such file.mp3" : Input("ok.wav", MakeWav(8000, 1, 16, 8000));
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", row.behaviour);
        Out().SetOpenResult(row.outputFails ? -1 : 0);
        const int result = host_->Play(input);
        EXPECT_EQ(result, row.expected);
        // Only a successful Play has a track to wait for. It must reach its end without writing a
        // byte.
        if (result == 0) {
            EXPECT_TRUE(host_->PlayToEnd(kTrackTimeoutMs)) << "the track ends by itself";
            EXPECT_EQ(Out().BytesWritten(), 0u);
        }
        // Both faults are lifted before the good playback below, which starts a new decoder and
        // opens the output again.
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        Out().SetOpenResult(0);
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
        EXPECT_FALSE(Out().IsOpen());
        // Opening the input must not create it: after the failed Play the path still has no file.
        if (row.missingFile) {
            EXPECT_EQ(GetFileAttributesA(input.c_str()), INVALID_FILE_ATTRIBUTES) << "created in its place";
        }
        // Called after a failed Play as well, as a host may do; the next Play has to work
        // regardless.
        Rec()->Stop();

        // The next playback works.
        Out().ClearRecord();
        const std::string wav = MakeWav(8000, 1, 16, 4000);
        ASSERT_EQ(host_->Play(Input("next.wav", wav)), 0);
        ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
        EXPECT_TRUE(Out().Written() == WavPcm(wav));
        // Drops the 8,000 bytes just played, since a row whose Play returns 0 expects BytesWritten
        // to be 0.
        Out().ClearRecord();
    }
}

TEST_F(Playback, ATrackWhoseDecoderDiesEndsAfterWhatItWrote)
{
    // The count is odd on purpose. With 2-byte frames, 40,001 bytes are 20,000 whole frames and
    // half of another, so 40,000 bytes must reach the output. It is set before Play because the
    // decoder takes its environment when it starts.
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "stall-after=40001");
    const std::string wav = MakeWav(8000, 1, 16, 8000 * 10);
    ASSERT_EQ(host_->Play(Input("dies.wav", wav)), 0);
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
    host_->Pump(300);
    EXPECT_EQ(host_->EndOfStreamCount(), 0) << "a stalled decoder that lives may still write";

    // Exactly one child must match, so that the process ended below is surely this track's
    // decoder.
    const std::vector<DWORD> decoders = ChildProcessIds(GetCurrentProcessId(), "aa_mp3dec.exe");
    ASSERT_EQ(decoders.size(), 1u);
    // Terminating needs the first right, waiting on the handle the second.
    HANDLE decoder = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, decoders[0]);
    ASSERT_NE(decoder, nullptr);
    TerminateProcess(decoder, 1);
    // TerminateProcess only starts the ending and may return before the process is gone, hence the
    // wait.
    WaitForSingleObject(decoder, 10000);
    CloseHandle(decoder);
    ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
    EXPECT_EQ(Out().BytesWritten(), 40000u) << "all its whole frames, the odd byte dropped";
    EXPECT_TRUE(Out().Written() == WavPcm(wav).substr(0, 40000));
}

TEST_F(Playback, SeekRestartsAtTheIntegerFrameAndReportsTheRequestedTime)
{
    SetEnvironmentVariableA("ORVALLE_DECODER_PACE", "0");
    // 62 seconds leave 94,200 frames, or 188,400 bytes, after the seek point. The free-space
    // function below still offers 65,536 when 65,535 are written, so under 131,072 bytes can go
    // through and the end stays out of reach.
    const std::string wav = MakeWav(44100, 1, 16, 44100 * 62);
    ASSERT_EQ(host_->Play(Input("long.wav", wav)), 0);
    Out().SetFreeSpace(0);  // hold the stream where it is
    host_->Pump(50);
    Out().ClearRecord();
    Rec()->SetOutputTime(60000);
    const auto flushes = Out().CallsOf(HarnessCallKind::Flush);
    ASSERT_EQ(flushes.size(), 1u);
    // The frame is 60,000 ms times 44, the whole kHz of 44,100, not the exact 2,646,000. Frame
    // 2,640,000 lies at 59,863.9 ms, cut to 59,863 for the flush, while GetOutputTime still
    // answers the 60,000 that was asked for.
    EXPECT_EQ(flushes[0].args[0], 59863) << "frame 2,640,000 at 44,100 Hz";
    EXPECT_EQ(Rec()->GetOutputTime(), 60000);

    // The free space has been 0 since before the seek, so no audio from the new position is lost
    // by clearing here.
    Out().ClearRecord();
    // Room for 64 KiB after each ClearRecord, then none: the stream goes on
    // as long as the output takes audio, and must not reach the end here.
    Out().SetFreeSpaceFunction([this]() { return Out().BytesWritten() < 65536 ? 65536 : 0; });
    // A seek beyond what the decoder has written waits for it.
    for (ULONGLONG end = GetTickCount64() + 30000; Out().BytesWritten() < 65536 && GetTickCount64() < end;)
        host_->Pump(20);
    const std::string pcm = WavPcm(wav);
    const std::string written = Out().Written();
    ASSERT_FALSE(written.empty());
    // Two bytes per mono 16-bit frame turn the frame number into a byte offset. Only as much is
    // compared as was written, because the stream is stopped by the free space and not at a fixed
    // length.
    EXPECT_TRUE(written == pcm.substr(2640000u * 2, written.size())) << "restarts at frame 2,640,000";

    Out().ClearRecord();
    Rec()->SetOutputTime(0);
    const auto zero = Out().CallsOf(HarnessCallKind::Flush);
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].args[0], 0);
    host_->Pump(200);
    EXPECT_TRUE(Out().Written() == pcm.substr(0, Out().Written().size())) << "restarts at frame 0";
    Rec()->Stop();
}

TEST_F(Playback, SeekAfterTheTrackEndedReturnsAtOnce)
{
    // Without the host's Stop the playback stays set up after its thread has ended, which is the
    // state this test needs.
    host_->AnswerEndWithStop(false);
    ASSERT_EQ(host_->Play(Input("short.wav", MakeWav(8000, 1, 16, 800))), 0);
    ASSERT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
    Out().ClearRecord();
    // No thread is left to serve it: the seek must not wait for one. Two
    // slices, with room for a busy machine; the seek's own bound is 5 s.
    const DWORD start = GetTickCount();
    Rec()->SetOutputTime(500);
    // The unsigned difference stays right even if the tick count wraps to 0 between the two
    // readings.
    EXPECT_LT(GetTickCount() - start, 100u) << "the seek waited for a thread that has ended";
    EXPECT_EQ(Out().CountOf(HarnessCallKind::Flush), 0u);
    Rec()->Stop();
    Rec()->SetOutputTime(500);  // and with no playback at all
}

TEST_F(Playback, PauseIsSeenAtOnceAndCarriesOverToTheNextTrack)
{
    const std::string input = Input("paused.wav", MakeWav(44100, 2, 16, 44100 * 5));
    ASSERT_EQ(host_->Play(input), 0);
    // IsPaused must answer 1 immediately, while the output itself gets 100 ms to be paused.
    Rec()->Pause();
    EXPECT_EQ(Rec()->IsPaused(), 1);
    host_->Pump(100);
    EXPECT_TRUE(Out().IsPaused());
    // Cleared so that the counts below cover Stop alone. A draining Stop would poll IsPlaying, so
    // zero such calls shows that it did not wait.
    Out().ClearRecord();
    Rec()->Stop();  // paused: closed at once, not drained
    EXPECT_EQ(Out().CountOf(HarnessCallKind::IsPlaying), 0u);
    EXPECT_EQ(Out().CountOf(HarnessCallKind::Close), 1u);

    // Still paused: the next track pauses its output before it writes.
    Out().ClearRecord();
    ASSERT_EQ(host_->Play(input), 0);
    host_->Pump(100);
    const auto calls = Out().Calls();
    // Finds the first Pause of the second track. Nobody called Pause since it began, so the call
    // can only come from the state carried over.
    const auto pause = std::find_if(calls.begin(), calls.end(),
                                    [](const HarnessCall& c) { return c.kind == HarnessCallKind::Pause; });
    ASSERT_NE(pause, calls.end());
    EXPECT_EQ(pause->args[0], 1);
    EXPECT_EQ(Out().CountOf(HarnessCallKind::Write), 0u);
    Rec()->UnPause();
    EXPECT_EQ(Rec()->IsPaused(), 0);
    host_->Pump(100);
    EXPECT_GT(Out().CountOf(HarnessCallKind::Write), 0u);
    Rec()->Stop();
}

TEST_F(Playback, VolumeAndPanReachTheOutputAndApplyAgainAtTheNextPlay)
{
    const std::string input = Input("levels.wav", MakeWav(8000, 1, 16, 8000 * 3));
    ASSERT_EQ(host_->Play(input), 0);
    Rec()->SetVolume(100);
    Rec()->SetPan(-37);
    // Play sets both levels itself, so the record may hold earlier calls; the last of each kind is
    // the one made here.
    const auto volumes = Out().CallsOf(HarnessCallKind::SetVolume);
    const auto pans = Out().CallsOf(HarnessCallKind::SetPan);
    ASSERT_FALSE(volumes.empty());
    ASSERT_FALSE(pans.empty());
    EXPECT_EQ(volumes.back().args[0], 100);
    EXPECT_EQ(pans.back().args[0], -37);
    Rec()->Stop();

    Out().ClearRecord();
    ASSERT_EQ(host_->Play(input), 0);
    std::vector<HarnessCall> levels;
    // Levels count only from Open onwards. After it there must be exactly two calls, pan and then
    // volume, with the values set during the previous track.
    bool opened = false;
    for (const HarnessCall& call : Out().Calls()) {
        opened = opened || call.kind == HarnessCallKind::Open;
        if (opened && (call.kind == HarnessCallKind::SetPan || call.kind == HarnessCallKind::SetVolume))
            levels.push_back(call);
    }
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].kind, HarnessCallKind::SetPan);
    EXPECT_EQ(levels[0].args[0], -37);
    EXPECT_EQ(levels[1].kind, HarnessCallKind::SetVolume);
    EXPECT_EQ(levels[1].args[0], 100);
    Rec()->Stop();
}

TEST_F(Playback, StopMidTrackEndsEverythingInOrder)
{
    // The output plays nothing by itself at first, so audio is still buffered when Stop is called
    // and there is something to drain.
    Out().SetAutoAdvance(0);
    Out().SetBufferCapacity(44100 * 4);  // about a second of buffer
    const std::string input = Input("stop.wav", MakeWav(44100, 2, 16, 44100 * 20));
    ASSERT_EQ(host_->Play(input), 0);
    host_->Pump(200);
    Out().SetAutoAdvance(50);  // the output plays on while Stop drains it
    Out().ClearRecord();
    Rec()->Stop();
    const auto calls = Out().Calls();
    // Stop runs on this thread. Once SAVSADeInit is recorded, a call with another thread id would
    // mean that the streaming thread outlived the point where Stop should have ended it.
    const DWORD me = GetCurrentThreadId();
    bool deinit = false;
    for (const HarnessCall& call : calls) {
        SCOPED_TRACE(DescribeCall(call));
        if (call.kind == HarnessCallKind::SAVSADeInit) {
            deinit = true;
        } else if (deinit) {
            EXPECT_TRUE(call.kind != HarnessCallKind::SAAddPCMData && call.kind != HarnessCallKind::VSAAddPCMData);
            EXPECT_EQ(call.threadId, me) << "the streaming thread was still running";
        }
    }
    // Without this, a missing SAVSADeInit would leave the checks in the loop unused and the test
    // would pass.
    EXPECT_TRUE(deinit);
    EXPECT_EQ(Out().CountOf(HarnessCallKind::Close), 1u);
    EXPECT_FALSE(Out().IsOpen());
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);

    const size_t before = Out().CallCount();
    Rec()->Stop();
    EXPECT_EQ(Out().CallCount(), before) << "a second Stop does nothing";
}

// True when the search finds nothing but the "." and ".." entries; a folder that cannot be
// searched also counts as empty. The wide functions are needed because the names tested have
// letters outside the code page.
bool FolderIsEmpty(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    bool empty = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            empty = empty && (name == L"." || name == L"..");
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return empty;
}

// A user whose temp folder is named with letters that code page 932 lacks
// (and one that only a best fit would give) plays as any other, and Quit
// leaves nothing there.
TEST(TempFolderOutsideTheCodePage, PlaysByteExactAndLeavesNothingBehind)
{
    // The rows prove something only under code page 932, which lacks their letters; a code page
    // that has them would hide a conversion to ANSI.
    ASSERT_EQ(GetACP(), 932u) << "the test session must run with LC_ALL=ja_JP.UTF-8";
    const struct {
        const char* name;
        // The first literal is split in two because a \x escape takes every hex digit that
        // follows, and the "d" is one. In the second, a best fit would turn the last letter into
        // "e" and name a folder "cafe" that does not exist.
        const wchar_t* folder;
    } rows[] = {
        {"Polish letters", L"\x0141\x00F3" L"d\x017A"},
        {"a letter only a best fit gives", L"caf\x00E9"},
    };
    const std::string scratch = MakeScratchDir("e2e temp outside the code page");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring temp = Widen(scratch) + L"\\" + row.folder;
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        {
            // Must come before the host, since Init already makes a file in the temp folder. Being
            // declared first it is also destroyed last, so the redirection covers the host's whole
            // life.
            TempFolderOverride override(temp);
            PluginHost host("e2e temp outside the code page");
            host.WriteSettings(StandinDecoderPath(), StandinDelegatePath());
            ASSERT_TRUE(host.Load());
            ASSERT_NE(host.Record()->FileExtensions[0], '\0') << "Init disabled the plug-in";
            // Shows that the redirection took effect; otherwise the empty folder after Unload
            // would prove nothing.
            EXPECT_FALSE(FolderIsEmpty(temp)) << "Init makes the temp file there";
            host.Output().SetFreeSpace(65536);
            host.Output().SetAutoAdvance(1000);
            const std::string wav = MakeWav(44100, 2, 16, 44100 + 3);
            const std::string input = host.Folder() + "\\one second.wav";
            WriteWholeFile(input, wav);
            ASSERT_EQ(host.Play(input), 0) << "the decoder was given a temp file it can open";
            ASSERT_TRUE(host.PlayToEnd(kTrackTimeoutMs));
            EXPECT_TRUE(host.Output().Written() == WavPcm(wav))
                << "written " << host.Output().BytesWritten() << " of " << WavPcm(wav).size();
            // Unloaded explicitly so that the folder can be examined after Quit but before the
            // scope ends.
            host.Unload();
            EXPECT_TRUE(FolderIsEmpty(temp)) << "Quit leaves nothing";
        }
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
        RemoveTreeW(temp);
    }
    RemoveTree(scratch);
}

}  // namespace
