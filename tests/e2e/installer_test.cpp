// The installer as a user runs it silently: into a folder laid out like the
// player's (winamp.exe beside a Plugins folder), or into the folder that the
// player's own uninstall entry names; then the uninstaller it registered.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "paths.h"
#include "process_census.h"

namespace {

const char kSetupName[] = "in_orvalle-0.9-setup.exe";
const char kOurKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvalle";
const char kHostKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Winamp";
constexpr DWORD kRunTimeoutMs = 60000;

std::string SetupPath()
{
    return BinDir() + "\\..\\release\\" + kSetupName;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs a command line; its exit code, or -1 if it cannot start or is still
// running at the limit (it is then ended).
long RunCommand(const std::string& command)
{
    const Child child = StartChild(command);
    if (!child.WaitEnded(kRunTimeoutMs))
        return -1;
    return static_cast<long>(child.ExitCode());
}

std::string ReadMachineString(const char* key, const char* value)
{
    char buffer[1024] = "";
    DWORD size = sizeof buffer - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::string();
    return buffer;
}

bool MachineKeyExists(const char* key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

bool SetHostUninstallString(const std::string& command)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHostKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(key, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                   static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Waits until the condition holds; false if it still fails at the limit.
template <typename Condition>
bool Eventually(Condition condition)
{
    const ULONGLONG deadline = GetTickCount64() + kRunTimeoutMs;
    while (!condition()) {
        if (GetTickCount64() > deadline) return false;
        Sleep(50);
    }
    return true;
}

class Installer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Exists(SetupPath())) GTEST_SKIP() << "the installer is not built (makensis is missing)";
        // The tests share the machine's uninstall entries: one at a time.
        lock_ = CreateMutexA(nullptr, FALSE, "OrvalleInstallerTests");
        ASSERT_NE(lock_, nullptr);
        const DWORD wait = WaitForSingleObject(lock_, 2 * kRunTimeoutMs);
        ASSERT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED);
        locked_ = true;
        // A run that was killed half-way may have left its entry behind.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kOurKey);
        // The uninstaller runs from a copy of itself in the temp folder
        // (~nsu*.tmp), which it leaves for a restart to delete: a folder of
        // the test's own takes it, and goes with it.
        temp_ = MakeScratchDir("installer temp");
        tempOverride_ = std::make_unique<TempFolderOverride>(temp_);
    }
    void TearDown() override
    {
        tempOverride_.reset();
        if (!temp_.empty()) {
            // The copy may still be ending.
            EXPECT_TRUE(Eventually([&] {
                RemoveTree(temp_);
                return !Exists(temp_);
            })) << "the installer's temp folder " << temp_ << " could not be removed";
        }
        if (!folder_.empty()) RemoveTree(folder_);
        if (locked_) ReleaseMutex(lock_);
        if (lock_) CloseHandle(lock_);
    }

    // A folder laid out like the player's installation.
    void MakePlayerFolder(bool withPlayer)
    {
        folder_ = MakeScratchDir("player folder");
        if (withPlayer) {
            ASSERT_TRUE(WriteWholeFile(folder_ + "\\winamp.exe", "MZ stand-in player"));
        }
        ASSERT_TRUE(CreateDirectoryA(Plugins().c_str(), nullptr));
        // Other plug-ins keep their settings in the same file.
        ASSERT_TRUE(WriteWholeFile(Plugins() + "\\plugin.ini",
                                   "[Other]\r\nKey=kept\r\n[Orvalle]\r\nDecoderPath=C:\\dec\\aa_mp3dec.exe\r\n"));
    }
    std::string Plugins() const { return folder_ + "\\Plugins"; }

    // Checks the installation in folder_, then runs the registered
    // uninstaller silently and checks that everything it put there is gone.
    void CheckInstalledThenUninstall()
    {
        const std::string dll = Plugins() + "\\in_orvalle.dll";
        ASSERT_TRUE(Exists(dll));
        EXPECT_TRUE(ReadWholeFile(dll) == ReadWholeFile(BinPath("in_orvalle.dll"))) << "the built DLL";
        const std::string uninstaller = Plugins() + "\\Uninstall-Orvalle.exe";
        EXPECT_TRUE(Exists(uninstaller));
        const std::string command = ReadMachineString(kOurKey, "UninstallString");
        EXPECT_EQ(command, "\"" + uninstaller + "\"");
        EXPECT_EQ(ReadMachineString(kOurKey, "InstallLocation"), folder_);
        ASSERT_FALSE(command.empty());

        // The uninstaller hands over to a copy of itself and returns at once.
        EXPECT_EQ(RunCommand(command + " /S"), 0);
        EXPECT_TRUE(Eventually([&] { return !Exists(dll) && !Exists(uninstaller) && !MachineKeyExists(kOurKey); }))
            << "left behind: dll " << Exists(dll) << ", uninstaller " << Exists(uninstaller) << ", registry "
            << MachineKeyExists(kOurKey);
        char kept[64] = "", ours[64] = "";
        const std::string ini = Plugins() + "\\plugin.ini";
        GetPrivateProfileStringA("Other", "Key", "", kept, sizeof kept, ini.c_str());
        GetPrivateProfileStringA("Orvalle", "DecoderPath", "gone", ours, sizeof ours, ini.c_str());
        EXPECT_STREQ(kept, "kept") << "other plug-ins' settings stay";
        EXPECT_STREQ(ours, "gone") << "the plug-in's own settings go";
        EXPECT_TRUE(Exists(folder_ + "\\winamp.exe"));
    }

    HANDLE lock_ = nullptr;
    bool locked_ = false;
    std::string folder_;
    std::string temp_;
    std::unique_ptr<TempFolderOverride> tempOverride_;
};

