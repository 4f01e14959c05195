// The wide copy of an ANSI name: whole on either side of the length it holds
// inside itself, and null or empty as it came.
#include <gtest/gtest.h>

#include <string>

#include "core/ansi_text.h"

namespace {

TEST(WideCopy, NamesOfEveryLengthArriveWhole)
{
    struct Row {
        const char* name;
        size_t length;
    };
    const Row rows[] = {
        {"one character", 1},
        {"a path's length, held inside the copy", 259},
        {"the first length past it", 260},
        {"a long name, on the heap", 1040},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string ansi(row.length, 'a');
        ansi[row.length - 1] = 'z';
        const WideCopy copy(ansi.c_str());
        ASSERT_NE(copy.Get(), nullptr);
        EXPECT_EQ(std::wstring(copy.Get()), std::wstring(ansi.begin(), ansi.end()));
    }
}

TEST(WideCopy, NullStaysNullAndEmptyStaysEmpty)
{
    const WideCopy none(nullptr);
    EXPECT_EQ(none.Get(), nullptr);
    const WideCopy empty("");
    ASSERT_NE(empty.Get(), nullptr);
    EXPECT_EQ(empty.Get()[0], L'\0');
}

}  // namespace
