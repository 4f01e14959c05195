// Reads a built file's version resource the way the platform hands it out,
// for tests that check what a binary says about itself.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

struct Translation {
    WORD language = 0;
    WORD codePage = 0;
};

// The first entry of the file's translation list; absent when the file has
// no version resource or no list.
std::optional<Translation> ReadFirstTranslation(const std::wstring& path);
std::optional<Translation> ReadFirstTranslation(const std::string& path);

// The value of the string name in the table of the first translation, as
// ANSI text; absent when the file, its version resource, the list or the
// string is missing.
std::optional<std::string> ReadVersionString(const std::wstring& path, const std::string& name);
std::optional<std::string> ReadVersionString(const std::string& path, const std::string& name);
