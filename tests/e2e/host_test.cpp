// The stand-in host as a user runs it: orvalle_host.exe as a child process,
// with the built plug-in in a plug-ins folder of its own and a plugin.ini
// naming the stand-in decoder and delegate. Its output is captured, and
// every wait is bounded so a fault fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_run.h"
#include "paths.h"
#include "plugin_host.h"
#include "replay_gain_reference.h"
#include "standins/delegate_fixtures.h"

namespace {

// Runs orvalle_host.exe, the stand-in for the newer host.
HostRun RunHost(const std::vector<std::string>& args, DWORD timeoutMs = kHostTimeoutMs,
                const HostWatcher& watcher = nullptr)
{
    // Adds just the program name; the exit code, captured output and finished flag come back from
    // RunHostProgram. A run cut off by its timeout has finished false, so the tests assert that
    // before they look at the exit code.
    return RunHostProgram("orvalle_host.exe", args, timeoutMs, watcher);
}

// A plain byte search, with no folding of case or line ends: a pattern holding "\n" does not match
// text that has "\r\n" there, and text outside ASCII matches only in the same encoding.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// True for a folder as well as a file, since any attributes count. The tests use it for programs
// that must be built and for output that must not appear.
bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reads four bytes in the machine's own order, which on Windows is the little-endian order RIFF
// uses. memcpy avoids an unaligned read. There is no bounds check here: the caller must know that
// at + 4 lies within the bytes, as CheckedWavPcm does once it has seen 44 of them.
uint32_t Get32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The two-byte counterpart of Get32, with the same byte order and the same demand on the caller:
// at + 2 must lie within the bytes.
uint16_t Get16(const std::string& bytes, size_t at)
{
    uint16_t v = 0;
    memcpy(&v, bytes.data() + at, 2);
    return v;
}

// The format a WAV header is expected to state. CheckedWavPcm derives the block size and byte rate
// from these three, so they are enough to check the whole fmt chunk.
struct WavFormat {
    int sampleRate;
    int channels;
    int bits;
};

// Checks the host's WAV file: a canonical 44-byte RIFF header whose sizes
// agree with the file, in the expected format; returns its PCM.
std::string CheckedWavPcm(const std::string& wav, const WavFormat& format)
{
    // Every read below has a fixed offset under 44, so a shorter file has to leave here. An ASSERT
    // cannot be used in a function that returns a value; the failure is added by hand and the
    // caller gets an empty PCM.
    if (wav.size() < 44) {
        ADD_FAILURE() << "the WAV file has " << wav.size() << " bytes";
        return std::string();
    }
    // Bytes in one frame over all channels. For 44100 Hz, 2 channels and 16 bits this is 2 * 16 /
    // 8 = 4, and the byte rate expected below is 44100 * 4 = 176400.
    const uint32_t blockAlign = static_cast<uint32_t>(format.channels * format.bits / 8);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out the "RIFF" tag and the size field itself, hence the 8. This also
    // catches a header that was written at the start and not updated once the length was known.
    EXPECT_EQ(Get32(wav, 4), wav.size() - 8) << "RIFF size";
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Get32(wav, 16), 16u) << "fmt chunk size";
    EXPECT_EQ(Get16(wav, 20), 1) << "PCM format tag";
    EXPECT_EQ(Get16(wav, 22), format.channels);
    EXPECT_EQ(Get32(wav, 24), static_cast<uint32_t>(format.sampleRate));
    EXPECT_EQ(Get32(wav, 28), static_cast<uint32_t>(format.sampleRate) * blockAlign) << "byte rate";
    EXPECT_EQ(Get16(wav, 32), blockAlign);
    EXPECT_EQ(Get16(wav, 34), format.bits);
    EXPECT_EQ(wav.substr(36, 4), "data");
    // The data chunk states its true length, without the pad byte. An 8-bit mono track of 30011
    // bytes has 30011 here, while 30012 bytes follow the header, because the odd length adds one.
    const uint32_t dataBytes = Get32(wav, 40);
    EXPECT_EQ(dataBytes + (dataBytes & 1), wav.size() - 44) << "data size (chunks are padded to even sizes)";
    // Cuts by the stated length, so a pad byte does not end up in the PCM that callers compare
    // with the decoder's.
    return wav.substr(44, dataBytes);
}

// Gives each test a scratch folder with a plug-ins folder of its own inside, so a test may rewrite
// plugin.ini or leave output behind without touching another. The paths are valid from SetUp to
// TearDown, which removes the whole tree.
class Host : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Looked at before anything is set up: a fatal failure in SetUp keeps the test body from
        // running, so a program that was not built is named here instead of showing up as a
        // puzzling host failure.
        ASSERT_TRUE(FileExists(BinPath("orvalle_host.exe")));
        ASSERT_TRUE(FileExists(StandinDecoderPath())) << "the stand-in decoder is not built";
        ASSERT_TRUE(FileExists(StandinDelegatePath())) << "the stand-in delegate is not built";
        folder_ = MakeScratchDir("host run");
        plugins_ = folder_ + "\\Plugins";
        ASSERT_TRUE(PreparePluginsFolder(plugins_));
    }
    void TearDown() override { RemoveTree(folder_); }

    // Names the folder for the host to search, whereas PluginOption below names the one DLL in it.
    // The host refuses the two together, so a command line takes one or the other.
    std::string PluginsOption() const { return "--plugins=" + plugins_; }
    std::string PluginOption() const { return "--plugin=" + plugins_ + "\\in_orvalle.dll"; }
    std::string In(const std::string& name) const { return folder_ + "\\" + name; }

    std::string folder_;
    std::string plugins_;
};

// The input is named but not created. Exit code 3 is what these tests expect when a track could
// not be played, as opposed to 1 for a bad command line and 2 when no plug-in could be loaded.
TEST_F(Host, MissingFileReportsPlaysMinusOneInWords)
{
    const std::string wav = In("out.wav");
    const HostRun run = RunHost({PluginsOption(), "--convert=" + wav, In("absent.mp3")});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    EXPECT_TRUE(Contains(run.output, "Play failed with -1: the file cannot be opened")) << run.output;
    EXPECT_FALSE(FileExists(In("absent.mp3"))) << "nothing may be created in the file's place";
    EXPECT_FALSE(FileExists(wav)) << "no output was opened";
}

