// The host's settings service, reached through its service object: taken at
// Init on a host that has one, kept until Quit. Only the host's main thread
// uses it (Init, Play, Quit). Any failure on the way to it means the host
// has none: nothing is kept and every setting reads as its default.
#pragma once

#include <windows.h>

#include "sdk/host_services.h"

// Calls an object's _dispatch: 1 when it handled the message, 0 when it did
// not or there is no object.
int DispatchCall(DispatchableObject* object, int message, void* retval, void** params, int paramCount);

// Asks the main window for the service object and takes the settings
// service from it. True when it is held.
bool AttachHostConfig(HWND mainWindow);
// Gives the settings service back to its factory; nothing when none is held.
void DetachHostConfig();
bool HostConfigAttached();

// One item of a group of the host's settings, null when the host has no such
// group or item.
DispatchableObject* HostConfigItem(const GUID& group, const wchar_t* name);
// The item's value when it is of that type; false, leaving value, otherwise.
bool ReadConfigBool(DispatchableObject* item, bool* value);
bool ReadConfigUnsigned(DispatchableObject* item, unsigned* value);
bool ReadConfigFloat(DispatchableObject* item, float* value);
