// The settings store on real ini files beside a real module: the plug-in's
// own DLL is played by a copy of a fixture DLL, loaded from a scratch folder
// and put into the record's hDllInstance.
#include "config/settings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "paths.h"
#include "plugin/state.h"

namespace {

const char kDefaultDecoder[] = "C:\\Program Files\\Telos Systems\\Audioactive MP3 Decoder\\aa_mp3dec.exe";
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

std::string ReadKey(const std::string& file, const char* section, const char* key)
{
    char value[1024] = "";
    GetPrivateProfileStringA(section, key, kAbsent, value, sizeof value, file.c_str());
    return value;
}

std::string Upper(std::string text)
{
    CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

class SettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        savedInstance_ = inModule.hDllInstance;
        scratch_ = MakeScratchDir("settings");
    }

    void TearDown() override
    {
        UnloadPlugin();
        inModule.hDllInstance = savedInstance_;
        iniPath[0] = '\0';
        decoderPath[0] = '\0';
        inputPluginPath[0] = '\0';
        for (const std::string& file : extraFiles_)
            DeleteFileA(file.c_str());
        RemoveTree(scratch_);
    }

    // Places a copy of a fixture DLL at folder\name and makes it the plug-in's
    // own module.
    void LoadPluginFrom(const std::string& folder, const std::string& name = "in_orvalle.dll")
    {
        UnloadPlugin();
        const std::string path = folder + "\\" + name;
        ASSERT_TRUE(CopyFileTo(BinPath("fixtures\\in_plain.dll"), path)) << path;
        plugin_ = LoadLibraryA(path.c_str());
        ASSERT_NE(plugin_, nullptr) << path << " error " << GetLastError();
        inModule.hDllInstance = plugin_;
    }

    void UnloadPlugin()
    {
        if (plugin_)
            FreeLibrary(plugin_);
        plugin_ = nullptr;
        inModule.hDllInstance = savedInstance_;
    }

    std::string IniFile() const { return scratch_ + "\\plugin.ini"; }

    void ExpectNeighboursKept(const char* untouchedKey, const std::string& untouchedValue)
    {
        EXPECT_EQ(ReadKey(IniFile(), "Player", "Skin"), "Blue");
        EXPECT_EQ(ReadKey(IniFile(), "Player", "DecoderPath"), "D:\\player\\decoder.exe");
        EXPECT_EQ(ReadKey(IniFile(), "Orvalle", "Extra"), "keep me");
        EXPECT_EQ(ReadKey(IniFile(), "Tail", "A"), "1");
        EXPECT_EQ(ReadKey(IniFile(), "Orvalle", untouchedKey), untouchedValue);
    }

    HINSTANCE savedInstance_ = nullptr;
    HMODULE plugin_ = nullptr;
    std::string scratch_;
    std::vector<std::string> extraFiles_;
};

TEST_F(SettingsTest, NamesOfSectionAndKeys)
{
    EXPECT_STREQ(kSettingsSection, "Orvalle");
    EXPECT_STREQ(kDecoderPathKey, "DecoderPath");
    EXPECT_STREQ(kInputPluginPathKey, "InputPlugin(MP3)DllPath");
}

TEST_F(SettingsTest, DefaultDecoderPathIsTheFixedPathWhereverThePluginIs)
{
    char buffer[kPathChars];
    memset(buffer, 0xCC, sizeof buffer);
    GetDefaultDecoderPath(buffer);
    EXPECT_STREQ(buffer, kDefaultDecoder);

    LoadPluginFrom(scratch_);
    memset(buffer, 0xCC, sizeof buffer);
    GetDefaultDecoderPath(buffer);
    EXPECT_STREQ(buffer, kDefaultDecoder);
}

struct LocateCase {
    const char* name;
    std::vector<std::string> levels;  // folders under the scratch folder, outermost first
};