// The stand-in decoder's behaviour is chosen through the environment, which
// the host, the plug-in and the decoder inherit.
class DecoderBehaviour {
public:
    // Has to be alive when the host is started, because a child process gets its copy of the
    // environment then. The destructor clears the variable and does not put an earlier value back,
    // so two of these must not be nested.
    explicit DecoderBehaviour(const char* words) { SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", words); }
    ~DecoderBehaviour() { SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr); }
    DecoderBehaviour(const DecoderBehaviour&) = delete;
    DecoderBehaviour& operator=(const DecoderBehaviour&) = delete;
};

// One way for Play to fail: a row spoils either the decoder or the place for the output, and
// expects the sentence that goes with Play's result.
struct PlayFailureCase {
    const char* name;
    const char* behaviour;   // "" for the decoder's normal work
    const char* wavFolder;   // under the test's folder; "absent" does not exist
    const char* expected;
};

TEST_F(Host, OtherPlayFailuresAreReportedInWords)
{
    const PlayFailureCase cases[] = {
        {"decoder ends at once", "exit-at-once", "", "Play failed with 1: the decoder could not be started"},
        {"WAV file cannot be made", "", "absent", "Play failed with 2: the output could not be opened"},
    };
    for (const PlayFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one turn of the loop, so the next row starts without this row's behaviour.
        DecoderBehaviour behaviour(c.behaviour);
        // For "absent" the path becomes absent\out.wav under the test's folder. Nothing creates
        // that folder, so opening the output fails. With no folder given, the file goes straight
        // into the test's folder, which exists.
        const std::string wav = c.wavFolder[0] ? In(c.wavFolder) + "\\out.wav" : In("out.wav");
        const HostRun run = RunHost({PluginsOption(), "--convert=" + wav, MediaPath("mono-8k-mpeg25.mp3")});
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exitCode, 3u) << run.output;
        EXPECT_TRUE(Contains(run.output, c.expected)) << run.output;
    }
}

TEST_F(Host, ATrackThatNeverEndsIsStoppedAtItsLimit)
{
    // The decoder stalls part way, so neither track can reach its end and each has to be cut off
    // by --track-limit. The limit is in milliseconds; the host reports 1500 as 1.5 s. Exit code 4
    // keeps this case apart from a track that failed to start.
    DecoderBehaviour behaviour("stall-after=8192");
    const HostRun run = RunHost({PluginsOption(), "--track-limit=1500", "--out-dir=" + In("out"),
                                 MediaPath("stereo-44k-cbr128.mp3"), MediaPath("mono-8k-mpeg25.mp3")});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 4u) << run.output;
    EXPECT_TRUE(Contains(run.output, "the track did not end within 1.5 s; stopping it")) << run.output;
    EXPECT_TRUE(Contains(run.output, "0 of 2 tracks played to the end")) << "the next track is still tried\n"
                                                                          << run.output;
}

TEST_F(Host, AFailedTrackDoesNotStopThePlaylist)
{
    // The track that fails comes first, so the two after it show that the host went on. Their WAV
    // files must be larger than 44 bytes, the size of a header with no audio behind it.
    const std::string out = In("converted");
    const HostRun run = RunHost({PluginsOption(), "--out-dir=" + out, In("absent.mp3"),
                                 MediaPath("mono-8k-mpeg25.mp3"), MediaPath("stereo-16k-mpeg2.mp3")});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 3u) << "the first failure decides the exit code\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "2 of 3 tracks played to the end")) << run.output;
    EXPECT_GT(ReadWholeFile(out + "\\mono-8k-mpeg25.wav").size(), 44u);
    EXPECT_GT(ReadWholeFile(out + "\\stereo-16k-mpeg2.wav").size(), 44u);
}

TEST_F(Host, AFileThatNoPluginClaimsIsReported)
{
    // The file really exists and can be read, so what is left to report is that its type belongs
    // to no plug-in.
    const std::string text = In("notes.txt");
    ASSERT_TRUE(WriteWholeFile(text, "not audio"));
    const HostRun run = RunHost({PluginsOption(), "--out-dir=" + In("out"), text});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    EXPECT_TRUE(Contains(run.output, "no input plug-in claims this file")) << run.output;
}

TEST_F(Host, AFolderGivenAsAFileIsSaidToBeOne)
{
    // The folder is passed where a FILE belongs. The last check makes sure that the more general
    // sentence about plug-ins is not given as well, since it would send the user looking for the
    // wrong cause.
    const std::string folder = In("album");
    CreateDirectoryA(folder.c_str(), nullptr);
    const HostRun run = RunHost({PluginsOption(), "--out-dir=" + In("out"), folder});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    EXPECT_TRUE(Contains(run.output, "this is a folder")) << run.output;
    EXPECT_FALSE(Contains(run.output, "no input plug-in claims")) << run.output;
}

