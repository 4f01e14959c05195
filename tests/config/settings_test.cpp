// The settings store on real ini files beside a real module: the plug-in's
// own DLL is played by a copy of a fixture DLL, loaded from a scratch folder
// and put into the record's hDllInstance.
#include "config/settings.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness_window.h"
#include "module_state.h"
#include "paths.h"
#include "core/state.h"

namespace {

// The path GetDefaultDecoderPath falls back to when the system names no usable folder. Tests that
// do not install ProgramFolders also expect it as the default, so they count on a machine whose
// own answer leads to this same path.
const char kDefaultDecoder[] = "C:\\Program Files\\Telos Systems\\Audioactive MP3 Decoder\\aa_mp3dec.exe";
// Returned by ReadKey for a key that is not in the file, which keeps a removed key apart from one
// that is stored with an empty value.
const char kAbsent[] = "<absent>";

// Another section that uses one of the plug-in's key names, a key of the
// plug-in's section that the plug-in does not know, and a section after it:
// none of them may change.
const char kNeighbours[] =
    "[Player]\r\n"
    "Skin=Blue\r\n"
    "DecoderPath=D:\\player\\decoder.exe\r\n"
    "[Orvalle]\r\n"
    "Extra=keep me\r\n"
    "DecoderPath=D:\\old\\aa_mp3dec.exe\r\n"
    "InputPlugin(MP3)DllPath=D:\\old\\in_mp3.dll\r\n"
    "[Tail]\r\n"
    "A=1\r\n";

// Reads through the Windows ini call and not through ReadPathSetting, so what a save left in the
// file is checked independently of the code that reads settings. A value of more than 1023
// characters would come back cut.
std::string ReadKey(const std::string& file, const char* section, const char* key)
{
    char value[1024] = "";
    GetPrivateProfileStringA(section, key, kAbsent, value, sizeof value, file.c_str());
    return value;
}

// Only the first marker is replaced, and text without one comes back unchanged, so rows can mix
// scratch paths with fixed ones. "<scratch>\\profile" becomes the scratch folder followed by
// "\\profile".
std::string InScratch(std::string text, const std::string& scratch)
{
    const size_t at = text.find("<scratch>");
    if (at != std::string::npos)
        text.replace(at, 9, scratch);
    return text;
}

// Works on the string's own buffer by length, in the system's code page, so double-byte letters in
// a path are not torn apart.
std::string Upper(std::string text)
{
    CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// Gives each test a fresh scratch folder and a way to stand a loaded DLL in for the plug-in. The
// usual order is to load the DLL, let LocateSettingsFile derive iniPath from it and from the host
// window, and then read or save; a test that swaps the DLL or the window has to locate again,
// because iniPath keeps its old value until then.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override { scratch_ = MakeScratchDir("settings"); }

    void TearDown() override
    {
        // The DLL has to be unloaded first: Windows does not delete the file of a loaded module,
        // so the removals below would leave it and its folder behind.
        UnloadPlugin();
        for (const std::string& file : extraFiles_)
            DeleteFileA(file.c_str());
        RemoveTree(scratch_);
    }

    // Places a copy of a fixture DLL at folder\name and makes it the plug-in's
    // own module.
    void LoadPluginFrom(const std::string& folder, const std::string& name = "in_orvalle.dll")
    {
        // Releases the previous copy before its handle is overwritten, so a test can call this
        // once for each row without keeping old modules loaded.
        UnloadPlugin();
        const std::string path = folder + "\\" + name;
        // A failed assertion returns from this helper alone. The failure is recorded, but the
        // calling test goes on with hDllInstance still null.
        ASSERT_TRUE(CopyFileTo(BinPath("fixtures\\in_plain.dll"), path)) << path;
        plugin_ = LoadLibraryA(path.c_str());
        ASSERT_NE(plugin_, nullptr) << path << " error " << GetLastError();
        inModule.hDllInstance = plugin_;
    }

    // May be called repeatedly: the handle is null after the first call, so TearDown does no harm
    // after a test that has already unloaded. Clearing hDllInstance as well keeps the record from
    // naming a module that is no longer loaded.
    void UnloadPlugin()
    {
        if (plugin_)
            FreeLibrary(plugin_);
        plugin_ = nullptr;
        inModule.hDllInstance = nullptr;
    }

    // The settings file's place when the DLL was loaded from the scratch folder itself. Tests that
    // load it from a folder below build their own path.
    std::string IniFile() const { return scratch_ + "\\plugin.ini"; }

    // For files that began as kNeighbours. The caller passes the plug-in key that should hold a
    // known value after the save, normally the one that the save did not name.
    void ExpectNeighboursKept(const char* untouchedKey, const std::string& untouchedValue)
    {
        EXPECT_EQ(ReadKey(IniFile(), "Player", "Skin"), "Blue");
        EXPECT_EQ(ReadKey(IniFile(), "Player", "DecoderPath"), "D:\\player\\decoder.exe");
        EXPECT_EQ(ReadKey(IniFile(), "Orvalle", "Extra"), "keep me");
        EXPECT_EQ(ReadKey(IniFile(), "Tail", "A"), "1");
        EXPECT_EQ(ReadKey(IniFile(), "Orvalle", untouchedKey), untouchedValue);
    }

    // The first member, so it is built before the others and destroyed after them. gtest makes a
    // new fixture object for each test, which gives each test a new one of these too.
    LoadTimeModuleState moduleState_;
    HMODULE plugin_ = nullptr;
    std::string scratch_;
    // Full paths of files that had to be put outside the scratch folder, where RemoveTree does not
    // reach them.
    std::vector<std::string> extraFiles_;
};

TEST_F(SettingsTest, NamesOfSectionAndKeys)
{
    // The names are spelled out here on purpose. They are the format of files that already exist,
    // and a changed constant would leave the values stored there unread.
    EXPECT_STREQ(kSettingsSection, "Orvalle");
    EXPECT_STREQ(kDecoderPathKey, "DecoderPath");
    EXPECT_STREQ(kInputPluginPathKey, "InputPlugin(MP3)DllPath");
    EXPECT_STREQ(kClaimMp3Key, "ClaimMp3");
    EXPECT_STREQ(kPrestartNextKey, "PrestartNext");
}

// Starts with a backslash, so it is appended to a folder that has none at its end.
const char kDecoderBelowPrograms[] = "\\Telos Systems\\Audioactive MP3 Decoder\\aa_mp3dec.exe";

// The system's answers on where programs go, for this process only: the
// machine's HKEY_LOCAL_MACHINE is replaced by a key of the test's own whose
// values the shell reads instead. A folder given as nullptr is not named.
class ProgramFolders {
public:
    // Either early return leaves overridden_ false, and the destructor still cleans up what was
    // made until then. A test has to check Overridden() before it relies on the folders, or it
    // would be measuring the real machine.
    ProgramFolders(const std::string& x86, const std::string& programFiles)
    {
        // The process id keeps test processes that run at the same time from sharing, and
        // deleting, one another's key.
        key_ = "Software\\OrvalleTests\\ProgramFolders-" + std::to_string(GetCurrentProcessId());
        if (RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                            nullptr) != ERROR_SUCCESS)
            return;
        HKEY version = nullptr;
        // Repeats the path that lies below HKEY_LOCAL_MACHINE, because after the override a lookup
        // there starts at root_ and walks down the same names.
        if (RegCreateKeyExA(root_, "Software\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &version, nullptr) != ERROR_SUCCESS)
            return;
        Set(version, "ProgramFilesDir (x86)", x86);
        Set(version, "ProgramFilesDir", programFiles);
        RegCloseKey(version);
        // Comes last, when both values are in place, so the process cannot see a half-filled
        // replacement.
        overridden_ = RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_) == ERROR_SUCCESS;
    }
    ~ProgramFolders()
    {
        // A null key gives the process its real HKEY_LOCAL_MACHINE back. This comes before the
        // replacement is closed and deleted, so no lookup is sent to a key that is being removed.
        if (overridden_)
            RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (root_)
            RegCloseKey(root_);
        // Deletes the whole tree: the key has the CurrentVersion path below it, and a plain
        // RegDeleteKey refuses a key that has subkeys.
        SHDeleteKeyA(HKEY_CURRENT_USER, key_.c_str());
    }
    // A copy's destructor would end the override and delete the key while the other object still
    // counted on them.
    ProgramFolders(const ProgramFolders&) = delete;
    ProgramFolders& operator=(const ProgramFolders&) = delete;
    bool Overridden() const { return overridden_; }

private:
    static void Set(HKEY key, const char* name, const std::string& value)
    {
        // The size of a REG_SZ value includes the terminating null, hence the + 1.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
    std::string key_;
    HKEY root_ = nullptr;
    bool overridden_ = false;
};

// The folder for 32-bit programs as the process's environment has it:
// ProgramFiles(x86) on a 64-bit system, else ProgramFiles.
std::string ProgramsFolderFromEnvironment()
{
    const char* x86 = getenv("ProgramFiles(x86)");
    const char* programFiles = getenv("ProgramFiles");
    // An x86 variable that is set but empty is passed over like a missing one. With neither
    // variable the result is empty, which the calling test reports as a failed precondition.
    return x86 && *x86 ? x86 : programFiles ? programFiles : "";
}

TEST_F(SettingsTest, DefaultDecoderPathLiesUnderTheSystemsFolderForPrograms)
{
    const std::string expected = ProgramsFolderFromEnvironment() + kDecoderBelowPrograms;
    // If the environment gave nothing, expected would be just the tail and its length would equal
    // the tail's, so the comparison below would prove nothing.
    ASSERT_GT(expected.size(), strlen(kDecoderBelowPrograms)) << "the environment names no program folder";
    char buffer[kPathChars];
    // The 0xCC fill here and in the tests below makes a buffer that was left unwritten fail the
    // comparison, where leftover zeros or an old value might pass.
    memset(buffer, 0xCC, sizeof buffer);
    GetDefaultDecoderPath(buffer);
    // Letter case is ignored because the environment and the system may spell the same folder
    // differently.
    EXPECT_EQ(lstrcmpiA(buffer, expected.c_str()), 0) << buffer;

    // The same question with a plug-in loaded: unlike the default delegate, the decoder's default
    // must not move to the DLL's folder.
    LoadPluginFrom(scratch_);
    memset(buffer, 0xCC, sizeof buffer);
    GetDefaultDecoderPath(buffer);
    EXPECT_EQ(lstrcmpiA(buffer, expected.c_str()), 0) << buffer << ": it does not follow the plug-in";
}

// The folder fields are markers, not paths: the test turns "<missing>" and "<long>" into whole
// paths and fills in "<scratch>".
struct ProgramFoldersCase {
    const char* name;
    const char* x86;           // "<scratch>\\..." made before the query; "<missing>" names none that exists
    const char* programFiles;
    const char* expectedFolder;  // nullptr: the fixed path
};

TEST_F(SettingsTest, DefaultDecoderPathFollowsTheSystemsAnswer)
{
    // The rows go down the order of preference: the folder for 32-bit programs if it exists, else
    // the program files folder, else the fixed path. The Japanese name ends in a letter whose
    // second byte is 0x5C, the code of the backslash, so joining must not take that byte for a
    // separator and leave the real one out.
    const ProgramFoldersCase rows[] = {
        {"a 64-bit system: the folder for 32-bit programs", "<scratch>\\Program Files (x86)",
         "<scratch>\\Program Files", "<scratch>\\Program Files (x86)"},
        {"a localised system without one: its program files folder", "<missing>", "<scratch>\\Programme",
         "<scratch>\\Programme"},
        {"a folder with spaces and Japanese letters", "<missing>", "<scratch>\\\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80 \x95\x5c",
         "<scratch>\\\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80 \x95\x5c"},
        {"neither can be asked: the fixed path", "<missing>", "<missing>", nullptr},
        {"a folder too long to hold the decoder: the fixed path", "<missing>", "<long>", nullptr},
    };
    const std::string missing = scratch_ + "\\no such folder";
    // Comes to 241 characters whatever the scratch folder's length, as long as that is below 240.
    // With the 52 characters of the decoder's tail the path would need 293, and a path buffer
    // holds 259 and a terminator.
    const std::string longFolder = scratch_ + "\\" + std::string(240 - scratch_.size(), 'p');
    auto resolve = [&](const char* folder) {
        const std::string text = folder;
        if (text == "<missing>")
            return missing;
        if (text == "<long>")
            return longFolder;
        return InScratch(text, scratch_);
    };
    for (const ProgramFoldersCase& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* folder : {row.x86, row.programFiles}) {
            // "<long>" is created like the ordinary folders, so it is its length and not its
            // absence that rules it out.
            if (strcmp(folder, "<missing>") != 0) {
                ASSERT_TRUE(CreateDirectoryA(resolve(folder).c_str(), nullptr)) << resolve(folder);
            }
        }
        // Built after the folders exist and destroyed at the end of the round, so a row sees its
        // own two registry values and nothing of the row before.
        ProgramFolders system(resolve(row.x86), resolve(row.programFiles));
        ASSERT_TRUE(system.Overridden());

        char buffer[kPathChars];
        memset(buffer, 0xCC, sizeof buffer);
        GetDefaultDecoderPath(buffer);
        const std::string expected =
            row.expectedFolder ? InScratch(row.expectedFolder, scratch_) + kDecoderBelowPrograms : kDefaultDecoder;
        // Compared exactly, since the test chose the spelling of the folder itself.
        EXPECT_EQ(std::string(buffer), expected);
        // Two rows must not find each other's folders. For "<missing>" there is nothing to remove,
        // and the failed call is of no concern.
        for (const char* folder : {row.x86, row.programFiles})
            RemoveDirectoryA(resolve(folder).c_str());
    }
}

// What the plug-in says of the default holds for the system's: saved
// unchanged (in any letter case) it is not stored, and the old fixed path
// is now a value like any other.
TEST_F(SettingsTest, DefaultDecoderPathOfTheSystemIsNotStored)
{
    const std::string programs = scratch_ + "\\Program Files (x86)";
    ASSERT_TRUE(CreateDirectoryA(programs.c_str(), nullptr));
    // The second folder exists too, so the first one is used because it is preferred and not for
    // want of another.
    ProgramFolders system(programs, scratch_);
    ASSERT_TRUE(system.Overridden());
    const std::string systemDefault = programs + kDecoderBelowPrograms;
    LoadPluginFrom(scratch_);
    LocateSettingsFile();

    const struct {
        const char* name;
        std::string value;
        bool stored;
    } rows[] = {
        {"the system's default", systemDefault, false},
        {"the system's default in upper case", Upper(systemDefault), false},
        {"the fixed path of other systems", kDefaultDecoder, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // kNeighbours holds an old DecoderPath, so an absent key afterwards means that the save
        // removed it and did not merely skip writing.
        ASSERT_TRUE(WriteWholeFile(IniFile(), kNeighbours));
        char defaultPath[kPathChars];
        GetDefaultInputPluginPath(defaultPath);
        // The delegate is saved at its own default, which leaves the decoder as the one value that
        // differs between the rows.
        ASSERT_TRUE(SaveSettings(row.value.c_str(), defaultPath));
        EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kDecoderPathKey), row.stored ? row.value : std::string(kAbsent));

        char read[kPathChars];
        // defaultPath is used again, now for the decoder's default. For the upper-case row nothing
        // was stored, so reading gives back the system's spelling and not the one that was saved.
        GetDefaultDecoderPath(defaultPath);
        ReadPathSetting(kDecoderPathKey, defaultPath, read);
        EXPECT_EQ(std::string(read), row.stored ? row.value : systemDefault) << "read back at the next start";
    }
}

