// The campaign side: each sequence runs in a worker process of its own (a
// crash or a hang of the plug-in ends only the worker), a failing sequence
// is reduced by dropping steps and then arguments while the same kind of
// fault still appears, and the reduced sequence is written out as a file
// that `replay` runs again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence.h"

struct CampaignOptions {
    uint32_t firstSeed = 1;
    uint32_t lastSeed = 0;     // with seconds == 0: run firstSeed..lastSeed
    int seconds = 0;           // > 0: run seeds from firstSeed until this much time has gone
    int steps = 30;
    int reduceSeconds = 60;    // per fault
    std::string saveFolder;    // where reduced sequences are written
    std::vector<std::string> skip;  // verbs (or play inputs) never generated
};

int RunCampaign(const CampaignOptions& options);
// Runs every *.seq file in the folders or files given; each must pass.
int ReplayCases(const std::vector<std::string>& paths);
