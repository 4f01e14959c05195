// How the host kit hands names to a record: which records a host takes, and
// the narrow name an ANSI record is given.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "hostkit/names.h"
#include "paths.h"

namespace {

TEST(HostNames, WhichRecordsAHostTakes)
{
    const struct {
        const char* name;
        // Unsigned, because 0xF0000100 does not fit a signed int and a braced initialiser may not
        // narrow; the cast at the call passes it on.
        unsigned version;
        bool newerHost;
        bool olderHost;
    } rows[] = {
        {"ANSI", 0x100, true, true},
        {"Unicode", 0x0F000100, true, false},
        {"0x101 is not 0x100", 0x101, false, false},
        {"part of the Unicode bits", 0x01000100, false, false},
        {"Init that returns a value", 0xF0000100, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both kinds of host get the same version; only the Unicode row expects them to differ.
        EXPECT_EQ(hostkit::HostAcceptsRecord(static_cast<int>(row.version), true), row.newerHost);
        EXPECT_EQ(hostkit::HostAcceptsRecord(static_cast<int>(row.version), false), row.olderHost);
    }
}

TEST(HostNames, AnAnsiRecordGetsTheNameTheShortNameOrQuestionMarks)
{
    // The expected bytes below belong to code page 932, so any other ANSI code page ends the test
    // here.
    ASSERT_EQ(GetACP(), 932u);
    const std::wstring folder = Widen(MakeScratchDir("host-names"));
    // Code page 932 has no Hangul, so this name cannot be converted directly.
    const std::wstring korean = folder + L"\\\uB178\uB798.mp3";
    // The short name is looked up on disk, so the file must exist first.
    HANDLE file = CreateFileW(korean.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    wchar_t shortPath[MAX_PATH] = L"";
    ASSERT_GT(GetShortPathNameW(korean.c_str(), shortPath, MAX_PATH), 0u);

    // Two kanji become two bytes each.
    EXPECT_EQ(hostkit::NarrowNameFor(L"C:\\\u6771\u4EAC.mp3"), "C:\\\x93\x8c\x8b\x9e.mp3") << "in the code page";
    EXPECT_EQ(Wide(hostkit::NarrowNameFor(korean)), std::wstring(shortPath)) << "its short name";
    // Two Hangul letters give two question marks.
    EXPECT_EQ(hostkit::NarrowNameFor(L"C:\\no such folder\\\uB178\uB798.mp3"), "C:\\no such folder\\??.mp3")
        << "no short name: what the code page lacks is '?'";
    DeleteFileW(korean.c_str());
    RemoveTreeW(folder);
}

}  // namespace