// Without a display a user sees, every box the plug-in opens at start-up is
// printed and answered as its default choice would be (the dialog:
// Cancel): a missing decoder ends, within seconds, with the plug-in
// disabled and the file not played.
TEST_F(Host, WithoutADisplayEveryBoxIsPrintedAndAnswered)
{
    // Nothing creates the folder "nowhere", so the decoder is sure to be absent. The delegate's
    // path stays a good one, which leaves the decoder as the one thing wrong. The settings must be
    // written before the host starts, as the boxes come up while the plug-in does.
    const std::string missing = In("nowhere\\aa_mp3dec.exe");
    ASSERT_TRUE(WriteWholeFile(plugins_ + "\\plugin.ini", "[Orvalle]\r\nDecoderPath=" + missing +
                                                              "\r\nInputPlugin(MP3)DllPath=" +
                                                              StandinDelegatePath() + "\r\n"));
    // A bound only so that a box left waiting fails the test instead of
    // hanging it.
    const HostRun run = RunHost({"--no-display", PluginsOption(), "--out-dir=" + In("out"),
                                 MediaPath("mono-8k-mpeg25.mp3")}, 60000);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    size_t answers = 0;
    // Counts how often a box was answered. Going on from at + 1 cannot count one place twice, as
    // "answered " does not overlap itself. The number matters in both directions: fewer means a
    // box was not reported, more means that the plug-in asked again.
    for (size_t at = run.output.find("answered "); at != std::string::npos; at = run.output.find("answered ", at + 1))
        ++answers;
    EXPECT_EQ(answers, 4u) << "the warning, the dialog, the warning again, the plug-in disabled\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "A message box \"Orvalle\" opened on a display nobody sees")) << run.output;
    EXPECT_TRUE(Contains(run.output, "A dialog \"Config\" opened")) << run.output;
    EXPECT_TRUE(Contains(run.output, "    Audioactive")) << "the warning's text\n" << run.output;
    EXPECT_TRUE(Contains(run.output, missing)) << "the dialog's fields\n" << run.output;
    EXPECT_TRUE(Contains(run.output, StandinDelegatePath())) << "the dialog's fields\n" << run.output;
    EXPECT_TRUE(Contains(run.output, ", as a user who closes it")) << "the dialog: Cancel\n" << run.output;
}

// A command line and a part of the output it must lead to. The tests for usage mistakes and for
// plug-ins that cannot be loaded share it; the exit code is not in the row because it is the same
// for all rows of one test.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
};

