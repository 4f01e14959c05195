// What every benchmark program shares: a clock, distributions, command-line
// values and the report it prints. A report is Markdown on standard output;
// lines that start with "@summary " are rows of the overall table, which
// bench/run.sh gathers at the top of docs/performance.md.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "hostkit/clock.h"

// The wait slice of the plug-in's polling loops, the unit of the latencies.
constexpr double kSliceMs = 10.0;

// Milliseconds on the performance counter, comparable across threads.
using hostkit::NowMs;

std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// The value of --name=value, or fallback.
std::string ArgValue(int argc, char** argv, const char* name, const char* fallback);
int ArgInt(int argc, char** argv, const char* name, int fallback);

// The program's own command line, as it was started.
std::string OwnCommandLine();

class Distribution {
public:
    void Add(double value) { values_.push_back(value); }
    size_t Count() const { return values_.size(); }
    double Median() const { return Percentile(50.0); }
    // Nearest-rank percentile; 0 for an empty distribution.
    double Percentile(double p) const;
    double Min() const;
    double Max() const;

private:
    std::vector<double> values_;
};

// Prints one line of the report.
void Say(const std::string& line);
void Summary(const std::string& figure, const std::string& goal, const std::string& measured, bool met);
// A row for a figure that has no goal.
void SummaryInfo(const std::string& figure, const std::string& measured);
// "met" or "missed by X" for a figure that must stay at or below goal.
std::string Verdict(double measured, double goal, const char* unit);

// Exit code for a benchmark that could not measure what it set out to.
constexpr int kBenchFailed = 1;
int Fail(const std::string& why);

// File names given in the code page, as a host's playlist holds them wide.
std::vector<std::wstring> WideEntries(const std::vector<std::string>& files);
