// A long run of short playbacks through the real DLL: Play, then a random mix
// of seek, pause, resume, volume and pan, then Stop somewhere or play to the
// end, over and over, on WAV and MP3 inputs. Whatever leaks once per track
// (a handle, a decoder, a temp file, a buffer) shows as a count that grows.
//
// ORVALLE_SOAK_CYCLES sets the number of playbacks (default 200; the long
// run is 1000), ORVALLE_SOAK_SEED the random seed (printed either way).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"
#include "soak_driver.h"

namespace {

constexpr int kDefaultCycles = 200;
constexpr unsigned kDefaultSeed = 20240917;
// The output plays this many times faster than real time, so a cycle that
// plays to the end lasts a fraction of its track.
constexpr int kClockSpeed = 16;
constexpr int kOutputBufferBytes = 32768;
// Each pass moves the output on by this much, so a track's end drains quickly.
constexpr int kAutoAdvanceMs = 50;
constexpr DWORD kTrackTimeoutMs = 30000;
// Private bytes may move by heap growth and the recorder's buffers reaching
// their largest track; a per-track leak of even a small chunk buffer over
// the run is far above this.
constexpr uint64_t kPrivateBytesMargin = 1u << 20;

int EnvironmentNumber(const char* name, int fallback)
{
    char text[32];
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    if (length == 0 || length >= sizeof text)
        return fallback;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    return end && *end == '\0' && value > 0 ? static_cast<int>(value) : fallback;
}

struct SoakInput {
    std::string name;
    std::string path;
    std::string pcm;  // what the output receives when the track plays through
    int lengthMs;
};

class SoakRun {
public:
    explicit SoakRun(unsigned seed) : rng_(seed) {}

