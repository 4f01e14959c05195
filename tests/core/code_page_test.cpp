// Names into a code page without loss, UTF-8 (65001) included, which takes
// none of the flags that guard the others.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/code_page.h"

namespace {

struct ExactRow {
    const char* name;
    UINT codePage;
    const wchar_t* text;
    bool converts;
    // Must be "" in a refused row, since the buffer is compared there too.
    const char* bytes;  // when it converts
};

// Each refused row has a character that a plain conversion could replace quietly: in 1252, U+0101
// may turn into a bare "a", and in UTF-8 a lone surrogate may turn into U+FFFD. Either would name
// a different file.
TEST(CodePage, NamesConvertOnlyWithoutLoss)
{
    const ExactRow rows[] = {
        {"UTF-8 holds accents", CP_UTF8, L"Caf\u00E9", true, "Caf\xC3\xA9"},
        {"UTF-8 holds Korean", CP_UTF8, L"\uB178\uB798", true, "\xEB\x85\xB8\xEB\x9E\x98"},
        {"UTF-8 holds the wave dash", CP_UTF8, L"\u301C", true, "\xE3\x80\x9C"},
        {"UTF-8 holds a pair", CP_UTF8, L"\U0001F3B5", true, "\xF0\x9F\x8E\xB5"},
        {"UTF-8 refuses a lone surrogate", CP_UTF8, L"a\xD800z", false, ""},
        {"1252 holds accents", 1252, L"Mot\u00F6rhead", true, "Mot\xF6rhead"},
        {"1252 has no Korean", 1252, L"\uB178\uB798", false, ""},
        {"1252 gives no best fit", 1252, L"\u0101", false, ""},
        {"932 has no accents", 932, L"Caf\u00E9", false, ""},
        {"932 holds kana", 932, L"\u30AB", true, "\x83\x4A"},
        {"932 maps no wave dash to the fullwidth tilde", 932, L"\u301C", false, ""},
        {"ASCII anywhere", CP_UTF8, L"C:\\Music\\a.mp3", true, "C:\\Music\\a.mp3"},
    };
    for (const ExactRow& row : rows) {
        SCOPED_TRACE(row.name);
        char target[64];
        // Without this fill, a refusal that never touched the buffer could pass for one that
        // emptied it.
        memset(target, 0xCC, sizeof target);
        EXPECT_EQ(WideToCodePageExact(row.codePage, row.text, target, sizeof target), row.converts);
        EXPECT_EQ(std::string(target), std::string(row.bytes));
    }
}

TEST(CodePage, ANameThatDoesNotFitIsRefusedAndTheBufferLeftEmpty)
{
    // "Café" takes 5 bytes in UTF-8 and a terminator, 6 in all. "Caf" with its terminator would
    // fit in these 4, so the check on the first byte catches a name cut short.
    char target[4];
    memset(target, 0xCC, sizeof target);
    EXPECT_FALSE(WideToCodePageExact(CP_UTF8, L"Caf\u00E9", target, sizeof target));
    EXPECT_EQ(target[0], '\0');
    EXPECT_FALSE(WideToCodePageExact(CP_UTF8, nullptr, target, sizeof target));
    // The one-letter name would fit in 4 bytes, so here only the null target, and below only the
    // zero size, can cause the refusal.
    EXPECT_FALSE(WideToCodePageExact(CP_UTF8, L"a", nullptr, 4));
    EXPECT_FALSE(WideToCodePageExact(CP_UTF8, L"a", target, 0));
}

TEST(CodePage, Utf8IsToldApart)
{
    EXPECT_TRUE(CodePageIsUtf8(CP_UTF8));
    EXPECT_FALSE(CodePageIsUtf8(932));
    EXPECT_FALSE(CodePageIsUtf8(1252));
    // CP_ACP is an alias for the system's ANSI code page, not a number to compare with 65001.
    // Taking the expected answer from GetACP keeps this true on a system set to UTF-8 as well.
    EXPECT_EQ(CodePageIsUtf8(CP_ACP), GetACP() == CP_UTF8);
}

}  // namespace
