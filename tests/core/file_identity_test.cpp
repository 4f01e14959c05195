// Two names stand for one file when the file behind them is the same,
// however they are spelled.
#include "core/file_identity.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "paths.h"

namespace {

TEST(FileIdentity, SpellingsOfOneFileAgreeAndOtherFilesDiffer)
{
    const std::string folder = MakeScratchDir("file identity");
    const std::string file = folder + "\\A Long File Name.mp3";
    const std::string other = folder + "\\other.mp3";
    ASSERT_TRUE(WriteWholeFile(file, "one"));
    ASSERT_TRUE(WriteWholeFile(other, "one"));
    char shortName[MAX_PATH] = "";
    ASSERT_GT(GetShortPathNameA(file.c_str(), shortName, MAX_PATH), 0u);
    std::string upper = file;
    CharUpperA(&upper[0]);
    const FileIdentity identity = IdentityOfFile(file.c_str());
    ASSERT_TRUE(identity.known);

    const struct {
        const char* name;
        FileIdentity candidate;
        bool same;
    } rows[] = {
        {"the same name", IdentityOfFile(file.c_str()), true},
        {"the wide name", IdentityOfFile(Wide(file).c_str()), true},
        {"the short name", IdentityOfFile(shortName), true},
        {"in capitals", IdentityOfFile(upper.c_str()), true},
        {"another file of the same bytes", IdentityOfFile(other.c_str()), false},
        {"a missing file", IdentityOfFile((folder + "\\missing.mp3").c_str()), false},
        {"an empty name", IdentityOfFile(""), false},
        {"a null name", IdentityOfFile(static_cast<const char*>(nullptr)), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SameFile(identity, row.candidate), row.same);
    }
    // A file held open without any sharing is still told apart: asking
    // for no access opens it anyway.
    HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const FileIdentity whileHeld = IdentityOfFile(file.c_str());
    CloseHandle(held);
    EXPECT_TRUE(SameFile(identity, whileHeld));
    RemoveTree(folder);
}

}  // namespace
