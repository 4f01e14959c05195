/*
 * Turns the words of the command line into a HostOptions for Run, or into one sentence saying what
 * is wrong with them. ParseOptions first takes the arguments in order, and small parsers check
 * each value's form and range as it comes. Rules that span several options wait until the whole
 * line is read, so the order of options rarely matters. Files, transport events and tag edits add
 * up, while a repeated option of another kind replaces its earlier value. The first fault ends the
 * parse, and Run then prints the sentence and returns kExitUsage.
 */
#include "host/options.h"

#include <stdlib.h>

#include <algorithm>

#include "host/console.h"

// The ranges given here repeat the bounds passed to the parsers below and the wording of their
// error messages, so a changed bound has to be changed in all three places.
const char kUsageText[] =
    "usage: orvalle_host [options] FILE...\n"
    "  --plugins=DIR      load every in_*.dll of DIR (default: Plugins beside the host)\n"
    "  --plugin=DLL       load only this input plug-in and hand it every file\n"
    "  --convert=OUT.wav  convert the one FILE into a WAV file, as fast as it comes\n"
    "  --out-dir=DIR      convert every FILE into DIR\\<name>.wav\n"
    "  --realtime         play at the stream's rate through a 2 s device clock\n"
    "                     (the default without --convert or --out-dir)\n"
    "  --seek=MS@AT_MS    seek to MS when AT_MS have passed since Play (repeatable)\n"
    "  --pause=AT_MS      pause at AT_MS; needs a later --resume (repeatable)\n"
    "  --resume=AT_MS     resume at AT_MS\n"
    "  --volume=0..255    --pan=-128..128\n"
    "  --track-limit=MS   give up on a track after MS (default: twice its length + 10 s)\n"
    "  --dsp=identity|gain:X   switch the DSP hook on (X from 0 to 16)\n"
    "  --replaygain=track|album|off   the host's Replay Gain (default off), from the tags\n"
    "  --rg-mode=0..3     0 the gain, 1 the gain without clipping (default), 2 normalise, 3 only prevent clipping\n"
    "  --rg-preferred-only    no fallback to the other source's tag\n"
    "  --preamp=DB        the Replay Gain preamp, -20 to 20 dB (the host applies it)\n"
    "  --no-rg-gain=DB    the gain of a file without tags, -24 to 6 dB (default -6)\n"
    "  --config           open each plug-in's configuration dialog\n"
    "  --about            show each plug-in's About box\n"
    "  --info             print each FILE's extended information (tags) and play nothing\n"
    "  --set=FIELD=VALUE  write a tag field into each FILE through the plug-in (repeatable), play nothing\n"
    "  --read             convert through the plug-in's extended read (as the format converter)\n"
    "  --quiet            print only failures and results\n"
    "  --no-display       nobody sees the screen: print each box a plug-in opens and answer it\n"
    "                     as its default button does (a dialog: Cancel)\n"
    "  --no-next          the playlist says no entry follows the playing one (-1 to the next-entry question)\n"
    "  --help";

