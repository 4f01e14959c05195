/*
 * Starts a thread that carries a reference to this module, and drops that reference only after the
 * thread is seen to have ended.
 */
#include "core/own_worker.h"

#include "core/constants.h"
#include "core/host_wait.h"

bool StartOwnWorker(LPTHREAD_START_ROUTINE routine, HANDLE* thread, HMODULE* module)
{
    *thread = nullptr;
    *module = ReferenceThisModule();
    if (!*module)
        return false;
    *thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
    if (*thread)
        return true;
    FreeLibrary(*module);
    *module = nullptr;
    return false;
}

void JoinOwnWorker(HANDLE thread, HMODULE module)
{
    // After a timeout the thread may still be executing here, so only its handle is given up.
    const bool ended = WaitForSingleObject(thread, pollInterval) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (ended && module)
        FreeLibrary(module);
}

void JoinFinishedWorker(Lock& lock, OwnWorker& worker)
{
    HANDLE finished = nullptr;
    HMODULE module = nullptr;
    {
        // Emptying the record under the lock lets just one caller join; the wait itself runs
        // unlocked.
        const LockHold hold(lock);
        if (worker.active || !worker.thread)
            return;
        finished = worker.thread;
        module = worker.module;
        worker.thread = nullptr;
        worker.module = nullptr;
    }
    JoinOwnWorker(finished, module);
}
