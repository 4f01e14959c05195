#include "behaviour.h"

#include <windows.h>
#include <stdlib.h>

namespace {

std::wstring ReadVariable(const wchar_t* name)
{
    wchar_t buffer[1024];
    DWORD length = GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer));
    if (length == 0) return std::wstring();
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed, terminator included. A 1500-character value gives 1501 here and 1500 from the second
    // call. Should the value grow between the calls, got is no longer below length and the result
    // is empty.
    if (length < ARRAYSIZE(buffer)) return std::wstring(buffer, length);
    std::wstring big(length, L'\0');
    DWORD got = GetEnvironmentVariableW(name, &big[0], length);
    big.resize(got < length ? got : 0);
    return big;
}

std::wstring Trimmed(const std::wstring& text)
{
    size_t begin = text.find_first_not_of(L" \t");
    if (begin == std::wstring::npos) return std::wstring();
    size_t end = text.find_last_not_of(L" \t");
    return text.substr(begin, end - begin + 1);
}

bool ParseCount(const std::wstring& text, uint64_t* value)
{
    // At most fifteen digits keep v below 10^15, far inside 64 bits, so the multiplication cannot
    // overflow.
    if (text.empty() || text.size() > 15) return false;
    uint64_t v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + static_cast<uint64_t>(c - L'0');
    }
    *value = v;
    return true;
}

}  // namespace

bool ParsePace(const std::wstring& text, double* pace)
{
    if (text.empty() || text.size() > 20) return false;
    bool seenDigit = false, seenPoint = false;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            seenDigit = true;
        } else if (c == L'.' && !seenPoint) {
            seenPoint = true;
        } else {
            return false;
        }
    }
    // Signs, exponents and blanks have been refused by now, so wcstod sees digits with at most one
    // point: "5." and ".5" pass, a lone "." does not.
    if (!seenDigit) return false;
    *pace = wcstod(text.c_str(), nullptr);
    return true;
}

bool ParseBehaviourList(const std::wstring& text, DecoderBehaviour* b, std::wstring* problem)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(L',', start);
        if (comma == std::wstring::npos) comma = text.size();
        std::wstring word = Trimmed(text.substr(start, comma - start));
        start = comma + 1;
        if (word.empty()) continue;
        const std::wstring stallPrefix = L"stall-after=";
        if (word == L"exit-at-once") {
            b->exitAtOnce = true;
        } else if (word == L"header-then-exit") {
            b->headerThenExit = true;
        } else if (word == L"never-write") {
            b->neverWrite = true;
        } else if (word == L"ignore-close") {
            b->ignoreClose = true;
        } else if (word == L"two-windows") {
            b->twoWindows = true;
        } else if (word == L"helper-window") {
            b->helperWindow = true;
        } else if (word == L"ordinary-helper-window") {
            b->helperWindow = true;
            b->ordinaryHelper = true;
        } else if (word == L"no-window") {
            b->noWindow = true;
        } else if (word == L"zero-block-align") {
            b->zeroBlockAlign = true;
        } else if (word == L"hold-input") {
            b->holdInput = true;
        } else if (word.compare(0, stallPrefix.size(), stallPrefix) == 0) {
            if (!ParseCount(word.substr(stallPrefix.size()), &b->stallAfter)) {
                *problem = L"stall-after needs a byte count: " + word;
                return false;
            }
            b->stall = true;
        } else {
            *problem = L"unknown ORVALLE_DECODER_BEHAVIOUR word: " + word;
            return false;
        }
    }
    if (b->twoWindows && b->noWindow) {
        *problem = L"two-windows and no-window exclude each other";
        return false;
    }
    if (b->helperWindow && b->noWindow) {
        *problem = L"helper-window and no-window exclude each other";
        return false;
    }
    return true;
}

bool ReadBehaviour(DecoderBehaviour* b, std::wstring* problem)
{
    b->logPath = ReadVariable(L"ORVALLE_DECODER_LOG");
    std::wstring pace = Trimmed(ReadVariable(L"ORVALLE_DECODER_PACE"));
    if (!pace.empty() && !ParsePace(pace, &b->pace)) {
        *problem = L"ORVALLE_DECODER_PACE must be a non-negative number: " + pace;
        return false;
    }
    b->behaviourText = ReadVariable(L"ORVALLE_DECODER_BEHAVIOUR");
    return ParseBehaviourList(b->behaviourText, b, problem);
}
