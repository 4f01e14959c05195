// plugin.ini: section "Orvalle", the decoder's path and the delegate's path.
// The file lies beside the plug-in's DLL, or in the host's own settings
// folder when the host names one.
#pragma once

#include "core/constants.h"

extern const char kSettingsSection[];
extern const char kDecoderPathKey[];
extern const char kInputPluginPathKey[];
extern const char kClaimMp3Key[];
extern const char kPrestartNextKey[];

// Fills `iniPath`: Plugins\plugin.ini in the folder that the host's main
// window answers for its settings, else plugin.ini beside the DLL; empty
// when neither can be named. The first time the host's file is used, a
// section beside the DLL is copied into it.
void LocateSettingsFile();
// The decoder's installed place under the system's folder for 32-bit
// programs, or the fixed path below C:\Program Files when the system names
// none.
void GetDefaultDecoderPath(char* buffer);
void GetDefaultInputPluginPath(char* buffer);
void ReadPathSetting(const char* key, const char* defaultValue, char* destination);
// Stores one value, or removes its key when it matches the default; false
// when the file could not be written (or there is none).
bool SavePathSetting(const char* key, const char* value, const char* defaultValue);
// Stores both values, each against its default, or neither: when the second
// cannot be stored the first is put back. False when nothing was stored.
bool SaveSettings(const char* decoder, const char* inputPlugin);
// A path setting in memory is read by readers' threads while the dialog
// writes it: both go under one lock, so a reader sees the old value or the
// new, never a mix.
void UpdatePathSetting(char* destination, const char* value);
// The ClaimMp3 switch: read (any number but 0 is on; the default without a
// key or a file), and stored as "0", or removed when it is the default.
bool ReadClaimMp3Setting();
bool SaveClaimMp3Setting(bool claim);
// The PrestartNext switch, read the same way; it has no control in the
// dialog, so only the user writes it.
bool ReadPrestartNextSetting();
void CopyPathSetting(const char* setting, char (&copy)[kPathChars]);

// Removes the section "Orvalle" from file and leaves every other section as
// it was; true when the file holds no such section afterwards (a missing
// file holds none).
bool RemoveSettingsSection(const char* file);
// Removes the section from every settings file the plug-in may have used:
// the one beside the DLL, the one in the host's settings folder and the one
// in use; true when none holds it afterwards.
bool RemoveSettingsEverywhere();
