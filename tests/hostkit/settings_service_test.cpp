// The host kit's settings service: what the host itself multiplies a
// plug-in's samples by, for each of the record's flags, and the objects'
// answers as a plug-in calls them through slot 0 of their tables.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "hostkit/settings_service.h"

namespace {

// Calls the settings service the way a plug-in does: Call fetches the entry from slot 0 of an
// object's table, and ByGuid wraps it for requests that take a GUID and answer with an object. One
// test gives each row a fresh service and compares its gain factor with one worked out from
// decibels. The other walks from the services object to a factory, a configuration interface, a
// group and an item, each answer being the object for the next call, then returns the interface
// and checks the service's counts.
int Call(DispatchableObject* object, int message, void* retval, void** params, int count)
{
    const DispatchEntry entry = reinterpret_cast<DispatchEntry>(const_cast<void*>(object->table[0]));
    return entry(object, message, retval, params, count);
}

DispatchableObject* ByGuid(DispatchableObject* object, int message, GUID guid)
{
    void* params[] = {&guid};
    // A marker that is neither null nor a real object: an entry that returned 1 without writing
    // its answer would leave it here, and the callers' null checks would fail.
    DispatchableObject* answer = reinterpret_cast<DispatchableObject*>(0x1234);
    EXPECT_EQ(Call(object, message, &answer, params, 1), 1);
    return answer;
}

}  // namespace

TEST(SettingsService, TheHostsShareOfTheGainFollowsTheRecordsFlags)
{
    // No row stores a valid no-tag gain, so -6 dB is the service's own default: a factor of about
    // 0.501. The 3 dB preamp gives about 1.413.
    const double noTag = std::pow(10.0, -6.0 / 20);
    const double preamp = std::pow(10.0, 3.0 / 20);
    const struct {
        const char* name;
        std::function<void(hostkit::SettingsService&)> arrange;
        // Flag 8 takes the gain out of the host's share and 16 the preamp: 1 leaves 0.501 * 1.413
        // = 0.708, 1 | 8 leaves 1.413, 8 | 16 leaves 1 and 16 alone leaves 0.501.
        int flags;
        double factor;
    } rows[] = {
        {"Replay Gain off", [](hostkit::SettingsService&) {}, 0, 1.0},
        {"neither applied by the plug-in", [](hostkit::SettingsService& s) { s.SetBool(kReplayGainItem, true); }, 1,
         noTag * preamp},
        {"the plug-in applies the gain", [](hostkit::SettingsService& s) { s.SetBool(kReplayGainItem, true); }, 1 | 8,
         preamp},
        {"the plug-in applies both", [](hostkit::SettingsService& s) { s.SetBool(kReplayGainItem, true); }, 8 | 16,
         1.0},
        {"no-tag gain of the wrong type: its default",
         [](hostkit::SettingsService& s) {
             s.SetBool(kReplayGainItem, true);
             s.SetUnsigned(kNonReplayGainItem, 2);
         },
         16, noTag},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hostkit::SettingsService service;
        service.SetFloat(kReplayGainPreampItem, 3.0f);
        row.arrange(service);
        EXPECT_DOUBLE_EQ(service.HostAppliedFactor(row.flags), row.factor);
    }
}

// Through the objects as the plug-in reaches them: an item answers only its
// own type's message and leaves the variable otherwise; an unknown GUID or
// name gives null; the interface goes back to the factory.
TEST(SettingsService, EachObjectAnswersItsOwnMessagesOnly)
{
    hostkit::SettingsService service;
    service.SetFloat(kNonReplayGainItem, -4.5f);
    auto* services = reinterpret_cast<DispatchableObject*>(service.Answer());
    EXPECT_EQ(ByGuid(services, kServiceFactoryByGuid, kPlaybackConfigGroupGuid), nullptr) << "not a service GUID";
    DispatchableObject* factory = ByGuid(services, kServiceFactoryByGuid, kConfigServiceGuid);
    ASSERT_NE(factory, nullptr);
    int lock = 1;
    void* lockParams[] = {&lock};
    DispatchableObject* config = nullptr;
    ASSERT_EQ(Call(factory, kFactoryGetInterface, &config, lockParams, 1), 1);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(service.InterfacesHeld(), 1);
    EXPECT_EQ(ByGuid(config, kConfigGroupByGuid, kConfigServiceGuid), nullptr) << "not a group GUID";
    DispatchableObject* group = ByGuid(config, kConfigGroupByGuid, kPlaybackConfigGroupGuid);
    ASSERT_NE(group, nullptr);

    const wchar_t* name = kNonReplayGainItem;
    void* nameParams[] = {&name};
    DispatchableObject* item = nullptr;
    ASSERT_EQ(Call(group, kConfigGroupItemByName, &item, nameParams, 1), 1);
    ASSERT_NE(item, nullptr);
    float value = 99.0f;
    EXPECT_EQ(Call(item, kConfigItemGetFloat, &value, nullptr, 0), 1);
    EXPECT_EQ(value, -4.5f);
    unsigned other = 77;
    EXPECT_EQ(Call(item, kConfigItemGetUnsigned, &other, nullptr, 0), 0);
    EXPECT_EQ(other, 77u);
    // The refused unsigned read is not counted, so the count stays at the one float read.
    EXPECT_EQ(service.ValueReads(), 1);

    const wchar_t* wrongCase = L"Non_ReplayGain";
    nameParams[0] = &wrongCase;
    // The variable still holds the item found before, so the marker goes in first. An unknown name
    // also returns 1; only the null answer tells it apart.
    item = reinterpret_cast<DispatchableObject*>(0x1234);
    EXPECT_EQ(Call(group, kConfigGroupItemByName, &item, nameParams, 1), 1);
    EXPECT_EQ(item, nullptr);

    void* releaseParams[] = {&config};
    int released = 0;
    EXPECT_EQ(Call(factory, kFactoryReleaseInterface, &released, releaseParams, 1), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(service.InterfacesHeld(), 0);
    EXPECT_EQ(service.InterfacesReleased(), 1);
}
