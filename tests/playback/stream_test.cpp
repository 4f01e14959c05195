#include "playback/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "harness_wave_writer.h"
#include "harness_window.h"
#include "module_state.h"
#include "output_harness.h"
#include "paths.h"
#include "playback/decoder.h"
#include "playback/temp_file.h"
#include "process_census.h"
#include "replay_gain_reference.h"
#include "core/state.h"
#include "sdk/messages.h"

namespace {

constexpr int kDiskWriterFreeSpace = 666666666;
const PcmFormat kCdFormat = {2, 44100, 16};
// A quarter of a second of it is less than the smallest chunk, so its chunks
// are sized by the output's room alone.
const PcmFormat kLowRateFormat = {2, 2000, 16};

void ClearWaveHeader()
{
    memset(static_cast<void*>(&waveHeader), 0, sizeof waveHeader);
}

// What the host's DSP modes of the harness make of one chunk.
std::string ApplyDsp(DspMode mode, const std::string& chunk, int blockAlign)
{
    const size_t frameBytes = static_cast<size_t>(blockAlign);
    const size_t frames = chunk.size() / frameBytes;
    std::string result;
    switch (mode) {
    case DspMode::None:
    case DspMode::Identity:
        return chunk.substr(0, frames * frameBytes);
    case DspMode::Doubling:
        for (size_t f = 0; f < frames; ++f)
            result += chunk.substr(f * frameBytes, frameBytes) + chunk.substr(f * frameBytes, frameBytes);
        return result;
    case DspMode::Halving:
        for (size_t f = 0; f < frames; f += 2)
            result += chunk.substr(f * frameBytes, frameBytes);
        return result;
    case DspMode::Zero:
    case DspMode::Negative:
        return result;
    case DspMode::Excess:  // what it keeps lies past the chunk: not known here
    case DspMode::Gain:    // changes the samples: no test row uses it
        return result;
    }
    return result;
}

// Walks the harness's record as it grows and checks what every Write must
// satisfy when no DSP is active: whole frames, at most 8192 bytes, within the
// room CanWrite last reported (which was at least 576 frames), at least 576
// frames unless it ends a chunk or the data, none while the output is paused,
// right after both visualisation calls for the same pointer with their own
// time stamps, inside the buffer. Flush starts a new segment at the frame the
// test asked to seek to; at the end every segment must hold the file's bytes
// from its start, in order, and the last one all of them.
class WriteChecker {
public:
    WriteChecker(const PcmFormat& format, const StreamState& state, int32_t offset, uint64_t dataBytes)
        : format_(format), state_(state), offset_(offset), dataBytes_(dataBytes)
    {
        segments_.push_back({0, 0});
    }

    void ExpectSeek(uint32_t frame)
    {
        seekFrame_ = frame;
        seekPending_ = true;
    }
    bool SeekPending() const { return seekPending_; }
    bool OutputPaused() const { return paused_; }
    int LastIsPlaying() const { return lastIsPlaying_; }

    void Consume(const std::vector<HarnessCall>& calls)
    {
        for (const HarnessCall& call : calls) {
            if (::testing::Test::HasFailure())
                return;
            Check(call);
            recent_.push_back(call);
            if (recent_.size() > 5)
                recent_.erase(recent_.begin());
        }
    }

    // The bytes of each segment are the file's from the segment's start.
    void CheckContent(const std::string& written, bool complete) const
    {
        const std::string data = MakePcm(format_, 0, dataBytes_);
        for (size_t i = 0; i < segments_.size(); ++i) {
            SCOPED_TRACE("segment " + std::to_string(i) + " from PCM byte " + std::to_string(segments_[i].pcmOffset));
            const size_t begin = segments_[i].writtenOffset;
            const size_t end = i + 1 < segments_.size() ? segments_[i + 1].writtenOffset : written.size();
            const std::string got = written.substr(begin, end - begin);
            const size_t from = static_cast<size_t>(std::min<uint64_t>(segments_[i].pcmOffset, dataBytes_));
            const std::string want = data.substr(from, got.size());
            ASSERT_EQ(got.size(), want.size()) << "more bytes than the file holds";
            ASSERT_TRUE(got == want) << "first difference at byte " << FirstDifference(got, want);
            if (complete && i + 1 == segments_.size()) {
                ASSERT_EQ(got.size(), data.size() - from) << "bytes were lost";
            }
        }
    }

private:
    struct Segment {
        size_t writtenOffset;
        uint64_t pcmOffset;
    };

    static size_t FirstDifference(const std::string& a, const std::string& b)
    {
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        return i;
    }

    void Check(const HarnessCall& call)
    {
        const int blockAlign = format_.BlockAlign();
        switch (call.kind) {
        case HarnessCallKind::CanWrite:
            roomLeft_ = call.result;
            roomReported_ = call.result;
            break;
        case HarnessCallKind::IsPlaying:
            lastIsPlaying_ = call.result;
            break;
        case HarnessCallKind::Pause:
            paused_ = call.args[0] != 0;
            break;
        case HarnessCallKind::Flush: {
            ASSERT_TRUE(seekPending_) << "Flush without a seek";
            const int64_t ms = static_cast<int64_t>(seekFrame_) * 1000 / format_.sampleRate;
            EXPECT_EQ(call.args[0], ms);
            seekPending_ = false;
            segments_.push_back({writtenTotal_, static_cast<uint64_t>(seekFrame_) * blockAlign});
            segmentWritten_ = 0;
            break;
        }
        case HarnessCallKind::Write: {
            const int bytes = call.args[0];
            EXPECT_FALSE(paused_) << "written while the output is paused";
            ASSERT_GT(bytes, 0);
            EXPECT_EQ(bytes % blockAlign, 0) << "not whole frames";
            EXPECT_LE(bytes, 8192);
            EXPECT_LE(bytes, roomLeft_) << "more than CanWrite reported";
            // The smallest piece: 576 frames, or the whole frames of 8192
            // bytes when frames are wider than 14 bytes.
            const int minimumPiece = std::min(576, 8192 / blockAlign) * blockAlign;
            EXPECT_GE(roomReported_, minimumPiece) << "written although fewer than the smallest piece fit";
            roomLeft_ -= bytes;
            const uint64_t end = segmentWritten_ + static_cast<uint64_t>(bytes);
            if (bytes < minimumPiece) {
                // The first chunk of a segment may have been cut short.
                const uint64_t first = state_.firstChunkBytes;
                const bool endsChunk = first == 0 ? end % state_.chunkBytes == 0
                                                  : end == first || (end > first && (end - first) % state_.chunkBytes == 0);
                const bool endsData = segments_.back().pcmOffset + end == dataBytes_;
                EXPECT_TRUE(endsChunk || endsData) << "a short write of " << bytes / blockAlign
                                                   << " frames inside a chunk, at segment byte " << segmentWritten_;
            }
            const uint8_t* at = static_cast<const uint8_t*>(call.pointer);
            EXPECT_TRUE(at >= state_.buffer && at + bytes <= state_.buffer + 2 * static_cast<size_t>(state_.chunkBytes))
                << "written from outside the buffer";
            ASSERT_EQ(recent_.size(), 5u);
            const HarnessCall& saTime = recent_[1];
            const HarnessCall& sa = recent_[2];
            const HarnessCall& vsaTime = recent_[3];
            const HarnessCall& vsa = recent_[4];
            ASSERT_EQ(saTime.kind, HarnessCallKind::GetWrittenTime) << DescribeCall(saTime);
            ASSERT_EQ(sa.kind, HarnessCallKind::SAAddPCMData) << DescribeCall(sa);
            ASSERT_EQ(vsaTime.kind, HarnessCallKind::GetWrittenTime) << DescribeCall(vsaTime);
            ASSERT_EQ(vsa.kind, HarnessCallKind::VSAAddPCMData) << DescribeCall(vsa);
            for (const HarnessCall* vis : {&sa, &vsa}) {
                EXPECT_EQ(vis->pointer, call.pointer);
                EXPECT_EQ(vis->args[0], format_.channels);
                EXPECT_EQ(vis->args[1], format_.bitsPerSample);
            }
            EXPECT_EQ(sa.args[2], saTime.result + offset_);
            EXPECT_EQ(vsa.args[2], vsaTime.result + offset_);
            segmentWritten_ = end;
            writtenTotal_ += static_cast<size_t>(bytes);
            break;
        }
        default:
            break;
        }
    }

