#include "sequence.h"

#include "readers.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

struct Default {
    const char* key;
    const char* value;
};

// What an argument left out of a play step stands for. MakePlay omits many of them, and
// PlayDefault looks them up here.
const Default kPlayDefaults[] = {
    {"input", "wav"}, {"rate", "8000"}, {"ch", "1"},   {"bits", "16"}, {"frames", "2000"},
    {"out", "device"}, {"speed", "4"},   {"dsp", "none"}, {"dec", "none"}, {"pace", "0"},
};

// The chance, after each other step, of a step of the extended read.
constexpr int kReadStepChance = 25;
// The chance, after each other step, of a call nested in a reader's wait,
// and of a Play from inside a box.
constexpr int kReaderWaitChance = 3;
constexpr int kBoxPlayChance = 1;
// The chance, after each other step, of a playlist scene: a next entry
// offered (and taken, changed, left, or one that cannot play).
constexpr int kPlaylistSceneChance = 6;

// A small, fast generator whose sequence is the same on every platform.
class Random {
public:
    // The odd multiplier spreads neighbouring seeds over the 32-bit range and, wrapping, still
    // gives different seeds different states. Seed 0 starts from state 1.
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    // An xorshift step on an unsigned 32-bit state. The three shifts and their order fix the
    // sequence; changing them changes what each seed stands for.
    uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // From 0 to n - 1. For n of 0 or less it gives 0 without drawing, so the state does not move.
    int Below(int n) { return n > 0 ? static_cast<int>(Next() % static_cast<uint32_t>(n)) : 0; }
    // Chance(30) holds for draws 0 to 29. One draw is used whatever the answer.
    bool Chance(int percent) { return Below(100) < percent; }
    // Each entry is equally likely, so a repeated one weighs more: "device" fills three of the
    // twelve outputs and comes up a quarter of the time.
    template <class T, size_t N>
    const T& Pick(const T (&items)[N])
    {
        return items[Below(static_cast<int>(N))];
    }

private:
    uint32_t state_;
};

// Appends without looking for the key. Get returns the first match, so a second value added for
// one key is not seen; SetArg is the way to replace one.
void Add(Step& step, const char* key, const std::string& value)
{
    step.args.emplace_back(key, value);
}

void SetArg(Step& step, const char* key, const std::string& value)
{
    for (auto& arg : step.args)
        if (arg.first == key) {
            arg.second = value;
            return;
        }
    Add(step, key, value);
}

// The environment of one playback: output, DSP, decoder behaviour and pace.
void AddEnvironment(Random& random, Step& step)
{
    static const char* const outputs[] = {"device", "device", "device", "disk",   "nodrain",
                                          "small",  "random", "firsttiny", "openfail", "send",
                                          // converters' outputs
                                          "room8k", "bridge"};
    static const char* const dsps[] = {"none", "none", "none", "identity", "doubling", "halving",
                                       "zero", "negative", "excess"};
    static const char* const decoders[] = {"ignore-close", "two-windows", "no-window", "stall-after=6000",
                                           "never-write", "header-then-exit", "exit-at-once", "zero-block-align"};
    static const char* const paces[] = {"0.5", "1", "2", "8"};
    // An argument that is not drawn is left out, and the default holds.
    if (random.Chance(45))
        Add(step, "out", random.Pick(outputs));
    if (random.Chance(30))
        Add(step, "speed", random.Chance(50) ? "1" : "16");
    if (random.Chance(35))
        Add(step, "dsp", random.Pick(dsps));
    if (random.Chance(30)) {
        std::string dec = random.Pick(decoders);
        if (random.Chance(25)) {
            const char* other = random.Pick(decoders);
            // Two different words are joined, as in "never-write+no-window"; the same word drawn
            // twice stays single.
            if (dec != other)
                dec += std::string("+") + other;
        }
        Add(step, "dec", dec);
    }
    if (random.Chance(25))
        Add(step, "pace", random.Pick(paces));
}