struct LocateCase {
    const char* name;
    std::vector<std::string> levels;  // folders under the scratch folder, outermost first
};

TEST_F(SettingsTest, SettingsFileAndDefaultDelegateLieBesideThePlugin)
{
    // The dots in "My Player 2.9" and "Plugins.d" check that a dot in a folder's name is not taken
    // for the start of the DLL's extension.
    const LocateCase rows[] = {
        {"ordinary folder", {}},
        {"nested folders with spaces and dots", {"My Player 2.9", "Plugins.d"}},
    };
    for (const LocateCase& row : rows) {
        SCOPED_TRACE(row.name);
        std::string folder = scratch_;
        for (const std::string& level : row.levels) {
            // The path grows by one level a round, and each level is made at once because
            // CreateDirectoryA does not create missing parents.
            folder += "\\" + level;
            ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
        }
        LoadPluginFrom(folder);

        // iniPath is a global that outlives the round; without the fill, a call that wrote nothing
        // could pass on the previous row's path.
        memset(iniPath, 0xCC, sizeof iniPath);
        LocateSettingsFile();
        EXPECT_EQ(std::string(iniPath), folder + "\\plugin.ini");

        char delegate[kPathChars];
        memset(delegate, 0xCC, sizeof delegate);
        GetDefaultInputPluginPath(delegate);
        EXPECT_EQ(std::string(delegate), folder + "\\in_mp3.dll");
    }
}

