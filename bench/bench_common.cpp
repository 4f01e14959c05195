/*
 * Turns command-line options and measured values into a Markdown report on standard output.
 * Programs read their options, collect samples in a Distribution and print its statistics; the
 * report helpers here all print through Say. Nothing is kept between calls except the samples a
 * Distribution holds.
 */
#include "bench/bench_common.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string Format(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    // Output is cut at 4095 characters plus the terminator.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string ArgValue(int argc, char** argv, const char* name, const char* fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    // The first matching argument wins; argv[0] is skipped.
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

int ArgInt(int argc, char** argv, const char* name, int fallback)
{
    const std::string value = ArgValue(argc, argv, name, "");
    // An empty value, as in "--runs=", also gives the fallback; text that is no number gives 0.
    return value.empty() ? fallback : atoi(value.c_str());
}

std::string OwnCommandLine()
{
    return GetCommandLineA();
}

double Distribution::Percentile(double p) const
{
    if (values_.empty())
        return 0.0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    // With four samples, p = 50 gives rank 2, the lower middle value, so no average is taken. The
    // clamp below lifts rank 0 (p = 0) to 1.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    rank = std::min(std::max<size_t>(rank, 1), sorted.size());
    return sorted[rank - 1];
}

double Distribution::Min() const
{
    return values_.empty() ? 0.0 : *std::min_element(values_.begin(), values_.end());
}

double Distribution::Max() const
{
    return values_.empty() ? 0.0 : *std::max_element(values_.begin(), values_.end());
}

void Say(const std::string& line)
{
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    // Flushed per line, so a report cut short keeps what it had printed.
    fflush(stdout);
}

void Summary(const std::string& figure, const std::string& goal, const std::string& measured, bool met)
{
    Say("@summary | " + figure + " | " + goal + " | " + measured + " | " + (met ? "met" : "**missed**") + " |");
}

void SummaryInfo(const std::string& figure, const std::string& measured)
{
    Say("@summary | " + figure + " | none set | " + measured + " | — |");
}

std::string Verdict(double measured, double goal, const char* unit)
{
    if (measured <= goal)
        return "met";
    // 1.10 against 1.05 reads "missed by 0.05 (5% over)".
    return Format("missed by %.2f%s (%.0f%% over)", measured - goal, unit, 100.0 * (measured - goal) / goal);
}

// Returns the exit code, so main can report and leave in one statement.
int Fail(const std::string& why)
{
    Say("");
    Say("**Not measured:** " + why);
    fprintf(stderr, "bench: %s\n", why.c_str());
    return kBenchFailed;
}

std::vector<std::wstring> WideEntries(const std::vector<std::string>& files)
{
    std::vector<std::wstring> wide;
    for (const std::string& file : files) {
        // Length -1 makes the count include the terminator, which the resize below drops again.
        const int chars = MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, nullptr, 0);
        std::wstring name(chars > 0 ? chars : 1, L'\0');
        if (chars > 0)
            MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, &name[0], chars);
        name.resize(lstrlenW(name.c_str()));
        wide.push_back(name);
    }
    return wide;
}
