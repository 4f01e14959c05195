// Runs one sequence against a fresh copy of the plug-in in this process and
// checks the host's rules after every step. The outcome goes to a result
// file line by line as it happens ("step N ...", "fault KIND N message",
// "slowest ENTRY MS", "done"), so a crash or a hang still leaves the step it
// happened in; the campaign reads it from outside.
#pragma once

#include <string>

#include "sequence.h"

// Exit codes of a worker.
constexpr int kWorkerPassed = 0;
constexpr int kWorkerFault = 1;
constexpr int kWorkerHung = 3;
constexpr int kWorkerCrashed = 4;
constexpr int kWorkerBroken = 5;  // the run itself could not be set up

int RunWorker(const Sequence& sequence, const std::string& resultPath);