TEST_F(SettingsTest, PluginAtDriveRootKeepsTheRootBackslash)
{
    // The process id keeps runs at the same time from using one file. The DLL has to lie in the
    // root itself, so the scratch folder cannot hold it.
    const std::string atRoot = "C:\\orvalle-settings-" + std::to_string(GetCurrentProcessId()) + ".dll";
    // Listed before the copy is made, so TearDown deletes the file even when an assertion below
    // ends the test.
    extraFiles_.push_back(atRoot);
    ASSERT_TRUE(CopyFileTo(BinPath("fixtures\\in_plain.dll"), atRoot)) << "drive C: must be writable";
    plugin_ = LoadLibraryA(atRoot.c_str());
    ASSERT_NE(plugin_, nullptr);
    inModule.hDllInstance = plugin_;

    LocateSettingsFile();
    // In "C:\\" the backslash belongs to the folder. Dropped, it would leave "C:plugin.ini", which
    // is relative to the current folder of the drive; doubled, it would not match either.
    EXPECT_STREQ(iniPath, "C:\\plugin.ini");
    char delegate[kPathChars];
    GetDefaultInputPluginPath(delegate);
    EXPECT_STREQ(delegate, "C:\\in_mp3.dll");
    UnloadPlugin();
}

// "plugin.ini" and "in_mp3.dll" are both 10 characters: a folder of 248
// characters leaves room for exactly one of them with its backslash, a folder
// of 249 for neither.
TEST_F(SettingsTest, NameThatDoesNotFitBesideTheFolderGivesAnEmptyPathAndNoOverrun)
{
    struct Row {
        const char* name;
        size_t folderLength;
        bool fits;
    };
    const Row rows[] = {
        {"folder of 248 characters: 259 in all", 248, true},
        {"folder of 249 characters: one too many", 249, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = MakeScratchDir("long");
        // Keeps the subtraction below from wrapping around: the lengths are unsigned, and a base
        // that is too long would ask for an enormous string.
        ASSERT_LT(base.size() + 1, row.folderLength);
        const std::string folder = base + "\\" + std::string(row.folderLength - base.size() - 1, 'p');
        ASSERT_EQ(folder.size(), row.folderLength);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << "error " << GetLastError();
        // The short name keeps the DLL loadable in both rows: 249 + 1 + 5 is 255 characters. So it
        // is the two longer names that decide the result.
        LoadPluginFrom(folder, "a.dll");

        // The 64 bytes after the kPathChars that the function may fill are a guard zone, checked
        // below for the untouched pattern.
        char area[kPathChars + 64];
        memset(area, 0xCC, sizeof area);
        GetDefaultInputPluginPath(area);
        for (size_t i = kPathChars; i < sizeof area; ++i)
            ASSERT_EQ(static_cast<unsigned char>(area[i]), 0xCC) << "byte " << i << " written";
        if (row.fits) {
            EXPECT_EQ(std::string(area), folder + "\\in_mp3.dll");
            EXPECT_EQ(strlen(area), 259u);
        } else {
            EXPECT_STREQ(area, "");
        }

        LocateSettingsFile();
        if (row.fits) {
            EXPECT_EQ(std::string(iniPath), folder + "\\plugin.ini");
        } else {
            // Without a settings file the defaults hold and nothing is written.
            EXPECT_STREQ(iniPath, "");
            // With an empty iniPath there is no file to ask, so the read has to hand back the
            // default it was given.
            ReadPathSetting(kDecoderPathKey, "D:\\fallback.exe", decoderPath);
            EXPECT_STREQ(decoderPath, "D:\\fallback.exe");
            SavePathSetting(kDecoderPathKey, "D:\\new.exe", kDefaultDecoder);
            // Lists the folder itself, which would show a file under whatever name the save might
            // have made up, for instance a cut one.
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
            ASSERT_NE(search, INVALID_HANDLE_VALUE);
            do {
                const std::string name = found.cFileName;
                EXPECT_TRUE(name == "." || name == ".." || name == "a.dll") << "wrote " << name;
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        // base is a scratch folder of this row's own, not the one TearDown removes, and the DLL in
        // it must be unloaded before it can go.
        UnloadPlugin();
        RemoveTree(base);
    }
}

// A null field means that the default is expected, and an empty string that an empty value is
// expected; the two must not be mixed up.
struct ReadCase {
    const char* name;
    const char* content;           // nullptr: no settings file at all
    const char* decoder;           // nullptr: the default decoder path
    const char* delegate;          // nullptr: the plug-in's folder joined with in_mp3.dll
};

// 3 characters of drive and 297 letters make 300. This and the two strings below must stay above
// kReadCases, which keeps pointers into them: globals of one source file are initialised from top
// to bottom.
const std::string kLong300 = "D:\\" + std::string(297, 'a');
const std::string kLongContent = "[Orvalle]\r\nDecoderPath=" + kLong300 +
                                 "\r\nInputPlugin(MP3)DllPath=" + kLong300 + "\r\n";
const std::string kLong259 = kLong300.substr(0, 259);

// A key that is present but empty is a choice and reads as "", while a missing key, section or
// file gives the default. A long value is cut to the 259 characters that fit before the terminator
// and is not refused.
const ReadCase kReadCases[] = {
    {"no settings file", nullptr, nullptr, nullptr},
    {"file without the section", "[Player]\r\nDecoderPath=D:\\x.exe\r\n", nullptr, nullptr},
    {"section without the keys", "[Orvalle]\r\nOther=1\r\n", nullptr, nullptr},
    {"empty decoder path", "[Orvalle]\r\nDecoderPath=\r\n", "", nullptr},
    {"empty delegate path", "[Orvalle]\r\nInputPlugin(MP3)DllPath=\r\n", nullptr, ""},
    {"both keys, letter case kept",
     "[Orvalle]\r\nDecoderPath=D:\\Dec\\AA_mp3dec.EXE\r\nInputPlugin(MP3)DllPath=E:\\Winamp\\Plugins\\in_MPG123.dll\r\n",
     "D:\\Dec\\AA_mp3dec.EXE", "E:\\Winamp\\Plugins\\in_MPG123.dll"},
    {"values of 300 characters are cut to 259", kLongContent.c_str(), kLong259.c_str(), kLong259.c_str()},
};

TEST_F(SettingsTest, ReadGivesTheStoredValueOrTheDefault)
{
    LoadPluginFrom(scratch_);
    LocateSettingsFile();
    const std::string defaultDelegate = scratch_ + "\\in_mp3.dll";
    for (const ReadCase& row : kReadCases) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's file, which the row without a file needs in order to have
        // none.
        DeleteFileA(IniFile().c_str());
        if (row.content) {
            ASSERT_TRUE(WriteWholeFile(IniFile(), row.content));
        }

        char fallback[kPathChars];
        memset(decoderPath, 0xCC, sizeof decoderPath);
        GetDefaultDecoderPath(fallback);
        ReadPathSetting(kDecoderPathKey, fallback, decoderPath);
        EXPECT_EQ(std::string(decoderPath), row.decoder ? row.decoder : kDefaultDecoder);

        memset(inputPluginPath, 0xCC, sizeof inputPluginPath);
        // fallback is filled again before the second read; otherwise the decoder's default would
        // be offered for the delegate.
        GetDefaultInputPluginPath(fallback);
        ReadPathSetting(kInputPluginPathKey, fallback, inputPluginPath);
        EXPECT_EQ(std::string(inputPluginPath), row.delegate ? row.delegate : defaultDelegate);
    }
}

// Chooses the key that a row saves, and with it the function that supplies the default to compare
// with.
enum class DefaultOf { Decoder, Delegate };

// When keyRemains is true the file must hold the value letter for letter; when it is false the key
// must be gone, even though the starting file had it.
struct SaveCase {
    const char* name;
    DefaultOf key;
    const char* value;    // "<dir>" stands for the plug-in's folder
    bool keyRemains;
};

// The whole path is compared with the default, ignoring letter case. So the same folder with
// another file name is stored, and so is the same file name in another folder, while a default in
// lower or upper case removes its key.
const SaveCase kSaveCases[] = {
    {"default decoder path removes its key", DefaultOf::Decoder, kDefaultDecoder, false},
    {"default decoder path in lower case removes its key", DefaultOf::Decoder,
     "c:\\program files\\telos systems\\audioactive mp3 decoder\\aa_mp3dec.exe", false},
    {"another decoder path is written as typed", DefaultOf::Decoder, "D:\\Dec\\AA_mp3DEC.exe", true},
    {"decoder of another name in the default's folder is written", DefaultOf::Decoder,
     "C:\\Program Files\\Telos Systems\\Audioactive MP3 Decoder\\decoder.exe", true},
    {"empty decoder path is written empty", DefaultOf::Decoder, "", true},
    {"default delegate path removes its key", DefaultOf::Delegate, "<dir>\\in_mp3.dll", false},
    {"default delegate path in upper case removes its key", DefaultOf::Delegate, "<DIR>\\IN_MP3.DLL", false},
    {"delegate of another name beside the plug-in is written", DefaultOf::Delegate, "<dir>\\in_mpg123.dll", true},
    {"delegate in another folder is written as typed", DefaultOf::Delegate, "E:\\Winamp\\Plugins\\In_Mp3.dll", true},
};

TEST_F(SettingsTest, SaveRemovesADefaultAndWritesAnythingElseAsTyped)
{
    LoadPluginFrom(scratch_);
    LocateSettingsFile();
    for (const SaveCase& row : kSaveCases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteWholeFile(IniFile(), kNeighbours));

        std::string value = row.value;
        const size_t dir = value.find("<dir>");
        if (dir != std::string::npos)
            value.replace(dir, 5, scratch_);
        // find is case-sensitive, so "<DIR>" is a marker of its own. It takes the scratch folder
        // in upper case, which makes the row's whole path a case variant of the default.
        const size_t upperDir = value.find("<DIR>");
        if (upperDir != std::string::npos)
            value.replace(upperDir, 5, Upper(scratch_));

        char defaultValue[kPathChars];
        const bool decoder = row.key == DefaultOf::Decoder;
        if (decoder)
            GetDefaultDecoderPath(defaultValue);
        else
            GetDefaultInputPluginPath(defaultValue);
        const char* key = decoder ? kDecoderPathKey : kInputPluginPathKey;
        SavePathSetting(key, value.c_str(), defaultValue);

        // ReadKey returns the text as it stands in the file, so this also catches a save that
        // changes the letter case.
        EXPECT_EQ(ReadKey(IniFile(), "Orvalle", key), row.keyRemains ? value : std::string(kAbsent));
        // The plug-in's other key is the one to watch: saving the decoder must leave the delegate
        // as it was, and the other way round.
        if (decoder)
            ExpectNeighboursKept(kInputPluginPathKey, "D:\\old\\in_mp3.dll");
        else
            ExpectNeighboursKept(kDecoderPathKey, "D:\\old\\aa_mp3dec.exe");
    }
}

TEST_F(SettingsTest, SaveIntoAMissingFileCreatesItWithTheSection)
{
    LoadPluginFrom(scratch_);
    LocateSettingsFile();
    SavePathSetting(kDecoderPathKey, "D:\\Dec\\aa_mp3dec.exe", kDefaultDecoder);
    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kDecoderPathKey), "D:\\Dec\\aa_mp3dec.exe");
    // Looks at the raw text because the ini calls match section names in any letter case, so
    // ReadKey alone would not show how the new section is spelled.
    EXPECT_NE(ReadWholeFile(IniFile()).find("[Orvalle]"), std::string::npos);
}

