#include "playback/retire.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "module_state.h"
#include "paths.h"
#include "playback/temp_file.h"
#include "process_census.h"

namespace {

constexpr DWORD kRetiredWithinMs = 3000;

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes the session's file hold bytes, as a decoder would have.
void Fill(const DecodeSession& session, DWORD bytes)
{
    std::string data(bytes, 'x');
    DWORD written = 0;
    WriteFile(session.file, data.data(), bytes, &written, nullptr);
}

DWORD WINAPI RetireAll(LPVOID list)
{
    for (DecodeSession* session : *static_cast<std::vector<DecodeSession*>*>(list))
        RetireTempFile(*session);
    return 0;
}

class RetireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = MakeScratchDir("retire");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
        AdmitRetirement();
    }
    void TearDown() override
    {
        for (DecodeSession& session : sessions_)
            DeleteTempFile(session);
        EXPECT_TRUE(AwaitRetirement(kRetiredWithinMs));
        AdmitRetirement();
        tempOverride_.reset();
        RemoveTree(temp_);
    }
    DecodeSession& NewSession()
    {
        sessions_.emplace_back();
        CreateTempFile(sessions_.back(), false);
        EXPECT_NE(sessions_.back().file, INVALID_HANDLE_VALUE);
        return sessions_.back();
    }
    size_t OurFiles() const { return FilesMatching(temp_, "orv*.tmp").size(); }

    LoadTimeModuleState moduleState_;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
    std::deque<DecodeSession> sessions_;  // never moved: a session holds an atomic
};

TEST_F(RetireTest, TheSessionLetsGoAtOnceAndTheWorkerDeletesTheFile)
{
    DecodeSession& session = NewSession();
    Fill(session, 1 << 20);
    const std::string path = session.path;

    RetireTempFile(session);
    EXPECT_EQ(session.file, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(session.path, "");
    EXPECT_TRUE(AwaitRetirement(kRetiredWithinMs));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(OurFiles(), 0u);

    RetireTempFile(session);  // nothing held: nothing to do
    EXPECT_EQ(RetiringCount(), 0);
}

// Many at once, from the host's thread and another: each is deleted once,
// and a worker that ended is followed by a new one for the next file.
TEST_F(RetireTest, FilesFromTwoThreadsAreAllDeleted)
{
    std::vector<DecodeSession*> first;
    std::vector<DecodeSession*> second;
    for (int i = 0; i < 20; ++i) {
        first.push_back(&NewSession());
        second.push_back(&NewSession());
        Fill(*first.back(), 4096);
        Fill(*second.back(), 4096);
    }
    ASSERT_EQ(OurFiles(), 40u);
    HANDLE other = CreateThread(nullptr, 0, RetireAll, &second, 0, nullptr);
    ASSERT_NE(other, nullptr);
    for (DecodeSession* session : first)
        RetireTempFile(*session);
    WaitForSingleObject(other, kRetiredWithinMs);
    CloseHandle(other);
    EXPECT_TRUE(AwaitRetirement(kRetiredWithinMs));
    EXPECT_EQ(OurFiles(), 0u);

    // The worker has ended with the queue empty; the next file starts one.
    DecodeSession& later = NewSession();
    RetireTempFile(later);
    EXPECT_TRUE(AwaitRetirement(kRetiredWithinMs));
    EXPECT_EQ(OurFiles(), 0u);
}

// The worker never lets go of its reference to the DLL itself: it stays
// held, with the thread's handle, once the work is done, until an entry
// joins the finished worker; a new file after that starts a new one.
TEST_F(RetireTest, AFinishedWorkerIsHeldUntilAnEntryJoinsIt)
{
    EXPECT_FALSE(RetirementWorkerHeld());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        DecodeSession& session = NewSession();
        Fill(session, 4096);
        RetireTempFile(session);
        EXPECT_TRUE(RetirementWorkerHeld());
        ASSERT_TRUE(AwaitRetirement(kRetiredWithinMs));
        EXPECT_EQ(OurFiles(), 0u);
        EXPECT_TRUE(RetirementWorkerHeld()) << "the worker dropped its own reference";
        JoinFinishedRetirement();
        EXPECT_FALSE(RetirementWorkerHeld());
    }
}

// Quit: what waits is deleted within its bound; after it a file is deleted
// by the one that hands it over, and Init admits the worker again.
TEST_F(RetireTest, EndRetirementDeletesWhatWaitsAndThenRetiringIsImmediate)
{
    DecodeSession& a = NewSession();
    Fill(a, 1 << 20);
    RetireTempFile(a);
    EXPECT_TRUE(EndRetirement(kRetiredWithinMs));
    EXPECT_EQ(OurFiles(), 0u);
    EXPECT_EQ(RetiringCount(), 0);

    DecodeSession& b = NewSession();
    const std::string path = b.path;
    RetireTempFile(b);
    EXPECT_FALSE(Exists(path)) << "no worker after Quit: deleted on the spot";

    AdmitRetirement();
    DecodeSession& c = NewSession();
    RetireTempFile(c);
    EXPECT_TRUE(AwaitRetirement(kRetiredWithinMs));
    EXPECT_EQ(OurFiles(), 0u);
}

// A Quit whose bound is over before the worker is done leaves the files it
// did not get to closed on disk, where the next start's sweep deletes them.
TEST_F(RetireTest, FilesLeftPastQuitsBoundAreClosedForTheNextSweep)
{
    for (int i = 0; i < 60; ++i) {
        DecodeSession& session = NewSession();
        Fill(session, 64 * 1024);
    }
    for (DecodeSession& session : sessions_)
        RetireTempFile(session);
    EndRetirement(0);
    EXPECT_EQ(RetiringCount(), 0) << "nothing waits after Quit";
    DeleteStaleTempFiles();
    EXPECT_EQ(OurFiles(), 0u) << "every file left was closed, so the sweep could delete it";
}

TEST_F(RetireTest, RenewKeepsAnUnusedFileAndReplacesAUsedOne)
{
    DecodeSession& session = NewSession();
    const std::string unused = session.path;
    ASSERT_TRUE(RenewTempFile(session));
    EXPECT_EQ(std::string(session.path), unused) << "an empty file serves as it is";

    Fill(session, 1 << 20);
    ASSERT_TRUE(RenewTempFile(session));
    EXPECT_NE(std::string(session.path), unused);
    EXPECT_EQ(TempFileSize(session), 0);
    EXPECT_EQ(TempFilePosition(session), 0);
    EXPECT_TRUE(AwaitRetirement(kRetiredWithinMs));
    EXPECT_FALSE(Exists(unused)) << "the used file is retired";
    EXPECT_EQ(OurFiles(), 1u);
}

// When no new file can be made (the temp folder is gone), the used one is
// emptied and serves again, so the next track still plays.
TEST_F(RetireTest, RenewWithoutRoomForANewFileEmptiesTheOldOne)
{
    DecodeSession& session = NewSession();
    const std::string used = session.path;
    Fill(session, 1 << 20);
    {
        const TempFolderOverride gone(temp_ + "\\missing");
        ASSERT_TRUE(RenewTempFile(session));
    }
    EXPECT_EQ(std::string(session.path), used);
    EXPECT_EQ(TempFileSize(session), 0);
    EXPECT_EQ(TempFilePosition(session), 0);
    EXPECT_EQ(RetiringCount(), 0) << "nothing was retired";
}

}  // namespace
