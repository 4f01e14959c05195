/*
 * Runs sequences of host steps, each in a child process started from this same executable, so that
 * a crash or hang costs one run and not the whole campaign. A sequence goes to the worker as a
 * file, and the worker's result file, exit code and time limit are combined into one outcome. A
 * campaign generates sequences by seed, and shrinks a failing one by rerunning smaller candidates
 * for as long as they show the same fault. What is left is saved as a file that a replay can run
 * again. Run numbers and the scratch folder are shared statics without locking, so runs must
 * follow one another on one thread.
 */
#include "campaign.h"

#include <windows.h>

#include <cstdio>
#include <sstream>

#include "paths.h"
#include "process_census.h"
#include "worker.h"

namespace {

// An empty kind means that no fault was found; RunSequence derives passed from it as its last
// step. The default is therefore a failure, which is what the early return for a worker that did
// not start relies on.
struct Outcome {
    bool passed = false;
    std::string kind;       // of the fault: "crash", "hung", "content", ...
    int step = 0;           // the step it showed in (steps + 1: the host's ending)
    std::string message;
    int steps = 0;
    std::string slowestEntry;
    int slowestMs = 0;
    double seconds = 0;
};

std::string ExePath()
{
    // A null module handle names the running program, so the worker is the same build as the
    // campaign.
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string ScratchFolder()
{
    // Made on the first call and kept for the life of the process, so the numbered files of all
    // runs lie side by side.
    static const std::string folder = MakeScratchDir("random host campaign");
    return folder;
}

// Long enough for every step's own bound; only a worker that hangs where
// its watchdog cannot see (outside any entry) meets it.
DWORD WorkerTimeoutMs(const Sequence& sequence)
{
    // A sequence of 20 steps gets 60000 + 20 * 15000 = 360000 ms, six minutes.
    return 60000 + static_cast<DWORD>(sequence.steps.size()) * 15000;
}

// Windows does not end child processes with their parent, so decoders of a killed or crashed
// worker would run on and keep their files open. Call this while the worker's process handle is
// still open: until it is closed, the id cannot pass to another process.
void EndLeftovers(DWORD workerId)
{
    for (DWORD id : ChildProcessIds(workerId, "aa_mp3dec.exe")) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process) {
            TerminateProcess(process, 1);
            // TerminateProcess only starts the ending; the wait, which needs the SYNCHRONIZE
            // right, gives the process up to two seconds to be gone.
            WaitForSingleObject(process, 2000);
            CloseHandle(process);
        }
    }
}

