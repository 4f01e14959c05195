// The newer host's service object with its settings service, as a plug-in
// reaches it: WM_USER 3025 to the main window answers the service object
// (Answer()); through it the plug-in takes the settings service's factory,
// the interface, the playback group and its items, each a dispatchable
// object whose table's slot 0 is a thiscall _dispatch, answering exactly
// the messages of sdk/host_services.h. Made with the host's Playback
// preferences at their defaults (Replay Gain off); each item can be set,
// given another type, or removed, and the group or the factory taken away.
// Used from the thread that owns the host's window only.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "sdk/host_services.h"

namespace hostkit {

enum class SettingType { Bool, Unsigned, Float };

class SettingsService {
public:
    SettingsService();
    SettingsService(const SettingsService&) = delete;
    SettingsService& operator=(const SettingsService&) = delete;

    // What the host's window answers for kHostQueryServices.
    LRESULT Answer() { return reinterpret_cast<LRESULT>(&service_); }

    // Adds the item, or gives it this type and value.
    void SetBool(const std::wstring& name, bool value);
    void SetUnsigned(const std::wstring& name, unsigned value);
    void SetFloat(const std::wstring& name, float value);
    // The group then has no such item (an object handed out earlier still
    // answers, as its type and value were).
    void RemoveItem(const std::wstring& name);
    // Without the playback group, or without the settings service's factory.
    void SetGroupPresent(bool present) { groupPresent_ = present; }
    void SetFactoryPresent(bool present) { factoryPresent_ = present; }

    // Interfaces the factory has handed out and not had back, and those it
    // had back.
    int InterfacesHeld() const { return interfacesHeld_; }
    int InterfacesReleased() const { return released_; }
    // Reads of an item's value that were answered.
    int ValueReads() const { return reads_; }

    // The factor the host itself gives the samples of a plug-in whose
    // record's UsesOutputPlug is as given, in its DSP step: 1 with Replay
    // Gain off; else the gain for files without tags unless the plug-in
    // applies Replay Gain (flag 8), times the preamp unless it applies that
    // too (flag 16).
    double HostAppliedFactor(int usesOutputPlug) const;

private:
    friend struct SettingsDispatch;
    // A dispatchable object: its table first, then the service it belongs to.
    struct Node {
        const void* const* table;
        SettingsService* owner;
    };
    struct Item {
        Node node;
        bool present = false;
        SettingType type = SettingType::Bool;
        bool boolValue = false;
        unsigned unsignedValue = 0;
        float floatValue = 0;
    };
    Item& Put(const std::wstring& name, SettingType type);

    Node service_;
    Node factory_;
    Node config_;
    Node group_;
    // Map nodes keep their addresses: an item's object stays valid.
    std::map<std::wstring, Item> items_;
    bool groupPresent_ = true;
    bool factoryPresent_ = true;
    int interfacesHeld_ = 0;
    int released_ = 0;
    int reads_ = 0;
};

// 10^(db/20), as the host turns decibels into a factor.
double DecibelFactor(double db);

}  // namespace hostkit