TEST_F(Host, CommandLineMistakesAreRefusedWithASentence)
{
    const std::string mp3 = MediaPath("mono-8k-mpeg25.mp3");
    // Numeric rows sit just outside the range where it is whole numbers: 256 for a volume up to
    // 255, -129 for a pan from -128, 4 for a mode up to 3, 21 for a preamp up to 20. The pause
    // rows differ in order: --resume=100 comes before --pause=200 in time, so it has nothing to
    // resume.
    const UsageCase cases[] = {
        {"unknown option", {"--loud", mp3}, "unknown option --loud"},
        {"no file", {PluginsOption()}, "no FILE to play"},
        {"seek without its time", {"--seek=1000", mp3}, "expected --seek=MS@AT_MS"},
        {"seek not a number", {"--seek=ten@20", mp3}, "expected --seek=MS@AT_MS"},
        {"pause never resumed", {"--pause=100", mp3}, "--pause=100 has no later --resume"},
        {"resume before pause", {"--resume=100", "--pause=200", mp3}, "--resume=100 has no --pause before it"},
        {"volume too loud", {"--volume=256", mp3}, "the volume goes from 0 to 255"},
        {"pan too far", {"--pan=-129", mp3}, "the pan goes from -128 to 128"},
        {"dsp unknown", {"--dsp=echo", mp3}, "expected --dsp=identity or --dsp=gain:X"},
        {"dsp gain too large", {"--dsp=gain:17", mp3}, "expected --dsp=identity or --dsp=gain:X"},
        {"convert two files", {"--convert=" + In("a.wav"), mp3, mp3}, "--convert takes exactly one FILE"},
        {"convert in real time", {"--realtime", "--convert=" + In("a.wav"), mp3}, "exclude each other"},
        {"two plug-in choices", {PluginsOption(), PluginOption(), mp3}, "exclude each other"},
        {"quiet with a value", {"--quiet=yes", mp3}, "--quiet takes no value"},
        {"read without a WAV file", {"--read", mp3}, "--read converts: give --convert or --out-dir"},
        {"read in real time", {"--read", "--realtime", mp3}, "--read converts"},
        {"read with a seek", {"--read", "--convert=" + In("a.wav"), "--seek=100@10", mp3}, "--seek, --pause, --resume"},
        {"read with a DSP", {"--read", "--convert=" + In("a.wav"), "--dsp=identity", mp3}, "do not apply"},
        {"read with info", {"--read", "--info", mp3}, "--read and --info exclude each other"},
        {"read with a value", {"--read=yes", "--convert=" + In("a.wav"), mp3}, "--read takes no value"},
        {"config without a display", {"--no-display", "--config", PluginsOption()}, "needs a display you can see"},
        {"read with set", {"--read", "--set=title=x", mp3}, "--read and --set exclude each other"},
        {"set without a field", {"--set==x", mp3}, "expected --set=FIELD=VALUE"},
        {"set without a value", {"--set=title", mp3}, "expected --set=FIELD=VALUE"},
        {"replay gain source unknown", {"--replaygain=loud", mp3}, "expected --replaygain=track, album or off"},
        {"replay gain mode unknown", {"--rg-mode=4", mp3}, "the mode goes from 0 to 3"},
        {"preamp too large", {"--preamp=21", mp3}, "the preamp goes from -20 to 20 dB"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = RunHost(c.args);
        ASSERT_TRUE(run.finished) << run.output;
        // Exit code 1 is expected for every row here, so a script can tell a mistake in the
        // command line from a plug-in or a track that failed.
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_TRUE(Contains(run.output, c.expected)) << run.output;
    }
}

TEST_F(Host, PluginsThatCannotBeLoadedAreReported)
{
    // Two folders that fail for different reasons: one holds no plug-in at all, the other holds a
    // file whose name fits in_*.dll but whose content is no DLL. The second must be named as
    // skipped, not passed over in silence.
    const std::string empty = In("empty");
    CreateDirectoryA(empty.c_str(), nullptr);
    const std::string textDll = In("odd");
    CreateDirectoryA(textDll.c_str(), nullptr);
    ASSERT_TRUE(WriteWholeFile(textDll + "\\in_text.dll", "not a DLL"));
    const std::string mp3 = MediaPath("mono-8k-mpeg25.mp3");
    const UsageCase cases[] = {
        {"empty folder", {"--plugins=" + empty, mp3}, "no input plug-in (in_*.dll) could be loaded"},
        {"text named like a plug-in", {"--plugins=" + textDll, mp3}, "skipped in_text.dll cannot be loaded"},
        {"absent DLL", {"--plugin=" + In("in_absent.dll"), mp3}, "in_absent.dll cannot be loaded"},
        {"a DLL without the export", {"--plugin=" + StandinDecoderPath(), mp3}, "it is not an input plug-in"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = RunHost(c.args);
        ASSERT_TRUE(run.finished) << run.output;
        // Exit code 2 means that the host had no plug-in to work with, whether it was given a
        // folder or a single DLL.
        EXPECT_EQ(run.exitCode, 2u) << run.output;
        EXPECT_TRUE(Contains(run.output, c.expected)) << run.output;
    }
}

// What the converted PCM is compared with. Silence means zero bytes in the decoder's length, which
// fits 16-bit samples; silence in 8-bit WAV audio is 128, so a row with that format could not use
// it.
enum class Expect { DecoderPcm, Silence };

// One conversion. The format must be the one the input really has, as the header of the output is
// checked against it; when the input is made by the test, the format also decides how it is made.
struct ConvertCase {
    const char* name;
    const char* media;        // a file of tests/media, or "" for a made WAV
    WavFormat format;
    const char* dsp;          // "" for none
    Expect expect;
};

// Takes the parameter through WithParamInterface because Host already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class HostConvert : public Host, public ::testing::WithParamInterface<ConvertCase> {};

// What the host writes is what the decoder writes, and in the decoder's
// format: the plug-in and the host add nothing, drop nothing.
TEST_P(HostConvert, GivesTheDecodersPcmExactly)
{
    const ConvertCase& c = GetParam();
    std::string input;
    if (c.media[0]) {
        input = MediaPath(c.media);
    } else {
        input = In("made.wav");
        // The odd count 30011 is there for the 8-bit mono row: at one byte a sample it gives an
        // odd data size, so the output needs the pad byte that CheckedWavPcm allows for.
        ASSERT_TRUE(WriteWholeFile(input, MakeWav(c.format.sampleRate, c.format.channels, c.format.bits, 30011)));
    }
    const std::string decoded = DecodeWithStandin(input, folder_);
    ASSERT_FALSE(decoded.empty()) << "the stand-in decoder alone gave nothing";

    const std::string wav = In("converted.wav");
    std::vector<std::string> args = {PluginOption(), "--convert=" + wav, "--quiet"};
    if (c.dsp[0]) args.push_back(std::string("--dsp=") + c.dsp);
    // The file comes last, after the optional DSP, so that the row's choice is an option for this
    // one track.
    args.push_back(input);
    const HostRun run = RunHost(args);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Contains(run.output, "Wrote " + wav)) << run.output;

    const std::string pcm = CheckedWavPcm(ReadWholeFile(wav), c.format);
    // Fatal, so that a dropped or added piece is reported as two sizes before the contents are
    // compared.
    ASSERT_EQ(pcm.size(), decoded.size());
    // The strings are compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print whole
    // tracks of binary data into the log on a mismatch.
    if (c.expect == Expect::DecoderPcm)
        EXPECT_TRUE(pcm == decoded) << "the PCM differs from the decoder's";
    else
        EXPECT_TRUE(pcm == std::string(decoded.size(), '\0')) << "gain 0 must give silence";
}

// The last argument turns a row's name into the test's name. GoogleTest accepts only letters,
// digits and underscores there and wants each name once, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostConvert,
    ::testing::Values(ConvertCase{"Mp3Stereo44k", "stereo-44k-cbr128.mp3", {44100, 2, 16}, "", Expect::DecoderPcm},
                      ConvertCase{"Mp3Mono22k", "mono-22k-cbr48.mp3", {22050, 1, 16}, "", Expect::DecoderPcm},
                      ConvertCase{"WavRamp", "ramp-mono16.wav", {8000, 1, 16}, "", Expect::DecoderPcm},
                      ConvertCase{"WavStereo48k", "", {48000, 2, 16}, "", Expect::DecoderPcm},
                      ConvertCase{"WavEightBit", "", {11025, 1, 8}, "", Expect::DecoderPcm},
                      ConvertCase{"DspIdentity", "stereo-48k-vbr.mp3", {48000, 2, 16}, "identity",
                                  Expect::DecoderPcm},
                      ConvertCase{"DspGainZero", "stereo-44k-cbr128.mp3", {44100, 2, 16}, "gain:0",
                                  Expect::Silence}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

TEST_F(Host, OutDirGivesEachTrackItsOwnFile)
{
    // The same input twice asks for the same output name twice. The second must become
    // stereo-16k-mpeg2-2.wav; if it overwrote the first, there would be one file and nothing to
    // compare.
    const std::string out = In("converted");
    const std::string mp3 = MediaPath("stereo-16k-mpeg2.mp3");
    const HostRun run = RunHost({PluginsOption(), "--out-dir=" + out, mp3, mp3});
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Contains(run.output, "2 of 2 tracks played to the end")) << run.output;
    const std::string first = ReadWholeFile(out + "\\stereo-16k-mpeg2.wav");
    const std::string second = ReadWholeFile(out + "\\stereo-16k-mpeg2-2.wav");
    const std::string pcm = CheckedWavPcm(first, {16000, 2, 16});
    // 16000 frames a second at 4 bytes each are 64000 bytes, so the bound stands for one second.
    // It leaves room for the exact length and still catches a track that was cut short.
    EXPECT_GT(pcm.size(), 16000u * 4) << "about two seconds of audio";
    EXPECT_TRUE(first == second) << "the same file twice gives the same WAV file";
}

// Names that differ only in letter case are one file on the file system.
TEST_F(Host, OutDirNamesThatDifferOnlyInCaseGetFilesOfTheirOwn)
{
    const std::string out = In("converted by case");
    // The inputs need folders of their own, as one folder cannot hold both Song.mp3 and song.mp3
    // where case makes no difference.
    CreateDirectoryA(In("d1").c_str(), nullptr);
    CreateDirectoryA(In("d2").c_str(), nullptr);
    const std::string upper = In("d1\\Song.mp3");
    const std::string lower = In("d2\\song.mp3");
    ASSERT_TRUE(CopyFileTo(MediaPath("stereo-16k-mpeg2.mp3"), upper));
    ASSERT_TRUE(CopyFileTo(MediaPath("stereo-16k-mpeg2.mp3"), lower));
    const HostRun run = RunHost({PluginsOption(), "--out-dir=" + out, upper, lower});
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // The returned PCM is not used; the header checks inside are the point. Had both tracks gone
    // to one file, the second name would not exist and the size check would fail.
    CheckedWavPcm(ReadWholeFile(out + "\\Song.wav"), {16000, 2, 16});
    CheckedWavPcm(ReadWholeFile(out + "\\song-2.wav"), {16000, 2, 16});
}

// The host asks the plug-in's extended information, as the newer host's
// library does: the playlist and progress lines name artist and title, and
// --info prints every field of each file and plays nothing.
TEST_F(Host, PlaylistAndProgressShowArtistAndTitleFromTheTags)
{
    // The order of the files gives the playlist numbers 1 to 3 looked for below. The third has no
    // tags, so its line falls back to the file's name without its extension. The " (" after each
    // title makes sure that nothing else follows the title.
    const std::string out = In("converted");
    const HostRun run = RunHost({PluginsOption(), "--out-dir=" + out, MediaPath("id3v2-japanese.mp3"),
                                 MediaPath("id3v2-latin1.mp3"), MediaPath("stereo-16k-mpeg2.mp3")});
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Contains(run.output, "1. 東京ソフト楽団 - 夜明けの表示 (")) << run.output;
    EXPECT_TRUE(Contains(run.output, "2. Ærøskøbing Ensemble - Café Müller (")) << run.output;
    EXPECT_TRUE(Contains(run.output, "3. stereo-16k-mpeg2 (")) << "no tags: GetFileInfo's title\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "mono  東京ソフト楽団 - 夜明けの表示")) << "the progress line\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "3 of 3 tracks played to the end")) << run.output;
}