Outcome RunSequence(const Sequence& sequence)
{
    static int runNumber = 0;
    const std::string base = ScratchFolder() + "\\run-" + std::to_string(++runNumber);
    const std::string sequencePath = base + ".seq";
    const std::string resultPath = base + ".result";
    WriteWholeFile(sequencePath, sequence.Text());
    // With an old result file in place, a worker that dies before it writes anything would be
    // judged by another run's lines.
    DeleteFileA(resultPath.c_str());

    Outcome outcome;
    const double start = GetTickCount();
    // The quotes are needed because the scratch folder's name contains spaces.
    std::string command = "\"" + ExePath() + "\" exec \"" + sequencePath + "\" \"" + resultPath + "\"";
    // The decoder's complaints about bad inputs go to the worker's error
    // file, not into the campaign's report.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // The handle must be inheritable for the worker to write to it. FILE_SHARE_DELETE lets the
    // DeleteFileA below succeed while the worker still has the file open.
    HANDLE errors = CreateFileA((base + ".stderr").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = errors;
    startup.hStdError = errors;
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // The worker has its own inherited copy, so closing this one does not cut off its output; kept
    // open, it would hold the deleted file on disk.
    if (errors != INVALID_HANDLE_VALUE)
        CloseHandle(errors);
    DeleteFileA((base + ".stderr").c_str());  // goes once the worker lets go
    if (!started) {
        outcome.kind = "broken";
        outcome.message = "the worker could not be started";
        return outcome;
    }
    DWORD exitCode = 0;
    bool timedOut = false;
    if (WaitForSingleObject(process.hProcess, WorkerTimeoutMs(sequence)) != WAIT_OBJECT_0) {
        timedOut = true;
        TerminateProcess(process.hProcess, kWorkerHung);
        // The exit code is final only once the process has ended, and termination is not
        // immediate.
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &exitCode);
    EndLeftovers(process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    outcome.seconds = (GetTickCount() - start) / 1000.0;

    // Each line's first word tells what it holds. Step lines keep moving lastStep on, so after a
    // sudden death it names the last step the worker reported. Only the first fault or broken line
    // counts, since later ones are skipped once kind is set.
    std::istringstream lines(ReadWholeFile(resultPath));
    std::string line;
    bool done = false;
    int lastStep = 0;
    std::string workerFolder;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "folder") {
            std::getline(words, workerFolder);
            if (!workerFolder.empty() && workerFolder[0] == ' ')
                workerFolder.erase(0, 1);
        } else if (word == "step") {
            words >> lastStep;
        } else if (word == "fault" && outcome.kind.empty()) {
            words >> outcome.kind >> outcome.step;
            std::getline(words, outcome.message);
            if (!outcome.message.empty() && outcome.message[0] == ' ')
                outcome.message.erase(0, 1);
        } else if (word == "steps") {
            words >> outcome.steps;
        } else if (word == "slowest") {
            words >> outcome.slowestEntry;
            std::string rest;
            std::getline(words, rest);
            // The entry's name may hold spaces; the last word is the time.
            const size_t last = rest.find_last_of(' ');
            // For "slowest Get Length 12" the first word is "Get" and rest is " Length 12"; the
            // part before the last space is appended, which gives "Get Length" and 12 ms. A
            // one-word name leaves nothing to append.
            if (last != std::string::npos) {
                outcome.slowestEntry += rest.substr(0, last);
                outcome.slowestMs = atoi(rest.c_str() + last + 1);
            }
        } else if (word == "done") {
            done = true;
        } else if (word == "broken" && outcome.kind.empty()) {
            outcome.kind = "broken";
            std::getline(words, outcome.message);
        }
    }
    // A worker that died early wrote no steps line; the last reported step stands in for the
    // count.
    if (outcome.steps == 0)
        outcome.steps = lastStep;
    // A fault the worker reported itself takes precedence. Without one, a pass needs all three: an
    // end in time, a done line and the passing exit code, so a process that exits quietly halfway
    // counts as a crash.
    if (outcome.kind.empty() && (timedOut || !done || exitCode != kWorkerPassed)) {
        outcome.kind = timedOut ? "hung" : "crash";
        outcome.step = lastStep;
        char text[96];
        snprintf(text, sizeof text, timedOut ? "the worker did not finish" : "the worker ended with code 0x%08lX",
                 static_cast<unsigned long>(exitCode));
        outcome.message = text;
    }
    // A killed worker cannot clean up after itself. This comes after EndLeftovers, so that no
    // decoder still holds files in the folder.
    if (!workerFolder.empty())
        RemoveTree(workerFolder);
    outcome.passed = outcome.kind.empty();
    // A failed run keeps its sequence and result files for inspection.
    if (outcome.passed) {
        DeleteFileA(sequencePath.c_str());
        DeleteFileA(resultPath.c_str());
    }
    return outcome;
}

std::string Describe(const Outcome& outcome)
{
    if (outcome.passed)
        return "ok";
    return outcome.kind + " at step " + std::to_string(outcome.step) + ": " + outcome.message;
}

// The steps up to the one the fault showed in: later ones cannot matter.
Sequence Prefix(const Sequence& sequence, int step)
{
    Sequence prefix = sequence;
    // Step numbers start at 1, so a fault at step 12 of 30 keeps 12 steps. Step 0 and the host's
    // ending, steps + 1, keep the whole sequence.
    if (step >= 1 && step < static_cast<int>(prefix.steps.size()))
        prefix.steps.resize(static_cast<size_t>(step));
    return prefix;
}

