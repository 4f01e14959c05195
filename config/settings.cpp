// plugin.ini lives beside the plug-in's own DLL, unless the host keeps its
// settings in a folder of its own (per user, as hosts installed into a
// read-only program folder do): then it is Plugins\plugin.ini there, and the
// section beside the DLL is taken over once; a host that names the DLL's own
// folder means the file beside it. A saved value that matches its
// default is removed from the file rather than written, so a user who keeps
// the defaults has no keys at all and the default delegate path follows the
// plug-in when its folder moves.
#include "config/settings.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>

#include "core/ansi_path.h"
#include "core/bounded_string.h"
#include "core/constants.h"
#include "core/lock.h"
#include "core/state.h"
#include "sdk/messages.h"

const char kSettingsSection[] = ORVALLE_PRODUCT_NAME;
const char kDecoderPathKey[] = "DecoderPath";
const char kInputPluginPathKey[] = "InputPlugin(MP3)DllPath";
const char kClaimMp3Key[] = "ClaimMp3";
const char kPrestartNextKey[] = "PrestartNext";

namespace {

// Where the decoder's installer puts it, below the folder for programs;
// the whole path is the default when the system cannot be asked for it.
const char kDecoderInstallPath[] = "Telos Systems\\Audioactive MP3 Decoder\\aa_mp3dec.exe";
const char kDefaultDecoderPath[] =
    "C:\\Program Files\\Telos Systems\\Audioactive MP3 Decoder\\aa_mp3dec.exe";
const char kSettingsFileName[] = "plugin.ini";
const char kDefaultInputPluginName[] = "in_mp3.dll";
// Where in the host's settings folder its plug-ins keep theirs.
const char kHostSettingsFileName[] = "Plugins\\plugin.ini";

// Addresses below 64 KiB are never mapped: an answer there is a number, not
// a folder.
constexpr UINT_PTR kLowestMappedAddress = 0x10000;

// A stored value is read back whole for a restore; this is far beyond any
// path.
constexpr DWORD kStoredValueChars = 1024;
// Stands in for a key that is absent: a line of the file cannot hold it.
const char kAbsentMark[] = "\n";

// The character before end is a backslash, read as the code page reads it
// (a double-byte character may end in 0x5C).
bool EndsWithSeparator(const char* path)
{
    bool separator = false;
    for (const char* p = path; *p; ++p) {
        separator = *p == '\\';
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1])
            ++p;
    }
    return separator;
}

