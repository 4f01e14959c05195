#include "core/ansi_path.h"

#include <atomic>

#include "core/code_page.h"
#include "core/constants.h"

namespace {

std::atomic<ShortPathNameSource> shortPathNameSource{nullptr};

const wchar_t kExtendedPrefix[] = L"\\\\?\\";
const wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";
constexpr int kExtendedPrefixChars = 4;
constexpr int kExtendedUncPrefixChars = 8;

bool StartsWith(const wchar_t* text, const wchar_t* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

// The short form of path, given back without the extended-length prefix
// that a long path needs on the way in; 0 when there is none or it does not
// fit chars.
DWORD ShortPathName(const wchar_t* path, wchar_t* shortPath, DWORD chars)
{
    wchar_t extended[kHostNameChars + kExtendedUncPrefixChars];
    if (!ExtendedPathOf(path, extended, kHostNameChars + kExtendedUncPrefixChars))
        return 0;
    wchar_t found[kHostNameChars + kExtendedUncPrefixChars];
    const ShortPathNameSource source = shortPathNameSource.load();
    const DWORD size = kHostNameChars + kExtendedUncPrefixChars;
    const DWORD length = source ? source(extended, found, size) : GetShortPathNameW(extended, found, size);
    if (length == 0 || length >= size)
        return 0;
    const wchar_t* plain = found;
    wchar_t unc[kHostNameChars + kExtendedUncPrefixChars];
    if (StartsWith(found, kExtendedUncPrefix)) {
        unc[0] = L'\\';
        lstrcpynW(unc + 1, found + kExtendedUncPrefixChars - 1, kHostNameChars + kExtendedUncPrefixChars - 1);
        plain = unc;
    } else if (StartsWith(found, kExtendedPrefix)) {
        plain = found + kExtendedPrefixChars;
    }
    const int plainLength = lstrlenW(plain);
    if (plainLength >= static_cast<int>(chars))
        return 0;
    lstrcpyW(shortPath, plain);
    return static_cast<DWORD>(plainLength);
}

}  // namespace

void SetShortPathNameSource(ShortPathNameSource source)
{
    shortPathNameSource.store(source);
}

bool ExtendedPathOf(const wchar_t* path, wchar_t* out, int capacity)
{
    if (!path || !out || capacity < 1)
        return false;
    const int length = lstrlenW(path);
    const wchar_t* prefix = L"";
    const wchar_t* rest = path;
    if (length >= kPathChars && !StartsWith(path, kExtendedPrefix)) {
        const bool drive = ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':' &&
                           path[2] == L'\\';
        if (StartsWith(path, L"\\\\")) {
            prefix = kExtendedUncPrefix;
            rest = path + 2;
        } else if (drive) {
            prefix = kExtendedPrefix;
        } else {
            return false;
        }
    }
    if (lstrlenW(prefix) + lstrlenW(rest) >= capacity)
        return false;
    lstrcpyW(out, prefix);
    lstrcatW(out, rest);
    return true;
}

bool AnsiPathOf(const wchar_t* path, char* ansi)
{
    if (!ansi)
        return false;
    ansi[0] = '\0';
    if (!path || !path[0])
        return false;
    if (lstrlenW(path) < kPathChars && WideToCodePageExact(CP_ACP, path, ansi, kPathChars))
        return true;
    wchar_t shortPath[kPathChars];
    const DWORD length = ShortPathName(path, shortPath, kPathChars);
    if (length > 0 && length < static_cast<DWORD>(kPathChars) &&
        WideToCodePageExact(CP_ACP, shortPath, ansi, kPathChars))
        return true;
    ansi[0] = '\0';
    return false;
}
