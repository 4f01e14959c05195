// The wait that every test program makes before it ends: a thread counts as
// started once it has run its thread-attach, which the image's TLS callback
// records. A thread created suspended has not run it yet.
#include <gtest/gtest.h>

#include <windows.h>

#include "thread_settle.h"

namespace {

DWORD WINAPI ReturnAtOnce(LPVOID)
{
    return 0;
}

DWORD WINAPI WaitForEvent(LPVOID event)
{
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

}  // namespace

TEST(ThreadSettle, WaitsForAThreadUntilItHasStarted)
{
    HANDLE thread = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(WaitUntilStartedThreadsAttached(50)) << "a suspended thread has not attached";

    ResumeThread(thread);
    EXPECT_TRUE(WaitUntilStartedThreadsAttached(5000));
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(ThreadSettle, ARunningThreadAndAnEndedOneDoNotHoldItUp)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE running = CreateThread(nullptr, 0, WaitForEvent, event, 0, nullptr);
    HANDLE ended = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
    ASSERT_NE(running, nullptr);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(WaitForSingleObject(ended, 5000), WAIT_OBJECT_0);

    EXPECT_TRUE(WaitUntilStartedThreadsAttached(5000));

    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(running, 5000), WAIT_OBJECT_0);
    CloseHandle(running);
    CloseHandle(ended);
    CloseHandle(event);
}
