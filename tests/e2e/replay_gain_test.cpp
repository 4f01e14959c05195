// Replay Gain through the real DLL in a host with the newer host's settings
// service (the host kit's): the plug-in says it applies Replay Gain, and
// every sample reaches the output as the decoder made it times the factor
// the host's settings and the file's tags ask for; without the service,
// with Replay Gain off, or with settings the host lacks, the output is the
// decoder's bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/extended_read.h"
#include "hostkit/settings_service.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"
#include "replay_gain_reference.h"
#include "standins/delegate_fixtures.h"

namespace {

constexpr DWORD kTrackTimeoutMs = 60000;
// A short sweep that peaks near half of full scale.
constexpr char kSource[] = "mono-8k-mpeg25.mp3";

using fixture::UserTexts;
using fixture::UserTextTag;

class ReplayGain : public ::testing::Test {
protected:
    void SetUp() override
    {
        source_ = ReadWholeFile(MediaPath(kSource));
        ASSERT_FALSE(source_.empty());
    }
    void TearDown() override
    {
        host_.reset();
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder was left behind";
    }

    // A host that answers the service query with answer (the service's
    // own by default), loaded and initialised.
    void Start(LRESULT answer = 0)
    {
        host_ = std::make_unique<PluginHost>("e2e replay gain");
        host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        host_->AnswerServices(answer ? answer : service_.Answer());
        ASSERT_TRUE(host_->Load());
        ASSERT_NE(host_->Record()->FileExtensions[0], '\0') << "Init disabled the plug-in";
        host_->Output().SetFreeSpace(65536);
        host_->Output().SetAutoAdvance(1000);
        if (decoded_.empty())
            decoded_ = DecodeWithStandin(MediaPath(kSource), host_->Folder());
        ASSERT_FALSE(decoded_.empty());
    }

    std::string Tagged(const std::string& name, const UserTexts& texts)
    {
        const std::string path = host_->Folder() + "\\" + name;
        WriteWholeFile(path, (texts.empty() ? std::string() : UserTextTag(texts)) + source_);
        return path;
    }

    // What the output got from one playback to the end.
    std::string Played(const std::string& file)
    {
        host_->Output().ClearRecord();
        EXPECT_EQ(host_->Play(file), 0);
        EXPECT_TRUE(host_->PlayToEnd(kTrackTimeoutMs));
        return host_->Output().Written();
    }

    void Settings(bool on, unsigned mode, unsigned source, bool preferredOnly)
    {
        service_.SetBool(kReplayGainItem, on);
        service_.SetUnsigned(kReplayGainModeItem, mode);
        service_.SetUnsigned(kReplayGainSourceItem, source);
        service_.SetBool(kReplayGainPreferredOnlyItem, preferredOnly);
    }

    hostkit::SettingsService service_;
    std::unique_ptr<PluginHost> host_;
    std::string source_;
    std::string decoded_;
};

constexpr double kTrackGainDb = -3.0;
constexpr double kAlbumGainDb = 4.0;
constexpr double kTrackPeak = 0.8;
constexpr double kAlbumPeak = 1.25;
constexpr float kNoTagDb = -7.5f;

struct TagFile {
    const char* name;
    bool track;
    bool album;
    bool peaks;
};

const TagFile kTagFiles[] = {
    {"track and its peak", true, false, true}, {"track, no peak", true, false, false},
    {"album and its peak", false, true, true}, {"album, no peak", false, true, false},
    {"both and peaks", true, true, true},      {"both, no peaks", true, true, false},
    {"no tags", false, false, false},
};

UserTexts TextsOf(const TagFile& file)
{
    // Spelled as scanners spell them: upper case, a plus sign, " dB".
    UserTexts texts;
    if (file.track)
        texts.push_back({"REPLAYGAIN_TRACK_GAIN", "-3.00 dB"});
    if (file.track && file.peaks)
        texts.push_back({"REPLAYGAIN_TRACK_PEAK", "0.800000"});
    if (file.album)
        texts.push_back({"replaygain_album_gain", "+4.00 dB"});
    if (file.album && file.peaks)
        texts.push_back({"replaygain_album_peak", "1.250000"});
    return texts;
}

ReferenceTags ReferenceOf(const TagFile& file)
{
    ReferenceTags tags;
    tags.hasTrackGain = file.track;
    tags.trackGainDb = kTrackGainDb;
    tags.hasTrackPeak = file.track && file.peaks;
    tags.trackPeak = kTrackPeak;
    tags.hasAlbumGain = file.album;
    tags.albumGainDb = kAlbumGainDb;
    tags.hasAlbumPeak = file.album && file.peaks;
    tags.albumPeak = kAlbumPeak;
    return tags;
}

}  // namespace

