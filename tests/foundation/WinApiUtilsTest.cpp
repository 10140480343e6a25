// The user, the computer, bitness, the version record and process queries.

#include "foundation/WinApiUtils.h"
#include "foundation/StringUtils.h"
#include "platform/VersionRecord.h"
#include "support/FakeMountTree.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using namespace sl;

// This test program carries a record as the suite's programs do.
STOWLINE_VERSION_RECORD("CompanyName=Stowline Team  \n"
                        "FileDescription=Test program\n"
                        "FileVersion=6.1.2.34\n"
                        "InternalName=foundation_tests\n"
                        "LegalCopyright=(c) the team\n"
                        "ProductName=Stowline\n"
                        "ProductVersion=6.1\n");

TEST(WinApiUtils, UserAndComputer) {
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(UserName(), pw->pw_name);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string computer = ComputerName();
    EXPECT_FALSE(computer.empty());
    EXPECT_EQ(std::string(host).substr(0, std::string(host).find('.')), computer);
    EXPECT_EQ(AccountName(), computer + "\\" + UserName());
    std::string name;
    EXPECT_FALSE(GetExtendedUserName(1, name));
    EXPECT_EQ(name, "");
}

TEST(WinApiUtils, Bitness) {
    const auto r = sltest::Run({"uname", "-m"});
    ASSERT_EQ(r.ExitCode, 0);
    const bool system64 = r.Output.find("64") != std::string::npos;
    EXPECT_EQ(IsWindows64(), system64) << r.Output;
    EXPECT_EQ(IsProcess64(), system64 && sizeof(void*) == 8);
}

TEST(WinApiUtils, VersionRecordOfOurProgramsOnly) {
    TFileVersionInfo info;
    ASSERT_TRUE(ReadVersionInfo("/proc/self/exe", info));
    EXPECT_EQ(info.Company, "Stowline Team");
    EXPECT_EQ(info.Description, "Test program");
    EXPECT_EQ(info.Version, "6.1.2.34");
    EXPECT_EQ(info.InternalName, "foundation_tests");
    EXPECT_EQ(info.Copyright, "(c) the team");
    EXPECT_EQ(info.Comments, "");
    EXPECT_EQ(info.ProductName, "Stowline");
    EXPECT_EQ(info.ProductVersion, "6.1");
    EXPECT_EQ(ReadVersionNumber("/proc/self/exe", "0"), "6.1.2");

    sltest::TempDir dir;
    sltest::WriteFile(dir / "text", "FileVersion=1.2.3.4\n");
    sltest::WriteFile(dir / "truncated", std::string("\x7f"
                                                     "ELF\x02\x01\x01",
                                                     7));
    for (const std::string& file :
         {std::string("/bin/sh"), dir / "text", dir / "truncated", dir / "missing"}) {
        info.Company = "old";
        EXPECT_FALSE(ReadVersionInfo(file, info)) << file;
        EXPECT_EQ(info.Company, "") << file;
        EXPECT_EQ(ReadVersionNumber(file, "5.0"), "5.0") << file;
    }
}

TEST(WinApiUtils, ProcessQueries) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(GetProcessFileName(getpid()), self);
    EXPECT_EQ(GetProcessFileName(0), "");
    EXPECT_EQ(GetProcessFileName(999999999), "");
    const std::string path = self;
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(IsProcessRunning(name, false));
    EXPECT_TRUE(IsProcessRunning(UpperCaseAscii(name), false));
    EXPECT_TRUE(IsProcessRunning(path, true));
    EXPECT_FALSE(IsProcessRunning(name, true));
    EXPECT_FALSE(IsProcessRunning("no-such-program-here", false));
}