// folder joined with name into a buffer of kPathChars; false (the buffer
// empty) when the joined path does not fit: a cut path would name some other
// file.
bool JoinPath(char* buffer, const char* folder, const char* name)
{
    const size_t folderLength = strlen(folder);
    const size_t joinedLength = folderLength + (EndsWithSeparator(folder) ? 0 : 1) + strlen(name);
    if (folderLength == 0 || joinedLength >= static_cast<size_t>(kPathChars)) {
        buffer[0] = '\0';
        return false;
    }
    if (buffer != folder)
        CopyBounded(buffer, kPathChars, folder);
    if (!PathAppendA(buffer, name)) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// The folder of the plug-in's own DLL, empty when it cannot be named. The
// name is taken in UTF-16, where a cut shows: in the code page a name of
// fewer characters may take more bytes than the buffer holds. A name that
// fills the whole buffer has been cut and names some other folder.
void ModuleFolder(char* buffer)
{
    buffer[0] = '\0';
    wchar_t module[kPathChars];
    const DWORD length = GetModuleFileNameW(inModule.hDllInstance, module, kPathChars);
    if (length == 0 || length >= static_cast<DWORD>(kPathChars) || !AnsiPathOf(module, buffer)) {
        buffer[0] = '\0';
        return;
    }
    PathRemoveFileSpecA(buffer);
}

// The folder of the plug-in's own DLL joined with name.
void BuildPathBesideModule(char* buffer, const char* name)
{
    ModuleFolder(buffer);
    JoinPath(buffer, buffer, name);
}

bool Matches(const char* value, const char* reference)
{
    return PathMatchSpecA(value, reference) != FALSE;
}

bool IsReadable(const MEMORY_BASIC_INFORMATION& region)
{
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && (region.Protect & readable) != 0 &&
           (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// Copies the host's string into a buffer of kPathChars, reading only memory
// that is mapped and readable; false when it is not, or holds no end within
// the buffer.
bool CopyHostString(const char* source, char* buffer)
{
    if (reinterpret_cast<UINT_PTR>(source) < kLowestMappedAddress)
        return false;
    const char* readableEnd = source;
    for (int i = 0; i < kPathChars; ++i) {
        const char* p = source + i;
        if (p >= readableEnd) {
            MEMORY_BASIC_INFORMATION region;
            if (VirtualQuery(p, &region, sizeof region) == 0 || !IsReadable(region))
                return false;
            readableEnd = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        }
        buffer[i] = *p;
        if (*p == '\0')
            return true;
    }
    return false;
}

// An absolute folder on a drive or a share. A '?' or '*' is in no folder's
// name; a '?' is what a host whose folder the code page cannot hold answers.
// Neither byte is ever the second of a double-byte character.
bool IsUsableFolder(const char* folder)
{
    const char c = folder[0];
    const bool drive = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && folder[1] == ':' && folder[2] == '\\';
    const bool share = folder[0] == '\\' && folder[1] == '\\' && folder[2] != '\0' && folder[2] != '\\';
    if (!drive && !share)
        return false;
    for (const char* p = folder; *p; ++p)
        if (*p == '?' || *p == '*')
            return false;
    return true;
}

// The folder that the host's main window names for its settings, or false
// when it names none that can be used: no window of this process, an answer
// of 0 or 1 or one that cannot be read, an empty, relative or unusable
// folder.
bool HostSettingsFolder(char* folder)
{
    folder[0] = '\0';
    HWND window = inModule.hMainWindow;
    if (!window || !IsWindow(window))
        return false;
    // The answer is an address in the host's own memory.
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != GetCurrentProcessId())
        return false;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window, WM_USER, 0, kHostQuerySettingsFolder, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             kHostQueryTimeoutMs, &answer))
        return false;
    return CopyHostString(reinterpret_cast<const char*>(answer), folder) && IsUsableFolder(folder);
}

// A drive's root keeps its backslash: without it "C:" names the drive's
// current folder.
void DropTrailingSeparator(char* folder)
{
    const size_t length = strlen(folder);
    if (length > 3 && EndsWithSeparator(folder))
        folder[length - 1] = '\0';
}

