#include "plugin/host_record.h"

#include <windows.h>

#include <atomic>

#include "config/version_strings.h"
#include "core/ansi_path.h"
#include "core/constants.h"

namespace {

const char kHostProduct[] = "Winamp";
const char* const kProductStrings[] = {"ProductName", "FileDescription", "InternalName"};
// 5.3 in the fixed part's high word: major in its upper half, minor below.
constexpr DWORD kFirstUnicodeHostVersion = MAKELONG(3, 5);

bool NamesHostProduct(const VersionStrings& strings)
{
    for (const char* name : kProductStrings) {
        const char* value = strings.Find(name);
        if (value && lstrcmpiA(value, kHostProduct) == 0)
            return true;
    }
    return false;
}

// 0 not chosen yet, else the HostRecord plus 1.
std::atomic<int> chosen{0};

}  // namespace

HostRecord RecordForHostExecutable(const char* path)
{
    if (!path || !path[0])
        return HostRecord::kAnsi;
    const VersionStrings strings(path);
    if (strings.GetStatus() != VersionStrings::kRead || !NamesHostProduct(strings))
        return HostRecord::kAnsi;
    DWORD high = 0;
    DWORD low = 0;
    if (!strings.FileVersion(&high, &low))
        return HostRecord::kAnsi;
    return high >= kFirstUnicodeHostVersion ? HostRecord::kUnicode : HostRecord::kAnsi;
}

HostRecord RecordForThisHost()
{
    const int known = chosen.load();
    if (known != 0)
        return static_cast<HostRecord>(known - 1);
    HostRecord record = HostRecord::kAnsi;
    wchar_t executable[kHostNameChars];
    const DWORD length = GetModuleFileNameW(nullptr, executable, kHostNameChars);
    char ansi[kPathChars];
    if (length > 0 && length < static_cast<DWORD>(kHostNameChars) && AnsiPathOf(executable, ansi))
        record = RecordForHostExecutable(ansi);
    int expected = 0;
    chosen.compare_exchange_strong(expected, static_cast<int>(record) + 1);
    return static_cast<HostRecord>(chosen.load() - 1);
}

const char* HostRecordNote(HostRecord record)
{
    return record == HostRecord::kUnicode ? "; Unicode record." : "; ANSI record.";
}
