// The host kit's output: its contract checks see each kind of breach (and
// none in a clean stream), and two outputs lent at once each reach their own
// object through their records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostkit/output.h"

namespace {

// One call on the record: CanWrite (bytes < 0) or Write of bytes.
struct Call {
    int bytes;
};
constexpr Call kRoom = {-1};

struct BreachRow {
    const char* name;
    int channels;
    int bits;
    int roomCap;  // CanWrite reports at most this (0: the buffer's room)
    std::vector<Call> calls;
    const char* breach;  // a part of the breach's text, or "" for none
};

const BreachRow kBreachRows[] = {
    {"CleanPieces", 2, 16, 0, {kRoom, {2304}, {2304}, kRoom, {400}}, ""},
    {"OverEightKiB", 8, 16, 0, {kRoom, {9216}}, "more than 8192"},
    {"PartFrame", 2, 16, 0, {kRoom, {2306}}, "not whole frames"},
    {"BeyondRoom", 2, 16, 4608, {kRoom, {2304}, {2304}, {2304}}, "more than CanWrite"},
    {"WithoutCanWrite", 2, 16, 0, {{2304}}, "without a CanWrite"},
    {"AfterShortPiece", 2, 16, 0, {kRoom, {400}, {2304}}, "after a short piece"},
    // For frames wider than 14 bytes the minimum piece is what fits in 8,192.
    {"WideFramesFullPieces", 6, 24, 0, {kRoom, {8190}, {8190}}, ""},
};

class OutputBreaches : public ::testing::TestWithParam<BreachRow> {};

TEST_P(OutputBreaches, SeesTheBreachOfTheRow)
{
    const BreachRow& row = GetParam();
    hostkit::Output output;
    hostkit::OutputSettings settings;
    settings.bufferMs = 1000;
    settings.roomCapBytes = row.roomCap;
    output.Configure(settings);
    Out_Module* record = output.Record();
    ASSERT_GE(record->Open(44100, row.channels, row.bits, 0, 0), 0);
    std::string data(16384, '\x11');
    for (const Call& call : row.calls) {
        if (call.bytes < 0)
            record->CanWrite();
        else
            record->Write(&data[0], call.bytes);
    }
    record->Close();
    const std::vector<std::string> breaches = output.TakeBreaches();
    if (std::string(row.breach).empty()) {
        EXPECT_TRUE(breaches.empty()) << breaches.front();
    } else {
        ASSERT_FALSE(breaches.empty());
        EXPECT_NE(breaches.front().find(row.breach), std::string::npos) << breaches.front();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutputBreaches, ::testing::ValuesIn(kBreachRows),
                         [](const ::testing::TestParamInfo<BreachRow>& info) { return std::string(info.param.name); });

TEST(OutputSlots, TwoOutputsReachTheirOwnObjects)
{
    hostkit::Output first;
    hostkit::Output second;
    hostkit::OutputSettings failing;
    failing.openFails = true;
    second.Configure(failing);
    EXPECT_GE(first.Record()->Open(8000, 1, 16, 0, 0), 0);
    EXPECT_LT(second.Record()->Open(8000, 1, 16, 0, 0), 0);
    EXPECT_NE(first.Record()->Open, second.Record()->Open);
    EXPECT_EQ(first.Counts().opens, 1);
    EXPECT_EQ(second.Counts().failedOpens, 1);
}

TEST(OutputSlots, AGoneOutputsRecordAnswersAsClosed)
{
    Out_Module record;
    {
        hostkit::Output output;
        record = *output.Record();
    }
    EXPECT_LT(record.Open(8000, 1, 16, 0, 0), 0);
    EXPECT_EQ(record.CanWrite(), 0);
}

TEST(OutputClock, DiskWriterPlaysWhatIsWrittenAtOnce)
{
    hostkit::Output output;
    hostkit::OutputSettings settings;
    settings.mode = hostkit::OutputMode::DiskWriter;
    output.Configure(settings);
    Out_Module* record = output.Record();
    ASSERT_GE(record->Open(8000, 1, 16, 0, 0), 0);
    ASSERT_EQ(record->CanWrite(), hostkit::kDiskWriterRoom);
    std::string data(1600, '\x22');
    record->Write(&data[0], 1600);
    EXPECT_EQ(record->GetWrittenTime(), 100);
    EXPECT_EQ(record->GetOutputTime(), 100);
    EXPECT_EQ(record->IsPlaying(), 0);
    EXPECT_EQ(output.Written(), data);
}

TEST(OutputSink, GetsEveryAcceptedWriteInOrder)
{
    hostkit::Output output;
    std::string sunk;
    output.SetWriteSink([&sunk](const char* data, int bytes) { sunk.append(data, static_cast<size_t>(bytes)); });
    Out_Module* record = output.Record();
    std::string before(8, 'x');
    record->Write(&before[0], 8);  // closed: refused, not sunk
    ASSERT_GE(record->Open(8000, 1, 16, 0, 0), 0);
    record->CanWrite();
    std::string first(1152, 'a');
    std::string second(400, 'b');
    record->Write(&first[0], 1152);
    record->Write(&second[0], 400);
    EXPECT_EQ(sunk, first + second);
}

TEST(OutputClock, NeverDrainsKeepsPlaying)
{
    hostkit::Output output;
    hostkit::OutputSettings settings;
    settings.mode = hostkit::OutputMode::NeverDrains;
    output.Configure(settings);
    Out_Module* record = output.Record();
    ASSERT_GE(record->Open(8000, 1, 16, 0, 0), 0);
    record->CanWrite();
    std::string data(1600, '\x33');
    record->Write(&data[0], 1600);
    Sleep(50);
    EXPECT_EQ(record->IsPlaying(), 1);
    EXPECT_EQ(record->GetOutputTime(), 0);
}

// The converters' outputs: what CanWrite reports after each Write, and
// what the output then holds (IsPlaying) and has played.
TEST(OutputConverters, RoomAfterWritesFollowsTheMode)
{
    struct Row {
        const char* name;
        hostkit::OutputMode mode;
        int roomCap;
        int firstRoom;       // CanWrite right after Open
        int roomAfterWrite;  // right after a Write of 8192 bytes, before any drain
        bool drains;         // the room comes back by itself (a consumer thread)
    };
    const Row rows[] = {
        {"constant 8192, unpaced", hostkit::OutputMode::ConstantRoom, 0, 8192, 8192, false},
        {"32 KiB bridge drained by a consumer", hostkit::OutputMode::ConsumerDrained, 0, 32768, -1, true},
        {"disk writer capped at 65536", hostkit::OutputMode::DiskWriter, 65536, 65536, 65536, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hostkit::Output output;
        hostkit::OutputSettings settings;
        settings.mode = row.mode;
        settings.roomCapBytes = row.roomCap;
        output.Configure(settings);
        Out_Module* record = output.Record();
        ASSERT_EQ(record->Open(44100, 2, 16, 0, 0), 0) << "a converter has no latency";
        EXPECT_EQ(record->CanWrite(), row.firstRoom);
        std::string data(8192, '\x44');
        record->Write(&data[0], 8192);
        const int room = record->CanWrite();
        if (row.roomAfterWrite >= 0)
            EXPECT_EQ(room, row.roomAfterWrite);
        else
            EXPECT_GE(room, 32768 - 8192);
        if (row.drains) {
            // The consumer takes what the bridge holds; bounded so a consumer
            // that never runs fails instead of hanging.
            for (int i = 0; i < 500 && (record->IsPlaying() || record->CanWrite() != 32768); ++i)
                Sleep(2);
            EXPECT_EQ(record->CanWrite(), 32768);
            EXPECT_GE(output.Counts().drains, 1);
        }
        EXPECT_EQ(record->IsPlaying(), 0);
        EXPECT_EQ(record->GetOutputTime(), record->GetWrittenTime());
        EXPECT_EQ(output.Written(), data);
        record->Close();
        EXPECT_TRUE(output.TakeBreaches().empty());
    }
}

// A bridge fed by a writer that never waits: the room never goes below 0,
// the writes stay within it, and every byte arrives once, in order.
TEST(OutputConverters, ABridgeFedWithoutPausesKeepsEveryByte)
{
    hostkit::Output output;
    hostkit::OutputSettings settings;
    settings.mode = hostkit::OutputMode::ConsumerDrained;
    output.Configure(settings);
    Out_Module* record = output.Record();
    ASSERT_EQ(record->Open(44100, 2, 16, 0, 0), 0);
    std::string sent;
    for (int i = 0; sent.size() < 2000000 && i < 10000000; ++i) {
        const int room = record->CanWrite();
        ASSERT_GE(room, 0);
        ASSERT_LE(room, 32768);
        const int bytes = std::min(room, 8192) / 4 * 4;
        if (bytes < 2304)
            continue;
        std::string piece(static_cast<size_t>(bytes), static_cast<char>('a' + i % 26));
        record->Write(&piece[0], bytes);
        sent += piece;
    }
    for (int i = 0; i < 500 && record->IsPlaying(); ++i)
        Sleep(2);
    EXPECT_EQ(record->IsPlaying(), 0);
    EXPECT_TRUE(output.Written() == sent);
    record->Close();
    EXPECT_TRUE(output.TakeBreaches().empty());
}

}  // namespace