    PcmFormat format_;
    const StreamState& state_;
    int32_t offset_;
    uint64_t dataBytes_;
    std::vector<Segment> segments_;
    std::vector<HarnessCall> recent_;
    int roomLeft_ = -1;
    int roomReported_ = -1;
    int lastIsPlaying_ = -1;
    bool paused_ = false;
    bool seekPending_ = false;
    uint32_t seekFrame_ = 0;
    uint64_t segmentWritten_ = 0;
    size_t writtenTotal_ = 0;
};

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness.FillHostFields(&inModule, window.Handle());
        ASSERT_NE(window.Handle(), nullptr);
        running = true;
        // A folder of its own: another test's sweep of stale temp files
        // could otherwise take this test's file between its making and its
        // opening.
        temp_ = MakeScratchDir("stream");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        CreateTempFile();
        ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
    }

    void TearDown() override
    {
        if (playThread) {
            running = false;
            WaitForSingleObject(playThread, 10000);
            CloseHandle(playThread);
            playThread = nullptr;
        }
        StreamEnd(state);
        writer.WaitPacing(10000);
        writer.Close();
        DeleteTempFile();
        tempOverride_.reset();
        RemoveTree(temp_);
    }

    // The decoder's header, read the way Play reads it: the position is then 56.
    void StartFile(const PcmFormat& format)
    {
        harness.SetFormat(format.sampleRate, format.channels, format.bitsPerSample);
        ASSERT_TRUE(writer.Open(tempPath, format));
        ASSERT_TRUE(writer.WriteHeader());
        DWORD bytesRead = 0;
        ASSERT_TRUE(ReadWaveHeader(&bytesRead));
    }

    void Begin(int freeSpaceAtStart)
    {
        harness.SetFreeSpace(freeSpaceAtStart);
        ASSERT_TRUE(StreamBegin(state));
    }

    // Passes while `running` holds, at most maxPasses; returns how many ran.
    int RunPasses(int maxPasses, const std::function<void()>& beforeEach = nullptr)
    {
        int passes = 0;
        while (running && passes < maxPasses) {
            if (beforeEach)
                beforeEach();
            StreamPass(state);
            ++passes;
        }
        return passes;
    }

    // Runs passes until the chunk read first is being written, with no room
    // for any of it yet (the pass that processes a chunk for an idle writer
    // writes it at once); then the output has roomAfter.
    void PassUntilWriting(int roomAfter)
    {
        harness.SetFreeSpace(0);
        const size_t writesBefore = harness.CountOf(HarnessCallKind::Write);
        for (int i = 0; i < 10 && !state.writing; ++i)
            StreamPass(state);
        harness.SetFreeSpace(roomAfter);
        ASSERT_TRUE(state.writing);
        ASSERT_EQ(harness.CountOf(HarnessCallKind::Write), writesBefore);
    }

    // Takes the end-of-stream messages off the queue; each must carry 0, 0.
    int EndMessages()
    {
        int count = 0;
        for (const MSG& msg : window.Take(WM_WA_MPEG_EOF)) {
            EXPECT_EQ(msg.wParam, 0u);
            EXPECT_EQ(msg.lParam, 0);
            ++count;
        }
        return count;
    }

    std::string Pcm(const PcmFormat& format, uint32_t firstFrame, uint32_t frames)
    {
        const uint64_t blockAlign = static_cast<uint64_t>(format.BlockAlign());
        return MakePcm(format, firstFrame * blockAlign, frames * blockAlign);
    }

    std::vector<int> WriteFrameSizes(int blockAlign)
    {
        std::vector<int> frames;
        for (int bytes : harness.WriteSizes())
            frames.push_back(bytes / blockAlign);
        return frames;
    }

    LoadTimeModuleState moduleState;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
    MessageWindow window;
    OutputHarness harness;
    WaveFileWriter writer;
    StreamState state;
};

// ---- the byte-exact property ------------------------------------------------

// Whatever the output's room, the decoder's pace and write sizes, pauses and
// seeks, the output gets the file's bytes from offset 56 on (after a seek,
// from the target frame on), in order, none lost, none twice, in writes that
// keep the output's contract; the end-of-stream message comes once, after all
// of it and after the output stopped playing.
TEST_F(StreamTest, RandomSchedulesDeliverTheFileExactly)
{
    const PcmFormat formats[] = {
        {1, 8000, 16}, {2, 44100, 16}, {1, 22050, 8}, {2, 48000, 24}, {2, 32000, 32}, {6, 48000, 16}, {3, 11025, 16},
        {6, 48000, 24}, {8, 48000, 24}, {8, 96000, 32}, {4, 44100, 32},
    };
    const uint32_t firstSeed = 20240601;
    const int schedules = 200;
    for (int run = 0; run < schedules && !HasFailure(); ++run) {
        const uint32_t seed = firstSeed + static_cast<uint32_t>(run);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto uniform = [&rng](int64_t low, int64_t high) {
            return std::uniform_int_distribution<int64_t>(low, high)(rng);
        };
        auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };

        const PcmFormat format = formats[uniform(0, std::size(formats) - 1)];
        const int blockAlign = format.BlockAlign();
        const uint32_t dataFrames = static_cast<uint32_t>(uniform(0, 40000 / blockAlign));
        const uint64_t dataBytes = static_cast<uint64_t>(dataFrames) * blockAlign;
        const int startRoom = static_cast<int>(
            std::vector<int64_t>{0, uniform(1, 3000), uniform(3000, 30000), kDiskWriterFreeSpace}[uniform(0, 3)]);
        const int32_t offset = static_cast<int32_t>(uniform(-2000, 2000));

        running = true;
        paused = false;
        seekRequest = -1;
        timeOffset = offset;
        ClearWaveHeader();
        harness.ClearRecord();
        harness.SetPlaying(PlayingMode::UntilCaughtUp);
        harness.SetOutputTime(0);
        ASSERT_NO_FATAL_FAILURE(StartFile(format));
        // A fresh output, as Play opens it: not paused, times from 0.
        harness.Module()->Open(format.sampleRate, format.channels, format.bitsPerSample, 0, 0);
        harness.ClearRecord();
        Begin(startRoom);
        // Each schedule has its own character: a roomy or a tight output, a
        // decoder far ahead or just keeping up.
        const int64_t minimumRoom = 576 * blockAlign;
        const int64_t roomyRoom = chance(0.5) ? 24000 : 3 * minimumRoom;
        const int64_t decoderStep = std::vector<int64_t>{state.chunkBytes / 8, state.chunkBytes / 2,
                                                         2 * state.chunkBytes}[uniform(0, 2)];
        harness.SetFreeSpaceFunction([&]() {
            if (chance(0.25))
                return static_cast<int>(uniform(0, minimumRoom - 1));
            if (chance(0.95))
                return static_cast<int>(uniform(minimumRoom, std::max(minimumRoom, roomyRoom)));
            return kDiskWriterFreeSpace;
        });

        WriteChecker checker(format, state, offset, dataBytes);
        bool finished = false;
        int seeks = 0;
        int endMessages = 0;
        int passes = 0;
        for (; passes < 20000 && running && !HasFailure(); ++passes) {
            // The decoder, at its own pace and in pieces that need not be
            // whole frames.
            const uint64_t left = dataBytes - writer.PcmBytesWritten();
            if (left > 0 && chance(0.5)) {
                ASSERT_TRUE(writer.WritePcmBytes(std::min<uint64_t>(left, uniform(0, decoderStep))));
            }
            if (!finished && writer.PcmBytesWritten() == dataBytes && chance(0.3)) {
                ASSERT_TRUE(writer.Finish());
                finished = true;
            }
            // The host.
            if (!finished && chance(0.04))
                paused = !paused;
            if (finished && paused && chance(0.2))
                paused = false;
            bool seekAsked = false;
            if (seeks < 3 && chance(0.02)) {
                const uint32_t frame = static_cast<uint32_t>(uniform(0, dataFrames + 50));
                seekRequest = static_cast<int32_t>(frame);
                checker.ExpectSeek(frame);
                seekAsked = true;
                ++seeks;
            }
            harness.AdvanceOutputTime(static_cast<int>(uniform(0, 200)));

            const size_t before = harness.CallCount();
            StreamPass(state);
            checker.Consume(harness.CallsSince(before));

            if (seekAsked) {
                EXPECT_EQ(seekRequest.load(), -1) << "seek not served in the next pass";
                EXPECT_FALSE(checker.SeekPending()) << "no Flush for the seek";
            }
            EXPECT_EQ(checker.OutputPaused(), paused.load()) << "pause not applied within one pass";
            endMessages += EndMessages();
            if (endMessages > 0) {
                EXPECT_TRUE(finished) << "ended before the decoder finished";
                EXPECT_EQ(checker.LastIsPlaying(), 0) << "ended while the output plays";
                EXPECT_FALSE(running.load());
            }
        }
        if (HasFailure())
            break;
        ASSERT_FALSE(running.load()) << "no end after " << passes << " passes: reading " << state.reading
                                     << " writing " << state.writing << " ready " << state.chunkReady << " ended "
                                     << state.endOfData << " filled " << state.filled << " pending " << state.pending
                                     << " writePos " << state.writePos << " chunk " << state.chunkBytes
                                     << " paused " << paused.load() << " position " << TempFilePosition()
                                     << " data " << dataBytes << " written " << harness.BytesWritten()
                                     << " output " << harness.OutputTime() << "/" << harness.WrittenTime()
                                     << " harness paused " << harness.IsPaused();
        ASSERT_EQ(endMessages, 1);
        checker.CheckContent(harness.Written(), true);
        StreamPass(state);
        EXPECT_EQ(EndMessages(), 0) << "the end was posted twice";
        harness.SetFreeSpace(0);  // the schedule's function refers to this run
        StreamEnd(state);
        writer.Close();
        TruncateTempFile();
    }
}

