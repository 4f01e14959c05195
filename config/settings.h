// plugin.ini beside the plug-in's DLL: section "Orvalle", the decoder's path
// and the delegate's path.
#pragma once

extern const char kSettingsSection[];
extern const char kDecoderPathKey[];
extern const char kInputPluginPathKey[];

void LocateSettingsFile();
void GetDefaultDecoderPath(char* buffer);
void GetDefaultInputPluginPath(char* buffer);
void ReadPathSetting(const char* key, const char* defaultValue, char* destination);
void SavePathSetting(const char* key, const char* value, const char* defaultValue);
void UpdatePathSetting(char* destination, const char* value);