// A fault's signature: its kind, and for a hung or slow entry which entry.
std::string Signature(const Outcome& outcome)
{
    // The message's first word is taken as the entry, so hangs in two entries count as different
    // faults. The campaign's own timeout message gives "hung the", which stays apart from both.
    if (outcome.kind == "hung" || outcome.kind == "slow-entry" || outcome.kind == "slow-stop")
        return outcome.kind + " " + outcome.message.substr(0, outcome.message.find(' '));
    return outcome.kind;
}

bool SameFault(const Outcome& outcome, const std::string& signature)
{
    return !outcome.passed && Signature(outcome) == signature;
}

// Greedy reduction: each candidate is the best sequence so far with something removed, and it
// replaces the best one if a run shows the same signature. All crashes share one signature, so a
// crash elsewhere is accepted too. The time limit is checked between runs, so the last run may
// overshoot it.
Sequence Reduce(const Sequence& failing, const Outcome& first, int seconds, int* runs)
{
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    // The signed difference stays right when the tick counter wraps past zero, where comparing the
    // two values directly would not.
    const auto timeLeft = [&] { return static_cast<int>(deadline - GetTickCount()) > 0; };
    const std::string kind = Signature(first);
    Sequence best = Prefix(failing, first.step);
    const auto tryCandidate = [&](const Sequence& candidate) {
        ++*runs;
        const Outcome outcome = RunSequence(candidate);
        if (!SameFault(outcome, kind))
            return false;
        // The accepted candidate may fail earlier than before, so it is cut again at its own fault
        // step.
        best = Prefix(candidate, outcome.step);
        return true;
    };
    // Drop runs of steps, halving the run length.
    for (size_t chunk = std::max<size_t>(best.steps.size() / 2, 1); chunk >= 1 && timeLeft(); chunk /= 2) {
        // After a success the position stays, because the following steps have moved into the gap:
        // with steps 4 and 5 erased, the old step 6 is now at 4. Only a refused candidate moves it
        // on.
        for (size_t at = 0; at < best.steps.size() && timeLeft();) {
            Sequence candidate = best;
            const size_t end = std::min(at + chunk, candidate.steps.size());
            candidate.steps.erase(candidate.steps.begin() + static_cast<ptrdiff_t>(at),
                                  candidate.steps.begin() + static_cast<ptrdiff_t>(end));
            // An empty candidate is refused without a run, so at least one step remains.
            if (candidate.steps.empty() || !tryCandidate(candidate))
                at += chunk;
        }
        if (chunk == 1)
            break;
    }
    // Then arguments: a dropped key takes its default.
    for (size_t s = 0; s < best.steps.size() && timeLeft(); ++s)
        for (size_t a = 0; a < best.steps[s].args.size() && timeLeft();) {
            // Works on a copy, so a refused removal leaves best as it was; after an accepted one,
            // the next argument has moved to the same index.
            Sequence candidate = best;
            candidate.steps[s].args.erase(candidate.steps[s].args.begin() + static_cast<ptrdiff_t>(a));
            if (!tryCandidate(candidate))
                ++a;
        }
    if (best.tags && timeLeft()) {
        Sequence candidate = best;
        candidate.tags = false;
        tryCandidate(candidate);
    }
    return best;
}

void PrintSequence(const Sequence& sequence)
{
    std::istringstream lines(sequence.Text());
    std::string line;
    while (std::getline(lines, line))
        printf("    %s\n", line.c_str());
}

struct Totals {
    int sequences = 0;
    long steps = 0;
    int faults = 0;
    std::string slowestEntry = "none";
    int slowestMs = 0;
    std::vector<std::string> found;
};

void Count(Totals& totals, const Outcome& outcome)
{
    totals.sequences++;
    totals.steps += outcome.steps;
    // The "none" test lets the first outcome in even when its time is 0 ms, which the comparison
    // alone would refuse.
    if (outcome.slowestMs > totals.slowestMs || totals.slowestEntry == "none") {
        totals.slowestMs = outcome.slowestMs;
        totals.slowestEntry = outcome.slowestEntry.empty() ? "none" : outcome.slowestEntry;
    }
}

}  // namespace

