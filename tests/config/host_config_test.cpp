/*
 * Drives the attach, read and detach cycle of the host's settings service against a window whose
 * answer to the service query each test chooses. The answer is either a fake service's own or a
 * bare number from a host that has none. AttachHostConfig takes the interface,
 * ReadReplayGainSettings reads the items through it, and DetachHostConfig gives it back. The tests
 * declare the module state first, then the service, then the window, so the window is gone before
 * the service it points to.
 */
#include "config/host_config.h"

#include <gtest/gtest.h>

#include "config/replay_gain_settings.h"
#include "hostkit/host_window.h"
#include "hostkit/settings_service.h"
#include "module_state.h"

namespace {

// A main window that answers the service query with what the test says.
class ServiceHost {
public:
    explicit ServiceHost(LRESULT answer) : answer_(answer)
    {
        // The handler captures this and reads answer_ at query time, so the object must stay where
        // it was built. answer_ is declared before window_ and therefore outlives it.
        window_.OnQuery(kHostQueryServices, [this](WPARAM) { return answer_; });
    }
    HWND Handle() const { return window_.Handle(); }

private:
    LRESULT answer_;
    hostkit::HostWindow window_;
};

}  // namespace

TEST(HostConfig, TheSettingsServiceIsHeldFromAttachToDetach)
{
    LoadTimeModuleState state;
    hostkit::SettingsService service;
    ServiceHost host(service.Answer());
    ASSERT_TRUE(AttachHostConfig(host.Handle()));
    EXPECT_TRUE(HostConfigAttached());
    EXPECT_EQ(service.InterfacesHeld(), 1);
    // A second attach keeps the one it holds.
    EXPECT_TRUE(AttachHostConfig(host.Handle()));
    // Still 1: a second reference taken here would be left behind by the single detach below.
    EXPECT_EQ(service.InterfacesHeld(), 1);
    DetachHostConfig();
    EXPECT_FALSE(HostConfigAttached());
    EXPECT_EQ(service.InterfacesHeld(), 0);
    EXPECT_EQ(service.InterfacesReleased(), 1);
    // A repeated detach must not release again, so the released count stays at 1.
    DetachHostConfig();
    EXPECT_EQ(service.InterfacesReleased(), 1);
}

TEST(HostConfig, AHostWithoutTheServiceOrItsFactoryHasNone)
{
    LoadTimeModuleState state;
    hostkit::SettingsService noFactory;
    noFactory.SetFactoryPresent(false);
    // 65535 is the last value below 64 KB, a range where Windows maps no memory, so the three
    // plain numbers cannot be pointers to a service.
    const struct {
        const char* name;
        LRESULT answer;
    } rows[] = {
        {"older host answers 1", 1},
        {"default handler answers 0", 0},
        {"a small number", 65535},
        {"no settings factory", noFactory.Answer()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServiceHost host(row.answer);
        EXPECT_FALSE(AttachHostConfig(host.Handle()));
        EXPECT_FALSE(HostConfigAttached());
        // Reading without an attached service is allowed and yields replay gain switched off.
        const ReplayGainSettings settings = ReadReplayGainSettings();
        EXPECT_FALSE(settings.enabled);
    }
    EXPECT_FALSE(AttachHostConfig(nullptr));
    EXPECT_EQ(noFactory.InterfacesHeld(), 0);
}

namespace {

// expected is the complete result, so a row that spoils one item also shows that the other five
// are still read.
struct SettingsRow {
    const char* name;
    void (*arrange)(hostkit::SettingsService& service);
    ReplayGainSettings expected;
};

ReplayGainSettings Make(bool enabled, unsigned mode, unsigned source, bool preferredOnly, float noTag, float preamp)
{
    ReplayGainSettings settings;
    settings.enabled = enabled;
    settings.mode = mode;
    settings.source = source;
    settings.preferredOnly = preferredOnly;
    settings.noTagGainDb = noTag;
    settings.preampDb = preamp;
    return settings;
}

// The rows show defaults of false, mode 1, source 0 and -6 dB; the values here differ from those,
// so a fallback is visible.
void SetAll(hostkit::SettingsService& service)
{
    service.SetBool(kReplayGainItem, true);
    service.SetUnsigned(kReplayGainModeItem, 3);
    service.SetUnsigned(kReplayGainSourceItem, 1);
    service.SetBool(kReplayGainPreferredOnlyItem, true);
    service.SetFloat(kNonReplayGainItem, -9.5f);
    service.SetFloat(kReplayGainPreampItem, 2.25f);
}

}  // namespace

// Each item the host lacks, or holds with another type, keeps its default.
TEST(ReplayGainSettings, EachItemIsReadWithItsTypeOrKeepsItsDefault)
{
    const ReplayGainSettings defaults;
    const SettingsRow rows[] = {
        {"the host's defaults", [](hostkit::SettingsService&) {}, defaults},
        {"every item set", SetAll, Make(true, 3, 1, true, -9.5f, 2.25f)},
        {"no playback group",
         [](hostkit::SettingsService& s) {
             SetAll(s);
             s.SetGroupPresent(false);
         },
         defaults},
        {"replaygain missing",
         [](hostkit::SettingsService& s) {
             SetAll(s);
             s.RemoveItem(kReplayGainItem);
         },
         Make(false, 3, 1, true, -9.5f, 2.25f)},
        {"mode missing",
         [](hostkit::SettingsService& s) {
             SetAll(s);
             s.RemoveItem(kReplayGainModeItem);
         },
         Make(true, 1, 1, true, -9.5f, 2.25f)},
        {"replaygain as unsigned",
         [](hostkit::SettingsService& s) {
             SetAll(s);
             // The 1 is not converted to true: an item of the wrong type counts as missing.
             s.SetUnsigned(kReplayGainItem, 1);
         },
         Make(false, 3, 1, true, -9.5f, 2.25f)},
        {"source as bool",
         [](hostkit::SettingsService& s) {
             SetAll(s);
             // Converted, true would read as 1, the value SetAll gave; the expected 0 shows that
             // the default is used.
             s.SetBool(kReplayGainSourceItem, true);
         },
         Make(true, 3, 0, true, -9.5f, 2.25f)},
        {"non_replaygain as unsigned",
         [](hostkit::SettingsService& s) {
             SetAll(s);
             s.SetUnsigned(kNonReplayGainItem, 3);
         },
         Make(true, 3, 1, true, -6.0f, 2.25f)},
        {"names are case-sensitive",
         [](hostkit::SettingsService& s) {
             s.RemoveItem(kReplayGainItem);
             s.SetBool(L"ReplayGain", true);
         },
         defaults},
    };
    for (const SettingsRow& row : rows) {
        SCOPED_TRACE(row.name);
        LoadTimeModuleState state;
        hostkit::SettingsService service;
        row.arrange(service);
        ServiceHost host(service.Answer());
        ASSERT_TRUE(AttachHostConfig(host.Handle()));
        const ReplayGainSettings got = ReadReplayGainSettings();
        EXPECT_EQ(got.enabled, row.expected.enabled);
        EXPECT_EQ(got.mode, row.expected.mode);
        EXPECT_EQ(got.source, row.expected.source);
        EXPECT_EQ(got.preferredOnly, row.expected.preferredOnly);
        // Exact comparison works because -9.5, 2.25 and -6 have exact binary forms.
        EXPECT_EQ(got.noTagGainDb, row.expected.noTagGainDb);
        EXPECT_EQ(got.preampDb, row.expected.preampDb);
        // Needed in each round: an attach while one is held would keep the previous row's service.
        DetachHostConfig();
    }
}