TEST_F(SettingsTest, DefaultDelegateFollowsThePluginWhenItsFolderMoves)
{
    const std::string before = scratch_ + "\\Before";
    const std::string after = scratch_ + "\\After";
    ASSERT_TRUE(CreateDirectoryA(before.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(after.c_str(), nullptr));

    LoadPluginFrom(before);
    LocateSettingsFile();
    char defaultValue[kPathChars];
    GetDefaultInputPluginPath(defaultValue);
    SavePathSetting(kDecoderPathKey, "D:\\Dec\\aa_mp3dec.exe", kDefaultDecoder);
    // The value is its own default, so nothing is stored. Writing it out would tie the delegate to
    // the Before folder for good.
    SavePathSetting(kInputPluginPathKey, defaultValue, defaultValue);
    EXPECT_EQ(ReadKey(before + "\\plugin.ini", "Orvalle", kInputPluginPathKey), kAbsent);

    // The folder moves with its settings file.
    UnloadPlugin();
    // Stands for the move: the settings file is copied over, and LoadPluginFrom then puts a DLL
    // beside it in the new folder.
    ASSERT_TRUE(CopyFileTo(before + "\\plugin.ini", after + "\\plugin.ini"));
    LoadPluginFrom(after);
    LocateSettingsFile();
    EXPECT_EQ(std::string(iniPath), after + "\\plugin.ini");
    GetDefaultDecoderPath(defaultValue);
    // The decoder was stored, so it comes along unchanged. The delegate below was not, so it is
    // worked out again from the new folder.
    ReadPathSetting(kDecoderPathKey, defaultValue, decoderPath);
    EXPECT_STREQ(decoderPath, "D:\\Dec\\aa_mp3dec.exe");
    GetDefaultInputPluginPath(defaultValue);
    ReadPathSetting(kInputPluginPathKey, defaultValue, inputPluginPath);
    EXPECT_EQ(std::string(inputPluginPath), after + "\\in_mp3.dll");
}

// before is what the buffer holds, value is what is offered, and after is what must be in the
// buffer in the end.
struct UpdateCase {
    const char* name;
    std::string before;
    std::string value;
    std::string after;
};

TEST_F(SettingsTest, UpdateReplacesOnlyAValueThatDoesNotMatch)
{
    const std::string long300 = "E:\\" + std::string(297, 'b');
    // "d:\\dec\\AA_MP3DEC.EXE" names the same file as "D:\\Dec\\aa_mp3dec.exe", so the old
    // spelling stays; a path that differs in more than case is taken over. An empty value is a
    // difference like others and empties the buffer.
    const UpdateCase rows[] = {
        {"same path in other letter case keeps the old text", "D:\\Dec\\aa_mp3dec.exe",
         "d:\\dec\\AA_MP3DEC.EXE", "D:\\Dec\\aa_mp3dec.exe"},
        {"same text stays", "D:\\Dec\\aa_mp3dec.exe", "D:\\Dec\\aa_mp3dec.exe", "D:\\Dec\\aa_mp3dec.exe"},
        {"another path replaces", "D:\\Dec\\aa_mp3dec.exe", "E:\\Tools\\aa_mp3dec.exe",
         "E:\\Tools\\aa_mp3dec.exe"},
        {"empty destination takes the value", "", "D:\\Dec\\aa_mp3dec.exe", "D:\\Dec\\aa_mp3dec.exe"},
        {"empty value empties the destination", "D:\\Dec\\aa_mp3dec.exe", "", ""},
        {"value of 300 characters is cut to 259", "D:\\Dec\\aa_mp3dec.exe", long300, long300.substr(0, 259)},
    };
    for (const UpdateCase& row : rows) {
        SCOPED_TRACE(row.name);
        char area[kPathChars + 16];
        memset(area, 0xCC, sizeof area);
        // The + 1 copies the terminator too. Without it the old text would run on into the 0xCC
        // fill.
        memcpy(area, row.before.c_str(), row.before.size() + 1);
        UpdatePathSetting(area, row.value.c_str());
        EXPECT_EQ(std::string(area), row.after);
        // The 16 bytes behind the buffer show that the value of 300 characters was cut before it
        // was written, not after.
        for (size_t i = kPathChars; i < sizeof area; ++i)
            ASSERT_EQ(static_cast<unsigned char>(area[i]), 0xCC) << "byte " << i << " written";
    }
}

// The dialog's order: save with the default, then update the memory.
TEST_F(SettingsTest, CaseVariantIsSavedToTheFileButLeavesMemoryAsItWas)
{
    LoadPluginFrom(scratch_);
    LocateSettingsFile();
    ASSERT_TRUE(WriteWholeFile(IniFile(), kNeighbours));
    // Plays the value that was read at start-up; the text typed below differs from it in letter
    // case alone.
    strcpy(decoderPath, "D:\\Dec\\aa_mp3dec.exe");
    const char typed[] = "d:\\dec\\AA_MP3DEC.EXE";

    char defaultValue[kPathChars];
    GetDefaultDecoderPath(defaultValue);
    // The typed path is compared with the default here, not with the value in memory. It is no
    // default, so the file takes it as typed.
    SavePathSetting(kDecoderPathKey, typed, defaultValue);
    // This compares with the value in memory, finds the same path and leaves it. File and memory
    // now differ in letter case, which is the intended result.
    UpdatePathSetting(decoderPath, typed);

    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kDecoderPathKey), typed);
    EXPECT_STREQ(decoderPath, "D:\\Dec\\aa_mp3dec.exe");
    ExpectNeighboursKept(kInputPluginPathKey, "D:\\old\\in_mp3.dll");
}

