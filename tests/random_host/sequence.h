// A sequence of host steps as text, one step a line: a verb and key=value
// arguments ("play input=wav rate=8000 ch=2 out=small dsp=doubling"). A key
// left out takes its default, so dropping keys is how a reduced sequence is
// simplified. Lines starting with '#' are comments; "option tags=on" turns on
// the background thread that asks for extended file information, and
// "option version=0x5090" is the host window's answer to the version
// question (0, a window that is no host's, when left out).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Step {
    std::string verb;
    std::vector<std::pair<std::string, std::string>> args;

    std::string Get(const std::string& key, const std::string& fallback) const;
    int GetInt(const std::string& key, int fallback) const;
    std::string Text() const;
};

struct Sequence {
    std::vector<std::string> comments;
    bool tags = false;
    long hostVersion = 0;
    std::vector<Step> steps;

    std::string Text() const;
};

bool ParseSequence(const std::string& text, Sequence* sequence, std::string* problem);
Step ParseStep(const std::string& line);

// A sequence of stepCount steps drawn from seed. Steps whose verb is in
// skip are drawn again (so a known fault does not hide the others).
Sequence GenerateSequence(uint32_t seed, int stepCount, const std::vector<std::string>& skip = {});

// Defaults of the play step's keys (what a dropped key means).
const char* PlayDefault(const std::string& key);