// Each mode (and one the host does not have, read as mode 1) x source x
// preferred-only x which tags the file has: the output is the decoder's
// samples times the factor, and the record says the plug-in applies Replay
// Gain (but not the preamp, which stays the host's).
TEST_F(ReplayGain, EveryModeSourceAndTagSetGivesTheDecodersSamplesTimesTheFactor)
{
    service_.SetFloat(kNonReplayGainItem, kNoTagDb);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(host_->Record()->UsesOutputPlug & kUsesOutputPlugAppliesReplayGain, kUsesOutputPlugAppliesReplayGain);
    EXPECT_EQ(host_->Record()->UsesOutputPlug & kUsesOutputPlugAppliesPreamp, 0);
    std::vector<std::string> files;
    for (const TagFile& file : kTagFiles)
        files.push_back(Tagged(std::string(file.name) + ".mp3", TextsOf(file)));
    for (unsigned mode : {0u, 1u, 2u, 3u, 7u})
        for (unsigned source : {kReplayGainTrack, kReplayGainAlbum})
            for (bool preferredOnly : {false, true}) {
                Settings(true, mode, source, preferredOnly);
                for (size_t i = 0; i < files.size(); ++i) {
                    const TagFile& file = kTagFiles[i];
                    SCOPED_TRACE("mode " + std::to_string(mode) + (source ? ", album" : ", track") +
                                 (preferredOnly ? ", preferred only, " : ", fallback, ") + file.name);
                    const double factor = ExpectedReplayGain(mode, source == kReplayGainAlbum, preferredOnly,
                                                             kNoTagDb, ReferenceOf(file));
                    const std::string played = Played(files[i]);
                    EXPECT_EQ(played.size(), decoded_.size());
                    EXPECT_TRUE(played == ScaledPcm16(decoded_, factor)) << "factor " << factor;
                }
            }
}

// A gain past full scale saturates the loudest samples instead of wrapping.
TEST_F(ReplayGain, AGainPastFullScaleSaturates)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Settings(true, kReplayGainApply, kReplayGainTrack, false);
    const std::string file = Tagged("loud.mp3", {{"REPLAYGAIN_TRACK_GAIN", "+9.50 dB"}});
    const std::string played = Played(file);
    const std::string expected = ScaledPcm16(decoded_, std::pow(10.0, 9.5 / 20));
    EXPECT_GT(FullScaleSamples16(expected), 100u) << "the fixture must reach full scale";
    EXPECT_EQ(FullScaleSamples16(decoded_), 0u);
    EXPECT_TRUE(played == expected);
}