    void SetUp()
    {
        temp_ = MakeScratchDir("e2e soak temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        host_ = std::make_unique<PluginHost>("e2e soak");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        AddWav("44k stereo.wav", MakeWav(44100, 2, 16, 44100 / 2 + 3), 500);
        AddWav("22k mono.wav", MakeWav(22050, 1, 16, 22050 / 3), 333);
        AddWav("48k stereo.wav", MakeWav(48000, 2, 16, 48000 / 4 + 1), 250);
        AddWav("8k mono 8-bit.wav", MakeWav(8000, 1, 8, 8000 / 2), 500);
        for (const char* mp3 : {"mono-8k-mpeg25.mp3", "stereo-16k-mpeg2.mp3", "mono-22k-cbr48.mp3",
                                "stereo-44k-cbr128.mp3"})
            AddMp3(mp3);
        ASSERT_TRUE(host_->Load());
        ASSERT_NE(host_->Record()->FileExtensions[0], '\0') << "Init disabled the plug-in";
        host_->Output().SetBufferCapacity(kOutputBufferBytes);
        host_->Output().SetAutoAdvance(kAutoAdvanceMs);
    }

    ~SoakRun()
    {
        host_.reset();
        tempOverride_.reset();
        if (!temp_.empty())
            RemoveTree(temp_);
    }
    SoakRun(const SoakRun&) = delete;
    SoakRun& operator=(const SoakRun&) = delete;

    // One playback, from Play to Stop.
    void Cycle(int index)
    {
        In_Module* record = host_->Record();
        OutputHarness& out = host_->Output();
        const SoakInput& input = inputs_[Pick(inputs_.size())];
        SCOPED_TRACE("cycle " + std::to_string(index) + ": " + input.name);
        out.ClearRecord();
        const int endsBefore = host_->EndOfStreamCount();
        const double playStart = NowMs();
        ASSERT_EQ(host_->Play(input.path), 0);
        const double playMs = NowMs() - playStart;
        playMs_ += playMs;
        longestPlayMs_ = std::max(longestPlayMs_, playMs);
        ++plays_;

        bool seeked = false;
        // The last seek that the thread served: its target and where in the
        // written bytes the output was flushed for it.
        int servedSeekMs = -1;
        const int actions = static_cast<int>(Pick(5));
        for (int i = 0; i < actions; ++i) {
            switch (Pick(6)) {
            case 0: {
                const int target = static_cast<int>(Pick(static_cast<unsigned>(input.lengthMs)));
                const size_t flushes = out.CountOf(HarnessCallKind::Flush);
                record->SetOutputTime(target);
                seeked = true;
                if (out.CountOf(HarnessCallKind::Flush) > flushes)
                    servedSeekMs = target;
                break;
            }
            case 1:
                record->Pause();
                break;
            case 2:
                record->UnPause();
                break;
            case 3: {
                const int volume = static_cast<int>(Pick(256));
                record->SetVolume(volume);
                ASSERT_EQ(out.CallsOf(HarnessCallKind::SetVolume).back().args[0], volume);
                break;
            }
            case 4: {
                const int pan = static_cast<int>(Pick(257)) - 128;
                record->SetPan(pan);
                ASSERT_EQ(out.CallsOf(HarnessCallKind::SetPan).back().args[0], pan);
                break;
            }
            default:
                break;
            }
            PumpPlaying(*host_, Pick(20), kClockSpeed);
        }

        if (Pick(3) == 0) {
            // To the end, unless it got there already; a paused track never
            // does.
            record->UnPause();
            if (host_->EndOfStreamCount() == endsBefore) {
                ASSERT_TRUE(PlayUntilEnd(*host_, kTrackTimeoutMs, kClockSpeed)) << "the track never ended";
            }
            host_->Pump(5);
            EXPECT_EQ(host_->EndOfStreamCount(), endsBefore + 1);
            if (!seeked) {
                EXPECT_TRUE(out.Written() == input.pcm)
                    << "written " << out.BytesWritten() << " of " << input.pcm.size() << " bytes";
            } else if (servedSeekMs >= 0) {
                ExpectTheFileFromTheLastSeek(out, input.pcm, servedSeekMs);
            }
            ++playedThrough_;
        } else {
            PumpPlaying(*host_, Pick(30), kClockSpeed);
            const double stopStart = NowMs();
            record->Stop();
            const double stopMs = NowMs() - stopStart;
            stopMs_ += stopMs;
            longestStopMs_ = std::max(longestStopMs_, stopMs);
            ++stoppedEarly_;
            // An end-of-stream message posted just before Stop is answered
            // now, as a host would answer it, not during the next track.
            host_->Pump(1);
        }
        EXPECT_FALSE(out.IsOpen());
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder outlived Stop";
    }

    // After the output was last flushed it received the file from the frame
    // the seek asked for: ms x rate / 1000 (it used to be ms times the whole
    // frames per millisecond, early by up to 0.23 %).
    static void ExpectTheFileFromTheLastSeek(const OutputHarness& out, const std::string& pcm, int seekMs)
    {
        const auto opens = out.CallsOf(HarnessCallKind::Open);
        ASSERT_EQ(opens.size(), 1u);
        const uint64_t rate = static_cast<uint64_t>(opens[0].args[0]);
        const uint64_t blockAlign = static_cast<uint64_t>(opens[0].args[1] * opens[0].args[2] / 8);
        const size_t from =
            static_cast<size_t>(std::min<uint64_t>(pcm.size(), static_cast<uint64_t>(seekMs) * rate / 1000 * blockAlign));
        const std::string written = out.Snapshot().WrittenAfterLastFlush();
        EXPECT_TRUE(written == pcm.substr(from))
            << "after the seek to " << seekMs << " ms: " << written.size() << " bytes, " << pcm.size() - from
            << " expected from byte " << from;
    }

    PluginHost& Host() { return *host_; }
    double LongestPlayMs() const { return longestPlayMs_; }
    double LongestStopMs() const { return longestStopMs_; }
    const std::string& TempFolder() const { return temp_; }
    int Plays() const { return plays_; }
    double PlayMs() const { return playMs_; }
    double StopMs() const { return stopMs_; }
    int PlayedThrough() const { return playedThrough_; }
    int StoppedEarly() const { return stoppedEarly_; }

private:
    unsigned Pick(unsigned below) { return below == 0 ? 0 : static_cast<unsigned>(rng_() % below); }

    // The length only bounds the random seek targets.
    void AddWav(const std::string& name, const std::string& wav, int lengthMs)
    {
        const std::string path = host_->Folder() + "\\" + name;
        WriteWholeFile(path, wav);
        inputs_.push_back({name, path, WavPcm(wav), lengthMs});
    }

    void AddMp3(const std::string& name)
    {
        const std::string path = MediaPath(name);
        const std::string pcm = DecodeWithStandin(path, host_->Folder());
        ASSERT_FALSE(pcm.empty()) << name;
        inputs_.push_back({name, path, pcm, 2000});
    }

    std::mt19937 rng_;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
    std::unique_ptr<PluginHost> host_;
    std::vector<SoakInput> inputs_;
    int plays_ = 0;
    double playMs_ = 0;
    double stopMs_ = 0;
    double longestPlayMs_ = 0;
    double longestStopMs_ = 0;
    int playedThrough_ = 0;
    int stoppedEarly_ = 0;
};

TEST(Soak, ManyShortPlaybacksLeaveNothingBehind)
{
    const int cycles = EnvironmentNumber("ORVALLE_SOAK_CYCLES", kDefaultCycles);
    const unsigned seed = static_cast<unsigned>(EnvironmentNumber("ORVALLE_SOAK_SEED", kDefaultSeed));
    printf("[soak] seed %u (ORVALLE_SOAK_SEED), %d cycles (ORVALLE_SOAK_CYCLES)\n", seed, cycles);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The warm-up lets the heap and the recorder's buffers reach their size.
    const int warmUp = std::max(10, cycles / 10);

    // Under Wine every Play's wait for the decoder to become idle leaves the
    // platform's handle to the decoder's idle event open; that much growth is
    // the platform's, anything beyond it is ours.
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", "never-write");
    const int idleWaitLeak = HandlesLeftPerIdleWait("\"" + StandinDecoderPath() + "\" \"" + BinPath("none.mp3") +
                                                    "\" \"" + BinPath("none.wav") + "\" -auto -nobeep");
    SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
    ASSERT_GE(idleWaitLeak, 0) << "the stand-in decoder does not start";

    SoakRun run(seed);
    run.SetUp();
    if (HasFatalFailure())
        return;
    const std::string temp = run.TempFolder();
    EXPECT_EQ(FilesMatching(temp, "orv*.tmp").size(), 1u) << "Init creates one temp file";

    constexpr int kHandleBaselineCycle = 2;
    // Handles counted once the retiring worker has deleted the last track's
    // file and an entry (a Stop, harmless on a stopped track) has joined it,
    // so its thread's handle is counted neither at the baseline nor after.
    const auto settledHandleCount = [&] {
        FilesMatchingOnceSettled(temp, "orv*.tmp", 1);
        run.Host().Pump(2 * 10);
        run.Host().Record()->Stop();
        return OpenHandleCount();
    };
    int handlesAfterFirst = 0;
    std::vector<uintptr_t> handlesOfFirst;
    int handlesMost = 0;
    uint64_t privateAfterWarmUp = 0;
    int playsAfterFirst = 0;
    int done = 0;
    const double start = NowMs();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        run.Cycle(cycle);
        done = cycle;
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
        // The second Play is the first to retire a used temp file and start
        // the retiring worker.
        if (cycle == kHandleBaselineCycle) {
            handlesAfterFirst = settledHandleCount();
            handlesOfFirst = OpenHandleValues();
            playsAfterFirst = run.Plays();
            handlesMost = handlesAfterFirst;
        } else if (cycle % 10 == 0) {
            handlesMost = std::max(handlesMost, OpenHandleCount() - idleWaitLeak * (run.Plays() - playsAfterFirst));
        }
        if (cycle == warmUp)
            privateAfterWarmUp = PrivateBytes();
        if (cycle % 50 == 0) {
            EXPECT_EQ(FilesMatchingOnceSettled(temp, "orv*.tmp", 1), 1u) << "after cycle " << cycle;
        }
    }
    const double elapsed = NowMs() - start;
    const int handlesAtEnd = settledHandleCount();
    const int platformHandles = idleWaitLeak * (run.Plays() - playsAfterFirst);
    const uint64_t privateAtEnd = PrivateBytes();
    const size_t tempFilesDuring = FilesMatchingOnceSettled(temp, "orv*.tmp", 1);