TEST_F(Host, InfoPrintsEveryFieldOfEachFileAndPlaysNothing)
{
    const std::string out = In("converted");
    const HostRun run = RunHost({PluginsOption(), "--info", "--out-dir=" + out, MediaPath("id3v2-japanese.mp3"),
                                 MediaPath("mono-8k-mpeg25.mp3")});
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // Each entry is looked for by itself, so the order is not checked. The line breaks are part of
    // most entries and pin where a value ends: "year: 2024" with more behind it would not match.
    // The format information spans two lines, the second one indented.
    const char* const lines[] = {
        "id3v2-japanese.mp3\n",
        "  title: 夜明けの表示\n",
        "  artist: 東京ソフト楽団\n",
        "  album: 日本の音\n",
        "  albumartist: 表示アーティスト\n",
        "  year: 2024\n",
        "  genre: J-Pop\n",
        "  track: 5/12\n",
        "  comment: テスト用の日本語タグ\n",
        "  bitrate: 32\n",
        "  type: 0\n",
        "  family: MPEG Layer 3 Audio File\n",
        "  formatinformation: Format: MPEG-2 Layer III\n      Sample rate: 22050 Hz\n",
        "mono-8k-mpeg25.mp3\n",
        "  title: mono-8k-mpeg25\n",
        "  artist: (unknown)\n",
        "Sample rate: 8000 Hz",
    };
    // Works on a copy without carriage returns, since the expected lines end in a bare "\n". The
    // untouched output stays in run.output for the messages above.
    std::string output = run.output;
    for (size_t at; (at = output.find('\r')) != std::string::npos;)
        output.erase(at, 1);
    for (const char* line : lines)
        EXPECT_TRUE(Contains(output, line)) << "missing \"" << line << "\" in\n" << output;
    // A lower bound on the number of lines for both files together. It notices fields that vanish
    // without being named in the list above.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n') >= 26, true) << output;
    EXPECT_FALSE(Contains(output, "played to the end")) << output;
    // An output folder was given on purpose, so the absence of the WAV file shows that --info kept
    // the host from converting.
    EXPECT_FALSE(FileExists(out + "\\id3v2-japanese.wav"));
}

TEST_F(Host, RealTimePlaylistWithTransportOptionsEnds)
{
    // The steps follow one another: at 200 ms a seek to 1200 ms, a pause at 400 and the resume at
    // 700. The resume must be later than the pause or the host refuses the command line. Both
    // tracks still have to reach their end with volume, pan and DSP set as well.
    const HostRun run = RunHost({PluginsOption(), "--realtime", "--seek=1200@200", "--pause=400", "--resume=700",
                                 "--volume=200", "--pan=-20", "--dsp=gain:0.5", MediaPath("mono-8k-mpeg25.mp3"),
                                 MediaPath("stereo-16k-mpeg2.mp3")});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Contains(run.output, "2 of 2 tracks played to the end")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Played ")) << run.output;
    // "did not" is how the host words a track that had to be stopped at its limit, so its absence
    // shows that the seek and the pause left no track hanging.
    EXPECT_FALSE(Contains(run.output, "did not")) << run.output;
}

// Carries the question into FindDialogOf and the answer out of it: the caller fills in processId
// before EnumWindows, and window stays null until a match is found.
struct ShownBox {
    HWND window = nullptr;
    DWORD processId = 0;
};

// Called by EnumWindows for one top-level window after another; returning FALSE ends the walk at
// the first match. "#32770" is the system's class for dialogs, and message boxes have it too, so
// one search finds both kinds. Windows not yet visible are passed over and found on a later walk.
BOOL CALLBACK FindDialogOf(HWND window, LPARAM param)
{
    ShownBox* box = reinterpret_cast<ShownBox*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[32] = "";
    GetClassNameA(window, className, sizeof className);
    if (owner == box->processId && strcmp(className, "#32770") == 0 && IsWindowVisible(window)) {
        box->window = window;
        return FALSE;
    }
    return TRUE;
}

