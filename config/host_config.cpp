#include "config/host_config.h"

#include "core/constants.h"

namespace {

// The factory and the interface it gave; both null when none is held.
DispatchableObject* configFactory = nullptr;
DispatchableObject* configService = nullptr;

DispatchableObject* AskServiceObject(HWND window)
{
    if (!window || !IsWindow(window))
        return nullptr;
    // The answer is an address in the host's own memory.
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != GetCurrentProcessId())
        return nullptr;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window, WM_USER, 0, kHostQueryServices, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             kHostQueryTimeoutMs, &answer))
        return nullptr;
    if (answer < kLowestServiceAddress)
        return nullptr;
    return reinterpret_cast<DispatchableObject*>(answer);
}

// A call whose one argument is a GUID and whose answer is an object.
DispatchableObject* ObjectByGuid(DispatchableObject* object, int message, const GUID& guid)
{
    GUID copy = guid;
    void* params[] = {&copy};
    DispatchableObject* answer = nullptr;
    if (!DispatchCall(object, message, &answer, params, 1))
        return nullptr;
    return answer;
}

}  // namespace

int DispatchCall(DispatchableObject* object, int message, void* retval, void** params, int paramCount)
{
    if (!object || !object->table || !object->table[0])
        return 0;
    const DispatchEntry entry = reinterpret_cast<DispatchEntry>(const_cast<void*>(object->table[0]));
    return entry(object, message, retval, params, paramCount);
}

bool AttachHostConfig(HWND mainWindow)
{
    if (configService)
        return true;
    DispatchableObject* services = AskServiceObject(mainWindow);
    DispatchableObject* factory = ObjectByGuid(services, kServiceFactoryByGuid, kConfigServiceGuid);
    if (!factory)
        return false;
    int lock = 1;
    void* params[] = {&lock};
    DispatchableObject* service = nullptr;
    if (!DispatchCall(factory, kFactoryGetInterface, &service, params, 1) || !service)
        return false;
    configFactory = factory;
    configService = service;
    return true;
}

void DetachHostConfig()
{
    if (!configService)
        return;
    void* params[] = {&configService};
    int released = 0;
    DispatchCall(configFactory, kFactoryReleaseInterface, &released, params, 1);
    configService = nullptr;
    configFactory = nullptr;
}

bool HostConfigAttached()
{
    return configService != nullptr;
}

DispatchableObject* HostConfigItem(const GUID& group, const wchar_t* name)
{
    DispatchableObject* found = ObjectByGuid(configService, kConfigGroupByGuid, group);
    if (!found || !name)
        return nullptr;
    const wchar_t* itemName = name;
    void* params[] = {&itemName};
    DispatchableObject* item = nullptr;
    if (!DispatchCall(found, kConfigGroupItemByName, &item, params, 1))
        return nullptr;
    return item;
}

namespace {

template <typename T>
bool ReadItem(DispatchableObject* item, int message, T* value)
{
    // The item writes only when it handles the message of its own type.
    T answer = *value;
    if (!DispatchCall(item, message, &answer, nullptr, 0))
        return false;
    *value = answer;
    return true;
}

}  // namespace

bool ReadConfigBool(DispatchableObject* item, bool* value)
{
    // One byte; any value but 0 counts as true.
    unsigned char byte = *value ? 1 : 0;
    if (!ReadItem(item, kConfigItemGetBool, &byte))
        return false;
    *value = byte != 0;
    return true;
}

bool ReadConfigUnsigned(DispatchableObject* item, unsigned* value)
{
    return ReadItem(item, kConfigItemGetUnsigned, value);
}

bool ReadConfigFloat(DispatchableObject* item, float* value)
{
    static_assert(sizeof(float) == 4, "the host's float is four bytes");
    return ReadItem(item, kConfigItemGetFloat, value);
}
