// The one rule of the entry guard, with the work of a Stop and a Quit
// counted instead of done: what a Stop or Quit does when it finds another
// entry further out on its thread, who carries it out, and what a Play is
// told.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "core/entry_guard.h"
#include "playback/playback_session.h"
#include "plugin/lifecycle.h"

namespace {

int stops = 0;
int quits = 0;
void CountStop(DWORD) { ++stops; }
void CountQuit(DWORD) { ++quits; }

class EntryGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stops = quits = 0;
        SetStopAction(CountStop);
        SetQuitAction(CountQuit);
        ClearNestedRequests(kNestedStopOrQuit);
    }
    void TearDown() override
    {
        ClearNestedRequests(kNestedStopOrQuit);
        SetStopAction(EndPlayback);
        SetQuitAction(ReleaseEverything);
    }
};

// What the entries Stop and Quit do with their scope.
void StopEntry()
{
    EntryScope scope(EntryKind::kSteers);
    if (!scope.DeferToOuter(kNestedStop))
        StopNow(scope.Time().Remaining());
}

void QuitEntry()
{
    EntryScope scope(EntryKind::kSteers);
    if (!scope.DeferToOuter(kNestedQuit))
        QuitNow(scope, scope.Time().Remaining());
}

struct RuleRow {
    const char* name;
    EntryKind outer;
    void (*call)();
    int stopsInside;   // carried out before the outer entry returns
    int quitsInside;
    unsigned carriedOutByOuter;
};

TEST_F(EntryGuardTest, AStopOrQuitInsideAnotherEntryFollowsTheOneRule)
{
    const RuleRow rows[] = {
        {"Stop inside a steering entry waits for it", EntryKind::kSteers, StopEntry, 0, 0, kNestedStop},
        {"Quit inside a steering entry waits for it", EntryKind::kSteers, QuitEntry, 0, 0, kNestedQuit},
        {"Stop inside a box is carried out at once", EntryKind::kPlain, StopEntry, 1, 0, 0},
        {"Quit inside a box is carried out at once", EntryKind::kPlain, QuitEntry, 0, 1, 0},
    };
    for (const RuleRow& row : rows) {
        SCOPED_TRACE(row.name);
        stops = quits = 0;
        const unsigned long quitsBefore = QuitCount();
        unsigned carried = 0;
        {
            EntryScope outer(row.outer);
            EXPECT_FALSE(outer.Nested());
            row.call();
            EXPECT_EQ(stops, row.stopsInside);
            EXPECT_EQ(quits, row.quitsInside);
            EXPECT_EQ(NestedRequested(kNestedStopOrQuit), row.carriedOutByOuter != 0);
            carried = outer.CarryOut();
        }
        EXPECT_EQ(carried, row.carriedOutByOuter);
        // Once, by whichever did it.
        EXPECT_EQ(stops + quits, 1);
        EXPECT_FALSE(NestedRequested(kNestedStopOrQuit));
        EXPECT_EQ(QuitCount() - quitsBefore, quits == 1 ? 1u : 0u);
    }
}

// The outermost steering entry carries the request out, not one further in,
// and its destructor does so for an entry that did not ask.
TEST_F(EntryGuardTest, TheOutermostSteeringEntryCarriesItOut)
{
    {
        const EntryScope box;
        {
            const EntryScope play(EntryKind::kSteers);
            {
                const EntryScope seek(EntryKind::kSteers);
                EXPECT_TRUE(seek.SteeringOutside()) << "a Play here is refused";
                StopEntry();
            }
            EXPECT_EQ(stops, 0) << "carried out by an entry further in";
            EXPECT_FALSE(play.SteeringOutside()) << "the box does not steer";
        }
        EXPECT_EQ(stops, 1);
    }
    EXPECT_FALSE(NestedRequested(kNestedStop));
}

// The depth belongs to the thread: an entry on the host's converter thread
// is not further out than one on the host's own.
TEST_F(EntryGuardTest, AnEntryOnAnotherThreadIsNotOutside)
{
    const EntryScope outer(EntryKind::kSteers);
    bool nestedThere = true;
    std::thread other([&] {
        const EntryScope scope;
        nestedThere = scope.Nested() || scope.SteeringOutside();
        StopEntry();
    });
    other.join();
    EXPECT_FALSE(nestedThere);
    EXPECT_EQ(stops, 1) << "a Stop on another thread waited for this thread's entry";
    EXPECT_EQ(EntryDepth(), 1u);
}

}  // namespace