// A positive seconds option makes time the only limit and lastSeed is ignored; otherwise the seeds
// run from firstSeed through lastSeed. Returns 0 only if no sequence failed, for use as an exit
// code.
int RunCampaign(const CampaignOptions& options)
{
    const std::string save = options.saveFolder.empty() ? ScratchFolder() + "\\found" : options.saveFolder;
    CreateDirectoryA(save.c_str(), nullptr);
    Totals totals;
    const DWORD start = GetTickCount();
    for (uint32_t seed = options.firstSeed;; ++seed) {
        if (options.seconds > 0) {
            // The unsigned subtraction gives the elapsed time even across a wrap of the tick
            // counter. A run or reduction already under way is finished first.
            if (GetTickCount() - start >= static_cast<DWORD>(options.seconds) * 1000)
                break;
        } else if (seed > options.lastSeed) {
            break;
        }
        const Sequence sequence = GenerateSequence(seed, options.steps, options.skip);
        const Outcome outcome = RunSequence(sequence);
        Count(totals, outcome);
        printf("seed %u: %s (%d steps, %.1f s, slowest %s %d ms)\n", seed, Describe(outcome).c_str(), outcome.steps,
               outcome.seconds, outcome.slowestEntry.c_str(), outcome.slowestMs);
        fflush(stdout);
        if (outcome.passed)
            continue;
        totals.faults++;
        printf("  sequence up to the fault:\n");
        PrintSequence(Prefix(sequence, outcome.step));
        int runs = 0;
        Sequence reduced = Reduce(sequence, outcome, options.reduceSeconds, &runs);
        reduced.comments.clear();
        // The step named here is that of the full sequence and may lie beyond the end of the
        // reduced one.
        reduced.comments.push_back("found by seed " + std::to_string(seed) + ": " + Describe(outcome));
        reduced.comments.push_back("reduced in " + std::to_string(runs) + " runs to " +
                                   std::to_string(reduced.steps.size()) + " steps");
        const std::string file = save + "\\" + outcome.kind + "-seed" + std::to_string(seed) + ".seq";
        WriteWholeFile(file, reduced.Text());
        printf("  reduced (%d runs) to %zu steps, written to %s:\n", runs, reduced.steps.size(), file.c_str());
        PrintSequence(reduced);
        fflush(stdout);
        totals.found.push_back(outcome.kind + " (seed " + std::to_string(seed) + ")");
    }
    printf("\nsequences %d, steps %ld, faults %d, slowest entry %s %d ms, %.0f s\n", totals.sequences, totals.steps,
           totals.faults, totals.slowestEntry.c_str(), totals.slowestMs, (GetTickCount() - start) / 1000.0);
    for (const std::string& found : totals.found)
        printf("  fault: %s\n", found.c_str());
    return totals.faults == 0 ? 0 : 1;
}

// Returns 0 if every case passed, which includes an empty list. Failing cases are printed whole
// and not reduced.
int ReplayCases(const std::vector<std::string>& paths)
{
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            for (const std::string& name : FilesMatching(path, "*.seq"))
                files.push_back(path + "\\" + name);
        } else {
            // A path that does not exist also lands here, so it still gets its line in the report.
            files.push_back(path);
        }
    }
    Totals totals;
    int failed = 0;
    for (const std::string& file : files) {
        Sequence sequence;
        std::string problem;
        if (!ParseSequence(ReadWholeFile(file), &sequence, &problem)) {
            printf("%s: cannot be read: %s\n", file.c_str(), problem.c_str());
            // A file that cannot be parsed counts as failed but is never run, so it adds nothing
            // to the step total.
            ++failed;
            continue;
        }
        const Outcome outcome = RunSequence(sequence);
        Count(totals, outcome);
        printf("%s: %s (%.1f s)\n", file.c_str(), Describe(outcome).c_str(), outcome.seconds);
        if (!outcome.passed) {
            ++failed;
            PrintSequence(sequence);
        }
        fflush(stdout);
    }
    printf("\ncases %zu, failed %d, steps %ld, slowest entry %s %d ms\n", files.size(), failed, totals.steps,
           totals.slowestEntry.c_str(), totals.slowestMs);
    return failed == 0 ? 0 : 1;
}
