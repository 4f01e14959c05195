// The plug-in's module state (core/state.h, the record and the delegate) as a
// fresh load of the DLL has it, for unit tests that drive the plug-in's code
// linked into the test program. Links the plug-in's library: unit tests only.
#pragma once

#include <gtest/gtest.h>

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

// A fixture with nothing but that.
class ModuleStateTest : public ::testing::Test {
private:
    LoadTimeModuleState moduleState_;
};