// One window to be opened, what it must show and the button that answers it. The answer is the
// control's identifier, sent as a button press would send it.
struct DialogCase {
    const char* name;
    const char* option;
    const char* caption;
    const char* textStart;  // of a message box's text; "" for a dialog
    const char* textEnd;    // the same at its end
    int answer;
};

// --about and --config show the plug-in's windows owned by the host's hidden
// main window; answered from here, the host goes on and exits 0.
TEST_F(Host, AboutAndConfigShowThePluginsWindowsOwnedByTheHost)
{
    const DialogCase cases[] = {
        // The host presents itself as 5.9: the About box names the record it got.
        {"about", "--about", "About", "Orvalle v0.9", "; Unicode record.", IDOK},
        {"config", "--config", "Config", "", "", IDCANCEL},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command =
            Quoted(BinPath("orvalle_host.exe")) + " " + c.option + " " + Quoted(PluginsOption());
        Child host = StartChild(command);
        ASSERT_TRUE(host.Started()) << host.StartError();
        ShownBox box;
        box.processId = host.Id();
        // A bound for the window to appear. The loop looks again about every 50 ms, the wait
        // inside WaitEnded being its pause, and it also stops when the host has ended, as no
        // window can come then.
        const ULONGLONG deadline = GetTickCount64() + 60000;
        while (box.window == nullptr && GetTickCount64() < deadline && !host.WaitEnded(50))
            EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&box));

        char caption[64] = "", text[256] = "";
        HWND owner = nullptr;
        DWORD ownerProcess = 0;
        if (box.window) {
            GetWindowTextA(box.window, caption, sizeof caption);
            // 0xFFFF is the identifier a message box gives its text. At most 255 characters fit
            // the buffer, so a message box's text must stay shorter than that for the check of its
            // end to see the real end.
            GetDlgItemTextA(box.window, 0xFFFF, text, sizeof text);
            owner = GetWindow(box.window, GW_OWNER);
            GetWindowThreadProcessId(owner, &ownerProcess);
            // Posted last, after everything was read, because the answer makes the window go away.
            // PostMessage returns at once, where SendMessage would wait for the other process to
            // handle the press.
            PostMessageA(box.window, WM_COMMAND, static_cast<WPARAM>(c.answer), 0);
        }
        const bool ended = host.WaitEnded(30000);
        // The host is ended before the first assertion: a fatal one leaves the function, and a
        // host still waiting on its window would stay behind. What is checked below was stored
        // before this for the same reason.
        if (!ended) host.Terminate(99);
        const DWORD exitCode = host.ExitCode();

        ASSERT_NE(box.window, nullptr) << "nothing appeared";
        EXPECT_STREQ(caption, c.caption);
        // rfind with position 0 can match only at the very start, so this tests a prefix without
        // searching the rest of the text. An empty textStart matches any text, which is how the
        // dialog's row passes.
        EXPECT_EQ(std::string(text).rfind(c.textStart, 0), 0u) << text;
        const std::string shown = text;
        const std::string end = c.textEnd;
        // The size is compared first because the subtraction is unsigned: with a text shorter than
        // the expected end it would wrap round to a huge position, and compare would throw.
        EXPECT_TRUE(shown.size() >= end.size() && shown.compare(shown.size() - end.size(), end.size(), end) == 0)
            << text;
        EXPECT_NE(owner, nullptr);
        EXPECT_EQ(ownerProcess, box.processId) << "owned by the host's hidden main window";
        EXPECT_TRUE(ended);
        EXPECT_EQ(exitCode, 0u);
    }
}

// The built plug-in has the extended-read exports that --read uses.
bool PluginHasExtendedRead()
{
    // Loads the DLL into the test's own process just to look for the export. The answer is kept as
    // a bool and the DLL let go at once, so no address in it outlives the call. A DLL that cannot
    // be loaded also counts as having no extended read.
    HMODULE dll = LoadLibraryA(BinPath("in_orvalle.dll").c_str());
    const bool has = dll && GetProcAddress(dll, "winampGetExtendedRead_open") != nullptr;
    if (dll) FreeLibrary(dll);
    return has;
}

// The host's format converter's road gives what a converted playback gives:
// the same WAV file, byte for byte, and the same report.
TEST_F(Host, ReadWritesTheSameWavAsAConvertedPlayback)
{
    if (!PluginHasExtendedRead()) GTEST_SKIP() << "in_orvalle.dll has no winampGetExtendedRead_open yet";
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    const std::string played = In("played.wav");
    const std::string read = In("read.wav");
    // The playback and the read write to separate files, and both runs must succeed before the
    // files are compared; otherwise two failed runs could look alike.
    const HostRun playRun = RunHost({PluginsOption(), "--convert=" + played, mp3});
    ASSERT_TRUE(playRun.finished) << playRun.output;
    ASSERT_EQ(playRun.exitCode, 0u) << playRun.output;
    const HostRun readRun = RunHost({PluginsOption(), "--read", "--convert=" + read, mp3});
    ASSERT_TRUE(readRun.finished) << readRun.output;
    ASSERT_EQ(readRun.exitCode, 0u) << readRun.output;
    EXPECT_TRUE(Contains(readRun.output, "Wrote " + read + ": PCM 44100 Hz, 2 channels, 16 bits, ")) << readRun.output;
    EXPECT_TRUE(Contains(readRun.output, "1 of 1 track played to the end")) << readRun.output;

    const std::string readWav = ReadWholeFile(read);
    EXPECT_TRUE(readWav == ReadWholeFile(played)) << "the two WAV files differ";
    // A second comparison, with the decoder's own PCM: two equal files alone would not show it if
    // both ways had the same error.
    EXPECT_TRUE(CheckedWavPcm(readWav, {44100, 2, 16}) == DecodeWithStandin(mp3, folder_))
        << "the PCM differs from the decoder's";
}