// ---- chunks and writes --------------------------------------------------------

TEST_F(StreamTest, ChunkIsTheFreeSpaceAtStartInWholeFramesWithinBounds)
{
    struct Case {
        const char* name;
        PcmFormat format;
        int freeSpace;
        uint32_t chunkBytes;
    };
    const Case cases[] = {
        {"free space rounded down to whole frames", kLowRateFormat, 10003, 10000},
        {"24-bit stereo", {2, 2000, 24}, 10003, 10002},
        {"no room at start: 576 frames", kLowRateFormat, 0, 2304},
        {"negative room: 576 frames", kLowRateFormat, -1, 2304},
        {"room for less than 576 frames", kLowRateFormat, 2300, 2304},
        {"little room at 44.1 kHz: a quarter of a second", kCdFormat, 1000, 11025 * 4},
        {"no room at 96 kHz: a quarter of a second", {2, 96000, 16}, 0, 24000 * 4},
        {"more room than a quarter of a second: the room", kCdFormat, 100000, 100000},
        {"a quarter of a second above 1 MiB: 1 MiB", {8, 192000, 32}, 0, 1048576},
        {"Disk Writer's free space: 1 MiB", kCdFormat, kDiskWriterFreeSpace, 1048576},
        {"Disk Writer, 24-bit stereo: 1 MiB in whole frames", {2, 48000, 24}, kDiskWriterFreeSpace, 1048572},
        {"Disk Writer, 8 channels of 24 bits", {8, 48000, 24}, kDiskWriterFreeSpace, 1048560},
        {"mono 8-bit, no room", {1, 2000, 8}, 0, 576},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartFile(row.format));
        Begin(row.freeSpace);
        EXPECT_EQ(state.chunkBytes, row.chunkBytes);
        EXPECT_NE(state.buffer, nullptr);
        EXPECT_EQ(state.writePos, state.chunkBytes);
        EXPECT_TRUE(state.reading);
        // The whole doubled buffer is there to be used, and behind it lie
        // 576 zeroed frames for the visualisation's fixed-size reads.
        if (state.buffer) {
            const size_t slack = 576 * static_cast<size_t>(row.format.BlockAlign());
            const uint8_t* tail = state.buffer + 2 * static_cast<size_t>(state.chunkBytes);
            EXPECT_EQ(std::count(tail, tail + slack, 0), static_cast<std::ptrdiff_t>(slack));
            memset(state.buffer, 0x5A, 2 * static_cast<size_t>(state.chunkBytes) + slack);
        }
        StreamEnd(state);
        EXPECT_EQ(state.buffer, nullptr);
        writer.Close();
        TruncateTempFile();
    }
}

TEST_F(StreamTest, AnOutputWithNoRoomAtStartStillStreams)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(5000));
    ASSERT_TRUE(writer.Finish());
    harness.SetPlaying(PlayingMode::Never);
    Begin(0);
    harness.SetFreeSpace(6000);
    RunPasses(100);
    EXPECT_FALSE(running.load());
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, 0, 5000));
}

// An output that reports little room before it starts must not freeze the
// chunk at that size: one pass moves at most one chunk, and a pass lasts
// 10 ms, or about 15.6 ms where the platform's timer is coarse. A device
// clock consumes that much audio per pass; the stream must stay ahead of it.
TEST_F(StreamTest, AStreamWhoseOutputHadLittleRoomAtFirstKeepsUpWithARealTimeClock)
{
    const PcmFormat hiRes = {2, 96000, 16};
    const uint32_t seconds = 2;
    ASSERT_NO_FATAL_FAILURE(StartFile(hiRes));
    ASSERT_TRUE(writer.WriteFrames(hiRes.sampleRate * seconds));
    ASSERT_TRUE(writer.Finish());
    harness.SetPlaying(PlayingMode::Never);
    Begin(1000);
    // From now on the output has a device's buffer: half a second of room.
    harness.SetFreeSpace(96000 * 4 / 2);
    const int passes = 40;
    RunPasses(passes);
    const double consumedPerPassMs = 15.6;
    const uint64_t clockBytes = static_cast<uint64_t>(passes * consumedPerPassMs / 1000 * 96000 * 4);
    EXPECT_GE(harness.BytesWritten(), clockBytes) << "the output starved: chunk of " << state.chunkBytes << " bytes";
}

