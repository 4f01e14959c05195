// plugin.ini lives beside the plug-in's own DLL. A saved value that matches
// its default is removed from the file rather than written, so a user who
// keeps the defaults has no keys at all and the default delegate path follows
// the plug-in when its folder moves.
#include "config/settings.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>

#include "plugin/constants.h"
#include "plugin/state.h"

const char kSettingsSection[] = ORVALLE_PRODUCT_NAME;
const char kDecoderPathKey[] = "DecoderPath";
const char kInputPluginPathKey[] = "InputPlugin(MP3)DllPath";

namespace {

const char kDefaultDecoderPath[] =
    "C:\\Program Files\\Telos Systems\\Audioactive MP3 Decoder\\aa_mp3dec.exe";
const char kSettingsFileName[] = "plugin.ini";
const char kDefaultInputPluginName[] = "in_mp3.dll";

// The folder of the plug-in's own DLL joined with name, into a buffer of
// kPathChars. A name that does not fit beside that folder leaves the buffer
// empty: a cut path would name some other file.
void BuildPathBesideModule(char* buffer, const char* name)
{
    const DWORD length = GetModuleFileNameA(inModule.hDllInstance, buffer, kPathChars);
    if (length == 0) {
        buffer[0] = '\0';
        return;
    }
    buffer[kPathChars - 1] = '\0';
    PathRemoveFileSpecA(buffer);

    const size_t folderLength = strlen(buffer);
    const bool hasSeparator = folderLength > 0 && buffer[folderLength - 1] == '\\';
    const size_t joinedLength = folderLength + (hasSeparator ? 0 : 1) + strlen(name);
    if (joinedLength >= static_cast<size_t>(kPathChars) || !PathAppendA(buffer, name))
        buffer[0] = '\0';
}

bool Matches(const char* value, const char* reference)
{
    return PathMatchSpecA(value, reference) != FALSE;
}

}  // namespace

void LocateSettingsFile()
{
    BuildPathBesideModule(iniPath, kSettingsFileName);
}

void GetDefaultDecoderPath(char* buffer)
{
    CopyBounded(buffer, kPathChars, kDefaultDecoderPath);
}

void GetDefaultInputPluginPath(char* buffer)
{
    BuildPathBesideModule(buffer, kDefaultInputPluginName);
}

// Without a settings file (none could be placed beside the DLL) every key is
// absent.
void ReadPathSetting(const char* key, const char* defaultValue, char* destination)
{
    if (!iniPath[0]) {
        CopyBounded(destination, kPathChars, defaultValue);
        return;
    }
    GetPrivateProfileStringA(kSettingsSection, key, defaultValue ? defaultValue : "", destination,
                             kPathChars, iniPath);
}

void SavePathSetting(const char* key, const char* value, const char* defaultValue)
{
    if (!iniPath[0])
        return;
    if (!value)
        value = "";
    const char* stored = Matches(value, defaultValue ? defaultValue : "") ? nullptr : value;
    WritePrivateProfileStringA(kSettingsSection, key, stored, iniPath);
}

void UpdatePathSetting(char* destination, const char* value)
{
    if (!value)
        value = "";
    if (!Matches(value, destination))
        CopyBounded(destination, kPathChars, value);
}
