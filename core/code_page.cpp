#include "core/code_page.h"

namespace {

// WC_ERR_INVALID_CHARS, which the headers hide below Vista.
constexpr DWORD kRefuseInvalidCharacters = 0x00000080;

}  // namespace

bool CodePageIsUtf8(UINT codePage)
{
    return codePage == CP_UTF8 || (codePage == CP_ACP && GetACP() == CP_UTF8);
}

bool WideToCodePageExact(UINT codePage, const wchar_t* text, char* target, int capacity)
{
    if (!target || capacity < 1)
        return false;
    target[0] = '\0';
    if (!text)
        return false;
    int bytes = 0;
    if (CodePageIsUtf8(codePage)) {
        // A lone surrogate has no UTF-8 form; without the flag it would
        // become U+FFFD
        // silently (XP knows no such flag, and is never a UTF-8 system).
        bytes = WideCharToMultiByte(codePage, kRefuseInvalidCharacters, text, -1, target, capacity, nullptr, nullptr);
        if (bytes == 0 && GetLastError() == ERROR_INVALID_FLAGS)
            bytes = WideCharToMultiByte(codePage, 0, text, -1, target, capacity, nullptr, nullptr);
    } else {
        BOOL usedDefault = FALSE;
        bytes = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, -1, target, capacity, nullptr,
                                    &usedDefault);
        if (usedDefault)
            bytes = 0;
    }
    if (bytes <= 0) {
        target[0] = '\0';
        return false;
    }
    return true;
}