// Ctrl+C as the console delivers it: to every process attached to the
// host's console, this one too for the moment (which ignores it).
bool SendCtrlC(DWORD processId)
{
    // A process can be attached to one console at a time, so the test has to leave its own before
    // it can join the host's.
    FreeConsole();
    if (!AttachConsole(processId)) return false;
    // Must come before the event is raised. Group 0 in the next call means every process on the
    // console, and without this the test program would be ended by its own Ctrl+C.
    SetConsoleCtrlHandler(nullptr, TRUE);
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    // The event is delivered on another thread some time after the call returns. Going back to
    // normal handling too soon would let it still reach this process.
    Sleep(200);
    FreeConsole();
    // The choice to ignore Ctrl+C is inherited by child processes, so it has to be taken back: a
    // host started by a later test would otherwise ignore the Ctrl+C sent to it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    return sent;
}

// The progress line's last state is the end of the track, however soon
// after the first look the conversion finished.
TEST_F(Host, TheProgressLineEndsAtTheTracksLength)
{
    const struct {
        const char* name;
        const char* option;  // null: a converted playback
    } cases[] = {{"converted playback", nullptr}, {"read", "--read"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the extended read there is nothing to check in this row; the converted playback
        // is still tested.
        if (c.option && !PluginHasExtendedRead()) continue;
        std::vector<std::string> args = {PluginsOption(), "--convert=" + In(std::string(c.name) + ".wav"),
                                         MediaPath("stereo-44k-cbr128.mp3")};
        if (c.option) args.insert(args.begin(), c.option);
        const HostRun run = RunHost(args);
        ASSERT_TRUE(run.finished) << run.output;
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        // The progress line may have been printed many times. "Wrote " marks the end of the
        // conversion, and searching backwards from it finds the last state shown before that.
        const size_t wrote = run.output.find("Wrote ");
        ASSERT_NE(wrote, std::string::npos) << run.output;
        const size_t last = run.output.rfind("[1/1] ", wrote);
        ASSERT_NE(last, std::string::npos) << run.output;
        const std::string ended = "[1/1] 0:03.0 / 0:03.0 [####################]";
        // Compares as many characters as the expected text has, so whatever follows the bar is
        // left open. Position and length must both read 0:03.0 and all 20 places of the bar must
        // be filled.
        EXPECT_EQ(run.output.compare(last, ended.size(), ended), 0) << run.output;
    }
}

// Both ways of converting have to survive an interrupt, but they hand over audio in different
// steps, so the flag also decides whether some audio must already be in the file.
struct InterruptCase {
    const char* name;
    bool read;  // through the extended read, else a converted playback
};

// Ctrl+C in the middle of a conversion ends it with exit code 7 and leaves
// a WAV file whose header describes the audio converted so far: the
// decoder's PCM from its start.
TEST_F(Host, CtrlCEndsAConversionWithAFinishedWavFile)
{
    const std::string mp3 = MediaPath("stereo-44k-cbr128.mp3");
    // Decoded before the pace is set below, so the reference is made at full speed and holds the
    // whole track.
    const std::string decoded = DecodeWithStandin(mp3, folder_);
    ASSERT_FALSE(decoded.empty());
    const InterruptCase cases[] = {{"converted playback", false}, {"read", true}};
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.read && !PluginHasExtendedRead()) {
            std::printf("note: row \"%s\" left out: in_orvalle.dll has no winampGetExtendedRead_open yet\n", c.name);
            continue;
        }
        const std::string wav = In(std::string(c.name) + ".wav");
        std::vector<std::string> args = {PluginsOption(), "--convert=" + wav, mp3};
        if (c.read) args.insert(args.begin(), "--read");
        // The decoder writes in real time, so the 3-second track is still
        // being converted a second after the first progress line.
        SetEnvironmentVariableA("ORVALLE_DECODER_PACE", "1");
        // Set from inside the watcher and read after the run. A failed attempt also ends the
        // watching, so this is what tells a Ctrl+C that was not delivered from a host that did not
        // react.
        bool sent = false;
        ULONGLONG started = 0;
        // Looks at the output while the host runs. The first progress line starts the clock; if it
        // is seen at tick 5000, Ctrl+C goes out on the first call at 6000 or later. Until then
        // false is returned, which means there is more to wait for.
        const HostRun run = RunHost(args, kHostTimeoutMs, [&](const Child& host, const std::string& output) {
            if (started == 0 && Contains(output, "[1/1] ")) started = GetTickCount64();
            if (started == 0 || GetTickCount64() - started < 1000) return false;
            sent = SendCtrlC(host.Id());
            return true;
        });
        // Cleared before the first assertion, since a fatal one would leave the function and later
        // tests would run their decoders at this slow pace.
        SetEnvironmentVariableA("ORVALLE_DECODER_PACE", nullptr);
        ASSERT_TRUE(sent) << "Ctrl+C could not be sent (Windows error " << GetLastError() << ")\n" << run.output;
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exitCode, 7u) << run.output;
        const std::string pcm = CheckedWavPcm(ReadWholeFile(wav), {44100, 2, 16});
        // A playback into the Disk Writer fills chunks of up to 1 MiB, more
        // than a second of this track, before it writes; a reader hands
        // over each piece as it comes.
        if (c.read) {
            // Asked of the read alone. The track has 44100 * 4 = 176400 bytes a second, so 1 MiB
            // holds almost 6 seconds of it, and a playback stopped after about one second may not
            // have written any audio yet.
            EXPECT_GT(pcm.size(), 0u) << run.output;
        }
        // With the check below, this says that the PCM is a true beginning of the decoder's:
        // shorter than the whole, and equal to it up to where it stops. An empty PCM passes both,
        // which is right for the playback row.
        EXPECT_LT(pcm.size(), decoded.size()) << "the conversion was not interrupted\n" << run.output;
        EXPECT_TRUE(decoded.compare(0, pcm.size(), pcm) == 0) << "the WAV file's PCM is not the decoder's from its start";
    }
}

