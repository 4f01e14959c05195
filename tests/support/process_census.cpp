#include "process_census.h"

#include <psapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <map>

#include "child_process.h"

namespace {

// Enough fresh handles that, handed out lowest slot first, the last of them
// lies above every slot in use unless that many slots are free below it.
constexpr int kProbeHandles = 64;
// Slots looked at beyond the highest probe, for holes the probes missed.
constexpr uintptr_t kSlotsBeyondProbe = 256;

uintptr_t HighestFreshHandleValue()
{
    // All probes stay open until the last is made; closing each at once would hand out the same
    // slot again. A failed creation counts as 0 and leaves the maximum alone.
    HANDLE probes[kProbeHandles] = {};
    uintptr_t highest = 0;
    for (HANDLE& probe : probes) {
        probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        highest = std::max(highest, reinterpret_cast<uintptr_t>(probe));
    }
    for (HANDLE probe : probes)
        if (probe)
            CloseHandle(probe);
    return highest;
}

// The object type's name ("Event", "File"), or "?".
std::string HandleKind(uintptr_t value)
{
    using QueryObjectFn = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // Looked up once and kept. If the lookup fails, every kind is reported as "?".
    static const auto queryObject = reinterpret_cast<QueryObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    constexpr int kObjectTypeInformation = 2;
    alignas(8) unsigned char buffer[1024];
    ULONG length = 0;
    if (!queryObject ||
        queryObject(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, buffer, sizeof buffer, &length) != 0)
        return "?";
    // The reply begins with the type name, whose Length is in bytes: "Event" has 10, so 5
    // characters are converted.
    const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    char text[128];
    const int chars = WideCharToMultiByte(CP_ACP, 0, name->Buffer, name->Length / 2, text, sizeof text - 1, nullptr,
                                          nullptr);
    return chars > 0 ? std::string(text, static_cast<size_t>(chars)) : std::string("?");
}

}  // namespace

std::vector<uintptr_t> OpenHandleValues()
{
    std::vector<uintptr_t> values;
    // Handle values are multiples of 4, so slots turn into values times 4: a highest probe of 512
    // scans up to 512 + 1024 = 1536. The probes are closed by now and do not show up in the list.
    const uintptr_t last = HighestFreshHandleValue() + 4 * kSlotsBeyondProbe;
    for (uintptr_t value = 4; value <= last; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            values.push_back(value);
    }
    return values;
}

int OpenHandleCount()
{
    DWORD reported = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &reported) && reported > 0)
        return static_cast<int>(reported);
    return static_cast<int>(OpenHandleValues().size());
}

std::string DescribeHandlesSince(const std::vector<uintptr_t>& before)
{
    std::map<std::string, int> kinds;
    // The binary search needs before in ascending order, as OpenHandleValues returns it. Only
    // values are compared, so a new handle that took over the value of a closed one is not
    // reported.
    for (uintptr_t value : OpenHandleValues())
        if (!std::binary_search(before.begin(), before.end(), value))
            ++kinds[HandleKind(value)];
    std::string text;
    for (const auto& kind : kinds)
        text += (text.empty() ? "" : ", ") + kind.first + " x" + std::to_string(kind.second);
    return text.empty() ? "none" : text;
}

uint64_t PrivateBytes()
{
    using GetMemoryInfoFn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    static const auto getMemoryInfo = reinterpret_cast<GetMemoryInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo")));
    if (!getMemoryInfo)
        return 0;
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    // The size tells the call that the longer EX structure was passed, the one that has
    // PrivateUsage.
    counters.cb = sizeof counters;
    if (!getMemoryInfo(GetCurrentProcess(), reinterpret_cast<PPROCESS_MEMORY_COUNTERS>(&counters), sizeof counters))
        return 0;
    // Wine leaves PrivateUsage at 0 and reports the process's anonymous
    // resident and swapped memory as its commit charge.
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

int HandlesLeftPerIdleWait(const std::string& commandLine)
{
    constexpr int kWaits = 8;
    ChildOptions options;
    options.setShowWindow = true;
    options.showWindow = SW_SHOWMINNOACTIVE;
    Child child = StartChild(commandLine, options);
    if (!child.Started())
        return -1;
    // This first wait takes in the child's startup and lies outside the measurement, so one-time
    // costs are not charged to the waits counted below.
    WaitForInputIdle(child.Process(), 5000);
    const int before = OpenHandleCount();
    for (int i = 0; i < kWaits; ++i)
        WaitForInputIdle(child.Process(), 5000);
    // Counted while the child still runs, so that closing it does not change the difference.
    const int after = OpenHandleCount();
    child.Terminate(0, 5000);
    // Adding half of kWaits rounds to the nearest whole number: 9 extra handles give 13 / 8 = 1,
    // and 3 give 7 / 8 = 0, so a few stray handles do not count.
    return (after - before + kWaits / 2) / kWaits;
}

std::set<DWORD> OwnThreadIds()
{
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry = {};
    // Thread32First fails unless dwSize is set. The snapshot covers the threads of the whole
    // system, hence the owner check in the loop.
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

std::vector<DWORD> ChildProcessIds(DWORD parentId, const char* exeName)
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == parentId && _stricmp(entry.szExeFile, exeName) == 0)
            ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

std::vector<std::string> FilesMatching(const std::string& folder, const char* pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // Lists everything and matches the long name afterwards; a pattern given to FindFirstFile
    // would also match short 8.3 names.
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && PathMatchSpecA(found.cFileName, pattern))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

size_t FilesMatchingOnceSettled(const std::string& folder, const char* pattern, size_t expected, DWORD boundMs)
{
    const DWORD start = GetTickCount();
    size_t count = FilesMatching(folder, pattern).size();
    while (count != expected && GetTickCount() - start < boundMs) {
        Sleep(5);
        count = FilesMatching(folder, pattern).size();
    }
    return count;
}

// Widens char by char without a code page, so only ASCII names come through unchanged; others
// belong in the wide constructor.
TempFolderOverride::TempFolderOverride(const std::string& folder)
    : TempFolderOverride(std::wstring(folder.begin(), folder.end()))
{
}

TempFolderOverride::TempFolderOverride(const std::wstring& folder)
{
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        Saved saved = {name, false, std::wstring()};
        // An environment value holds at most 32767 characters, so with its terminator it fits. A
        // length of 0 is recorded as not present.
        std::vector<wchar_t> value(32768);
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length > 0 && length < value.size()) {
            saved.present = true;
            saved.value.assign(value.data(), length);
        }
        saved_.push_back(saved);
        SetEnvironmentVariableW(name, folder.c_str());
    }
}

TempFolderOverride::~TempFolderOverride()
{
    // A null value removes the variable, so one that was absent before is absent again. Overrides
    // that overlap must end in reverse order, or an inner folder is put back.
    for (const Saved& saved : saved_)
        SetEnvironmentVariableW(saved.name, saved.present ? saved.value.c_str() : nullptr);
}
