// The one command line the decoder accepts:
//   "<decoder>" "<input>" "<output>" -auto -nobeep
#pragma once

#include <string>
#include <vector>

struct DecoderArguments {
    std::wstring inputPath;
    std::wstring outputPath;
};

// Splits a raw command line into words. A word is either a run of
// characters in double quotes (kept as they stand: a path holds no quote,
// and a trailing backslash is part of it) or a run of non-blank characters.
// Returns false for an unterminated quote.
bool SplitCommandLine(const std::wstring& raw, std::vector<std::wstring>* words);

// Fills args from the words. Returns false, with the reason in *problem,
// unless there are exactly five words: the program, a non-empty input path,
// a non-empty output path, "-auto" and "-nobeep" (spelled exactly so).
bool ParseDecoderArguments(const std::vector<std::wstring>& words, DecoderArguments* args,
                           std::wstring* problem);