namespace {

bool ParseDecibels(const std::wstring& text, double low, double high, double* value)
{
    // Without the test for empty text, wcstod would convert nothing, return 0 and leave end on the
    // terminator, and an empty value would count as 0 dB.
    if (text.empty() || text.size() > 16) return false;
    wchar_t* end = nullptr;
    const double v = wcstod(text.c_str(), &end);
    // The range test is written as a negated "inside" so that NaN, which wcstod can return for the
    // text "nan", is refused too: every comparison with NaN is false.
    if (end == nullptr || *end != 0 || !(v >= low && v <= high)) return false;
    *value = v;
    return true;
}

// The whole-number counterpart of ParseDecibels, decimal only: "0x10" stops at the "x" and is
// refused. *value is written on success alone.
bool ParseInt(const std::wstring& text, long low, long high, int* value)
{
    // Eleven characters are the length of -2147483648, the longest 32-bit number in decimal.
    if (text.empty() || text.size() > 11) return false;
    wchar_t* end = nullptr;
    const long v = wcstol(text.c_str(), &end, 10);
    if (end == nullptr || *end != 0 || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

// Sets the mode and the gain only once the whole value has passed, so a refused value changes
// nothing in options. "gain:0.5" leaves "0.5" after the five-character prefix and stores 0.5 as
// the gain.
bool ParseDsp(const std::wstring& text, HostOptions* options)
{
    if (text == L"identity") {
        options->dsp = DspMode::Identity;
        return true;
    }
    const std::wstring prefix = L"gain:";
    // A bare "gain:" is refused here, since the empty rest would otherwise convert to 0 and
    // silence the track.
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size()) return false;
    const std::wstring number = text.substr(prefix.size());
    wchar_t* end = nullptr;
    const double gain = wcstod(number.c_str(), &end);
    if (end == nullptr || *end != 0 || !(gain >= 0.0 && gain <= 16.0)) return false;
    options->dsp = DspMode::Gain;
    options->gain = gain;
    return true;
}

// Pauses and resumes must alternate, each pause followed by its resume.
bool CheckPauses(const std::vector<TransportEvent>& events, std::string* problem)
{
    // Expects the events sorted by time, and passes over seeks. Pauses at 1000 and 5000 with one
    // resume at 3000 end the loop still paused, and the message names 5000.
    bool paused = false;
    int pausedAt = 0;
    for (const TransportEvent& e : events) {
        if (e.kind == TransportEvent::Pause) {
            if (paused) {
                *problem = Format("--pause=%d comes while the track is already paused", e.atMs);
                return false;
            }
            paused = true;
            pausedAt = e.atMs;
        } else if (e.kind == TransportEvent::Resume) {
            if (!paused) {
                *problem = Format("--resume=%d has no --pause before it", e.atMs);
                return false;
            }
            paused = false;
        }
    }
    if (paused) {
        *problem = Format("--pause=%d has no later --resume", pausedAt);
        return false;
    }
    return true;
}

// --read converts, as the host's format converter does: no output, no
// playback, so the transport and the DSP have nothing to act on.
bool CheckRead(const HostOptions& options, bool realTimeAsked, std::string* problem)
{
    // When --info and --set are both given, the message names --info.
    if (options.PlaysNothing()) {
        *problem = options.info ? "--read and --info exclude each other" : "--read and --set exclude each other";
        return false;
    }
    if (realTimeAsked || !options.Converting()) {
        *problem = "--read converts: give --convert or --out-dir, not --realtime";
        return false;
    }
    // The volumeSet and panSet flags are tested instead of the values, because a value equal to
    // the default would not show that the option was given. Likewise --dsp=gain:1 is refused
    // although it would change no sample.
    if (!options.events.empty() || options.volumeSet || options.panSet || options.dsp != DspMode::Off) {
        *problem = "--read takes the decoder's PCM without playing it: --seek, --pause, --resume, --volume, --pan "
                   "and --dsp do not apply";
        return false;
    }
    return true;
}

}  // namespace

// On false, *problem holds the message and *options may be partly filled, so the caller must not
// go on with it. On true with help set, the checks across options have not run, so the caller has
// to look at help before anything else.
bool ParseOptions(const std::vector<std::wstring>& args, HostOptions* options, std::string* problem)
{
    bool realTimeAsked = false;
    bool optionsEnded = false;
    for (const std::wstring& arg : args) {
        // A word that does not begin with two dashes is a file name, so "-" and "-x" are files as
        // well.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, L"--") != 0) {
            options->files.push_back(arg);
            continue;
        }
        // The bare "--" is dropped and everything after it is a file, which lets a file named
        // "--odd.wav" be given.
        if (arg == L"--") {
            optionsEnded = true;
            continue;
        }
        // The split is at the first equals sign, so later ones stay in the value:
        // "--set=Title=A=B" gives the name "--set" and the value "Title=A=B". With no equals sign,
        // substr takes the whole word as the name.
        const size_t equals = arg.find(L'=');
        const std::wstring name = arg.substr(0, equals);
        const std::wstring value = equals == std::wstring::npos ? std::wstring() : arg.substr(equals + 1);
        // Tells "--quiet=" from "--quiet", whose values are both empty.
        const bool hasValue = equals != std::wstring::npos;
        const std::string shown = WideToUtf8(arg);
        auto needValue = [&]() {
            if (hasValue && !value.empty()) return true;
            *problem = Format("%s needs a value", WideToUtf8(name).c_str());
            return false;
        };
        auto noValue = [&]() {
            if (!hasValue) return true;
            *problem = Format("%s takes no value", WideToUtf8(name).c_str());
            return false;
        };
        if (name == L"--plugins") {
            if (!needValue()) return false;
            options->pluginsDir = value;
        } else if (name == L"--plugin") {
            if (!needValue()) return false;
            options->pluginDll = value;
        } else if (name == L"--convert") {
            if (!needValue()) return false;
            options->convertPath = value;
        } else if (name == L"--out-dir") {
            if (!needValue()) return false;
            options->outDir = value;
        } else if (name == L"--realtime") {
            if (!noValue()) return false;
            realTimeAsked = true;
        } else if (name == L"--seek") {
            if (!needValue()) return false;
            const size_t at = value.find(L'@');
            TransportEvent e;
            e.kind = TransportEvent::Seek;
            // The test for a missing "@" has to come first: npos + 1 wraps to 0, and the second
            // substr would then return the whole value. "60000@5000" seeks to 60000 ms once 5000
            // ms have passed; a second "@" stays in the time and makes ParseInt refuse it.
            if (at == std::wstring::npos || !ParseInt(value.substr(0, at), 0, 0x7FFFFFFF, &e.targetMs) ||
                !ParseInt(value.substr(at + 1), 0, 0x7FFFFFFF, &e.atMs)) {
                *problem = Format("%s: expected --seek=MS@AT_MS with two times in ms", shown.c_str());
                return false;
            }
            options->events.push_back(e);
        } else if (name == L"--pause" || name == L"--resume") {
            if (!needValue()) return false;
            TransportEvent e;
            e.kind = name == L"--pause" ? TransportEvent::Pause : TransportEvent::Resume;
            if (!ParseInt(value, 0, 0x7FFFFFFF, &e.atMs)) {
                *problem = Format("%s: expected a time in ms", shown.c_str());
                return false;
            }
            options->events.push_back(e);
        } else if (name == L"--volume") {
            if (!needValue()) return false;
            if (!ParseInt(value, 0, 255, &options->volume)) {
                *problem = Format("%s: the volume goes from 0 to 255", shown.c_str());
                return false;
            }
            options->volumeSet = true;
        } else if (name == L"--pan") {
            if (!needValue()) return false;
            if (!ParseInt(value, -128, 128, &options->pan)) {
                *problem = Format("%s: the pan goes from -128 to 128", shown.c_str());
                return false;
            }
            options->panSet = true;
        } else if (name == L"--track-limit") {
            if (!needValue()) return false;
            if (!ParseInt(value, 1, 0x7FFFFFFF, &options->trackLimitMs)) {
                *problem = Format("%s: expected a time in ms", shown.c_str());
                return false;
            }
        } else if (name == L"--dsp") {
            if (!needValue()) return false;
            if (!ParseDsp(value, options)) {
                *problem = Format("%s: expected --dsp=identity or --dsp=gain:X with X from 0 to 16",
                                  shown.c_str());
                return false;
            }
        } else if (name == L"--set") {
            // needValue is not used, because the text after the field name may be empty:
            // "--set=Title=" is an edit with an empty value, while "--set==X" has no field name
            // and is refused.
            const size_t split = value.find(L'=');
            if (!hasValue || split == 0 || split == std::wstring::npos) {
                *problem = Format("%s: expected --set=FIELD=VALUE", shown.c_str());
                return false;
            }
            options->edits.push_back({WideToUtf8(value.substr(0, split)), value.substr(split + 1)});
        } else if (name == L"--replaygain") {
            if (!needValue()) return false;
            if (value != L"track" && value != L"album" && value != L"off") {
                *problem = Format("%s: expected --replaygain=track, album or off", shown.c_str());
                return false;
            }
            // "off" also puts the source back to track, so nothing of an earlier
            // --replaygain=album remains.
            options->replayGain = value != L"off";
            options->rgSource = value == L"album" ? 1 : 0;
        } else if (name == L"--rg-mode") {
            if (!needValue()) return false;
            int mode = 0;
            // Parsed into a local int because ParseInt writes an int and rgMode is unsigned; the
            // lower bound of 0 keeps the cast exact.
            if (!ParseInt(value, 0, 3, &mode)) {
                *problem = Format("%s: the mode goes from 0 to 3", shown.c_str());
                return false;
            }
            options->rgMode = static_cast<unsigned>(mode);
        } else if (name == L"--preamp" || name == L"--no-rg-gain") {
            if (!needValue()) return false;
            const bool preamp = name == L"--preamp";
            // Both options share one parser call and differ in target, bounds and message, so the
            // three choices on preamp must stay in step.
            double* target = preamp ? &options->preampDb : &options->noTagDb;
            if (!ParseDecibels(value, preamp ? -20 : -24, preamp ? 20 : 6, target)) {
                *problem = Format(preamp ? "%s: the preamp goes from -20 to 20 dB"
                                         : "%s: the gain goes from -24 to 6 dB",
                                  shown.c_str());
                return false;
            }
        } else if (name == L"--rg-preferred-only") {
            if (!noValue()) return false;
            options->rgPreferredOnly = true;
        } else if (name == L"--quiet" || name == L"--config" || name == L"--about" ||
                   name == L"--help" || name == L"--info" || name == L"--read" || name == L"--no-display" ||
                   name == L"--no-next") {
            // A new flag needs its name in the condition above and its own line below; with the
            // name alone it would be accepted and do nothing.
            if (!noValue()) return false;
            if (name == L"--info") options->info = true;
            if (name == L"--read") options->read = true;
            if (name == L"--quiet") options->quiet = true;
            if (name == L"--config") options->config = true;
            if (name == L"--about") options->about = true;
            if (name == L"--help") options->help = true;
            if (name == L"--no-display") options->noDisplay = true;
            if (name == L"--no-next") options->noNext = true;
        } else {
            *problem = Format("unknown option %s", shown.c_str());
            return false;
        }
    }
    // Help wins over missing files and conflicting options, but not over a malformed or unknown
    // option, which has already ended the loop.
    if (options->help) return true;
    if (options->config && options->noDisplay) {
        *problem = "--config opens the configuration dialog for you to fill in: it needs a display you can see, "
                   "not --no-display";
        return false;
    }

