// Decode sessions beside the playback's: each has its own decoder and temp
// file, leaves the playback's alone, and a session waited on from a thread
// other than the host's does not count as a wait of the record's entries
// (which would make Play on the host's thread refuse to start).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/ansi_path.h"
#include "core/bounded_string.h"
#include "core/constants.h"
#include "core/host_wait.h"
#include "core/state.h"
#include "module_state.h"
#include "paths.h"
#include "core/entry_guard.h"
#include "playback/decode_session.h"
#include "playback/decoder.h"
#include "playback/decoder_name.h"
#include "playback/retire.h"
#include "playback/temp_file.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

constexpr DWORD kTestBoundMs = 20000;

class DecodeSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = MakeScratchDir("decode session");
        temp_ = scratch_ + "\\temp";
        ASSERT_TRUE(CreateDirectoryA(temp_.c_str(), nullptr));
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        ASSERT_TRUE(CopyBounded(decoderPath, sizeof decoderPath, BinPath("aa_mp3dec.exe").c_str()));
    }
    void TearDown() override
    {
        EXPECT_EQ(ReturnModuleStateToLoadTime(), "");
        tempOverride_.reset();
        RemoveTree(scratch_);
    }

    // Runs a session on input until the decoder has counted its frames;
    // returns the PCM from offset 56.
    static std::string DecodeInSession(DecodeSession& session, const std::string& input)
    {
        CreateTempFile(session, false);
        if (!HandleHeldFor(session) || !LaunchDecoder(session, input.c_str()))
            return std::string();
        return DecodedPcm(session);
    }
    // Waits for the running decoder's header and frame count; the PCM.
    static std::string DecodedPcm(DecodeSession& session)
    {
        const Budget budget(kTestBoundMs);
        if (!AwaitWaveHeader(session, budget, 0))
            return std::string();
        while (session.header.frameCount.load() == 0 && budget.Remaining() > 0) {
            RefreshFrameCount(session);
            Sleep(pollInterval);
        }
        return ReadWholeFile(session.path).substr(kWaveHeaderBytes);
    }
    static bool HandleHeldFor(const DecodeSession& session)
    {
        return session.file != nullptr && session.file != INVALID_HANDLE_VALUE;
    }

    std::string scratch_;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
};

TEST_F(DecodeSessionTest, TwoSessionsDecodeSideBySideAndEndWithoutTouchingThePlaybacks)
{
    CreateTempFile();
    ASSERT_NE(tempFile, INVALID_HANDLE_VALUE);
    const std::string playbackPath = tempPath;

    const std::string wavA = scratch_ + "\\a.wav";
    const std::string wavB = scratch_ + "\\b.wav";
    ASSERT_TRUE(WriteWholeFile(wavA, MakeWav(44100, 2, 16, 44100)));
    ASSERT_TRUE(WriteWholeFile(wavB, MakeWav(8000, 1, 8, 8000 + 1)));
    DecodeSession a;
    DecodeSession b;
    std::string pcmA;
    std::string pcmB;
    std::thread other([&] { pcmB = DecodeInSession(b, wavB); });
    pcmA = DecodeInSession(a, wavA);
    other.join();

    EXPECT_TRUE(pcmA == WavPcm(ReadWholeFile(wavA)));
    EXPECT_TRUE(pcmB == WavPcm(ReadWholeFile(wavB)));
    EXPECT_EQ(a.header.sampleRate, 44100u);
    EXPECT_EQ(b.header.sampleRate, 8000u);
    EXPECT_NE(std::string(a.path), std::string(b.path));
    EXPECT_EQ(FilesMatching(temp_, "orv*.tmp").size(), 3u);
    EXPECT_FALSE(DecoderStarted()) << "the playback's decoder is not theirs";

    EndDecodeSession(a, kDecoderCloseWaitMs, kDecoderKillWaitMs);
    EndDecodeSession(b, kDecoderCloseWaitMs, kDecoderKillWaitMs);
    EndDecodeSession(b, kDecoderCloseWaitMs, kDecoderKillWaitMs);
    EXPECT_FALSE(DecoderStarted(a));
    EXPECT_FALSE(DecoderStarted(b));
    EXPECT_EQ(a.job, nullptr);
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    EXPECT_TRUE(AwaitRetirement(3000)) << "their files are deleted by the retiring worker";
    EXPECT_EQ(FilesMatching(temp_, "orv*.tmp").size(), 1u) << "the playback's file stays";
    EXPECT_EQ(std::string(tempPath), playbackPath);
    EXPECT_NE(tempFile, INVALID_HANDLE_VALUE);
    DeleteTempFile();
}