// One pass writes what the room and the chunk allow, cut into pieces the
// output accepts.
TEST_F(StreamTest, APassWritesTheRoomInPiecesOfAtMost8192Bytes)
{
    struct Case {
        const char* name;
        PcmFormat format;
        uint32_t chunkFrames;
        uint32_t dataFrames;
        bool finished;
        uint32_t roomFrames;
        std::vector<int> writtenFrames;
    };
    const PcmFormat cd = kLowRateFormat;
    const PcmFormat stereo32 = {2, 2000, 32};
    const PcmFormat eightChannels = {8, 2000, 16};
    const PcmFormat sixChannels24 = {6, 2000, 24};
    const Case cases[] = {
        {"whole chunk in 8192-byte pieces, the rest last", cd, 10000, 20000, false, 100000,
         {2048, 2048, 2048, 2048, 1808}},
        {"room shared evenly so no piece is short", cd, 10000, 20000, false, 2100, {1050, 1050}},
        {"room for exactly one piece", cd, 10000, 20000, false, 2048, {2048}},
        {"room for 576 frames", cd, 10000, 20000, false, 576, {576}},
        {"room for 575 frames: nothing", cd, 10000, 20000, false, 575, {}},
        {"room that cannot be cut into 576-frame pieces leaves the rest", stereo32, 10000, 20000, false, 1100, {1024}},
        {"frames too wide for 576 in 8192 bytes: 8192-byte pieces", eightChannels, 5000, 10000, false, 2000,
         {512, 512, 512}},
        {"6 channels of 24 bits: whole frames within 8192 bytes", sixChannels24, 5000, 10000, false, 1000,
         {455, 455}},
        {"wide frames, room for less than one piece: nothing", eightChannels, 5000, 10000, false, 511, {}},
        {"a short last chunk in one piece", cd, 2304, 300, true, 100000, {300}},
        {"a short last chunk waits for room for 576 frames", cd, 2304, 300, true, 575, {}},
        {"more room than the chunk", cd, 3000, 3000, false, 100000, {2048, 952}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const int blockAlign = row.format.BlockAlign();
        ASSERT_NO_FATAL_FAILURE(StartFile(row.format));
        ASSERT_TRUE(writer.WriteFrames(row.dataFrames));
        if (row.finished) {
            ASSERT_TRUE(writer.Finish());
        }
        Begin(static_cast<int>(row.chunkFrames) * blockAlign);
        ASSERT_EQ(state.chunkBytes, row.chunkFrames * blockAlign);
        ASSERT_NO_FATAL_FAILURE(PassUntilWriting(static_cast<int>(row.roomFrames) * blockAlign));
        harness.ClearRecord();
        StreamPass(state);
        EXPECT_EQ(WriteFrameSizes(blockAlign), row.writtenFrames);
        EXPECT_TRUE(harness.Written() == Pcm(row.format, 0, static_cast<uint32_t>(harness.BytesWritten() / blockAlign)));
        StreamEnd(state);
        writer.Close();
        TruncateTempFile();
        ClearWaveHeader();
        running = true;
    }
}

TEST_F(StreamTest, EachWriteFollowsBothVisualisationCallsWithItsOwnTime)
{
    timeOffset = 250;
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(6000));
    ASSERT_TRUE(writer.Finish());
    harness.Module()->Flush(1000);
    harness.ClearRecord();
    Begin(24000);
    ASSERT_NO_FATAL_FAILURE(PassUntilWriting(24000));
    const size_t before = harness.CallCount();
    StreamPass(state);
    const std::vector<HarnessCall> calls = harness.CallsSince(before);

    std::vector<HarnessCallKind> kinds;
    for (const HarnessCall& call : calls)
        kinds.push_back(call.kind);
    using K = HarnessCallKind;
    const std::vector<HarnessCallKind> piece = {K::GetWrittenTime, K::SAAddPCMData, K::GetWrittenTime,
                                                K::VSAAddPCMData, K::Write};
    std::vector<HarnessCallKind> expected = {K::CanWrite};
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), piece.begin(), piece.end());
    ASSERT_GE(kinds.size(), expected.size());
    EXPECT_EQ(std::vector<HarnessCallKind>(kinds.begin(), kinds.begin() + static_cast<ptrdiff_t>(expected.size())),
              expected);

    // Each piece has its own time: 1000 ms after the flush, then on by what
    // was written before it, plus the offset.
    const int stamps[] = {1000 + 250, 1000 + 46 + 250, 1000 + 92 + 250};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        const HarnessCall& sa = calls[1 + 5 * i + 1];
        const HarnessCall& vsa = calls[1 + 5 * i + 3];
        const HarnessCall& write = calls[1 + 5 * i + 4];
        EXPECT_EQ(sa.args[2], stamps[i]);
        EXPECT_EQ(vsa.args[2], stamps[i]);
        EXPECT_EQ(sa.pointer, write.pointer);
        EXPECT_EQ(vsa.pointer, write.pointer);
        EXPECT_EQ(write.pointer, state.buffer + 8192 * i);
        EXPECT_EQ(sa.args[0], 2);
        EXPECT_EQ(sa.args[1], 16);
    }
}

// ---- the end of the stream --------------------------------------------------

TEST_F(StreamTest, EndIsPostedOnceAfterTheDataEndedAndTheOutputPlayedIt)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(3000));
    ASSERT_TRUE(writer.Finish());
    harness.SetPlaying(PlayingMode::UntilCaughtUp);
    Begin(65536);
    RunPasses(30);
    EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, 0, 3000));
    EXPECT_EQ(EndMessages(), 0) << "posted while the output still plays";
    EXPECT_TRUE(running.load());

    harness.CatchUp();
    StreamPass(state);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_FALSE(running.load()) << "the thread ends by itself";
    StreamPass(state);
    StreamPass(state);
    EXPECT_EQ(EndMessages(), 0) << "posted twice";
}

TEST_F(StreamTest, AFrameCountThatStaysZeroNeverEnds)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(3000));
    harness.SetPlaying(PlayingMode::Never);
    Begin(4096);
    harness.SetFreeSpace(65536);
    RunPasses(300);
    EXPECT_TRUE(running.load());
    EXPECT_EQ(EndMessages(), 0);
    EXPECT_TRUE(state.reading) << "still waiting for data";
    // The first chunk goes out as soon as the decoder pauses; nothing ends.
    EXPECT_EQ(harness.BytesWritten(), 12000u);

    ASSERT_TRUE(writer.Finish());
    RunPasses(5);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, 0, 3000));
}

TEST_F(StreamTest, ADecoderThatEndedWithoutAFrameCountEndsTheStreamAfterItsLastBytes)
{
    // A decoder process held suspended is alive until it is terminated.
    ChildOptions suspended;
    suspended.creationFlags = CREATE_SUSPENDED;
    Child child = StartChild(Quoted(BinPath("aa_mp3dec.exe")), suspended);
    ASSERT_TRUE(child.Started()) << child.StartError();
    // The module state owns it from here, as it owns a decoder Play started.
    decoderProcess = child.Release();

    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(3000));
    harness.SetPlaying(PlayingMode::Never);
    Begin(4096);
    harness.SetFreeSpace(65536);
    RunPasses(100);
    EXPECT_EQ(EndMessages(), 0) << "a live decoder may still write";

    ASSERT_TRUE(writer.WriteFrames(1000));
    TerminateProcess(decoderProcess.hProcess, 1);
    WaitForSingleObject(decoderProcess.hProcess, 10000);
    harness.SetPlaying(PlayingMode::UntilCaughtUp);
    harness.CatchUp();
    RunPasses(20, [&] { harness.CatchUp(); });
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, 0, 4000)) << "everything it wrote, then the end";

    CloseDecoder();
}

TEST_F(StreamTest, ANonZeroFrameCountEndsOnlyWhenThePositionGetsThere)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.SetFrameCount(4000));
    ASSERT_TRUE(writer.WriteFrames(2000));
    harness.SetPlaying(PlayingMode::Never);
    Begin(65536);
    RunPasses(200);
    EXPECT_TRUE(running.load());
    EXPECT_EQ(EndMessages(), 0);
    EXPECT_EQ(waveHeader.frameCount.load(), 4000u);

    ASSERT_TRUE(writer.WriteFrames(2000));
    RunPasses(10);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, 0, 4000));
}

TEST_F(StreamTest, BytesAfterTheDataAreStreamedToThePhysicalEnd)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(1500));
    ASSERT_TRUE(writer.SetFrameCount(1000));
    harness.SetPlaying(PlayingMode::Never);
    Begin(65536);
    RunPasses(20);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, 0, 1500));
}

TEST_F(StreamTest, APartialLastFrameIsDroppedAndTheStreamStillEnds)
{
    struct Case {
        const char* name;
        DspMode dsp;
        uint32_t frames;
    };
    const Case cases[] = {
        {"no DSP, within the first chunk", DspMode::None, 1000},
        {"no DSP, in a later chunk", DspMode::None, 3000},
        {"DSP, within the first chunk", DspMode::Identity, 1000},
        {"DSP, in a later chunk", DspMode::Identity, 3000},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
        ASSERT_TRUE(writer.WriteFrames(row.frames));
        ASSERT_TRUE(writer.WriteRaw("\x01\x02\x03"));
        ASSERT_TRUE(writer.SetFrameCount(row.frames));
        harness.SetDspMode(row.dsp);
        harness.SetPlaying(PlayingMode::Never);
        harness.ClearRecord();
        Begin(9216);
        RunPasses(20);
        EXPECT_FALSE(running.load());
        EXPECT_EQ(EndMessages(), 1);
        EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, 0, row.frames));
        StreamEnd(state);
        writer.Close();
        TruncateTempFile();
        ClearWaveHeader();
        running = true;
    }
}

// ---- DSP -----------------------------------------------------------------------

