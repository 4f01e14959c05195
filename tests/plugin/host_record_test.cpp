// The record a host gets, by the version resource of its executable.
#include <gtest/gtest.h>

#include "paths.h"
#include "plugin/host_record.h"
#include "plugin/record.h"
#include "core/state.h"

namespace {

struct HostCase {
    const char* name;  // the fixture host_<name>.exe (tests/fixtures/hosts)
    HostRecord expected;
};

const HostCase kHostCases[] = {
    {"winamp_2_95", HostRecord::kAnsi},
    {"winamp_5_2", HostRecord::kAnsi},
    {"winamp_5_3", HostRecord::kUnicode},
    {"winamp_5_9", HostRecord::kUnicode},
    {"winamp_6_0", HostRecord::kUnicode},
    {"winamp_5_9_internal_name_only", HostRecord::kUnicode},
    {"other_product_5_9", HostRecord::kAnsi},
    {"none", HostRecord::kAnsi},
};

TEST(HostRecord, ChosenByTheHostsVersionResource)
{
    for (const HostCase& row : kHostCases) {
        SCOPED_TRACE(row.name);
        const std::string path = BinPath(std::string("fixtures\\host_") + row.name + ".exe");
        ASSERT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
        EXPECT_EQ(RecordForHostExecutable(path.c_str()), row.expected);
    }
}

TEST(HostRecord, NoExecutableMeansTheAnsiRecord)
{
    EXPECT_EQ(RecordForHostExecutable(nullptr), HostRecord::kAnsi);
    EXPECT_EQ(RecordForHostExecutable(""), HostRecord::kAnsi);
    EXPECT_EQ(RecordForHostExecutable("C:\\no such folder\\winamp.exe"), HostRecord::kAnsi);
}

// The test program names no host product: it keeps the ANSI record and its
// narrow entries, the same on every call.
TEST(HostRecord, ThisTestProgramGetsTheAnsiRecordOnce)
{
    EXPECT_EQ(RecordForThisHost(), HostRecord::kAnsi);
    In_Module* record = winampGetInModule2();
    EXPECT_EQ(record->version, 0x100);
    EXPECT_EQ(record->IsOurFile, IsOurFile);
    EXPECT_EQ(winampGetInModule2()->version, 0x100);
    EXPECT_EQ(RecordForThisHost(), HostRecord::kAnsi);
}

}  // namespace
