// The plug-in's module state (core/state.h, the record and the delegate) as a
// fresh load of the DLL has it, for unit tests that drive the plug-in's code
// linked into the test program. Links the plug-in's library: unit tests only.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

// Returns every item to its load-time value. What a playback or Init still
// holds (the streaming thread, the decoder, the temp file, the delegate) is
// released first; the answer names what was held, "" when nothing was.
std::string ReturnModuleStateToLoadTime();

// Load-time state at both ends of its owner's life. As a fixture's member it
// is made before SetUp and goes after TearDown, so a test starts from the
// values of a fresh load whatever ran before it, and one that leaves
// something held fails.
class LoadTimeModuleState {
public:
    LoadTimeModuleState();
    ~LoadTimeModuleState();
    LoadTimeModuleState(const LoadTimeModuleState&) = delete;
    LoadTimeModuleState& operator=(const LoadTimeModuleState&) = delete;
};

// A thread of the test's own in the streaming thread's place: held in
// `playThread` with `running` raised, as StartPlaybackThread leaves them, it
// runs the test's body, which plays the thread's part as the case needs.
// The body ends once `running` is lowered, or, when it stands for a thread
// stuck in a call, once Released().
class StandInStreamThread {
public:
    StandInStreamThread() = default;
    ~StandInStreamThread();
    StandInStreamThread(const StandInStreamThread&) = delete;
    StandInStreamThread& operator=(const StandInStreamThread&) = delete;

    // False (nothing held) when the thread cannot be made.
    bool Start(std::function<void()> body);
    // Lets the body go, lowers `running`, waits for the thread and releases
    // `playThread` unless the plug-in already has; false if it did not end
    // within the test's bound.
    bool End();

    bool Released() const { return released_; }
    void Release() { released_ = true; }
    // Whether it has ended, seen after the plug-in closed `playThread`.
    bool Ended() const;
    DWORD Id() const { return id_; }

private:
    static DWORD WINAPI Run(LPVOID self);

    std::function<void()> body_;
    HANDLE started_ = nullptr;  // what `playThread` held at the start
    HANDLE watch_ = nullptr;    // a handle of the test's own
    DWORD id_ = 0;
    std::atomic<bool> released_{false};
};