// Whatever frame count the chain returns, every chunk is read completely and
// the stream reaches its end; what is written is the chain's result.
TEST_F(StreamTest, DspResultsOfAnySizeNeverStallTheStream)
{
    struct Mode {
        const char* name;
        DspMode mode;
    };
    const Mode modes[] = {
        {"identity", DspMode::Identity}, {"doubling", DspMode::Doubling}, {"halving", DspMode::Halving},
        {"returning 0", DspMode::Zero},  {"returning -1", DspMode::Negative},
    };
    struct Pace {
        const char* name;
        uint64_t bytesPerPass;  // 0: the whole file before the first pass
        std::vector<int> chunkFrames;
    };
    // A trickling decoder has the first chunk go out once it holds 576
    // frames, at the first read that reaches what the decoder has written:
    // three steps of 1003 bytes give 752 frames (the last byte waits).
    const Pace paces[] = {{"decoder ahead", 0, {2304, 2304, 1152}},
                          {"decoder trickling", 1003, {752, 2304, 2304, 400}}};
    const uint32_t chunkFrames = 2304;
    const uint32_t dataFrames = 5760;  // two and a half chunks
    for (const Mode& mode : modes) {
        for (const Pace& pace : paces) {
            SCOPED_TRACE(std::string(mode.name) + ", " + pace.name);
            ASSERT_NO_FATAL_FAILURE(StartFile(kLowRateFormat));
            if (pace.bytesPerPass == 0) {
                ASSERT_TRUE(writer.WriteFrames(dataFrames));
                ASSERT_TRUE(writer.Finish());
            }
            harness.SetDspMode(mode.mode);
            harness.SetPlaying(PlayingMode::Never);
            harness.ClearRecord();
            Begin(chunkFrames * 4);
            harness.SetFreeSpace(65536);
            const uint64_t dataBytes = dataFrames * 4;
            RunPasses(200, [&]() {
                const uint64_t left = dataBytes - writer.PcmBytesWritten();
                if (pace.bytesPerPass == 0 || left == 0)
                    return;
                ASSERT_TRUE(writer.WritePcmBytes(std::min(left, pace.bytesPerPass)));
                if (writer.PcmBytesWritten() == dataBytes) {
                    ASSERT_TRUE(writer.Finish());
                }
            });
            EXPECT_FALSE(running.load()) << "stalled";
            EXPECT_EQ(EndMessages(), 1);

            const std::string data = Pcm(kLowRateFormat, 0, dataFrames);
            std::string expected;
            size_t at = 0;
            for (int frames : pace.chunkFrames) {
                expected += ApplyDsp(mode.mode, data.substr(at, static_cast<size_t>(frames) * 4), 4);
                at += static_cast<size_t>(frames) * 4;
            }
            EXPECT_EQ(harness.BytesWritten(), expected.size());
            EXPECT_TRUE(harness.Written() == expected);
            std::vector<int> framesGiven;
            for (const HarnessCall& call : harness.CallsOf(HarnessCallKind::DspDoSamples)) {
                framesGiven.push_back(call.args[0]);
                EXPECT_EQ(call.args[1], 16);
                EXPECT_EQ(call.args[2], 2);
                EXPECT_EQ(call.args[3], 2000);
                EXPECT_EQ(call.pointer, state.buffer);
            }
            EXPECT_EQ(framesGiven, pace.chunkFrames);
            for (int bytes : harness.WriteSizes()) {
                EXPECT_EQ(bytes % 4, 0);
                EXPECT_LE(bytes, 8192);
            }

            StreamEnd(state);
            writer.Close();
            TruncateTempFile();
            ClearWaveHeader();
            running = true;
        }
    }
}

TEST_F(StreamTest, DoublingDspWritesEachChunkAsTwiceTheBytesRead)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kLowRateFormat));
    ASSERT_TRUE(writer.WriteFrames(3 * 2304));
    ASSERT_TRUE(writer.Finish());
    harness.SetDspMode(DspMode::Doubling);
    harness.SetPlaying(PlayingMode::Never);
    Begin(2304 * 4);
    harness.SetFreeSpace(kDiskWriterFreeSpace);
    uint64_t writtenBefore = 0;
    std::vector<uint64_t> perChunk;
    RunPasses(50, [&]() {
        const uint64_t now = harness.BytesWritten();
        if (now != writtenBefore)
            perChunk.push_back(now - writtenBefore);
        writtenBefore = now;
    });
    if (harness.BytesWritten() != writtenBefore)
        perChunk.push_back(harness.BytesWritten() - writtenBefore);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_EQ(perChunk, (std::vector<uint64_t>{2 * 9216, 2 * 9216, 2 * 9216}));
}

// ---- seek ------------------------------------------------------------------------

TEST_F(StreamTest, ASeekIsServedInTheNextPassAndClearedOnlyAfterTheFlush)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(20000));
    ASSERT_TRUE(writer.Finish());
    harness.SetPlaying(PlayingMode::Never);
    Begin(16384);
    harness.SetFreeSpace(16384);
    RunPasses(3);
    ASSERT_GT(harness.BytesWritten(), 0u);

    int32_t requestAtFlush = 0;
    int64_t positionAtFlush = 0;
    harness.SetObserver([&](const HarnessCall& call) {
        if (call.kind == HarnessCallKind::Flush) {
            requestAtFlush = seekRequest.load();
            positionAtFlush = TempFilePosition();
        }
    });
    harness.ClearRecord();
    seekRequest = 5000;
    StreamPass(state);
    harness.SetObserver(nullptr);
    EXPECT_EQ(seekRequest.load(), -1);
    const std::vector<HarnessCall> flushes = harness.CallsOf(HarnessCallKind::Flush);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].args[0], 5000 * 1000 / 44100);
    EXPECT_EQ(requestAtFlush, kSeekInService) << "cleared before the output was flushed, or not taken first";
    EXPECT_EQ(positionAtFlush, 56 + 5000 * 4) << "flushed before the file moved";

    RunPasses(100);
    EXPECT_EQ(EndMessages(), 1);
    const std::string written = harness.Written();
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(FrameIndexOf(written.data(), 4), 5000u);
    EXPECT_TRUE(written == Pcm(kCdFormat, 5000, 15000)) << "the chunks in flight were dropped";
}

TEST_F(StreamTest, FlushTimeIsComputedInSixtyFourBits)
{
    struct Case {
        const char* name;
        PcmFormat format;
        int32_t frame;
        int ms;
    };
    const Case cases[] = {
        {"frame 0", kCdFormat, 0, 0},
        {"60,000 ms at 44.1 kHz", kCdFormat, 2640000, 59863},
        {"frame x 1000 beyond 2^32", kCdFormat, 3000000, 68027},
        {"largest frame at 8 kHz", {1, 8000, 16}, 2147483647, 268435455},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartFile(row.format));
        ASSERT_TRUE(writer.WriteFrames(1000));
        harness.ClearRecord();
        Begin(8192);
        StreamPass(state);
        seekRequest = row.frame;
        StreamPass(state);
        EXPECT_EQ(seekRequest.load(), -1);
        const std::vector<HarnessCall> flushes = harness.CallsOf(HarnessCallKind::Flush);
        ASSERT_EQ(flushes.size(), 1u);
        EXPECT_EQ(flushes[0].args[0], row.ms);
        // The pass reads on from the target, as far as there is data.
        const uint64_t target = 56 + static_cast<uint64_t>(row.frame) * row.format.BlockAlign();
        const uint64_t dataEnd = 56 + 1000 * static_cast<uint64_t>(row.format.BlockAlign());
        const uint64_t expected = target >= dataEnd ? target : std::min<uint64_t>(dataEnd, target + state.chunkBytes);
        EXPECT_EQ(TempFilePosition(), static_cast<int64_t>(expected));
        StreamEnd(state);
        writer.Close();
        TruncateTempFile();
        ClearWaveHeader();
        seekRequest = -1;
    }
}

TEST_F(StreamTest, ASeekBeyondWhatIsWrittenWaitsForTheDecoder)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(1000));
    harness.SetPlaying(PlayingMode::Never);
    Begin(8192);
    harness.SetFreeSpace(65536);
    RunPasses(5);
    seekRequest = 3000;
    StreamPass(state);
    harness.ClearRecord();
    RunPasses(50);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Write), 0u);
    EXPECT_EQ(EndMessages(), 0);
    EXPECT_TRUE(running.load());

    ASSERT_TRUE(writer.WriteFrames(4000));
    ASSERT_TRUE(writer.Finish());
    RunPasses(50);
    EXPECT_EQ(EndMessages(), 1);
    const std::string written = harness.Written();
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(FrameIndexOf(written.data(), 4), 3000u);
    EXPECT_TRUE(written == Pcm(kCdFormat, 3000, 2000));
}

TEST_F(StreamTest, ASeekBeyondTheEndOfAFinishedFileEndsTheStream)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(1000));
    ASSERT_TRUE(writer.Finish());
    harness.SetPlaying(PlayingMode::Never);
    Begin(1024);
    StreamPass(state);
    seekRequest = 5000;
    harness.ClearRecord();
    RunPasses(10);
    EXPECT_EQ(seekRequest.load(), -1);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Write), 0u);
}