struct FolderCase {
    const char* name;
    std::string answer;    // "<scratch>" stands for the scratch folder
    std::string iniPath;   // the same
};

// The default delegate stays beside the DLL wherever the settings are.
TEST_F(SettingsTest, HostThatNamesAFolderHoldsTheSettingsInItsPluginsFolder)
{
    // "\\Plugins\\plugin.ini" has 19 characters, so 240 + 19 gives the 259 that just fit.
    const std::string folder240 = "D:\\" + std::string(237, 'f');
    // None of these folders is created. There are no settings beside the DLL to take over, so
    // locating has only a name to work out and touches no folder. In the row with the double-byte
    // ending, the last byte looks like a trailing backslash but is half a letter, so a separator
    // must still be added after it.
    const FolderCase rows[] = {
        {"a folder", "<scratch>\\profile", "<scratch>\\profile\\Plugins\\plugin.ini"},
        {"a folder with a trailing backslash", "<scratch>\\profile\\", "<scratch>\\profile\\Plugins\\plugin.ini"},
        {"a folder with spaces and Japanese letters", "<scratch>\\My \x93\xfa\x96\x7b Player",
         "<scratch>\\My \x93\xfa\x96\x7b Player\\Plugins\\plugin.ini"},
        {"a folder that ends in a double-byte letter whose second byte is a backslash", "<scratch>\\\x95\x5c",
         "<scratch>\\\x95\x5c\\Plugins\\plugin.ini"},
        {"a folder of 240 characters: 259 in all", folder240, folder240 + "\\Plugins\\plugin.ini"},
        {"a network share", "\\\\server\\share\\profile", "\\\\server\\share\\profile\\Plugins\\plugin.ini"},
    };
    const std::string dll = scratch_ + "\\dll";
    ASSERT_TRUE(CreateDirectoryA(dll.c_str(), nullptr));
    LoadPluginFrom(dll);
    for (const FolderCase& row : rows) {
        SCOPED_TRACE(row.name);
        // A new window for each row, so the query count below starts from nothing.
        HostSettingsWindow host;
        host.AnswerFolder(InScratch(row.answer, scratch_));
        inModule.hMainWindow = host.Handle();
        memset(iniPath, 0xCC, sizeof iniPath);
        LocateSettingsFile();
        EXPECT_EQ(std::string(iniPath), InScratch(row.iniPath, scratch_));
        // One call asks the host once, with a wParam of 0.
        EXPECT_EQ(host.Queries(), 1);
        EXPECT_EQ(host.LastWParam(), 0u);
        char delegate[kPathChars];
        GetDefaultInputPluginPath(delegate);
        // The host's folder decides where the settings are, not where the delegate is looked for.
        EXPECT_EQ(std::string(delegate), dll + "\\in_mp3.dll");
    }
}

TEST_F(SettingsTest, SaveIntoTheHostsFolderMakesItsPluginsFolder)
{
    const std::string dll = scratch_ + "\\dll";
    const std::string profile = scratch_ + "\\profile";
    ASSERT_TRUE(CreateDirectoryA(dll.c_str(), nullptr));
    // The profile folder exists but has no Plugins folder, so the save has to make that one level.
    ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
    LoadPluginFrom(dll);
    HostSettingsWindow host;
    host.AnswerFolder(profile);
    inModule.hMainWindow = host.Handle();
    LocateSettingsFile();
    ASSERT_EQ(std::string(iniPath), profile + "\\Plugins\\plugin.ini");
    EXPECT_EQ(GetFileAttributesA((profile + "\\Plugins").c_str()), INVALID_FILE_ATTRIBUTES)
        << "nothing is made before a save";

    // Both values differ from their defaults, so both are written, and the missing Plugins folder
    // has to be made before the file can be.
    EXPECT_TRUE(SaveSettings("D:\\Dec\\aa_mp3dec.exe", "E:\\in_x.dll"));
    EXPECT_EQ(ReadKey(iniPath, "Orvalle", kDecoderPathKey), "D:\\Dec\\aa_mp3dec.exe");
    EXPECT_EQ(ReadKey(iniPath, "Orvalle", kInputPluginPathKey), "E:\\in_x.dll");
    EXPECT_EQ(GetFileAttributesA((dll + "\\plugin.ini").c_str()), INVALID_FILE_ATTRIBUTES)
        << "nothing is written beside the DLL";
}

void* const kNoAnswer = nullptr;

// Answers that name no usable folder: the settings stay beside the DLL, as
// with a host that does not know the query.
TEST_F(SettingsTest, AnswerThatNamesNoFolderKeepsTheSettingsBesideTheDll)
{
    // A string that runs to the end of a readable page with no end in it,
    // and a page that cannot be read at all.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // Two neighbouring pages, the second of which is then closed to reading, so a read that goes
    // one byte beyond the first page faults at a known place.
    char* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * system.dwPageSize, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD oldProtection = 0;
    ASSERT_TRUE(VirtualProtect(pages + system.dwPageSize, system.dwPageSize, PAGE_NOACCESS, &oldProtection));
    // Starts 100 bytes before the closed page: 3 for "C:\\" and 97 letters fill them exactly, with
    // no room for a terminator. The text begins like a good path, so checking its start alone does
    // not find it out.
    char* runsOff = pages + system.dwPageSize - 100;
    memcpy(runsOff, "C:\\", 3);
    memset(runsOff + 3, 'r', 97);

    const std::string overLong = "C:\\" + std::string(297, 'o');
    // 241 characters and the 19 of "\\Plugins\\plugin.ini" make 260, one more than fits.
    const std::string folder241 = "D:\\" + std::string(238, 'f');
    // The answers are raw pointers, so the strings behind them must outlive the loop; the literals
    // and the two strings above do. "C:profile" and "\\profile" depend on the current folder or
    // drive and so name no fixed place. A question mark is what a conversion puts for a letter the
    // code page lacks, and no file name may contain one.
    const struct {
        const char* name;
        bool window;
        LRESULT answer;
    } rows[] = {
        {"no main window", false, 0},
        {"answer 0", true, 0},
        {"answer 1", true, 1},
        {"a small number", true, 0xFFFF},
        {"a page that cannot be read", true, reinterpret_cast<LRESULT>(pages + system.dwPageSize)},
        {"a string that runs into a page that cannot be read", true, reinterpret_cast<LRESULT>(runsOff)},
        {"an empty folder", true, reinterpret_cast<LRESULT>("")},
        {"a relative folder", true, reinterpret_cast<LRESULT>("profile\\winamp")},
        {"a folder relative to a drive", true, reinterpret_cast<LRESULT>("C:profile")},
        {"a folder relative to the root", true, reinterpret_cast<LRESULT>("\\profile")},
        {"a folder the host could not give in the code page", true,
         reinterpret_cast<LRESULT>("C:\\Users\\??d?\\AppData\\Roaming\\Winamp")},
        {"a folder of 300 characters", true, reinterpret_cast<LRESULT>(overLong.c_str())},
        {"a folder of 241 characters: 260 in all", true, reinterpret_cast<LRESULT>(folder241.c_str())},
    };
    LoadPluginFrom(scratch_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostSettingsWindow host;
        host.Answer(row.answer);
        // Without a main window there is nobody to ask, which is why that row expects no query.
        inModule.hMainWindow = row.window ? host.Handle() : nullptr;
        memset(iniPath, 0xCC, sizeof iniPath);
        LocateSettingsFile();
        EXPECT_EQ(std::string(iniPath), IniFile());
        EXPECT_EQ(host.Queries(), row.window ? 1 : 0);
    }
    {
        SCOPED_TRACE("a window that is gone");
        HWND gone = nullptr;
        {
            // The inner block ends the window's life while its handle is kept, so the record names
            // a window that no longer exists.
            HostSettingsWindow host;
            gone = host.Handle();
        }
        inModule.hMainWindow = gone;
        LocateSettingsFile();
        EXPECT_EQ(std::string(iniPath), IniFile());
    }
    // The pages stay until all rows are done, since two of the answers point into them. With
    // MEM_RELEASE the size has to be 0 and the whole allocation is freed.
    VirtualFree(pages, 0, MEM_RELEASE);
}