// The identity of an existing folder on its volume.
bool FolderIdentity(const char* folder, BY_HANDLE_FILE_INFORMATION* identity)
{
    HANDLE handle = CreateFileA(folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(handle, identity) != FALSE;
    CloseHandle(handle);
    return known && (identity->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder is the one that holds the plug-in's own DLL, however it is
// spelled (letter case, a trailing backslash, a short name): a host that
// answers with its plug-ins folder (Plainamp does) means the file beside
// the DLL, not a Plugins folder below it.
bool IsFolderOfModule(const char* folder)
{
    char moduleFolder[kPathChars];
    ModuleFolder(moduleFolder);
    if (!moduleFolder[0])
        return false;
    char answer[kPathChars];
    CopyBounded(answer, kPathChars, folder);
    DropTrailingSeparator(answer);
    DropTrailingSeparator(moduleFolder);
    if (lstrcmpiA(answer, moduleFolder) == 0)
        return true;
    BY_HANDLE_FILE_INFORMATION a, b;
    return FolderIdentity(answer, &a) && FolderIdentity(moduleFolder, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The settings file in the folder that the host names, or false when it
// names none that can be used (or one too long to hold it) or the folder of
// the DLL itself.
bool HostSettingsFile(char* file)
{
    file[0] = '\0';
    char folder[kPathChars];
    if (!HostSettingsFolder(folder) || IsFolderOfModule(folder))
        return false;
    return JoinPath(file, folder, kHostSettingsFileName);
}

// The decoder's installed place under the system's folder for 32-bit
// programs (Program Files (x86) on a 64-bit system, the program files
// folder elsewhere, whatever its name in the system's language); false
// when the system names neither.
bool DecoderPathUnderProgramFiles(char* buffer)
{
    static_assert(kPathChars >= MAX_PATH, "the folder query fills MAX_PATH characters");
    const int folders[] = {CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES};
    for (int csidl : folders) {
        char folder[kPathChars] = "";
        if (SUCCEEDED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder)) &&
            IsUsableFolder(folder) && JoinPath(buffer, folder, kDecoderInstallPath))
            return true;
    }
    return false;
}

bool HasSettingsSection(const char* file)
{
    // Section names, each ended by a NUL, the list by another; a list that
    // does not fit comes back size - 2 long.
    constexpr DWORD kNamesChars = 64 * 1024;
    char* names = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kNamesChars));
    if (!names)
        return true;  // not known: nothing may be overwritten
    const DWORD length = GetPrivateProfileSectionNamesA(names, kNamesChars, file);
    bool found = length == kNamesChars - 2;
    for (const char* name = names; !found && name < names + length && *name; name += strlen(name) + 1)
        found = lstrcmpiA(name, kSettingsSection) == 0;
    HeapFree(GetProcessHeap(), 0, names);
    return found;
}

// The settings file's folder is made when it is missing (the Plugins folder
// of a host's settings folder); its parent is not.
void MakeFolderOf(const char* file)
{
    char folder[kPathChars];
    CopyBounded(folder, kPathChars, file);
    PathRemoveFileSpecA(folder);
    if (folder[0] && !PathFileExistsA(folder))
        CreateDirectoryA(folder, nullptr);
}

bool SaveValue(const char* file, const char* key, const char* value, const char* defaultValue)
{
    const char* stored = Matches(value, defaultValue ? defaultValue : "") ? nullptr : value;
    return WritePrivateProfileStringA(kSettingsSection, key, stored, file) != FALSE;
}

// A switch is stored as "0" or "1", or removed when it is its default.
bool SaveSwitch(const char* file, const char* key, bool on, bool defaultOn)
{
    const char* stored = on == defaultOn ? nullptr : (on ? "1" : "0");
    return WritePrivateProfileStringA(kSettingsSection, key, stored, file) != FALSE;
}

bool ReadSwitch(const char* file, const char* key, bool defaultOn)
{
    return GetPrivateProfileIntA(kSettingsSection, key, defaultOn ? 1 : 0, file) != 0;
}

// Copies both values from the file beside the DLL into the host's file, which
// has no section yet. Both keys are written first, so the section's header
// stays when both turn out to be defaults and are removed again; a stale file
// beside the DLL then never wins again. A failure leaves no section behind.
bool TakeOverSettings(const char* from, const char* to)
{
    char decoderDefault[kPathChars];
    char inputPluginDefault[kPathChars];
    GetDefaultDecoderPath(decoderDefault);
    GetDefaultInputPluginPath(inputPluginDefault);
    char decoder[kPathChars];
    char inputPlugin[kPathChars];
    GetPrivateProfileStringA(kSettingsSection, kDecoderPathKey, decoderDefault, decoder, kPathChars, from);
    GetPrivateProfileStringA(kSettingsSection, kInputPluginPathKey, inputPluginDefault, inputPlugin, kPathChars,
                             from);

    MakeFolderOf(to);
    const bool done = WritePrivateProfileStringA(kSettingsSection, kDecoderPathKey, decoder, to) &&
                      WritePrivateProfileStringA(kSettingsSection, kInputPluginPathKey, inputPlugin, to) &&
                      SaveValue(to, kDecoderPathKey, decoder, decoderDefault) &&
                      SaveValue(to, kInputPluginPathKey, inputPlugin, inputPluginDefault) &&
                      SaveSwitch(to, kClaimMp3Key, ReadSwitch(from, kClaimMp3Key, kDefaultClaimMp3),
                                 kDefaultClaimMp3) &&
                      SaveSwitch(to, kPrestartNextKey, ReadSwitch(from, kPrestartNextKey, kDefaultPrestartNext),
                                 kDefaultPrestartNext);
    if (!done)
        WritePrivateProfileStringA(kSettingsSection, nullptr, nullptr, to);
    return done;
}

}  // namespace

