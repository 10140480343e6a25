/*
 * Checks SafeFormat against exact texts: first directives that suit their arguments, then
 * mismatches, where it returns "Format error: " and the untouched pattern instead of throwing.
 */
#include "foundation/ExtSysUtils.h"

#include <gtest/gtest.h>

using namespace sl;

TEST(SafeFormat, Directives) {
    EXPECT_EQ(SafeFormat("Error writing to \"%s\"", "/x/y"), "Error writing to \"/x/y\"");
    EXPECT_EQ(SafeFormat("%d files, %u bytes", 3, 4096u), "3 files, 4096 bytes");
    EXPECT_EQ(SafeFormat(" (0x%.8x)", 5u), " (0x00000005)");
    EXPECT_EQ(SafeFormat("%x", -1), "FFFFFFFF");
    EXPECT_EQ(SafeFormat("[%5s|%-5s|%.2s]", "ab", "cd", "xyz"), "[   ab|cd   |xy]");
    // A plain directive goes on after the last index: %0: took "a", so %s takes "b".
    EXPECT_EQ(SafeFormat("%1:s %0:s %s", "a", "b"), "b a b");
    EXPECT_EQ(SafeFormat("%*d", 4, 7), "   7");
    // 1.005 is stored slightly below its written value, hence 1.00.
    EXPECT_EQ(SafeFormat("%.2f %n", 1.005, 1234567.5), "1.00 1,234,567.50");
    EXPECT_EQ(SafeFormat("100%%"), "100%");
    EXPECT_EQ(SafeFormat("%.3d", -7), "-007");
    EXPECT_EQ(SafeFormat("%.1s", "ñx"), "ñ");
}

TEST(SafeFormat, MismatchGivesFormatError) {
    EXPECT_EQ(SafeFormat("%d", "text"), "Format error: %d");
    EXPECT_EQ(SafeFormat("%s and %s", "one"), "Format error: %s and %s");
    EXPECT_EQ(SafeFormat("%f", 3), "Format error: %f");
    EXPECT_EQ(SafeFormat("50%"), "Format error: 50%");
    EXPECT_EQ(SafeFormat("%q", 1), "Format error: %q");
    EXPECT_EQ(SafeFormat("%9999999d", 1), "Format error: %9999999d");
}