    // Must come before CheckPauses, which reads the events in time order. The sort is stable, so
    // events at the same time keep their order on the command line: --pause=1000 --resume=1000
    // passes, and the reverse is refused.
    std::stable_sort(options->events.begin(), options->events.end(),
                     [](const TransportEvent& a, const TransportEvent& b) { return a.atMs < b.atMs; });
    if (!CheckPauses(options->events, problem)) return false;
    if (!options->pluginsDir.empty() && !options->pluginDll.empty()) {
        *problem = "--plugins and --plugin exclude each other";
        return false;
    }
    if (!options->convertPath.empty() && !options->outDir.empty()) {
        *problem = "--convert and --out-dir exclude each other";
        return false;
    }
    if (realTimeAsked && options->Converting()) {
        *problem = "--realtime and converting (--convert, --out-dir) exclude each other";
        return false;
    }
    // Derived from the converting options, so real time is also the mode when --realtime is not
    // given.
    options->realTime = !options->Converting();
    if (options->read && !CheckRead(*options, realTimeAsked, problem)) return false;
    // Also catches --convert with no file at all. WavPaths returns a single path for --convert, so
    // a second track would have no WAV path.
    if (!options->convertPath.empty() && options->files.size() != 1) {
        *problem = "--convert takes exactly one FILE; use --out-dir for several";
        return false;
    }
    // The configuration and About boxes open once the plug-ins are loaded and need no track, so
    // either option is enough without a file.
    if (options->files.empty() && !options->config && !options->about) {
        *problem = "no FILE to play";
        return false;
    }
    return true;
}