// Draws the input first, because it decides what else makes sense: 55 in 100 are wav, 8 mp3, 10
// badwav, 6 unicode, and the other 21 missing, empty or long, which get an environment but no
// format.
Step MakePlay(Random& random)
{
    Step step;
    step.verb = "play";
    static const int rates[] = {8000, 11025, 22050, 44100, 48000, 96000};
    static const int channels[] = {1, 2, 2, 6, 8};
    static const int bits[] = {8, 16, 16, 24, 32};
    const int kind = random.Below(100);
    if (kind < 55) {
        Add(step, "input", "wav");
    } else if (kind < 63) {
        Add(step, "input", "mp3");
    } else if (kind < 73) {
        Add(step, "input", "badwav");
    } else if (kind < 79) {
        Add(step, "input", "unicode");
    } else {
        static const char* const others[] = {"missing", "empty", "long"};
        Add(step, "input", random.Pick(others));
        AddEnvironment(random, step);
        return step;
    }
    const std::string input = step.Get("input", "wav");
    // The MP3 is a ready-made file, so rate, channels, bits and length are drawn only for made
    // inputs.
    if (input != "mp3") {
        if (random.Chance(50))
            Add(step, "rate", std::to_string(random.Pick(rates)));
        if (random.Chance(50))
            Add(step, "ch", std::to_string(random.Pick(channels)));
        if (random.Chance(40))
            Add(step, "bits", std::to_string(random.Pick(bits)));
        if (random.Chance(6))
            Add(step, "frames", "long");  // three seconds, for the clock to show a stream that falls behind
        else if (random.Chance(50))
            Add(step, "frames", std::to_string(500 + random.Below(12000)));
    }
    if (input == "badwav") {
        // Headers whose fields disagree or lie outside what any output takes.
        static const char* const faults[] = {"align=1", "align=3", "align=+1", "align=-1", "ch=40", "bits=12",
                                             "ch=0", "rate=0", "rate=1000000"};
        const std::string fault = random.Pick(faults);
        const size_t eq = fault.find('=');
        // "align=+1" splits into the key align and the value +1. An argument drawn earlier for the
        // same key has to go first: with ch=2 still in front, Get would return 2 and the ch=40
        // would have no effect.
        const std::string key = fault.substr(0, eq);
        for (auto it = step.args.begin(); it != step.args.end(); ++it)
            if (it->first == key) {
                step.args.erase(it);
                break;
            }
        Add(step, key.c_str(), fault.substr(eq + 1));
        // Stands before what AddEnvironment may add, so if both draw a dsp, Get returns this one.
        if (random.Chance(50))
            Add(step, "dsp", random.Chance(50) ? "identity" : "doubling");
    }
    AddEnvironment(random, step);
    return step;
}

Step Simple(const char* verb)
{
    Step step;
    step.verb = verb;
    return step;
}

Step MakeStep(Random& random)
{
    const int roll = random.Below(1000);
    if (roll < 170)
        return MakePlay(random);
    if (roll < 260)
        return Simple("stop");
    if (roll < 330) {
        Step step = Simple("pump");
        Add(step, "ms", std::to_string(50 + random.Below(random.Chance(30) ? 2500 : 500)));
        return step;
    }
    if (roll < 380) {
        Step step = Simple("end");
        Add(step, "ms", "4000");
        return step;
    }
    if (roll < 420) {
        Step step = Simple("block");
        Add(step, "ms", std::to_string(20 + random.Below(600)));
        return step;
    }
    if (roll < 480)
        return Simple("pause");
    if (roll < 540)
        return Simple("unpause");
    if (roll < 560)
        return Simple("ispaused");
    if (roll < 640) {
        Step step = Simple("seek");
        static const int targets[] = {0, 100, 250, 500, 900, 1500, 4000, 60000, -1, -500, 2147483647};
        Add(step, "ms", std::to_string(random.Pick(targets)));
        return step;
    }
    if (roll < 670)
        return Simple("time");
    if (roll < 690)
        return Simple("length");
    if (roll < 710) {
        Step step = Simple("volume");
        static const int volumes[] = {0, 128, 255, -666, 1000};
        Add(step, "v", std::to_string(random.Pick(volumes)));
        return step;
    }
    if (roll < 725) {
        Step step = Simple("pan");
        static const int pans[] = {-128, 0, 128, -1000, 1000};
        Add(step, "v", std::to_string(random.Pick(pans)));
        return step;
    }
    if (roll < 805) {
        Step step = Simple("info");
        static const char* const which[] = {"current", "current", "null", "empty", "other", "missing", "long"};
        Add(step, "file", random.Pick(which));
        if (random.Chance(60)) {
            Step more = step;
            more.args.emplace_back("times", "4");
            return more;
        }
        return step;
    }
    if (roll < 830) {
        Step step = Simple("isours");
        static const char* const names[] = {"wav", "mp3", "missing", "empty", "long"};
        Add(step, "file", random.Pick(names));
        return step;
    }
    if (roll < 880) {
        Step step = Simple("eos");
        static const char* const modes[] = {"stop", "next", "ignore", "late"};
        Add(step, "mode", random.Pick(modes));
        return step;
    }
    if (roll < 910)
        return Simple("quit-init");
    if (roll < 940)
        return Simple("reload");
    if (roll < 950)
        return Simple("drop");
    if (roll < 972) {
        // A Stop, Quit or Play from a message handled inside another entry's wait.
        Step step = Simple("nest");
        static const char* const calls[] = {"stop", "stop", "quit", "play"};
        static const char* const outers[] = {"stop", "seek", "seek", "play"};
        Add(step, "call", random.Pick(calls));
        Add(step, "outer", random.Pick(outers));
        return step;
    }
    if (roll < 982) {
        // About, the dialog or the information box, with a Stop or a Quit
        // from inside; the draws of the earlier infobox step stay as they were.
        Step step = Simple("infobox");
        if (random.Chance(60))
            Add(step, "quit", "on");
        if (random.Chance(40)) {
            static const char* const boxes[] = {"about", "config", "infobox"};
            static const char* const calls[] = {"none", "stop", "quit"};
            const bool quit = step.Get("quit", "off") == "on";
            step = Simple("box");
            Add(step, "which", random.Pick(boxes));
            Add(step, "call", quit ? "quit" : random.Pick(calls));
        }
        return step;
    }
    if (roll < 992) {
        Step step = Simple("stop");
        Add(step, "sends", "next");
        return step;
    }
    return MakePlay(random);
}