TEST_F(Installer, SilentInstallIntoTheChosenFolderAndUninstall)
{
    MakePlayerFolder(true);
    // /D= comes last and takes the rest of the line, spaces included.
    ASSERT_EQ(RunCommand("\"" + SetupPath() + "\" /S /D=" + folder_), 0);
    CheckInstalledThenUninstall();
}

struct EntryForm {
    const char* name;
    const char* before;  // around "<folder>\UninstWA.exe"
    const char* after;
};

TEST_F(Installer, FindsThePlayerThroughItsUninstallEntry)
{
    const EntryForm forms[] = {
        {"quoted", "\"", "\""},
        {"quoted with a switch", "\"", "\" /S"},
        {"unquoted, with spaces in the folder", "", ""},
    };
    // A player's entry that the prefix already has is put back afterwards.
    const bool hadEntry = MachineKeyExists(kHostKey);
    const std::string previous = ReadMachineString(kHostKey, "UninstallString");
    for (const EntryForm& form : forms) {
        SCOPED_TRACE(form.name);
        MakePlayerFolder(true);
        ASSERT_TRUE(SetHostUninstallString(form.before + folder_ + "\\UninstWA.exe" + form.after));
        const long result = RunCommand("\"" + SetupPath() + "\" /S");
        if (hadEntry) {
            SetHostUninstallString(previous);
        } else {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, kHostKey);
        }
        ASSERT_EQ(result, 0);
        CheckInstalledThenUninstall();
        RemoveTree(folder_);
    }
}

// Where the player keeps its settings per user, as its paths.ini names the
// folder (or, without one, the usual folder of a per-user installation).
struct PerUserForm {
    const char* name;
    const char* iniDir;   // paths.ini's inidir; null: no paths.ini
    const char* folder;   // the settings folder under %APPDATA%; null: the absolute one
};

TEST_F(Installer, UninstallRemovesTheSectionFromThePerUserFile)
{
    char appData[MAX_PATH] = "";
    ASSERT_GT(GetEnvironmentVariableA("APPDATA", appData, sizeof appData), 0u);
    const PerUserForm forms[] = {
        {"an absolute folder", "", nullptr},
        {"the user's application data", "{26}\\Orvalle installer test", "Orvalle installer test"},
        {"no paths.ini", nullptr, "Winamp"},
    };
    for (const PerUserForm& form : forms) {
        SCOPED_TRACE(form.name);
        MakePlayerFolder(true);
        const std::string settings =
            form.folder ? std::string(appData) + "\\" + form.folder : folder_ + "\\per-user settings";
        const std::string ini = settings + "\\Plugins\\plugin.ini";
        // A file or folder the prefix already has is put back or kept.
        const bool hadFolder = Exists(settings);
        const bool hadFile = Exists(ini);
        const std::string before = hadFile ? ReadWholeFile(ini) : std::string();
        CreateDirectoryA(settings.c_str(), nullptr);
        CreateDirectoryA((settings + "\\Plugins").c_str(), nullptr);
        ASSERT_TRUE(WriteWholeFile(ini, "[Other]\r\nKey=kept\r\n[Orvalle]\r\nDecoderPath=C:\\dec\\aa_mp3dec.exe\r\n"));
        if (form.iniDir) {
            const std::string iniDir = *form.iniDir ? form.iniDir : settings;
            ASSERT_TRUE(WriteWholeFile(folder_ + "\\paths.ini", "[Winamp]\r\ninidir=" + iniDir + "\r\n"));
        }
        ASSERT_EQ(RunCommand("\"" + SetupPath() + "\" /S /D=" + folder_), 0);
        CheckInstalledThenUninstall();
        char kept[64] = "", ours[64] = "";
        GetPrivateProfileStringA("Other", "Key", "", kept, sizeof kept, ini.c_str());
        GetPrivateProfileStringA("Orvalle", "DecoderPath", "gone", ours, sizeof ours, ini.c_str());
        EXPECT_STREQ(kept, "kept") << "other plug-ins' settings stay";
        EXPECT_STREQ(ours, "gone") << "the plug-in's own settings go";
        if (hadFile) {
            WriteWholeFile(ini, before);
        } else if (form.folder && !hadFolder) {
            RemoveTree(settings);
        }
        RemoveTree(folder_);
    }
}

// The player's own Uninstall of the plug-in deletes the DLL; the installed
// uninstaller run afterwards still removes the rest.
TEST_F(Installer, UninstallerAfterThePlayerDeletedTheDll)
{
    MakePlayerFolder(true);
    ASSERT_EQ(RunCommand("\"" + SetupPath() + "\" /S /D=" + folder_), 0);
    ASSERT_TRUE(DeleteFileA((Plugins() + "\\in_orvalle.dll").c_str()));
    const std::string uninstaller = Plugins() + "\\Uninstall-Orvalle.exe";
    EXPECT_EQ(RunCommand("\"" + uninstaller + "\" /S"), 0);
    EXPECT_TRUE(Eventually([&] { return !Exists(uninstaller) && !MachineKeyExists(kOurKey); }))
        << "left behind: uninstaller " << Exists(uninstaller) << ", registry " << MachineKeyExists(kOurKey);
}

TEST_F(Installer, RefusesAFolderWithoutThePlayer)
{
    MakePlayerFolder(false);
    EXPECT_EQ(RunCommand("\"" + SetupPath() + "\" /S /D=" + folder_), 2);
    EXPECT_FALSE(Exists(Plugins() + "\\in_orvalle.dll"));
    EXPECT_FALSE(Exists(Plugins() + "\\Uninstall-Orvalle.exe"));
    EXPECT_FALSE(MachineKeyExists(kOurKey));
}

}  // namespace