void LocateSettingsFile()
{
    BuildPathBesideModule(iniPath, kSettingsFileName);
    char hostFile[kPathChars];
    if (!HostSettingsFile(hostFile))
        return;
    // A host whose settings folder holds its plug-ins names the same file.
    if (lstrcmpiA(hostFile, iniPath) == 0)
        return;
    // Until the take-over has worked the settings stay where they are.
    if (iniPath[0] && !HasSettingsSection(hostFile) && HasSettingsSection(iniPath) &&
        !TakeOverSettings(iniPath, hostFile))
        return;
    CopyBounded(iniPath, kPathChars, hostFile);
}

void GetDefaultDecoderPath(char* buffer)
{
    if (!DecoderPathUnderProgramFiles(buffer))
        CopyBounded(buffer, kPathChars, kDefaultDecoderPath);
}

void GetDefaultInputPluginPath(char* buffer)
{
    BuildPathBesideModule(buffer, kDefaultInputPluginName);
}

// Without a settings file (none could be placed) every key is absent.
void ReadPathSetting(const char* key, const char* defaultValue, char* destination)
{
    if (!iniPath[0]) {
        CopyBounded(destination, kPathChars, defaultValue);
        return;
    }
    GetPrivateProfileStringA(kSettingsSection, key, defaultValue ? defaultValue : "", destination,
                             kPathChars, iniPath);
}

bool SavePathSetting(const char* key, const char* value, const char* defaultValue)
{
    if (!iniPath[0])
        return false;
    MakeFolderOf(iniPath);
    return SaveValue(iniPath, key, value ? value : "", defaultValue);
}

bool SaveSettings(const char* decoder, const char* inputPlugin)
{
    if (!iniPath[0])
        return false;
    char before[kStoredValueChars];
    GetPrivateProfileStringA(kSettingsSection, kDecoderPathKey, kAbsentMark, before, kStoredValueChars, iniPath);
    const bool hadDecoder = strcmp(before, kAbsentMark) != 0;

    char defaultPath[kPathChars];
    GetDefaultDecoderPath(defaultPath);
    if (!SavePathSetting(kDecoderPathKey, decoder, defaultPath))
        return false;
    GetDefaultInputPluginPath(defaultPath);
    if (SavePathSetting(kInputPluginPathKey, inputPlugin, defaultPath))
        return true;
    // Half a save would pair the new decoder with the old delegate.
    WritePrivateProfileStringA(kSettingsSection, kDecoderPathKey, hadDecoder ? before : nullptr, iniPath);
    return false;
}

namespace {

Lock pathSettingLock;

}  // namespace

void UpdatePathSetting(char* destination, const char* value)
{
    if (!value)
        value = "";
    const LockHold hold(pathSettingLock);
    if (!Matches(value, destination))
        CopyBounded(destination, kPathChars, value);
}

bool ReadClaimMp3Setting()
{
    if (!iniPath[0])
        return kDefaultClaimMp3;
    return ReadSwitch(iniPath, kClaimMp3Key, kDefaultClaimMp3);
}

bool ReadPrestartNextSetting()
{
    if (!iniPath[0])
        return kDefaultPrestartNext;
    return ReadSwitch(iniPath, kPrestartNextKey, kDefaultPrestartNext);
}

bool SaveClaimMp3Setting(bool claim)
{
    if (!iniPath[0])
        return false;
    MakeFolderOf(iniPath);
    return SaveSwitch(iniPath, kClaimMp3Key, claim, kDefaultClaimMp3);
}

void CopyPathSetting(const char* setting, char (&copy)[kPathChars])
{
    const LockHold hold(pathSettingLock);
    if (!CopyBounded(copy, kPathChars, setting))
        copy[0] = '\0';
}

bool RemoveSettingsSection(const char* file)
{
    if (!file || !file[0] || !PathFileExistsA(file) || !HasSettingsSection(file))
        return true;
    return WritePrivateProfileStringA(kSettingsSection, nullptr, nullptr, file) != FALSE;
}

bool RemoveSettingsEverywhere()
{
    bool removed = RemoveSettingsSection(iniPath);
    char file[kPathChars];
    // Without the module's handle the folder would be the host's own.
    if (inModule.hDllInstance) {
        BuildPathBesideModule(file, kSettingsFileName);
        removed = RemoveSettingsSection(file) && removed;
    }
    if (HostSettingsFile(file))
        removed = RemoveSettingsSection(file) && removed;
    return removed;
}