// A step of the extended read (the host's converter), beside the others:
// readers opened with their own decoder environment, read in pieces of odd
// and even sizes, moved, killed from another thread, closed; r= picks one of
// those open (or, with none open, a stale or made-up handle).
Step MakeReadStep(Random& random)
{
    const int roll = random.Below(100);
    // Drawn before the kind of step is known, and so also for read-open, which does not use it.
    // Readers::Pick takes it modulo the number of open readers.
    const std::string reader = std::to_string(random.Below(3));
    if (roll < 30) {
        Step step = Simple("read-open");
        const int kind = random.Below(100);
        if (kind < 12)
            Add(step, "input", "mp3");
        else if (kind < 18)
            Add(step, "input", "missing");
        else if (kind < 24)
            Add(step, "input", "badwav");
        // The remaining kinds are WAV files; from 24 up no input is written, and Readers::Open
        // takes wav as its default. An MP3 gets no format arguments, since the file fixes them.
        if (kind >= 12) {
            // At most about 1.4 s of audio, so a paced decoder keeps no
            // read waiting near the 5-s rule.
            static const int rates[] = {22050, 44100, 48000};
            static const int channels[] = {1, 2, 6};
            static const int bits[] = {8, 16, 24};
            if (random.Chance(50))
                Add(step, "rate", std::to_string(random.Pick(rates)));
            if (random.Chance(40))
                Add(step, "ch", std::to_string(random.Pick(channels)));
            if (random.Chance(30))
                Add(step, "bits", std::to_string(random.Pick(bits)));
            if (random.Chance(50))
                Add(step, "frames", std::to_string(1 + random.Below(30000)));
        }
        // The first three must still give the whole PCM; with never-write, Readers::Open expects a
        // refusal.
        static const char* const decoders[] = {"two-windows", "ignore-close", "no-window", "never-write"};
        if (random.Chance(20))
            Add(step, "dec", random.Pick(decoders));
        static const char* const paces[] = {"1", "2", "8"};
        if (random.Chance(40))
            Add(step, "pace", random.Pick(paces));
        if (random.Chance(30))
            Add(step, "api", "w");
        return step;
    }
    if (roll < 62) {
        Step step = Simple("read-data");
        Add(step, "r", reader);
        // The odd lengths do not divide into larger frames, and 0 asks for nothing. 4096 and 65536
        // stand twice, so each is drawn two times in ten.
        static const int lengths[] = {1, 3, 4095, 4096, 4096, 65536, 65536, 0, 17, 100000};
        Add(step, "len", std::to_string(random.Pick(lengths)));
        if (random.Chance(50))
            Add(step, "times", std::to_string(2 + random.Below(6)));
        if (random.Chance(30))
            Add(step, "kill", "null");
        if (random.Chance(5))
            Add(step, "dest", "null");
        // Has an effect only when no reader is open at that step. Without it BadHandle looks for a
        // stale handle.
        if (random.Chance(15))
            Add(step, "bad", random.Chance(50) ? "zero" : "madeup");
        return step;
    }
    if (roll < 74) {
        Step step = Simple("read-seek");
        Add(step, "r", reader);
        static const int targets[] = {0, 10, 100, 250, 500, 1000, 5000, -1, 2147483647};
        Add(step, "ms", std::to_string(random.Pick(targets)));
        return step;
    }
    if (roll < 86) {
        Step step = Simple("read-close");
        Add(step, "r", reader);
        return step;
    }
    Step step = Simple("read-kill");
    Add(step, "r", reader);
    static const int afters[] = {0, 20, 50, 150};
    Add(step, "after", std::to_string(random.Pick(afters)));
    return step;
}