// Whenever the host leaves nothing to apply, the output is the decoder's
// bytes, and a host without the service sees no flag.
TEST_F(ReplayGain, WithoutSomethingToApplyTheStreamIsTheDecodersBytes)
{
    const struct {
        const char* name;
        std::function<void(hostkit::SettingsService&)> arrange;
        LRESULT answer;  // 0: the service
        bool flag;
    } rows[] = {
        {"Replay Gain off (the host's default)", [](hostkit::SettingsService&) {}, 0, true},
        {"a host without services (answer 1)", [](hostkit::SettingsService& s) { s.SetBool(kReplayGainItem, true); },
         1, false},
        {"a service without the settings factory",
         [](hostkit::SettingsService& s) {
             s.SetBool(kReplayGainItem, true);
             s.SetFactoryPresent(false);
         },
         0, false},
        {"no playback group",
         [](hostkit::SettingsService& s) {
             s.SetBool(kReplayGainItem, true);
             s.SetGroupPresent(false);
         },
         0, true},
        {"no replaygain item", [](hostkit::SettingsService& s) { s.RemoveItem(kReplayGainItem); }, 0, true},
        {"replaygain of the wrong type", [](hostkit::SettingsService& s) { s.SetUnsigned(kReplayGainItem, 1); }, 0,
         true},
        {"a factor of exactly 1 (only prevent clipping, peak below 1)",
         [](hostkit::SettingsService& s) {
             s.SetBool(kReplayGainItem, true);
             s.SetUnsigned(kReplayGainModeItem, kReplayGainPreventClip);
         },
         0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        service_.SetFactoryPresent(true);
        service_.SetGroupPresent(true);
        Settings(false, kReplayGainApplyNoClip, kReplayGainTrack, false);
        row.arrange(service_);
        ASSERT_NO_FATAL_FAILURE(Start(row.answer));
        EXPECT_EQ((host_->Record()->UsesOutputPlug & kUsesOutputPlugAppliesReplayGain) != 0, row.flag);
        const std::string file =
            Tagged("tagged.mp3", {{"REPLAYGAIN_TRACK_GAIN", "-3.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.500000"}});
        EXPECT_TRUE(Played(file) == decoded_);
        host_.reset();
        EXPECT_EQ(service_.InterfacesHeld(), 0) << "Quit gives the settings service back";
    }
}

// The settings and the tags are read at every Play: a change between two
// Plays is heard at the next one.
TEST_F(ReplayGain, TagsAndSettingsChangedBetweenPlaysAreFollowed)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Settings(true, kReplayGainApply, kReplayGainTrack, false);
    const std::string file = Tagged("retagged.mp3", {{"REPLAYGAIN_TRACK_GAIN", "-3.00 dB"}});
    EXPECT_TRUE(Played(file) == ScaledPcm16(decoded_, std::pow(10.0, -3.0 / 20)));
    Tagged("retagged.mp3", {{"REPLAYGAIN_TRACK_GAIN", "-9.25 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-1.50 dB"}});
    EXPECT_TRUE(Played(file) == ScaledPcm16(decoded_, std::pow(10.0, -9.25 / 20))) << "new tags";
    Settings(true, kReplayGainApply, kReplayGainAlbum, false);
    EXPECT_TRUE(Played(file) == ScaledPcm16(decoded_, std::pow(10.0, -1.5 / 20))) << "album source";
    Settings(false, kReplayGainApply, kReplayGainAlbum, false);
    EXPECT_TRUE(Played(file) == decoded_) << "Replay Gain turned off";
    host_.reset();
    EXPECT_EQ(service_.InterfacesHeld(), 0);
    EXPECT_EQ(service_.InterfacesReleased(), 1);
}

// The host's scanner and converter read through the extended read: it
// stays the decoder's bytes with Replay Gain on.
TEST_F(ReplayGain, TheExtendedReadStaysByteExactWithReplayGainOn)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Settings(true, kReplayGainApply, kReplayGainTrack, false);
    const std::string file = Tagged("scanned.mp3", {{"REPLAYGAIN_TRACK_GAIN", "-3.00 dB"}});
    hostkit::ExtendedRead read;
    read.LookUp(GetModuleHandleA(host_->DllPath().c_str()));
    ASSERT_TRUE(read.Usable() && read.open);
    int size = 0, bps = 0, nch = 0, srate = 0;
    const intptr_t handle = read.open(file.c_str(), &size, &bps, &nch, &srate);
    ASSERT_NE(handle, 0);
    std::string got;
    std::vector<char> buffer(8192);
    for (int i = 0; i < 100000; ++i) {
        const size_t n = read.getData(handle, buffer.data(), buffer.size(), nullptr);
        if (n == 0)
            break;
        got.append(buffer.data(), n);
    }
    read.close(handle);
    EXPECT_TRUE(got == decoded_);
}