// Ctrl+C while the plug-in waits on a box at start-up (on a display someone
// might see): the box and every later one close, and the host ends with the
// interrupt's code instead of waiting for a user.
TEST_F(Host, CtrlCClosesTheBoxesItWaitsOn)
{
    // An absent decoder makes the plug-in open its warning at start-up. Unlike the test with
    // --no-display, nothing answers that box here, so the host is sure to be waiting when Ctrl+C
    // comes.
    ASSERT_TRUE(WriteWholeFile(plugins_ + "\\plugin.ini", "[Orvalle]\r\nDecoderPath=" + In("nowhere\\aa_mp3dec.exe") +
                                                              "\r\nInputPlugin(MP3)DllPath=" +
                                                              StandinDelegatePath() + "\r\n"));
    bool sent = false;
    const HostRun run = RunHost({PluginsOption(), "--out-dir=" + In("out"), MediaPath("mono-8k-mpeg25.mp3")}, 60000,
                                [&](const Child& host, const std::string&) {
                                    // The output is of no use here, as the host is waiting on a
                                    // box; the box itself is the sign to act. Each call makes one
                                    // fresh search and returns false until a visible box of the
                                    // host turns up.
                                    ShownBox box;
                                    box.processId = host.Id();
                                    EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&box));
                                    if (box.window == nullptr) return false;
                                    sent = SendCtrlC(host.Id());
                                    return true;
                                });
    ASSERT_TRUE(sent) << "Ctrl+C could not be sent (Windows error " << GetLastError() << ")\n" << run.output;
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 7u) << run.output;
    EXPECT_TRUE(Contains(run.output, "closed, as the host was interrupted")) << run.output;
}

}  // namespace

namespace {

// --set writes through the plug-in, as the host's library does, and plays
// nothing; --info beside it shows the new tags.
TEST_F(Host, SetWritesTagsThroughThePluginAndPlaysNothing)
{
    // A copy in the scratch folder, because --set changes the file itself and the one in the media
    // folder serves other tests.
    const std::string file = In("edited.mp3");
    ASSERT_TRUE(CopyFileTo(MediaPath("id3v2-latin1.mp3"), file));
    // Two fields are set in one run, and the value may contain spaces. With --info in the same
    // run, the fields printed must be the ones just written.
    const HostRun run = RunHost({PluginsOption(), "--set=title=Rewritten Title", "--set=replaygain_track_gain=-3.10 dB",
                                 "--info", file});
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Contains(run.output, "edited.mp3: 2 field(s) written")) << run.output;
    EXPECT_TRUE(Contains(run.output, "  title: Rewritten Title")) << run.output;
    EXPECT_TRUE(Contains(run.output, "  artist: Ærøskøbing Ensemble")) << "the other fields stay\n" << run.output;
    EXPECT_FALSE(Contains(run.output, "tracks played")) << run.output;

    // A field that the plug-in does not take must be reported by name and with exit code 3, not
    // dropped as if it had been written.
    const HostRun refused = RunHost({PluginsOption(), "--set=publisher=x", file});
    ASSERT_TRUE(refused.finished) << refused.output;
    EXPECT_EQ(refused.exitCode, 3u) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "refused the field publisher")) << refused.output;
}

}  // namespace

// With --replaygain the host answers the service query with its settings:
// the plug-in applies the tags' gain itself, and the host adds the preamp in
// its DSP step, as the newer host does.
TEST_F(Host, ReplayGainPlaysAtTheTaggedLoudnessWithTheHostsPreamp)
{
    const std::string mp3 = In("tagged.mp3");
    // The tag goes in front of the MP3 data. Its two gains differ in sign and size, so a mix-up of
    // track and album gives clearly different samples: -6.02 dB is a factor of about 0.50, +1.00
    // dB one of about 1.12.
    ASSERT_TRUE(WriteWholeFile(mp3, fixture::UserTextTag({{"REPLAYGAIN_TRACK_GAIN", "-6.02 dB"},
                                                          {"REPLAYGAIN_ALBUM_GAIN", "+1.00 dB"}}) +
                                        ReadWholeFile(MediaPath("mono-22k-cbr48.mp3"))));
    const std::string decoded = DecodeWithStandin(mp3, folder_);
    ASSERT_FALSE(decoded.empty());
    // The plug-in's and the host's part are kept apart, each as 10 to the power of dB / 20. The 2
    // dB preamp is a factor of about 1.26. Without options both are 1, so the tags alone must
    // change nothing.
    const struct {
        const char* name;
        std::vector<std::string> options;
        double pluginFactor;
        double hostFactor;
    } rows[] = {
        {"off", {}, 1.0, 1.0},
        {"track with a preamp", {"--replaygain=track", "--rg-mode=0", "--preamp=2"}, std::pow(10.0, -6.02 / 20),
         std::pow(10.0, 2.0 / 20)},
        {"album", {"--replaygain=album", "--rg-mode=0"}, std::pow(10.0, 1.0 / 20), 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string wav = In("converted.wav");
        std::vector<std::string> args = {PluginOption(), "--convert=" + wav};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(mp3);
        const HostRun run = RunHost(args);
        ASSERT_TRUE(run.finished) << run.output;
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        const std::string pcm = CheckedWavPcm(ReadWholeFile(wav), {22050, 1, 16});
        // Scaled in two steps, as the plug-in's output is already 16-bit when the host adds its
        // preamp. One step with the product, about 0.63 for the track row, could round some
        // samples differently, and the comparison is exact.
        std::string expected = ScaledPcm16(decoded, row.pluginFactor);
        if (row.hostFactor != 1.0)
            expected = ScaledPcm16(expected, row.hostFactor);
        EXPECT_TRUE(pcm == expected) << run.output;
        // The sentence is expected only where --replaygain was given; the row without options has
        // no gain to report.
        if (!row.options.empty()) {
            EXPECT_TRUE(Contains(run.output, "the plug-in applies the tags' gain")) << run.output;
        }
    }
}