// The host window's answer to the version question for a whole sequence:
// mostly hosts that can say which entry plays next (5.61 on), sometimes
// one just below, an older host or a window that is no host's.
long PickHostVersion(Random& random)
{
    static const long versions[] = {0x5090, 0x5090, 0x5090, 0x5090, 0x5090, 0x5061, 0x5061, 0x5060, 0x2095, 0};
    return random.Pick(versions);
}

// A playlist scene: the next entry named while a track plays, then the end
// of that track (its decoder finishes, so a plug-in may start the next one
// early), then the host plays the entry it named, names another first, or
// plays nothing; or a next entry that cannot be played.
std::vector<Step> MakePlaylistScene(Random& random)
{
    std::vector<Step> scene;
    const int roll = random.Below(100);
    Step next = Simple("next");
    if (roll >= 75) {
        static const char* const others[] = {"none", "txt", "missing", "folder"};
        Add(next, "which", random.Pick(others));
        scene.push_back(next);
        return scene;
    }
    static const char* const frames[] = {"200", "2000", "9000", "long"};
    if (random.Chance(50))
        Add(next, "frames", random.Pick(frames));
    if (random.Chance(25))
        Add(next, "rate", random.Chance(50) ? "44100" : "22050");
    scene.push_back(next);
    Step change = Simple("next");
    Add(change, "which", "change");
    if (roll < 10) {
        // Named anew while the track still plays, perhaps after the first
        // entry's early start.
        Step pump = Simple("pump");
        Add(pump, "ms", "150");
        scene.push_back(pump);
        scene.push_back(change);
    }
    Step end = Simple("end");
    Add(end, "ms", "5000");
    scene.push_back(end);
    if (roll >= 10 && roll < 25)
        scene.push_back(change);
    if (roll < 60) {
        Step play = Simple("play");
        Add(play, "input", "next");
        scene.push_back(play);
    } else {
        Step pump = Simple("pump");
        Add(pump, "ms", random.Chance(50) ? "300" : "1500");
        scene.push_back(pump);
    }
    return scene;
}

}  // namespace

// The first match wins. A word written without "=" is found with an empty value, which is returned
// in place of the fallback.
std::string Step::Get(const std::string& key, const std::string& fallback) const
{
    for (const auto& arg : args)
        if (arg.first == key)
            return arg.second;
    return fallback;
}

// A missing or empty value gives the fallback, but text that is no number gives 0: "frames=long"
// reads as 0, so a caller that allows such words must look at Get first.
int Step::GetInt(const std::string& key, int fallback) const
{
    const std::string value = Get(key, "");
    return value.empty() ? fallback : static_cast<int>(strtol(value.c_str(), nullptr, 10));
}

// Values are written as they are. One that holds a space would come back from ParseStep as two
// arguments.
std::string Step::Text() const
{
    std::string text = verb;
    for (const auto& arg : args)
        text += " " + arg.first + "=" + arg.second;
    return text;
}

std::string Sequence::Text() const
{
    std::string text;
    for (const std::string& comment : comments)
        text += "# " + comment + "\n";
    if (tags)
        text += "option tags=on\n";
    if (hostVersion) {
        char version[32];
        snprintf(version, sizeof version, "option version=0x%lX\n", hostVersion);
        text += version;
    }
    for (const Step& step : steps)
        text += step.Text() + "\n";
    return text;
}

Step ParseStep(const std::string& line)
{
    Step step;
    std::istringstream words(line);
    words >> step.verb;
    std::string word;
    while (words >> word) {
        // Splits at the first "=" only, so "dec=stall-after=6000" keeps stall-after=6000 as its
        // value.
        const size_t eq = word.find('=');
        if (eq == std::string::npos)
            step.args.emplace_back(word, "");
        else
            step.args.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    }
    return step;
}

