#include "hostkit/settings_service.h"

#include <cmath>
#include <cstring>

namespace hostkit {

// The five kinds of object, each with its own _dispatch in slot 0.
struct SettingsDispatch {
    using Node = SettingsService::Node;
    using Item = SettingsService::Item;

    template <typename T>
    static void Answer(void* retval, T value)
    {
        if (retval)
            memcpy(retval, &value, sizeof value);
    }

    static bool GuidArgument(void** params, int count, const GUID& wanted)
    {
        return params && count >= 1 && params[0] && memcmp(params[0], &wanted, sizeof wanted) == 0;
    }

    static int __attribute__((thiscall)) Service(Node* self, int message, void* retval, void** params, int count)
    {
        if (message != kServiceFactoryByGuid)
            return 0;
        SettingsService& owner = *self->owner;
        const bool config = owner.factoryPresent_ && GuidArgument(params, count, kConfigServiceGuid);
        Answer<void*>(retval, config ? &owner.factory_ : nullptr);
        return 1;
    }

    static int __attribute__((thiscall)) Factory(Node* self, int message, void* retval, void** params, int count)
    {
        SettingsService& owner = *self->owner;
        if (message == kFactoryGetInterface) {
            owner.interfacesHeld_++;
            Answer<void*>(retval, &owner.config_);
            return 1;
        }
        if (message == kFactoryReleaseInterface) {
            const bool ours = params && count >= 1 && params[0] &&
                              *static_cast<void**>(params[0]) == static_cast<void*>(&owner.config_);
            if (ours && owner.interfacesHeld_ > 0) {
                owner.interfacesHeld_--;
                owner.released_++;
            }
            Answer<int>(retval, ours ? 1 : 0);
            return 1;
        }
        return 0;
    }

    static int __attribute__((thiscall)) Config(Node* self, int message, void* retval, void** params, int count)
    {
        if (message != kConfigGroupByGuid)
            return 0;
        SettingsService& owner = *self->owner;
        const bool playback = owner.groupPresent_ && GuidArgument(params, count, kPlaybackConfigGroupGuid);
        Answer<void*>(retval, playback ? &owner.group_ : nullptr);
        return 1;
    }

    static int __attribute__((thiscall)) Group(Node* self, int message, void* retval, void** params, int count)
    {
        if (message != kConfigGroupItemByName)
            return 0;
        SettingsService& owner = *self->owner;
        void* item = nullptr;
        if (params && count >= 1 && params[0]) {
            const wchar_t* name = *static_cast<const wchar_t* const*>(params[0]);
            if (name) {
                const auto found = owner.items_.find(name);
                if (found != owner.items_.end() && found->second.present)
                    item = &found->second.node;
            }
        }
        Answer<void*>(retval, item);
        return 1;
    }

    static int __attribute__((thiscall)) Value(Node* self, int message, void* retval, void**, int)
    {
        Item& item = *reinterpret_cast<Item*>(self);
        if (message == kConfigItemGetBool && item.type == SettingType::Bool) {
            Answer<unsigned char>(retval, item.boolValue ? 1 : 0);
        } else if (message == kConfigItemGetUnsigned && item.type == SettingType::Unsigned) {
            Answer<unsigned>(retval, item.unsignedValue);
        } else if (message == kConfigItemGetFloat && item.type == SettingType::Float) {
            Answer<float>(retval, item.floatValue);
        } else {
            return 0;
        }
        self->owner->reads_++;
        return 1;
    }
};

namespace {

const void* const kServiceTable[] = {reinterpret_cast<const void*>(&SettingsDispatch::Service)};
const void* const kFactoryTable[] = {reinterpret_cast<const void*>(&SettingsDispatch::Factory)};
const void* const kConfigTable[] = {reinterpret_cast<const void*>(&SettingsDispatch::Config)};
const void* const kGroupTable[] = {reinterpret_cast<const void*>(&SettingsDispatch::Group)};
const void* const kItemTable[] = {reinterpret_cast<const void*>(&SettingsDispatch::Value)};

}  // namespace

SettingsService::SettingsService()
    : service_{kServiceTable, this}, factory_{kFactoryTable, this}, config_{kConfigTable, this},
      group_{kGroupTable, this}
{
    // The host's defaults.
    SetBool(kReplayGainItem, false);
    SetUnsigned(kReplayGainModeItem, kReplayGainApplyNoClip);
    SetUnsigned(kReplayGainSourceItem, kReplayGainTrack);
    SetBool(kReplayGainPreferredOnlyItem, false);
    SetFloat(kNonReplayGainItem, -6.0f);
    SetFloat(kReplayGainPreampItem, 0.0f);
}

SettingsService::Item& SettingsService::Put(const std::wstring& name, SettingType type)
{
    Item& item = items_[name];
    item.node = {kItemTable, this};
    item.present = true;
    item.type = type;
    return item;
}

void SettingsService::SetBool(const std::wstring& name, bool value)
{
    Put(name, SettingType::Bool).boolValue = value;
}

void SettingsService::SetUnsigned(const std::wstring& name, unsigned value)
{
    Put(name, SettingType::Unsigned).unsignedValue = value;
}

void SettingsService::SetFloat(const std::wstring& name, float value)
{
    Put(name, SettingType::Float).floatValue = value;
}

void SettingsService::RemoveItem(const std::wstring& name)
{
    const auto found = items_.find(name);
    if (found != items_.end())
        found->second.present = false;
}

double SettingsService::HostAppliedFactor(int usesOutputPlug) const
{
    auto value = [this](const wchar_t* name) -> const Item* {
        const auto found = items_.find(name);
        return found != items_.end() && found->second.present ? &found->second : nullptr;
    };
    const Item* on = value(kReplayGainItem);
    if (!on || on->type != SettingType::Bool || !on->boolValue)
        return 1.0;
    auto decibels = [&](const wchar_t* name, float fallback) {
        const Item* item = value(name);
        return item && item->type == SettingType::Float ? item->floatValue : fallback;
    };
    double factor = 1.0;
    if (!(usesOutputPlug & kUsesOutputPlugAppliesReplayGain))
        factor *= DecibelFactor(decibels(kNonReplayGainItem, -6.0f));
    if (!(usesOutputPlug & kUsesOutputPlugAppliesPreamp))
        factor *= DecibelFactor(decibels(kReplayGainPreampItem, 0.0f));
    return factor;
}

double DecibelFactor(double db)
{
    return std::pow(10.0, db / 20.0);
}

}  // namespace hostkit
