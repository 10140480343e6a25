#include "transfer/FileErrors.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace sl;

TEST(FileErrors, FormatFileErrorTable) {
    const struct {
        TFileErrorCode word;
        const char* name;
        const char* system;
        std::string text;
    } cases[] = {
        {0x3109, "", "", "Error - Corrupt file (-> gunzip)"},
        {0x1080, "", "", "Terminated by user (-> Copy)"},
        {0x120F, "", "", "Warning - Timestamp could not be set (-> Copy)"},
        {0x1004, "", "", "Could not read from file (-> Copy)"},
        {0x0027, "", "", "Unknown error code ($00000027)"},
        {0x7327, "", "", "Error(2) - Unknown error code ($00007327) (-> Unzip)"},
        {0x8105, "", "", "Error - Could not write to file"}, // actions 8-15 have no name
        {0x4115, "", "", "Error - Size mismatch (-> Zip)"},
        {0x4120, "", "", "Error - Illegal zip signature (-> Zip)"},
        {0x6528, "", "", "Invalid zip format (-> Decrypt)"}, // severity 5 has no prefix
        {0x1102, "/a/b.txt", "No such file (0x00000002)",
         "Error - Could not open file: \"/a/b.txt\" (No such file (0x00000002)) (-> Copy)"},
        {0x1102, "/a/b.txt", "", "Error - Could not open file: \"/a/b.txt\" (-> Copy)"},
        {0x0102, "/a/%s.txt", "sys", "Error - Could not open file: \"/a/%s.txt\" (sys)"},
        {0x0102, "/a", "", "Error - Could not open file: \"/a\""},
        {0x5107, "", "ignored without a name", "Error - Low disk space (-> Encrypt)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFileError(c.word, c.name, c.system), c.text) << std::hex << c.word;
    // Word 0 is the system's own text for "no error", with nothing around it.
    EXPECT_EQ(FormatFileError(0x1000), std::strerror(0));
}
