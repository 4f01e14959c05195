/*
 * Loads a file's version resource into memory and looks up single entries in it. The narrow
 * overloads widen the path and hand over to the wide ones, which read the block and take its first
 * translation; a string lookup then builds its query from that pair. Found values point into the
 * block, so they are copied out before it is released.
 */
#include "version_info.h"

#include <cstdio>
#include <vector>

namespace {

std::wstring WideFromAnsi(const std::string& text)
{
    // With -1 the count includes the terminator: "abc" gives 4, so the string is made that long
    // and then cut to 3.
    const int chars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (chars <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], chars);
    wide.resize(static_cast<size_t>(chars - 1));
    return wide;
}

std::vector<char> ReadBlock(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return {};
    return block;
}

std::optional<Translation> FirstTranslationOf(std::vector<char>& block)
{
    if (block.empty())
        return std::nullopt;
    void* value = nullptr;
    UINT bytes = 0;
    // One entry is two WORDs, language then code page, so fewer than 4 bytes hold none.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &bytes) || !value || bytes < 4)
        return std::nullopt;
    const WORD* words = static_cast<const WORD*>(value);
    return Translation{words[0], words[1]};
}

}  // namespace

std::optional<Translation> ReadFirstTranslation(const std::wstring& path)
{
    std::vector<char> block = ReadBlock(path);
    return FirstTranslationOf(block);
}

std::optional<Translation> ReadFirstTranslation(const std::string& path)
{
    return ReadFirstTranslation(WideFromAnsi(path));
}

std::optional<std::string> ReadVersionString(const std::wstring& path, const std::string& name)
{
    std::vector<char> block = ReadBlock(path);
    // A block that could not be read is empty and has no translation, so the one check below
    // covers that too.
    const std::optional<Translation> translation = FirstTranslationOf(block);
    if (!translation)
        return std::nullopt;
    char query[128];
    // Language 0x0409 and code page 1200 (0x04b0) give the table 040904b0. The buffer leaves room
    // for 102 characters of name.
    snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->codePage,
             name.c_str());
    void* value = nullptr;
    UINT chars = 0;
    if (!VerQueryValueA(block.data(), query, &value, &chars) || !value)
        return std::nullopt;
    // The length counts the terminator when there is one; the value need
    // not end inside the block, so it is read no further than the length.
    const char* text = static_cast<const char*>(value);
    size_t length = 0;
    while (length < chars && text[length])
        ++length;
    return std::string(text, length);
}

std::optional<std::string> ReadVersionString(const std::string& path, const std::string& name)
{
    return ReadVersionString(WideFromAnsi(path), name);
}
