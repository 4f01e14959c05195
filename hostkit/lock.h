// What the kit's objects that several threads call share: one lock that
// lives as long as its owner, a copy of a field taken under it, and the
// breaches of a contract kept as text.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace hostkit {

class Section {
public:
    Section() { InitializeCriticalSection(&section_); }
    ~Section() { DeleteCriticalSection(&section_); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class Lock {
public:
    explicit Lock(Section& section) : section_(section) { section_.Enter(); }
    ~Lock() { section_.Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Section& section_;
};

template <class T>
T CopyUnder(Section& section, const T& field)
{
    Lock lock(section);
    return field;
}

// Used under its owner's lock. A broken stream breaches on every pass; a
// few lines tell the story.
class BreachLog {
public:
    void Add(std::string text)
    {
        if (lines_.size() < kKept)
            lines_.push_back(std::move(text));
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(lines_);
        return taken;
    }
    void Clear() { lines_.clear(); }

private:
    static constexpr size_t kKept = 16;
    std::vector<std::string> lines_;
};

}  // namespace hostkit