// ---- pause -----------------------------------------------------------------------

TEST_F(StreamTest, PauseAndUnPauseReachTheOutputWithinOnePass)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(20000));
    Begin(8192);
    RunPasses(3);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Pause), 0u);

    paused = true;
    StreamPass(state);
    std::vector<HarnessCall> pauses = harness.CallsOf(HarnessCallKind::Pause);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].args[0], 1);
    RunPasses(5);
    EXPECT_EQ(harness.CountOf(HarnessCallKind::Pause), 1u) << "passed on once";

    paused = false;
    StreamPass(state);
    pauses = harness.CallsOf(HarnessCallKind::Pause);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[1].args[0], 0);
}

TEST_F(StreamTest, APauseLeftOnFromBeforePausesTheOutputInTheFirstPass)
{
    paused = true;
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    Begin(8192);
    StreamPass(state);
    const std::vector<HarnessCall> pauses = harness.CallsOf(HarnessCallKind::Pause);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].args[0], 1);
}

TEST_F(StreamTest, NothingIsWrittenWhilePausedButTheNextChunkIsStillRead)
{
    const uint32_t chunk = 2304 * 4;
    ASSERT_NO_FATAL_FAILURE(StartFile(kLowRateFormat));
    ASSERT_TRUE(writer.WritePcmBytes(chunk));
    harness.SetPlaying(PlayingMode::Never);
    Begin(static_cast<int>(chunk));
    harness.SetFreeSpace(0);
    StreamPass(state);
    ASSERT_TRUE(state.writing);
    harness.SetFreeSpace(static_cast<int>(chunk / 2));
    StreamPass(state);
    ASSERT_EQ(harness.BytesWritten(), chunk / 2);
    ASSERT_EQ(TempFilePosition(), 56 + chunk);

    // Paused with half of the first chunk still to go; the decoder
    // delivers the next chunk.
    paused = true;
    harness.SetFreeSpace(65536);
    ASSERT_TRUE(writer.WritePcmBytes(chunk));
    RunPasses(5);
    EXPECT_EQ(harness.BytesWritten(), chunk / 2) << "written while paused";
    EXPECT_EQ(TempFilePosition(), 56 + chunk + chunk / 2) << "read into the half already written out";
    EXPECT_EQ(state.filled, chunk / 2);

    paused = false;
    StreamPass(state);
    EXPECT_EQ(harness.BytesWritten(), chunk) << "the first chunk completes in the pass that resumes";
    EXPECT_EQ(TempFilePosition(), 56 + 2 * chunk);
    EXPECT_TRUE(state.writing);
    EXPECT_EQ(state.pending, chunk);
    ASSERT_TRUE(writer.Finish());
    RunPasses(10);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_TRUE(harness.Written() == Pcm(kLowRateFormat, 0, 2 * 2304));
}

// ---- no buffer ---------------------------------------------------------------

TEST_F(StreamTest, AHeaderThatCannotBeStreamedEndsAtOnce)
{
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t sampleRate;
        uint16_t blockAlign;
        bool output;
    };
    const Case cases[] = {
        {"block align 0", 2, 44100, 0, true},
        {"no channels", 0, 44100, 4, true},
        {"sample rate 0", 2, 0, 4, true},
        {"no output module", 2, 44100, 4, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        running = true;
        ClearWaveHeader();
        waveHeader.channels = row.channels;
        waveHeader.sampleRate = row.sampleRate;
        waveHeader.blockAlign = row.blockAlign;
        waveHeader.bitsPerSample = 16;
        inModule.outMod = row.output ? harness.Module() : nullptr;
        harness.ClearRecord();
        EXPECT_FALSE(StreamBegin(state));
        EXPECT_EQ(state.buffer, nullptr);
        EXPECT_FALSE(running.load());
        EXPECT_EQ(EndMessages(), 1);
        StreamPass(state);
        EXPECT_EQ(EndMessages(), 0);
        EXPECT_EQ(harness.CallCount(), 0u) << "the output was used";
        StreamEnd(state);
    }
    inModule.outMod = harness.Module();
}

// ---- the real thread ---------------------------------------------------------

DWORD WINAPI CallStopPlaybackThread(LPVOID)
{
    StopPlaybackThread();
    return 0;
}

// StopPlaybackThread waits without limit; the test bounds it from outside.
bool StopWithin(DWORD ms)
{
    HANDLE stopper = CreateThread(nullptr, 0, CallStopPlaybackThread, nullptr, 0, nullptr);
    if (!stopper)
        return false;
    const bool stopped = WaitForSingleObject(stopper, ms) == WAIT_OBJECT_0;
    CloseHandle(stopper);
    return stopped;
}

TEST_F(StreamTest, AStopRightAfterTheStartEndsTheThread)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    running = false;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(StartPlaybackThread());
        EXPECT_TRUE(running.load()) << "raised before the thread runs";
        ASSERT_NE(playThread, nullptr);
        const HANDLE thread = playThread;
        ASSERT_TRUE(StopWithin(10000)) << "the thread missed the Stop";
        EXPECT_EQ(playThread, nullptr);
        EXPECT_FALSE(running.load());
        DWORD flags = 0;
        EXPECT_FALSE(GetHandleInformation(thread, &flags)) << "the thread's handle is still open";
    }
    StopPlaybackThread();
    EXPECT_EQ(EndMessages(), 0);
}

TEST_F(StreamTest, StartWhileAThreadIsHeldFails)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(StartPlaybackThread());
    const HANDLE first = playThread;
    EXPECT_FALSE(StartPlaybackThread());
    EXPECT_EQ(playThread, first);
    EXPECT_TRUE(running.load());
    ASSERT_TRUE(StopWithin(10000));
    EXPECT_TRUE(StopWithin(10000)) << "a second stop does nothing";
}

TEST_F(StreamTest, TheThreadStreamsASmallFileToTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(5000));
    ASSERT_TRUE(writer.Finish());
    harness.SetFreeSpace(8192);
    harness.SetPlaying(PlayingMode::UntilCaughtUp);
    harness.SetAutoAdvance(20);
    running = false;
    ASSERT_TRUE(StartPlaybackThread());
    MSG msg = {};
    ASSERT_TRUE(window.WaitFor(WM_WA_MPEG_EOF, 30000, &msg)) << "no end of stream";
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    ASSERT_EQ(WaitForSingleObject(playThread, 10000), WAIT_OBJECT_0) << "the thread did not end by itself";
    EXPECT_FALSE(running.load());
    EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, 0, 5000));
    EXPECT_GE(harness.OutputTime(), harness.WrittenTime());
    ASSERT_TRUE(StopWithin(10000));
    EXPECT_EQ(playThread, nullptr);
    EXPECT_EQ(EndMessages(), 0) << "posted twice";
}

TEST_F(StreamTest, TheThreadFollowsADecoderThatIsStillWriting)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    harness.SetFreeSpace(4096);
    harness.SetPlaying(PlayingMode::Never);
    // Steps of odd sizes, some empty, across frame boundaries.
    std::vector<uint64_t> steps;
    for (int i = 0; i < 40; ++i)
        steps.push_back(static_cast<uint64_t>((i * 1237) % 5001));
    uint64_t total = 0;
    for (uint64_t step : steps)
        total += step;
    steps.push_back((4 - total % 4) % 4);
    total += steps.back();
    running = false;
    ASSERT_TRUE(StartPlaybackThread());
    ASSERT_TRUE(writer.StartPacing(steps, 2, true));
    ASSERT_TRUE(window.WaitFor(WM_WA_MPEG_EOF, 30000)) << "no end of stream";
    ASSERT_TRUE(writer.WaitPacing(10000));
    ASSERT_TRUE(StopWithin(10000));
    EXPECT_TRUE(harness.Written() == MakePcm(kCdFormat, 0, total));
    for (const HarnessCall& call : harness.CallsOf(HarnessCallKind::Write))
        EXPECT_NE(call.threadId, GetCurrentThreadId());
}

// ---- the loop's pace ------------------------------------------------------------

// The streaming loop's clock and waits, counted: each sleep moves the clock
// on by its length and lets the test act (the decoder writes, the device
// plays), and each reading of the clock costs 100 us, as a busy pass might.
struct CountedPacing {
    static uint64_t nowUs;
    static int sleeps;
    static int yields;
    static int sleepLimit;  // then `running` is lowered, so a fault cannot hang
    static std::function<void()> onSleep;
    static std::function<void()> onYield;

