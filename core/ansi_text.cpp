#include "core/ansi_text.h"

namespace {

void* Allocate(size_t bytes)
{
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void Release(void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

// Without best-fit mapping a character that does not convert becomes the
// default character instead of a look-alike. Code pages that take no flags
// (a UTF-8 system code page) refuse the flag; they lose nothing anyway.
int ToAnsi(const wchar_t* text, int length, char* target, int capacity)
{
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, target, capacity, nullptr, nullptr);
    if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS)
        return WideCharToMultiByte(CP_ACP, 0, text, length, target, capacity, nullptr, nullptr);
    return n;
}

int WideLength(const wchar_t* text)
{
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

int AnsiLength(const char* text)
{
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

}  // namespace

WideCopy::WideCopy(const char* ansi)
{
    if (!ansi)
        return;
    text = empty;
    const int length = AnsiLength(ansi);
    if (length == 0)
        return;
    const int needed = MultiByteToWideChar(CP_ACP, 0, ansi, length, nullptr, 0);
    if (needed <= 0)
        return;
    auto* copy = needed < kLocalChars
                     ? local
                     : static_cast<wchar_t*>(Allocate((static_cast<size_t>(needed) + 1) * sizeof(wchar_t)));
    if (!copy)
        return;
    const int written = MultiByteToWideChar(CP_ACP, 0, ansi, length, copy, needed);
    copy[written > 0 ? written : 0] = L'\0';
    text = copy;
}

WideCopy::~WideCopy()
{
    if (text != empty && text != local)
        Release(text);
}

int WideToAnsiBounded(const wchar_t* text, int length, char* target, int capacity)
{
    if (!target || capacity < 1)
        return 0;
    target[0] = '\0';
    if (!text)
        return 0;
    // A length of zero or more is taken as given, with no search for a NUL, so text must hold that
    // many characters.
    if (length < 0)
        length = WideLength(text);
    if (length == 0)
        return 0;
    const int needed = ToAnsi(text, length, nullptr, 0);
    if (needed <= 0)
        return 0;
    auto* whole = static_cast<char*>(Allocate(static_cast<size_t>(needed)));
    if (!whole)
        return 0;
    const int converted = ToAnsi(text, length, whole, needed);
    // Whole characters only: a lead byte takes its trail byte along.
    int fits = 0;
    // With capacity 4, one single-byte and two double-byte characters stop at 3 bytes: the last
    // would need 5, and one byte is kept for the NUL.
    while (fits < converted) {
        const int step = IsDBCSLeadByte(static_cast<BYTE>(whole[fits])) ? 2 : 1;
        if (fits + step > converted || fits + step > capacity - 1)
            break;
        fits += step;
    }
    CopyMemory(target, whole, static_cast<size_t>(fits));
    target[fits] = '\0';
    Release(whole);
    return fits;
}

int AnsiToWideBounded(const char* text, int length, wchar_t* target, int capacity)
{
    if (!target || capacity < 1)
        return 0;
    target[0] = L'\0';
    if (!text)
        return 0;
    if (length < 0)
        length = AnsiLength(text);
    if (length == 0)
        return 0;
    const int needed = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    if (needed <= 0)
        return 0;
    auto* whole = static_cast<wchar_t*>(Allocate(static_cast<size_t>(needed) * sizeof(wchar_t)));
    if (!whole)
        return 0;
    const int converted = MultiByteToWideChar(CP_ACP, 0, text, length, whole, needed);
    int fits = converted < capacity - 1 ? converted : capacity - 1;
    // With capacity 3, a letter followed by a surrogate pair first gives 2, which ends on the high
    // half, so only the letter is kept.
    if (fits > 0 && fits < converted && IS_HIGH_SURROGATE(whole[fits - 1]))
        --fits;
    if (fits < 0)
        fits = 0;
    CopyMemory(target, whole, static_cast<size_t>(fits) * sizeof(wchar_t));
    target[fits] = L'\0';
    Release(whole);
    return fits;
}