bool ParseSequence(const std::string& text, Sequence* sequence, std::string* problem)
{
    *sequence = Sequence();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '#') {
            sequence->comments.push_back(line.size() > 2 ? line.substr(2) : std::string());
            continue;
        }
        Step step = ParseStep(line);
        if (step.verb == "option") {
            // One option a line: a line sets only the keys it names.
            if (!step.Get("tags", "").empty())
                sequence->tags = step.Get("tags", "off") == "on";
            if (!step.Get("version", "").empty())
                sequence->hostVersion = strtol(step.Get("version", "0").c_str(), nullptr, 0);
            continue;
        }
        static const char* const verbs[] = {"play",   "stop",    "pump",  "end",    "block",  "pause",
                                            "unpause", "ispaused", "seek", "time",   "length", "volume",
                                            "pan",    "info",    "isours", "eos",   "quit-init", "reload", "drop",
                                            "nest",   "infobox", "box",  "read-wait", "next"};
        bool known = IsReadVerb(step.verb);
        for (const char* verb : verbs)
            known = known || step.verb == verb;
        if (!known) {
            if (problem)
                *problem = "line " + std::to_string(number) + ": unknown step \"" + step.verb + "\"";
            return false;
        }
        sequence->steps.push_back(step);
    }
    return true;
}

Sequence GenerateSequence(uint32_t seed, int stepCount, const std::vector<std::string>& skip)
{
    const auto skipped = [&](const Step& step) {
        for (const std::string& verb : skip)
            if (step.verb == verb || (step.verb == "play" && step.Get("input", "wav") == verb))
                return true;
        return false;
    };
    Random random(seed);
    Sequence sequence;
    sequence.comments.push_back("seed " + std::to_string(seed));
    sequence.tags = random.Chance(50);
    // Most sequences start with something playing; the rest start idle.
    if (random.Chance(80)) {
        Step first = MakePlay(random);
        if (!skipped(first))
            sequence.steps.push_back(first);
    }
    // The extended-read steps come from a generator of their own, so the
    // other steps of a seed stay those it drew before reads existed.
    Random reads(seed * 40503u + 0x52454144u);
    // So do the calls nested in a reader's wait and a box's Play, which came
    // later still.
    Random nests(seed * 69069u + 0x4E455354u);
    // And the playlist's scenes and the host's version, later again.
    Random lists(seed * 22695477u + 0x4C495354u);
    sequence.hostVersion = PickHostVersion(lists);
    while (static_cast<int>(sequence.steps.size()) < stepCount) {
        Step step = MakeStep(random);
        if (skipped(step))
            continue;
        // A nested call comes from the output's messages: most nest steps
        // follow a playback whose output sends them.
        if (step.verb == "nest" && random.Chance(70)) {
            Step play = MakePlay(random);
            SetArg(play, "out", "send");
            if (!skipped(play))
                sequence.steps.push_back(play);
        }
        sequence.steps.push_back(step);
        // Pause, then another track: the new one must play.
        if (step.verb == "pause" && random.Chance(35)) {
            Step play = MakePlay(random);
            if (!skipped(play))
                sequence.steps.push_back(play);
        }
        if (static_cast<int>(sequence.steps.size()) < stepCount && reads.Chance(kReadStepChance)) {
            const Step read = MakeReadStep(reads);
            if (!skipped(read))
                sequence.steps.push_back(read);
        }
        const int nest = nests.Below(100);
        if (static_cast<int>(sequence.steps.size()) < stepCount && nest < kReaderWaitChance + kBoxPlayChance) {
            Step added;
            if (nest < kReaderWaitChance) {
                static const char* const calls[] = {"stop", "quit", "quit-init", "play", "close"};
                added = Simple("read-wait");
                Add(added, "call", nests.Pick(calls));
            } else {
                static const char* const boxes[] = {"about", "config", "infobox"};
                added = Simple("box");
                Add(added, "which", nests.Pick(boxes));
                Add(added, "call", "play");
            }
            if (!skipped(added))
                sequence.steps.push_back(added);
        }
        if (lists.Chance(kPlaylistSceneChance)) {
            for (const Step& scene : MakePlaylistScene(lists)) {
                if (static_cast<int>(sequence.steps.size()) >= stepCount)
                    break;
                if (!skipped(scene))
                    sequence.steps.push_back(scene);
            }
        }
    }
    return sequence;
}

// The default as a literal that stays valid for the whole run, or "" for a key not in the table,
// never null.
const char* PlayDefault(const std::string& key)
{
    for (const Default& d : kPlayDefaults)
        if (key == d.key)
            return d.value;
    return "";
}
