/*
 * Splits a raw command line into words and checks them against one fixed form.
 * ParseDecoderArguments expects the words as SplitCommandLine leaves them, goes by their
 * positions, and copies the two paths only once every check has passed.
 */
#include "command_line.h"

namespace {

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

}  // namespace

bool SplitCommandLine(const std::wstring& raw, std::vector<std::wstring>* words)
{
    words->clear();
    size_t i = 0;
    const size_t n = raw.size();
    for (;;) {
        while (i < n && IsBlank(raw[i])) ++i;
        if (i >= n) return true;
        std::wstring word;
        if (raw[i] == L'"') {
            size_t close = raw.find(L'"', i + 1);
            if (close == std::wstring::npos) return false;
            word = raw.substr(i + 1, close - i - 1);
            i = close + 1;
            // A quote must end its word: "a"b is not two paths run together.
            if (i < n && !IsBlank(raw[i])) return false;
        } else {
            size_t start = i;
            while (i < n && !IsBlank(raw[i])) {
                // A quote may only open a word: a"b" is refused as a whole.
                if (raw[i] == L'"') return false;
                ++i;
            }
            word = raw.substr(start, i - start);
        }
        words->push_back(word);
    }
}

bool ParseDecoderArguments(const std::vector<std::wstring>& words, DecoderArguments* args,
                           std::wstring* problem)
{
    if (words.size() != 5) {
        *problem = L"expected 5 words, got " + std::to_wstring(words.size());
        return false;
    }
    if (words[1].empty() || words[2].empty()) {
        *problem = L"an empty input or output path";
        return false;
    }
    if (words[3] != L"-auto" || words[4] != L"-nobeep") {
        *problem = L"the switches must be -auto -nobeep, got " + words[3] + L" " + words[4];
        return false;
    }
    args->inputPath = words[1];
    args->outputPath = words[2];
    return true;
}