    run.Host().Unload();
    const size_t tempFilesAfterQuit = FilesMatching(temp, "orv*.tmp").size();

    printf("[soak] %d cycles in %.1f s (%.1f ms a cycle): %d played to the end, %d stopped early\n", done,
           elapsed / 1000.0, elapsed / std::max(done, 1), run.PlayedThrough(), run.StoppedEarly());
    printf("[soak] Play took %.1f ms on average (longest %.0f), an early Stop %.1f ms (longest %.0f)\n",
           run.PlayMs() / std::max(run.Plays(), 1), run.LongestPlayMs(), run.StopMs() / std::max(run.StoppedEarly(), 1),
           run.LongestStopMs());
    printf("[soak] handles: %d after the second cycle; later at most %d and %d at the end, not counting the %d "
           "the platform's idle waits left (%d a Play)\n",
           handlesAfterFirst, handlesMost, handlesAtEnd - platformHandles, platformHandles, idleWaitLeak);
    printf("[soak] private bytes: %llu after %d warm-up cycles, %llu at the end (%+lld)\n",
           static_cast<unsigned long long>(privateAfterWarmUp), warmUp,
           static_cast<unsigned long long>(privateAtEnd),
           static_cast<long long>(privateAtEnd) - static_cast<long long>(privateAfterWarmUp));
    printf("[soak] temp files: %zu during the run, %zu after Quit\n", tempFilesDuring, tempFilesAfterQuit);

    // The host's main thread may be kept at most 5 s by any entry.
    EXPECT_LE(run.LongestPlayMs(), 5000.0);
    EXPECT_LE(run.LongestStopMs(), 5000.0);
    EXPECT_LE(handlesAtEnd - platformHandles, handlesAfterFirst)
        << "handles grew over the run; open now and not after the first cycle: "
        << DescribeHandlesSince(handlesOfFirst);
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    EXPECT_EQ(tempFilesDuring, 1u);
    EXPECT_EQ(tempFilesAfterQuit, 0u) << "Quit leaves the temp file";
    if (privateAfterWarmUp != 0) {
        EXPECT_LE(privateAtEnd, privateAfterWarmUp + kPrivateBytesMargin) << "private bytes grew over the run";
    }
}

}  // namespace