    static void Reset(int limit)
    {
        nowUs = 0;
        sleeps = 0;
        yields = 0;
        sleepLimit = limit;
        onSleep = nullptr;
        onYield = nullptr;
    }
    static uint64_t Now()
    {
        nowUs += 100;
        return nowUs;
    }
    static void WINAPI Sleep(DWORD ms)
    {
        nowUs += static_cast<uint64_t>(ms) * 1000;
        if (++sleeps >= sleepLimit)
            running = false;
        if (onSleep)
            onSleep();
    }
    static void GiveWay()
    {
        ++yields;
        if (onYield)
            onYield();
    }
    static const StreamPacing& Pacing()
    {
        static const StreamPacing pacing = {Now, Sleep, GiveWay};
        return pacing;
    }
};
uint64_t CountedPacing::nowUs = 0;
int CountedPacing::sleeps = 0;
int CountedPacing::yields = 0;
int CountedPacing::sleepLimit = 0;
std::function<void()> CountedPacing::onSleep;
std::function<void()> CountedPacing::onYield;

// Converters' outputs take audio as fast as it comes; the thread goes on
// after each pass that moved something, so it sleeps only when it has caught
// up with the decoder, not once per piece the room allows. Every byte still
// arrives once, in order, in writes that keep every rule.
TEST_F(StreamTest, ConvertersOutputsAreFedWithoutASleepPerPiece)
{
    enum class Room { Constant8192, Bridge32KiB, LateBridge32KiB, Cap65536 };
    struct Row {
        const char* name;
        Room room;
        uint32_t decoderStep;  // bytes the decoder adds per sleep; 0: all there at the start
    };
    const Row rows[] = {
        {"constant 8192, decoder done", Room::Constant8192, 0},
        {"constant 8192, decoder writing", Room::Constant8192, 100000},
        {"32 KiB bridge drained by a consumer, decoder done", Room::Bridge32KiB, 0},
        {"32 KiB bridge drained by a consumer, decoder writing", Room::Bridge32KiB, 100000},
        // Its consumer runs only when the thread gives way: the thread must
        // look again for the room instead of sleeping a slice per fill.
        {"32 KiB bridge whose consumer runs only when given way, decoder done", Room::LateBridge32KiB, 0},
        {"room capped at 65536, decoder done", Room::Cap65536, 0},
        {"room capped at 65536, decoder writing", Room::Cap65536, 100000},
    };
    const uint32_t frames = 10 * 44100;
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        running = true;
        ClearWaveHeader();
        harness.ClearRecord();
        harness.SetPlaying(PlayingMode::Never);
        ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
        if (row.decoderStep == 0) {
            ASSERT_TRUE(writer.WriteFrames(frames));
            ASSERT_TRUE(writer.Finish());
        }
        // The bridge holds what was written and not yet taken; its consumer
        // takes half of it between two looks at the room.
        uint64_t held = 0;
        harness.SetObserver([&held](const HarnessCall& call) {
            if (call.kind == HarnessCallKind::Write)
                held += static_cast<uint64_t>(call.args[0]);
        });
        switch (row.room) {
        case Room::Constant8192: harness.SetFreeSpace(8192); break;
        case Room::Cap65536: harness.SetFreeSpace(65536); break;
        case Room::Bridge32KiB:
            harness.SetFreeSpaceFunction([&held]() {
                held -= held / 2 / 4 * 4;
                return static_cast<int>(32768 - held);
            });
            break;
        case Room::LateBridge32KiB:
            harness.SetFreeSpaceFunction([&held]() { return static_cast<int>(32768 - held); });
            break;
        }
        ASSERT_TRUE(StreamBegin(state));
        CountedPacing::Reset(100000);
        CountedPacing::onYield = [&held]() { held = 0; };
        CountedPacing::onSleep = [&]() {
            held = 0;
            const uint64_t left = dataBytes - writer.PcmBytesWritten();
            if (row.decoderStep == 0 || left == 0)
                return;
            ASSERT_TRUE(writer.WritePcmBytes(std::min<uint64_t>(left, row.decoderStep)));
            if (writer.PcmBytesWritten() == dataBytes) {
                ASSERT_TRUE(writer.Finish());
            }
        };
        RunStreamPasses(state, CountedPacing::Pacing());
        CountedPacing::onSleep = nullptr;
        CountedPacing::onYield = nullptr;

        EXPECT_EQ(EndMessages(), 1);
        EXPECT_FALSE(running.load());
        WriteChecker checker(kCdFormat, state, 0, dataBytes);
        checker.Consume(harness.Calls());
        checker.CheckContent(harness.Written(), true);
        // Sleeps only while the decoder has nothing more: one per step it
        // takes, and one more to see it has ended.
        const int decoderSteps =
            row.decoderStep ? static_cast<int>((dataBytes + row.decoderStep - 1) / row.decoderStep) : 0;
        const uint64_t chunks = (dataBytes + state.chunkBytes - 1) / state.chunkBytes;
        EXPECT_LE(CountedPacing::sleeps, decoderSteps + 2)
            << chunks << " chunks of " << state.chunkBytes << " bytes, " << harness.WriteSizes().size() << " writes";
        if (row.decoderStep == 0) {
            EXPECT_GE(CountedPacing::yields, 1) << "a long run of passes never gave way to other threads";
        }
        harness.SetObserver(nullptr);
        harness.SetFreeSpace(0);
        StreamEnd(state);
        writer.Close();
        TruncateTempFile();
    }
}

// Looking again for room is for a pass that found too little of it, shortly
// after one that moved: a stream paused on a bridge sleeps slice after slice
// and never keeps looking.
TEST_F(StreamTest, APausedStreamOnABridgeSleepsWithoutLookingAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(20 * 44100));
    harness.SetPlaying(PlayingMode::Never);
    uint64_t held = 0;
    harness.SetObserver([&held](const HarnessCall& call) {
        if (call.kind == HarnessCallKind::Write)
            held += static_cast<uint64_t>(call.args[0]);
    });
    harness.SetFreeSpaceFunction([&held]() { return static_cast<int>(32768 - held); });
    ASSERT_TRUE(StreamBegin(state));
    CountedPacing::Reset(400);
    int yieldsWhilePaused = 0;
    CountedPacing::onYield = [&]() {
        held = 0;
        if (paused)
            ++yieldsWhilePaused;
    };
    CountedPacing::onSleep = [&]() {
        held = 0;
        // Once the thread has looked again for the bridge's room, pause.
        if (CountedPacing::yields > 0)
            paused = true;
    };
    RunStreamPasses(state, CountedPacing::Pacing());
    CountedPacing::onSleep = nullptr;
    CountedPacing::onYield = nullptr;
    harness.SetObserver(nullptr);
    harness.SetFreeSpace(0);
    EXPECT_TRUE(paused.load()) << "the thread never looked again for the room";
    EXPECT_EQ(yieldsWhilePaused, 0);
    paused = false;
    StreamEnd(state);
}

