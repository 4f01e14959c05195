// The random host: drives the real plug-in through seeded sequences of host
// steps and checks the host's rules after each one.
//
//   random_host campaign [--seeds A-B | --seconds N] [--seed S] [--steps N]
//                        [--reduce-seconds N] [--save FOLDER] [--skip VERB,...]
//   random_host replay FOLDER-OR-FILE...     every *.seq must pass
//   random_host generate --seed S [--steps N] prints a sequence
//   random_host exec SEQUENCE RESULT         one worker (used by the others)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "campaign.h"
#include "paths.h"
#include "sequence.h"
#include "thread_settle.h"
#include "worker.h"

namespace {

// Returns 2 so that a branch which finds a bad command line can print the help and give the exit
// code in one statement.
int Usage()
{
    fprintf(stderr,
            "usage: random_host campaign [--seeds A-B | --seconds N] [--seed S] [--steps N] [--reduce-seconds N] "
            "[--save FOLDER] [--skip VERB,...]\n"
            "       random_host replay FOLDER-OR-FILE...\n"
            "       random_host generate --seed S [--steps N]\n"
            "       random_host exec SEQUENCE RESULT\n");
    return 2;
}

}  // namespace

// Works out the exit code but leaves the wait for started threads to main, so that an early return
// here passes through that wait too. exec and replay take plain arguments and are answered before
// the option loop; generate and campaign share the options parsed there.
int RunCommand(int argc, char** argv)
{
    // Without buffering each line shows at once, and nothing printed is lost in a buffer if the
    // process ends abruptly.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "exec") {
        if (args.size() != 2)
            return Usage();
        Sequence sequence;
        std::string problem;
        if (!ParseSequence(ReadWholeFile(args[0]), &sequence, &problem)) {
            fprintf(stderr, "random_host: %s\n", problem.c_str());
            // Returned before RunWorker is reached, so no step of a sequence that fails to parse
            // is run, not even those before the bad line.
            return kWorkerBroken;
        }
        return RunWorker(sequence, args[1]);
    }
    if (command == "replay")
        return args.empty() ? Usage() : ReplayCases(args);
    CampaignOptions options;
    bool seedGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that needs a value but stands last matches none of the branches below and ends
        // in Usage.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--seeds" && hasValue) {
            const std::string range = args[++i];
            const size_t dash = range.find('-');
            // strtoul stops at the dash: "5-9" gives 5 here and 9 from the text after the dash. A
            // plain "5" has no dash and becomes the range 5-5.
            options.firstSeed = static_cast<uint32_t>(strtoul(range.c_str(), nullptr, 10));
            options.lastSeed = dash == std::string::npos ? options.firstSeed
                                                         : static_cast<uint32_t>(strtoul(range.c_str() + dash + 1, nullptr, 10));
            seedGiven = true;
        } else if (arg == "--seed" && hasValue) {
            options.firstSeed = static_cast<uint32_t>(strtoul(args[++i].c_str(), nullptr, 10));
            // Only a last seed still at 0 is filled in: "--seed 7" alone runs 7-7, while "--seeds
            // 3-9 --seed 5" keeps the 9 and runs 5-9.
            if (!options.lastSeed)
                options.lastSeed = options.firstSeed;
            seedGiven = true;
        } else if (arg == "--seconds" && hasValue) {
            options.seconds = atoi(args[++i].c_str());
        } else if (arg == "--steps" && hasValue) {
            options.steps = std::max(atoi(args[++i].c_str()), 1);
        } else if (arg == "--reduce-seconds" && hasValue) {
            options.reduceSeconds = std::max(atoi(args[++i].c_str()), 0);
        } else if (arg == "--skip" && hasValue) {
            // Comma-separated verbs or play inputs: "quit-init,badwav".
            const std::string list = args[++i];
            size_t start = 0;
            // "a,b" gives "a" from 0 and "b" from 2. After a trailing comma start equals the size,
            // which substr accepts, and the empty item it adds matches no generated step. The loop
            // leaves through the break below.
            while (start <= list.size()) {
                const size_t comma = list.find(',', start);
                options.skip.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (arg == "--save" && hasValue) {
            options.saveFolder = args[++i];
        } else {
            return Usage();
        }
    }
    if (command == "generate") {
        // Only the first seed counts here, 1 when none was given. Text ends each line itself, so
        // no newline is added.
        printf("%s", GenerateSequence(options.firstSeed, options.steps, options.skip).Text().c_str());
        return 0;
    }
    if (command != "campaign")
        return Usage();
    // A timed run without a seed starts from the tick count, so that runs differ; the line printed
    // below shows that seed, which --seed can give again.
    if (!seedGiven && options.seconds > 0)
        options.firstSeed = GetTickCount();
    // The defaults 1 and 0 become 1-1, a single sequence; a reversed range such as 9-5 runs only
    // 9.
    if (options.seconds <= 0 && options.lastSeed < options.firstSeed)
        options.lastSeed = options.firstSeed;
    // The strings built in this call live until printf has returned, so their c_str pointers hold.
    // Moving one into a pointer variable beforehand would leave it dangling.
    printf("random host: %s, %d steps a sequence\n",
           options.seconds > 0 ? ("seeds from " + std::to_string(options.firstSeed) + " for " +
                                  std::to_string(options.seconds) + " s")
                                     .c_str()
                               : ("seeds " + std::to_string(options.firstSeed) + "-" + std::to_string(options.lastSeed))
                                     .c_str(),
           options.steps);
    return RunCampaign(options);
}

// Every thread started must finish starting before the process ends
// (thread_settle.h): the worker's exit code is its verdict.
int main(int argc, char** argv)
{
    const int code = RunCommand(argc, argv);
    WaitUntilStartedThreadsAttached(kThreadSettleBoundMs);
    return code;
}
