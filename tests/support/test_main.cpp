// The main of every test executable: runs the tests, then lets every thread
// they started finish starting before the process ends (thread_settle.h).
#include <gtest/gtest.h>

#include <cstdio>

#include "thread_settle.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!WaitUntilStartedThreadsAttached(kThreadSettleBoundMs))
        fprintf(stderr, "a thread was still starting %lu ms after the tests\n",
                static_cast<unsigned long>(kThreadSettleBoundMs));
    return result;
}