TEST_F(SettingsTest, SettingsFileAndDefaultDelegateLieBesideThePlugin)
{
    const LocateCase rows[] = {
        {"ordinary folder", {}},
        {"nested folders with spaces and dots", {"My Player 2.9", "Plugins.d"}},
    };
    for (const LocateCase& row : rows) {
        SCOPED_TRACE(row.name);
        std::string folder = scratch_;
        for (const std::string& level : row.levels) {
            folder += "\\" + level;
            ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
        }
        LoadPluginFrom(folder);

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
    const std::string atRoot = "C:\\orvalle-settings-" + std::to_string(GetCurrentProcessId()) + ".dll";
    extraFiles_.push_back(atRoot);
    ASSERT_TRUE(CopyFileTo(BinPath("fixtures\\in_plain.dll"), atRoot)) << "drive C: must be writable";
    plugin_ = LoadLibraryA(atRoot.c_str());
    ASSERT_NE(plugin_, nullptr);
    inModule.hDllInstance = plugin_;

    LocateSettingsFile();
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
        ASSERT_LT(base.size() + 1, row.folderLength);
        const std::string folder = base + "\\" + std::string(row.folderLength - base.size() - 1, 'p');
        ASSERT_EQ(folder.size(), row.folderLength);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << "error " << GetLastError();
        LoadPluginFrom(folder, "a.dll");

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
            ReadPathSetting(kDecoderPathKey, "D:\\fallback.exe", decoderPath);
            EXPECT_STREQ(decoderPath, "D:\\fallback.exe");
            SavePathSetting(kDecoderPathKey, "D:\\new.exe", kDefaultDecoder);
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
            ASSERT_NE(search, INVALID_HANDLE_VALUE);
            do {
                const std::string name = found.cFileName;
                EXPECT_TRUE(name == "." || name == ".." || name == "a.dll") << "wrote " << name;
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        UnloadPlugin();
        RemoveTree(base);
    }
}

struct ReadCase {
    const char* name;
    const char* content;           // nullptr: no settings file at all
    const char* decoder;           // nullptr: the default decoder path
    const char* delegate;          // nullptr: the plug-in's folder joined with in_mp3.dll
};

const std::string kLong300 = "D:\\" + std::string(297, 'a');
const std::string kLongContent = "[Orvalle]\r\nDecoderPath=" + kLong300 +
                                 "\r\nInputPlugin(MP3)DllPath=" + kLong300 + "\r\n";
const std::string kLong259 = kLong300.substr(0, 259);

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
        GetDefaultInputPluginPath(fallback);
        ReadPathSetting(kInputPluginPathKey, fallback, inputPluginPath);
        EXPECT_EQ(std::string(inputPluginPath), row.delegate ? row.delegate : defaultDelegate);
    }
}

enum class DefaultOf { Decoder, Delegate };

struct SaveCase {
    const char* name;
    DefaultOf key;
    const char* value;    // "<dir>" stands for the plug-in's folder
    bool keyRemains;
};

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

        EXPECT_EQ(ReadKey(IniFile(), "Orvalle", key), row.keyRemains ? value : std::string(kAbsent));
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
    SavePathSetting(kInputPluginPathKey, defaultValue, defaultValue);
    EXPECT_EQ(ReadKey(before + "\\plugin.ini", "Orvalle", kInputPluginPathKey), kAbsent);

    // The folder moves with its settings file.
    UnloadPlugin();
    ASSERT_TRUE(CopyFileTo(before + "\\plugin.ini", after + "\\plugin.ini"));
    LoadPluginFrom(after);
    LocateSettingsFile();
    EXPECT_EQ(std::string(iniPath), after + "\\plugin.ini");
    GetDefaultDecoderPath(defaultValue);
    ReadPathSetting(kDecoderPathKey, defaultValue, decoderPath);
    EXPECT_STREQ(decoderPath, "D:\\Dec\\aa_mp3dec.exe");
    GetDefaultInputPluginPath(defaultValue);
    ReadPathSetting(kInputPluginPathKey, defaultValue, inputPluginPath);
    EXPECT_EQ(std::string(inputPluginPath), after + "\\in_mp3.dll");
}

struct UpdateCase {
    const char* name;
    std::string before;
    std::string value;
    std::string after;
};

TEST_F(SettingsTest, UpdateReplacesOnlyAValueThatDoesNotMatch)
{
    const std::string long300 = "E:\\" + std::string(297, 'b');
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
        memcpy(area, row.before.c_str(), row.before.size() + 1);
        UpdatePathSetting(area, row.value.c_str());
        EXPECT_EQ(std::string(area), row.after);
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
    strcpy(decoderPath, "D:\\Dec\\aa_mp3dec.exe");
    const char typed[] = "d:\\dec\\AA_MP3DEC.EXE";

    char defaultValue[kPathChars];
    GetDefaultDecoderPath(defaultValue);
    SavePathSetting(kDecoderPathKey, typed, defaultValue);
    UpdatePathSetting(decoderPath, typed);

    EXPECT_EQ(ReadKey(IniFile(), "Orvalle", kDecoderPathKey), typed);
    EXPECT_STREQ(decoderPath, "D:\\Dec\\aa_mp3dec.exe");
    ExpectNeighboursKept(kInputPluginPathKey, "D:\\old\\in_mp3.dll");
}

}  // namespace