// beside and host are the two files before the call. decoder and delegate are what a read must
// give afterwards, and hostHasSection tells whether the host's file ends up with the plug-in's
// section.
struct TakeOverCase {
    const char* name;
    const char* beside;     // plugin.ini beside the DLL; nullptr: none
    const char* host;       // the host's Plugins\plugin.ini; nullptr: none
    const char* decoder;    // read afterwards; nullptr: the default
    const char* delegate;   // nullptr: the default beside the DLL
    bool hostHasSection;    // afterwards
};

const char kBesideValues[] =
    "[Orvalle]\r\nDecoderPath=D:\\Dec\\aa_mp3dec.exe\r\nInputPlugin(MP3)DllPath=E:\\Winamp\\in_x.dll\r\n";

// It is the section, not its keys, that marks the host's file as already in use. So a bare section
// wins over values beside the DLL, and a take-over with nothing but defaults still writes one.
// Without that mark, a host's file holding only defaults would be filled from beside the DLL at a
// later start.
const TakeOverCase kTakeOverCases[] = {
    {"values beside the DLL are taken into the host's file", kBesideValues, nullptr, "D:\\Dec\\aa_mp3dec.exe",
     "E:\\Winamp\\in_x.dll", true},
    {"defaults beside the DLL leave the bare section", "[Orvalle]\r\nExtra=1\r\n", nullptr, nullptr, nullptr, true},
    {"an empty value is taken as empty", "[Orvalle]\r\nDecoderPath=\r\n", nullptr, "", nullptr, true},
    {"a section in other letter case is the same section", "[orvalle]\r\nDecoderPath=D:\\d.exe\r\n", nullptr,
     "D:\\d.exe", nullptr, true},
    {"the host's file without the section is taken into", kBesideValues, "[Other]\r\nA=1\r\n",
     "D:\\Dec\\aa_mp3dec.exe", "E:\\Winamp\\in_x.dll", true},
    {"the host's bare section wins", kBesideValues, "[Orvalle]\r\n", nullptr, nullptr, true},
    {"the host's values win", kBesideValues, "[Orvalle]\r\nDecoderPath=F:\\host.exe\r\n", "F:\\host.exe", nullptr,
     true},
    {"nothing beside the DLL: nothing is written", nullptr, nullptr, nullptr, nullptr, false},
    {"beside the DLL without the section: nothing is written", "[Other]\r\nDecoderPath=D:\\x.exe\r\n", nullptr,
     nullptr, nullptr, false},
};

TEST_F(SettingsTest, FirstUseOfTheHostsFileTakesTheSectionFromBesideTheDll)
{
    const std::string dll = scratch_ + "\\dll";
    ASSERT_TRUE(CreateDirectoryA(dll.c_str(), nullptr));
    LoadPluginFrom(dll);
    const std::string besideFile = dll + "\\plugin.ini";
    for (const TakeOverCase& row : kTakeOverCases) {
        SCOPED_TRACE(row.name);
        // A new profile for each row, because a section left in the host's file by one row would
        // stop the take-over in the next.
        const std::string profile = MakeScratchDir("settings-profile");
        const std::string hostFile = profile + "\\Plugins\\plugin.ini";
        DeleteFileA(besideFile.c_str());
        if (row.beside) {
            ASSERT_TRUE(WriteWholeFile(besideFile, row.beside));
        }
        if (row.host) {
            // Made only for rows that begin with a host's file. In the others the take-over has to
            // create the folder itself.
            ASSERT_TRUE(CreateDirectoryA((profile + "\\Plugins").c_str(), nullptr));
            ASSERT_TRUE(WriteWholeFile(hostFile, row.host));
        }
        HostSettingsWindow host;
        host.AnswerFolder(profile);
        inModule.hMainWindow = host.Handle();

        // Locating does the take-over as well; no save is needed to bring the values across.
        LocateSettingsFile();
        ASSERT_EQ(std::string(iniPath), hostFile);
        char fallback[kPathChars];
        GetDefaultDecoderPath(fallback);
        ReadPathSetting(kDecoderPathKey, fallback, decoderPath);
        EXPECT_EQ(std::string(decoderPath), row.decoder ? row.decoder : kDefaultDecoder);
        GetDefaultInputPluginPath(fallback);
        ReadPathSetting(kInputPluginPathKey, fallback, inputPluginPath);
        EXPECT_EQ(std::string(inputPluginPath), row.delegate ? row.delegate : dll + "\\in_mp3.dll");

        // Either spelling counts, since a row's section may be written in lower case.
        const std::string written = ReadWholeFile(hostFile);
        EXPECT_EQ(written.find("[Orvalle]") != std::string::npos || written.find("[orvalle]") != std::string::npos,
                  row.hostHasSection)
            << written;
        // When there was nothing to take over, not even an empty Plugins folder may be left in the
        // profile.
        if (!row.host && !row.hostHasSection) {
            EXPECT_EQ(GetFileAttributesA((profile + "\\Plugins").c_str()), INVALID_FILE_ATTRIBUTES);
        }
        if (row.host) {
            // Position 0 means that the file still begins with its old content, so whatever was
            // added stands after it.
            EXPECT_EQ(written.find(row.host), 0u) << "the host's file keeps what it had: " << written;
        }
        // The take-over copies and does not move: the source must be the same byte for byte.
        EXPECT_EQ(ReadWholeFile(besideFile), row.beside ? row.beside : "") << "the file beside the DLL stays";
        EXPECT_EQ(ReadKey(hostFile, "Orvalle", "Extra"), kAbsent) << "only the two keys are taken";

        // Once taken, a file beside the DLL changed later never wins again.
        if (row.hostHasSection) {
            // Plays a file beside the DLL that changes after the take-over. Locating again must
            // find the section in the host's file and leave this newer value alone.
            ASSERT_TRUE(WriteWholeFile(besideFile, "[Orvalle]\r\nDecoderPath=G:\\stale.exe\r\n"));
            LocateSettingsFile();
            GetDefaultDecoderPath(fallback);
            ReadPathSetting(kDecoderPathKey, fallback, decoderPath);
            EXPECT_EQ(std::string(decoderPath), row.decoder ? row.decoder : kDefaultDecoder);
        }
        RemoveTree(profile);
    }
}

