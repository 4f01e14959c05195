#include "config/plugin_module.h"

bool PluginModule::Load(const char*) { return false; }
bool PluginModule::Free() { return false; }
int CheckInputPluginFile(const char*) { return -1; }
int ValidateInputPluginPath(const char*, HWND) { return 0; }
int AttachInputPlugin(PluginModule&, const char*) { return 0; }
int DetachInputPlugin(PluginModule&) { return 0; }