// A reader that waits on a thread of the host's converter holds an entry
// of that thread: the host's own thread is not inside it, and a Stop there
// is not nested in it.
TEST_F(DecodeSessionTest, AWaitOnAnotherThreadIsNoWaitOfTheHostsEntries)
{
    DecodeSession session;
    std::atomic<bool> done{false};
    std::atomic<bool> heldThere{false};
    std::thread other([&] {
        const EntryScope scope(EntryKind::kSteers);
        heldThere = InHostWait();
        WaitForSession(session, nullptr, 300);
        done = true;
    });
    bool sawHostWait = false;
    bool steeringOutside = false;
    while (!done.load()) {
        sawHostWait = sawHostWait || InHostWait();
        const EntryScope probe;
        steeringOutside = steeringOutside || probe.SteeringOutside() || probe.Nested();
        Sleep(1);
    }
    other.join();
    EXPECT_TRUE(heldThere.load());
    EXPECT_FALSE(sawHostWait);
    EXPECT_FALSE(steeringOutside);
}

}  // namespace

namespace {

DWORD WINAPI NoShortNames(LPCWSTR, LPWSTR, DWORD)
{
    return 0;
}

// A file the decoder can be given only by a private name (no short names on
// its volume, a name the code page cannot hold) decodes as under its own,
// and the private name goes with the session; the file stays.
TEST_F(DecodeSessionTest, AFileGivenByAPrivateNameDecodesExactlyAndTheNameGoesWithTheSession)
{
    const std::string plain = scratch_ + "\\plain.mp3";
    ASSERT_TRUE(CopyFileTo(MediaPath("mono-8k-mpeg25.mp3"), plain));
    const std::wstring korean = Widen(scratch_) + L"\\\uB178\uB798.mp3";
    ASSERT_TRUE(CopyFileW(Widen(plain).c_str(), korean.c_str(), FALSE));

    DecodeSession reference;
    const std::string expected = DecodeInSession(reference, plain);
    EndDecodeSession(reference, kDecoderCloseWaitMs, kDecoderKillWaitMs);
    ASSERT_FALSE(expected.empty());

    // Ended here (the playback's Stop, Quit), or handed whole to the
    // retiring worker (a reader's close): the name goes either way.
    const struct {
        const char* end;
        bool retired;
    } rows[] = {{"ended here", false}, {"handed to the worker", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.end);
        SetShortPathNameSource(NoShortNames);
        DecodeSession session;
        CreateTempFile(session, false);
        char name[kPathChars];
        DecoderNameKind kind = DecoderNameKind::kOwn;
        ASSERT_TRUE(PrepareDecoderName(session, korean.c_str(), Budget(kTestBoundMs), name, &kind));
        SetShortPathNameSource(nullptr);
        EXPECT_EQ(kind, DecoderNameKind::kLink);
        ASSERT_TRUE(LaunchDecoder(session, name));
        EXPECT_TRUE(DecodedPcm(session) == expected) << "not the same PCM";
        EXPECT_EQ(FilesMatching(temp_, "orv*.tmp.mp3").size(), 1u);

        if (row.retired) {
            RetireDecodeSession(session);
            EXPECT_EQ(session.privateHold, INVALID_HANDLE_VALUE) << "the session still holds its private name";
        } else {
            EndDecodeSession(session, kDecoderCloseWaitMs, kDecoderKillWaitMs);
            EXPECT_TRUE(FilesMatching(temp_, "orv*.tmp.mp3").empty()) << "the private name outlived its decoder";
        }
        // The temp file goes a moment later, on the retiring worker.
        EXPECT_TRUE(AwaitRetirement(kTestBoundMs));
        EXPECT_TRUE(FilesMatching(temp_, "orv*").empty()) << "left in the temp folder";
        EXPECT_EQ(session.privateName[0], L'\0');
    }
    EXPECT_NE(GetFileAttributesW(korean.c_str()), INVALID_FILE_ATTRIBUTES) << "the file itself stays";
    DeleteFileW(korean.c_str());
}

}  // namespace

namespace {

// A session nobody waits for (a reader's close) goes to the retiring worker
// whole: the caller holds nothing of it at once, and a moment later its
// decoder has ended and its file is gone, however much it holds.
TEST_F(DecodeSessionTest, ARetiredSessionLetsGoAtOnceAndItsDecoderAndFileGoSoonAfter)
{
    const std::string wav = scratch_ + "\\long.wav";
    ASSERT_TRUE(WriteWholeFile(wav, MakeWav(44100, 2, 16, 44100 * 20)));
    DecodeSession session;
    ASSERT_FALSE(DecodeInSession(session, wav).empty());
    const std::string path = session.path;
    ASSERT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 1) << "the decoder stays until it is closed";

    RetireDecodeSession(session);
    EXPECT_FALSE(DecoderStarted(session));
    EXPECT_EQ(session.job, nullptr);
    EXPECT_FALSE(HandleHeldFor(session));
    EXPECT_STREQ(session.path, "");

    EXPECT_TRUE(AwaitRetirement(kTestBoundMs));
    EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