// When the host's file cannot take the section, the settings are read from
// beside the DLL as before, and the host's file is left as it was.
TEST_F(SettingsTest, TakeOverThatCannotBeWrittenKeepsTheSettingsBesideTheDll)
{
    const std::string dll = scratch_ + "\\dll";
    ASSERT_TRUE(CreateDirectoryA(dll.c_str(), nullptr));
    LoadPluginFrom(dll);
    ASSERT_TRUE(WriteWholeFile(dll + "\\plugin.ini", kBesideValues));
    const std::string profile = scratch_ + "\\profile";
    const std::string plugins = profile + "\\Plugins";
    const std::string hostFile = plugins + "\\plugin.ini";
    ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(plugins.c_str(), nullptr));
    // No section of the plug-in's, so a take-over is due and the attempt to write is really made.
    const std::string hostContent = "[Other]\r\nA=1\r\n";
    ASSERT_TRUE(WriteWholeFile(hostFile, hostContent));
    // Held until the test ends. It must bar writing but still let the file be read, since its
    // content is compared at the end while this is in force.
    UnwritableFile unwritable(hostFile);
    ASSERT_TRUE(unwritable.Held());

    // Two ways for the write to fail: the file refuses it, or the profile folder is not there at
    // all.
    const struct {
        const char* name;
        std::string folder;
    } rows[] = {
        {"a settings file that cannot be written", profile},
        {"a host folder that does not exist", scratch_ + "\\missing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostSettingsWindow host;
        host.AnswerFolder(row.folder);
        inModule.hMainWindow = host.Handle();
        LocateSettingsFile();
        // The whole location falls back, not just the reading, so a later save goes to the same
        // file the values came from.
        EXPECT_EQ(std::string(iniPath), dll + "\\plugin.ini");
        char fallback[kPathChars];
        GetDefaultDecoderPath(fallback);
        ReadPathSetting(kDecoderPathKey, fallback, decoderPath);
        EXPECT_STREQ(decoderPath, "D:\\Dec\\aa_mp3dec.exe");
    }
    EXPECT_EQ(ReadWholeFile(hostFile), hostContent);
    // The Plugins folder may be made inside a profile that exists, but the profile itself is not
    // created.
    EXPECT_EQ(GetFileAttributesA((scratch_ + "\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A host that keeps its plug-ins' settings in its own folder names the file
// beside the DLL: nothing is taken over or changed.
TEST_F(SettingsTest, HostFolderThatHoldsThePluginNamesTheSameFile)
{
    const std::string plugins = scratch_ + "\\Plugins";
    ASSERT_TRUE(CreateDirectoryA(plugins.c_str(), nullptr));
    LoadPluginFrom(plugins);
    const std::string content = "[Orvalle]\r\nDecoderPath=D:\\Dec\\aa_mp3dec.exe\r\n";
    ASSERT_TRUE(WriteWholeFile(plugins + "\\plugin.ini", content));
    HostSettingsWindow host;
    // The host names the parent, so adding "\\Plugins\\plugin.ini" leads back to the DLL's own
    // folder and both files are one.
    host.AnswerFolder(scratch_);
    inModule.hMainWindow = host.Handle();
    LocateSettingsFile();
    EXPECT_EQ(lstrcmpiA(iniPath, (plugins + "\\plugin.ini").c_str()), 0) << iniPath;
    // Taking over from a file into itself could double or lose its lines, so the content has to be
    // the same to the byte.
    EXPECT_EQ(ReadWholeFile(plugins + "\\plugin.ini"), content);
}

// A host that answers with its plug-ins folder, the one that holds the DLL
// (Plainamp does), means the file beside the DLL, however it spells the
// folder: no Plugins folder below it, nothing taken over or moved.
TEST_F(SettingsTest, HostFolderThatIsThePluginsOwnNamesTheFileBesideIt)
{
    const std::string plugins = scratch_ + "\\My Player Plugins";
    ASSERT_TRUE(CreateDirectoryA(plugins.c_str(), nullptr));
    LoadPluginFrom(plugins);
    char shortName[kPathChars] = "";
    // On a volume without short names this gives the long path back, and the last row then repeats
    // the first one.
    GetShortPathNameA(plugins.c_str(), shortName, kPathChars);
    // Five spellings of one folder. Comparing text would recognise the first at best with some
    // tidying of the second and third; the detour through ".." and the short name need the folder
    // itself to be recognised.
    const struct {
        const char* name;
        std::string answer;
    } rows[] = {
        {"as the DLL's own name has it", plugins},
        {"with a trailing backslash", plugins + "\\"},
        {"in upper case", Upper(plugins)},
        {"by way of its parent", plugins + "\\..\\My Player Plugins"},
        {"by its short name", shortName},
    };
    const std::string content = "[Orvalle]\r\nDecoderPath=D:\\Dec\\aa_mp3dec.exe\r\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ": " + row.answer);
        // Written anew for each row because the save at the end of the round changes it.
        ASSERT_TRUE(WriteWholeFile(plugins + "\\plugin.ini", content));
        HostSettingsWindow host;
        host.AnswerFolder(row.answer);
        inModule.hMainWindow = host.Handle();
        memset(iniPath, 0xCC, sizeof iniPath);
        LocateSettingsFile();
        // The result has the DLL's own spelling of the folder, whichever one the host answered
        // with.
        EXPECT_EQ(std::string(iniPath), plugins + "\\plugin.ini");
        EXPECT_EQ(host.Queries(), 1);
        EXPECT_EQ(ReadWholeFile(plugins + "\\plugin.ini"), content);

        EXPECT_TRUE(SaveSettings("D:\\Other\\aa_mp3dec.exe", "E:\\in_x.dll"));
        EXPECT_EQ(ReadKey(plugins + "\\plugin.ini", "Orvalle", kDecoderPathKey), "D:\\Other\\aa_mp3dec.exe");
        // Had the answer been taken for a profile folder, the save would have made Plugins here
        // and put the file into it.
        EXPECT_EQ(GetFileAttributesA((plugins + "\\Plugins").c_str()), INVALID_FILE_ATTRIBUTES)
            << "no Plugins folder below the DLL's";
    }
}

TEST_F(SettingsTest, SaveStoresBothValuesOrReportsThatItCouldNot)
{
    LoadPluginFrom(scratch_);
    LocateSettingsFile();
    ASSERT_TRUE(WriteWholeFile(IniFile(), kNeighbours));

    EXPECT_TRUE(SaveSettings("D:\\new\\aa_mp3dec.exe", "D:\\new\\in_mp3.dll"));
    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kDecoderPathKey), "D:\\new\\aa_mp3dec.exe");
    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kInputPluginPathKey), "D:\\new\\in_mp3.dll");
    // Both keys were saved, so there is no untouched one to name; the decoder's new value is
    // passed in its place.
    ExpectNeighboursKept(kDecoderPathKey, "D:\\new\\aa_mp3dec.exe");

    // Defaults remove both keys.
    char delegateDefault[kPathChars];
    GetDefaultInputPluginPath(delegateDefault);
    // Passing both defaults has to undo the save above: the keys go, and the values follow the
    // system and the DLL again.
    EXPECT_TRUE(SaveSettings(kDefaultDecoder, delegateDefault));
    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kDecoderPathKey), kAbsent);
    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kInputPluginPathKey), kAbsent);

    ASSERT_TRUE(WriteWholeFile(IniFile(), kNeighbours));
    {
        // The block limits the lock to the two saves that must fail. After it the file is compared
        // whole, which shows that a failed save left neither of the two values behind.
        UnwritableFile unwritable(IniFile());
        ASSERT_TRUE(unwritable.Held());
        EXPECT_FALSE(SaveSettings("D:\\other\\aa_mp3dec.exe", "D:\\other\\in_mp3.dll"));
        EXPECT_FALSE(SavePathSetting(kDecoderPathKey, "D:\\other\\aa_mp3dec.exe", kDefaultDecoder));
    }
    EXPECT_EQ(ReadWholeFile(IniFile()), kNeighbours);

    // An empty iniPath is the state LocateSettingsFile leaves when there is no place for the file;
    // a save must then report failure and not pretend success.
    iniPath[0] = '\0';
    EXPECT_FALSE(SaveSettings("D:\\other\\aa_mp3dec.exe", "D:\\other\\in_mp3.dll")) << "no file to store them in";
}

struct ModuleFolderCase {
    const char* name;
    std::vector<std::wstring> levels;  // folders under the scratch folder
    bool placed;                       // the settings have a place beside the DLL
};

// The length of -1 makes the call convert up to and including the terminator, in the same code
// page that the paths under test are in.
std::wstring WideOf(const char* ansi)
{
    wchar_t wide[kPathChars] = L"";
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, kPathChars);
    return wide;
}

// Turns short names back into long ones, so a path can be compared with the folder the test
// created. For a path that does not exist the buffer stays empty, which matches no folder.
std::wstring LongFormOf(const std::wstring& path)
{
    wchar_t longPath[1024] = L"";
    GetLongPathNameW(path.c_str(), longPath, 1024);
    return longPath;
}

