// Paths into the code page (the name itself or its short name, never a best
// fit) and the extended-length form that long and network paths take.
#include <gtest/gtest.h>

#include <string>

#include "core/ansi_path.h"
#include "core/constants.h"

namespace {

// The rows sit on both sides of Windows' 260-character path limit: 270 letters alone pass it, and
// "C:\" in front makes 273. Network paths swap their leading "\\" for "\\?\UNC\", while a long
// relative path is refused.
TEST(AnsiPath, ExtendedFormOfLongAndNetworkPaths)
{
    const std::wstring longTail(270, L'a');
    const struct {
        const char* name;
        std::wstring path;
        bool made;
        std::wstring expected;
    } rows[] = {
        {"short drive path as it stands", L"C:\\Music\\a.mp3", true, L"C:\\Music\\a.mp3"},
        {"short network path as it stands", L"\\\\server\\share\\a.mp3", true, L"\\\\server\\share\\a.mp3"},
        {"long drive path", L"C:\\" + longTail, true, L"\\\\?\\C:\\" + longTail},
        {"long network path", L"\\\\server\\share\\" + longTail, true, L"\\\\?\\UNC\\server\\share\\" + longTail},
        {"already extended", L"\\\\?\\C:\\" + longTail, true, L"\\\\?\\C:\\" + longTail},
        {"long relative path", longTail, false, L""},
        {"longer than the buffer", L"C:\\" + std::wstring(kHostNameChars + 8, L'a'), false, L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // In the last row the path has kHostNameChars + 11 characters, 3 more than this buffer
        // holds even before a prefix or terminator, so it must be refused.
        wchar_t out[kHostNameChars + 8];
        out[0] = L'\0';
        EXPECT_EQ(ExtendedPathOf(row.path.c_str(), out, kHostNameChars + 8), row.made);
        if (row.made) {
            EXPECT_EQ(std::wstring(out), row.expected);
        }
    }
}

// Stands in for the system's short name lookup. Its answer carries the "\\?\" prefix so that the
// rows expecting "C:\MUSIC~1\A~1.MP3" prove the prefix is taken off. It needs room for 23
// characters with the terminator and returns 22, the length without it; 0 means failure.
DWORD WINAPI FixedShortName(LPCWSTR, LPWSTR shortPath, DWORD chars)
{
    const wchar_t name[] = L"\\\\?\\C:\\MUSIC~1\\A~1.MP3";
    if (chars < sizeof name / sizeof name[0])
        return 0;
    lstrcpyW(shortPath, name);
    return lstrlenW(name);
}

DWORD WINAPI NoShortName(LPCWSTR, LPWSTR, DWORD)
{
    return 0;
}

TEST(AnsiPath, TheNameItselfElseItsShortNameElseNothing)
{
    // The expected bytes in the first row are code page 932, so under another ANSI code page the
    // rows would mean nothing.
    ASSERT_EQ(GetACP(), 932u);
    const std::wstring longName = L"C:\\" + std::wstring(300, L'a') + L"\\\uB178\uB798.mp3";
    const struct {
        const char* name;
        std::wstring path;
        ShortPathNameSource source;
        bool converts;
        std::string expected;
    } rows[] = {
        {"in the code page", L"C:\\\u6771\u4EAC.mp3", NoShortName, true, "C:\\\x93\x8c\x8b\x9e.mp3"},
        {"outside it: the short name, without the prefix", L"C:\\\uB178\uB798.mp3", FixedShortName, true,
         "C:\\MUSIC~1\\A~1.MP3"},
        {"outside it, no short name", L"C:\\\uB178\uB798.mp3", NoShortName, false, ""},
        {"no best fit", L"C:\\\u00E9.mp3", NoShortName, false, ""},
        {"too long for itself: the short name", longName, FixedShortName, true, "C:\\MUSIC~1\\A~1.MP3"},
        {"too long, no short name", longName, NoShortName, false, ""},
        {"empty", L"", FixedShortName, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetShortPathNameSource(row.source);
        char ansi[kPathChars];
        // Filled with non-zero bytes so that a refused row reads back as "" only if AnsiPathOf
        // itself ended the string.
        memset(ansi, 0xCC, sizeof ansi);
        EXPECT_EQ(AnsiPathOf(row.path.c_str(), ansi), row.converts);
        EXPECT_EQ(std::string(ansi), row.expected);
    }
    // The source set in the loop outlasts this test, so it is reset here. The loop uses only
    // EXPECT checks, which don't return early and skip this.
    SetShortPathNameSource(nullptr);
}

}  // namespace
