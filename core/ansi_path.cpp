/*
 * Converts a UTF-16 path to the ANSI code page, trying the path as given and then its short form.
 */
#include "core/ansi_path.h"

#include "core/constants.h"

namespace {

bool AnsiWithoutLoss(const wchar_t* path, char* ansi)
{
    BOOL usedDefault = FALSE;
    const int bytes =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, ansi, kPathChars, nullptr, &usedDefault);
    if (bytes == 0 || usedDefault) {
        ansi[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

bool AnsiPathOf(const wchar_t* path, char* ansi)
{
    if (AnsiWithoutLoss(path, ansi))
        return true;
    wchar_t shortPath[kPathChars];
    const DWORD length = GetShortPathNameW(path, shortPath, kPathChars);
    // A result of kPathChars or more is the size needed, and shortPath then holds no path.
    if (length > 0 && length < static_cast<DWORD>(kPathChars) && AnsiWithoutLoss(shortPath, ansi))
        return true;
    ansi[0] = '\0';
    return false;
}