// The plug-in's folder as the code page cannot give it: letters it lacks, or
// Japanese letters that take two bytes each, so a path of fewer than 260
// characters takes more than 260 bytes and its ANSI form would be cut. The
// settings lie beside the DLL under the folder's short name. A module name of
// more than 260 characters is cut in any form: no place.
TEST_F(SettingsTest, PluginFolderTheCodePageCannotHoldIsTakenByItsShortName)
{
    // Code page 932 gives the byte counts the rows rely on; in one that holds other letters or
    // counts them differently, they would test something else.
    ASSERT_EQ(GetACP(), 932u) << "the test session must run with LC_ALL=ja_JP.UTF-8";
    // 60 letters are 120 bytes, so two levels take 240 bytes but 120 characters. With the
    // separators and the DLL's name that is 257 bytes before the scratch folder is counted, which
    // takes it past 260.
    const std::wstring japanese60(60, L'\x6F22');
    const std::wstring long90(90, L'x');
    // The first name is split before the "d" because d is a hexadecimal digit and would otherwise
    // be read as part of the escape. In the last row three levels of 90 come to 270 characters by
    // themselves.
    const ModuleFolderCase rows[] = {
        {"letters outside the code page", {L"\x0141\x00F3" L"d\x017A"}, true},
        {"Japanese letters of more than 260 bytes", {japanese60, japanese60}, true},
        {"a module name of more than 260 characters", {long90, long90, long90}, false},
    };
    for (const ModuleFolderCase& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring folder = L"\\\\?\\" + Widen(scratch_);
        for (const std::wstring& level : row.levels) {
            folder += L"\\" + level;
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
        }
        const std::wstring dll = folder + L"\\in_orvalle.dll";
        ASSERT_TRUE(CopyFileW(Widen(BinPath("fixtures\\in_plain.dll")).c_str(), dll.c_str(), FALSE));
        // LoadPluginFrom takes its path in the code page, which cannot spell these folders, so the
        // module is loaded and recorded by hand here.
        plugin_ = LoadLibraryW(dll.c_str());
        ASSERT_NE(plugin_, nullptr) << GetLastError();
        inModule.hDllInstance = plugin_;

        memset(iniPath, 0xCC, sizeof iniPath);
        LocateSettingsFile();
        char delegate[kPathChars];
        memset(delegate, 0xCC, sizeof delegate);
        GetDefaultInputPluginPath(delegate);
        if (row.placed) {
            const std::string ini = iniPath;
            const std::string inMp3 = delegate;
            // "\\plugin.ini" and "\\in_mp3.dll" are both 11 characters. The size check keeps the
            // subtraction from wrapping when a path is shorter, and the assertion then shows the
            // path itself.
            ASSERT_EQ(ini.size() > 11 ? ini.substr(ini.size() - 11) : ini, "\\plugin.ini");
            ASSERT_EQ(inMp3.size() > 11 ? inMp3.substr(inMp3.size() - 11) : inMp3, "\\in_mp3.dll");
            // Drops the 4 characters of the prefix, which the paths under test do not have.
            const std::wstring plainFolder = folder.substr(4);
            // The folder part may be in its short form, so it is expanded before it is compared.
            // This proves that it leads to the right folder without fixing which short name the
            // system gave it.
            EXPECT_EQ(LongFormOf(WideOf(ini.substr(0, ini.size() - 11).c_str())), plainFolder) << ini;
            EXPECT_EQ(LongFormOf(WideOf(inMp3.substr(0, inMp3.size() - 11).c_str())), plainFolder) << inMp3;
        } else {
            EXPECT_STREQ(iniPath, "");
            EXPECT_STREQ(delegate, "");
            // The host's folder still gives the settings a place.
            HostSettingsWindow host;
            host.AnswerFolder(scratch_);
            inModule.hMainWindow = host.Handle();
            LocateSettingsFile();
            EXPECT_EQ(std::string(iniPath), scratch_ + "\\Plugins\\plugin.ini");
            // The window ends with this block, so the record must not go on naming it.
            inModule.hMainWindow = nullptr;
        }
        UnloadPlugin();
        // Removes the first level and what lies below it by its wide, prefixed name; the folders
        // cannot all be named in the code page. The DLL has to be unloaded first.
        RemoveTreeW(L"\\\\?\\" + Widen(scratch_) + L"\\" + row.levels[0]);
    }
}

// The uninstall's removal: only the section goes, every other byte stays.
struct RemoveCase {
    const char* name;
    const char* before;
    const char* after;
};

TEST_F(SettingsTest, RemovingTheSectionLeavesEveryOtherSectionAsItWas)
{
    // The expected text is what is left when the section's header and keys are cut out, up to the
    // next header. The header matches in any letter case, and a file without the section stays as
    // it is.
    const RemoveCase cases[] = {
        {"among others", "[Player]\r\nSkin=Blue\r\n[Orvalle]\r\nDecoderPath=C:\\d.exe\r\n[Tail]\r\nA=1\r\n",
         "[Player]\r\nSkin=Blue\r\n[Tail]\r\nA=1\r\n"},
        {"written in another case", "[orvalle]\r\nDecoderPath=x\r\n[Tail]\r\nA=1\r\n", "[Tail]\r\nA=1\r\n"},
        {"absent", "[Player]\r\nSkin=Blue\r\n", "[Player]\r\nSkin=Blue\r\n"},
    };
    for (const RemoveCase& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteWholeFile(IniFile(), row.before));
        // The file is passed by name and iniPath plays no part, so no plug-in is loaded and
        // nothing is located in this test.
        EXPECT_TRUE(RemoveSettingsSection(IniFile().c_str()));
        EXPECT_EQ(ReadWholeFile(IniFile()), row.after);
    }
    const std::string missing = scratch_ + "\\missing.ini";
    // Nothing to remove counts as success. That holds for a missing file, and below for an empty
    // and a null name.
    EXPECT_TRUE(RemoveSettingsSection(missing.c_str()));
    EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES) << "no file is made";
    EXPECT_TRUE(RemoveSettingsSection(""));
    EXPECT_TRUE(RemoveSettingsSection(nullptr));
}

}  // namespace

namespace {

// ClaimMp3 is on unless the file says 0; only "off" is ever stored, and the
// first use of the host's file takes it over with the paths.
TEST_F(SettingsTest, ClaimMp3IsOnUnlessStoredAsZero)
{
    LoadPluginFrom(scratch_);
    LocateSettingsFile();
    // The 2 shows that the value is not compared with 1: it is the stored 0 that switches the
    // setting off.
    const struct {
        const char* name;
        const char* content;  // null: no file
        bool claim;
    } rows[] = {
        {"no file", nullptr, true},
        {"no key", "[Orvalle]\r\nDecoderPath=D:\\a.exe\r\n", true},
        {"0", "[Orvalle]\r\nClaimMp3=0\r\n", false},
        {"1", "[Orvalle]\r\nClaimMp3=1\r\n", true},
        {"2", "[Orvalle]\r\nClaimMp3=2\r\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteFileA(IniFile().c_str());
        if (row.content) {
            ASSERT_TRUE(WriteWholeFile(IniFile(), row.content));
        }
        EXPECT_EQ(ReadClaimMp3Setting(), row.claim);
    }
    ASSERT_TRUE(WriteWholeFile(IniFile(), "[Orvalle]\r\nExtra=keep me\r\n"));
    // Off differs from the default and is written as "0"; saving on below takes the key out again
    // and leaves Extra alone.
    ASSERT_TRUE(SaveClaimMp3Setting(false));
    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kClaimMp3Key), "0");
    ASSERT_TRUE(SaveClaimMp3Setting(true));
    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kClaimMp3Key), kAbsent) << "the default is not written";
    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", "Extra"), "keep me");

    const std::string profile = MakeScratchDir("settings-profile claim");
    // The profile is empty, so the locate below has a section to take over, and the 0 must come
    // with it. Lost on the way, it would read as on, since that is what a missing key means.
    ASSERT_TRUE(WriteWholeFile(IniFile(), "[Orvalle]\r\nClaimMp3=0\r\n"));
    HostSettingsWindow host;
    host.AnswerFolder(profile);
    inModule.hMainWindow = host.Handle();
    LocateSettingsFile();
    ASSERT_EQ(std::string(iniPath), profile + "\\Plugins\\plugin.ini");
    EXPECT_EQ(ReadKey(iniPath, "Orvalle", kClaimMp3Key), "0");
    EXPECT_FALSE(ReadClaimMp3Setting());
    // Clears the record, so nothing after this point asks the test's host window.
    inModule.hMainWindow = nullptr;
    RemoveTree(profile);
}

// PrestartNext is read as ClaimMp3 is (on unless the file says 0), has no
// control that stores it, and goes with the paths when the host's file is
// first used.
TEST_F(SettingsTest, PrestartNextIsOnUnlessStoredAsZeroAndIsTakenOver)
{
    LoadPluginFrom(scratch_);
    LocateSettingsFile();
    // The row without the key stores ClaimMp3=0, which shows that the two settings are read from
    // keys of their own and one does not switch off the other.
    const struct {
        const char* name;
        const char* content;  // null: no file
        bool on;
    } rows[] = {
        {"no file", nullptr, true},
        {"no key", "[Orvalle]\r\nClaimMp3=0\r\n", true},
        {"0", "[Orvalle]\r\nPrestartNext=0\r\n", false},
        {"1", "[Orvalle]\r\nPrestartNext=1\r\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteFileA(IniFile().c_str());
        if (row.content) {
            ASSERT_TRUE(WriteWholeFile(IniFile(), row.content));
        }
        EXPECT_EQ(ReadPrestartNextSetting(), row.on);
    }

    const std::string profile = MakeScratchDir("settings-profile prestart");
    // Written straight into the file beside the DLL; this is the value the take-over has to carry
    // into the empty profile.
    ASSERT_TRUE(WriteWholeFile(IniFile(), "[Orvalle]\r\nPrestartNext=0\r\n"));
    HostSettingsWindow host;
    host.AnswerFolder(profile);
    inModule.hMainWindow = host.Handle();
    LocateSettingsFile();
    ASSERT_EQ(std::string(iniPath), profile + "\\Plugins\\plugin.ini");
    // The file is checked first and the read after it: a key that was not carried over would show
    // as absent here and as on below.
    EXPECT_EQ(ReadKey(iniPath, "Orvalle", kPrestartNextKey), "0");
    EXPECT_FALSE(ReadPrestartNextSetting());
    inModule.hMainWindow = nullptr;
    RemoveTree(profile);
}

}  // namespace