// A device plays as its clock runs: once its buffer is full the thread wakes
// once per slice; a pass that filled the room finds none in the next and
// sleeps, and a pass that finds less than 576 frames of room sleeps at once.
// Writes come only in the first pass after a sleep, as the room frees.
TEST_F(StreamTest, ARealTimeDeviceIsWokenOncePerSliceOnceItsBufferIsFull)
{
    const uint32_t frames = 20 * 44100;
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(frames));
    ASSERT_TRUE(writer.Finish());
    harness.SetPlaying(PlayingMode::UntilCaughtUp);
    const int bufferBytes = 2 * 44100 * 4;
    harness.SetBufferCapacity(bufferBytes);
    ASSERT_TRUE(StreamBegin(state));
    std::vector<size_t> sleepAt;
    const int slices = 600;
    CountedPacing::Reset(slices);
    CountedPacing::onSleep = [&]() {
        sleepAt.push_back(harness.CallCount());
        harness.AdvanceOutputTime(static_cast<int>(pollInterval));
    };
    RunStreamPasses(state, CountedPacing::Pacing());
    CountedPacing::onSleep = nullptr;
    EXPECT_EQ(CountedPacing::sleeps, slices);
    EXPECT_EQ(CountedPacing::yields, 0);

    // From the second second on the buffer is full; count per slice.
    const std::vector<HarnessCall> calls = harness.Calls();
    int writingSlices = 0;
    for (size_t i = 200; i + 1 < sleepAt.size(); ++i) {
        SCOPED_TRACE("slice " + std::to_string(i));
        int passes = 0;
        int writes = 0;
        int writesAfterTheFirstPass = 0;
        for (size_t c = sleepAt[i]; c < sleepAt[i + 1]; ++c) {
            if (calls[c].kind == HarnessCallKind::CanWrite)
                ++passes;
            else if (calls[c].kind == HarnessCallKind::Write)
                ++(passes > 1 ? writesAfterTheFirstPass : writes);
        }
        ASSERT_GE(passes, 1);
        ASSERT_LE(passes, 2) << "the thread spun while the device had no room";
        EXPECT_EQ(writesAfterTheFirstPass, 0);
        if (writes > 0)
            ++writingSlices;
    }
    // 441 frames play per slice, a write needs 576: every other slice writes.
    EXPECT_GT(writingSlices, 150);
    EXPECT_LT(writingSlices, 250);
    // And the device never ran dry.
    const uint64_t played = static_cast<uint64_t>(slices - 1) * pollInterval * 44100 / 1000 * 4;
    EXPECT_GE(harness.BytesWritten(), played + bufferBytes - 2 * 576 * 4);
    StreamEnd(state);
}

// The pass that processes the first chunk writes it: the first Write comes
// with the first read, not one sleep later.
TEST_F(StreamTest, TheFirstWriteComesInThePassThatProcessesTheFirstChunk)
{
    struct Row {
        const char* name;
        bool seekFirst;
    };
    for (const Row& row : {Row{"at the start", false}, Row{"after a seek", true}}) {
        SCOPED_TRACE(row.name);
        running = true;
        ClearWaveHeader();
        harness.ClearRecord();
        ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
        ASSERT_TRUE(writer.WriteFrames(4 * 44100));
        harness.SetFreeSpace(44100 * 4);
        ASSERT_TRUE(StreamBegin(state));
        if (row.seekFirst) {
            StreamPass(state);
            seekRequest = 1000;
        }
        harness.ClearRecord();
        EXPECT_TRUE(StreamPass(state));
        EXPECT_EQ(harness.CountOf(HarnessCallKind::CanWrite), 1u) << "one look at the room, after the processing";
        const uint32_t first = row.seekFirst ? 1000 : 0;
        EXPECT_EQ(harness.BytesWritten(), state.chunkBytes) << "the chunk waits for a later pass";
        EXPECT_TRUE(harness.Written() == Pcm(kCdFormat, first, state.chunkBytes / 4));
        StreamEnd(state);
        writer.Close();
        TruncateTempFile();
    }
}

// The first chunk after the start or a seek does not wait for a whole chunk
// while the decoder pauses: once it holds the smallest piece it goes out in
// the pass whose read reaches what the decoder has written, and a part of a frame stays in
// the file for the next chunk. Later chunks wait until they are whole.
TEST_F(StreamTest, TheFirstChunkGoesOutWhenTheDecoderPauses)
{
    struct Row {
        const char* name;
        uint64_t decoded;       // PCM bytes in the file when the thread starts
        uint64_t firstWritten;  // written by the first pass
    };
    const Row rows[] = {
        {"a quarter of the chunk", 44100, 44100},
        {"whole frames and a part of one", 10003, 10000},
        {"less than the smallest piece waits", 2300, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        running = true;
        ClearWaveHeader();
        harness.ClearRecord();
        ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
        ASSERT_TRUE(writer.WritePcmBytes(row.decoded));
        harness.SetPlaying(PlayingMode::Never);
        harness.SetFreeSpace(4 * 44100 * 4);
        ASSERT_TRUE(StreamBegin(state));
        StreamPass(state);
        EXPECT_EQ(harness.BytesWritten(), row.firstWritten);
        // The decoder goes on; everything arrives once, in order, and the
        // second chunk is written only once it is whole.
        const uint64_t total = row.decoded + 3 * state.chunkBytes;
        ASSERT_TRUE(writer.WritePcmBytes(total - row.decoded));
        RunPasses(20);
        EXPECT_EQ(harness.BytesWritten() % state.chunkBytes, row.firstWritten % state.chunkBytes);
        ASSERT_TRUE(writer.Finish());
        RunPasses(20);
        EXPECT_EQ(EndMessages(), 1);
        EXPECT_TRUE(harness.Written() == MakePcm(kCdFormat, 0, total / 4 * 4));
        StreamEnd(state);
        writer.Close();
        TruncateTempFile();
    }
}

// ---- measurement ---------------------------------------------------------------

// A minute of CD audio through an output like the host's Disk Writer (about
// 666 MB free, never playing): the chunk is the 1 MiB cap, and the stream
// takes about one pass per chunk, not one per 576 frames.
TEST_F(StreamTest, ADiskWriterStreamsAMinuteOfCdAudioInAboutOnePassPerChunk)
{
    const uint32_t frames = 60 * 44100;
    const uint64_t bytes = static_cast<uint64_t>(frames) * 4;
    ASSERT_NO_FATAL_FAILURE(StartFile(kCdFormat));
    ASSERT_TRUE(writer.WriteFrames(frames));
    ASSERT_TRUE(writer.Finish());
    harness.SetPlaying(PlayingMode::Never);
    Begin(kDiskWriterFreeSpace);
    EXPECT_EQ(state.chunkBytes, 1048576u);
    const int passes = RunPasses(1000);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_EQ(harness.BytesWritten(), bytes);
    const uint64_t chunks = (bytes + state.chunkBytes - 1) / state.chunkBytes;
    EXPECT_LE(static_cast<uint64_t>(passes), chunks + 3);
    printf("[ measure  ] %llu bytes, chunk %u bytes, %d passes (%.2f per MiB, %.0f bytes per pass), %zu writes\n",
           static_cast<unsigned long long>(bytes), state.chunkBytes, passes,
           passes / (static_cast<double>(bytes) / 1048576), static_cast<double>(bytes) / passes,
           harness.WriteSizes().size());
    RecordProperty("chunkBytes", static_cast<int>(state.chunkBytes));
    RecordProperty("passes", passes);
}

}  // namespace

// ---- Replay Gain -----------------------------------------------------------------

struct GainRow {
    const char* name;
    double factor;
};

class StreamGainTest : public StreamTest, public ::testing::WithParamInterface<GainRow> {};

// The playback's factor reaches every sample before the DSP chain and the
// output, rounded and saturated: full-scale samples doubled stay at full
// scale. A factor of 1 leaves the bytes.
TEST_P(StreamGainTest, TheReplayGainFactorScalesEverySampleBeforeTheOutput)
{
    const int pattern[] = {32767, -32768, 16384, -16385, 100, -3, 0, 1, 12345, -23456, 3};
    const uint32_t frames = 3 * 2304 + 17;
    std::string pcm;
    for (uint32_t i = 0; i < frames * 2; ++i) {
        const int s = pattern[i % (sizeof pattern / sizeof pattern[0])];
        pcm.push_back(static_cast<char>(s & 0xFF));
        pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    const std::string expected = ScaledPcm16(pcm, GetParam().factor);
    ASSERT_NO_FATAL_FAILURE(StartFile(kLowRateFormat));
    ASSERT_TRUE(writer.WriteRaw(pcm));
    ASSERT_TRUE(writer.SetFrameCount(frames));
    harness.SetDspMode(DspMode::Identity);
    harness.SetPlaying(PlayingMode::Never);
    playbackGain = GetParam().factor;
    Begin(kDiskWriterFreeSpace);
    RunPasses(50);
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_EQ(harness.Written().size(), pcm.size());
    EXPECT_TRUE(harness.Written() == expected);
    if (GetParam().factor == 1.0) {
        EXPECT_TRUE(harness.Written() == pcm);
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, StreamGainTest,
                         ::testing::Values(GainRow{"Doubled", 2.0}, GainRow{"Halved", 0.5},
                                           GainRow{"Minus6dB54", 0.47097732639695294}, GainRow{"One", 1.0}),
                         [](const ::testing::TestParamInfo<GainRow>& info) { return std::string(info.param.name); });
