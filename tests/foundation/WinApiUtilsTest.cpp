// The user, the computer, bitness, the version record and process queries.

#include "foundation/WinApiUtils.h"
#include "foundation/StringUtils.h"
#include "support/FakeMountTree.h"
#include "support/TestSupport.h"

#include <cfenv>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace sl;

TEST(WinApiUtils, UserAndComputer) {
    // The expected name comes from the password database for the effective user id, so a changed
    // USER variable cannot sway the comparison.
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(UserName(), pw->pw_name);
    // The zero-filled buffer with one byte held back keeps the name terminated even if gethostname
    // cuts a long one.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string computer = ComputerName();
    EXPECT_FALSE(computer.empty());
    // Only the part before the first dot counts: "box.lan" gives "box". Without a dot, find
    // returns npos and substr keeps the whole name.
    EXPECT_EQ(std::string(host).substr(0, std::string(host).find('.')), computer);
    EXPECT_EQ(AccountName(), computer + "\\" + UserName());
    std::string name;
    EXPECT_FALSE(GetExtendedUserName(1, name));
    EXPECT_EQ(name, "");
}

TEST(WinApiUtils, Bitness) {
    const auto r = sltest::Run({"uname", "-m"});
    ASSERT_EQ(r.ExitCode, 0);
    // Machine names such as x86_64 and aarch64 contain "64", while i686 does not.
    const bool system64 = r.Output.find("64") != std::string::npos;
    EXPECT_EQ(IsWindows64(), system64) << r.Output;
    // Both conditions are needed: a 32-bit build on a 64-bit system has four-byte pointers and
    // must answer false here although IsWindows64 is true.
    EXPECT_EQ(IsProcess64(), system64 && sizeof(void*) == 8);
}

TEST(WinApiUtils, VersionRecordOfOurProgramsOnly) {
    // The build wrote this test program's record (tests/CMakeLists.txt).
    const std::string version = PROJECT_VERSION_TEXT;
    TFileVersionInfo info;
    ASSERT_TRUE(ReadVersionInfo("/proc/self/exe", info));
    EXPECT_EQ(info.Company, "Stowline");
    EXPECT_EQ(info.Description, "Foundation tests");
    EXPECT_EQ(info.Version, version + ".0");
    EXPECT_EQ(info.InternalName, "foundation_tests");
    EXPECT_EQ(info.Copyright, "Stowline");
    EXPECT_EQ(info.Comments, "for \"tests\"");
    EXPECT_EQ(info.ProductName, "Stowline");
    EXPECT_EQ(info.ProductVersion, version);
    EXPECT_EQ(ReadVersionNumber("/proc/self/exe", "0"), version);

    // Values are trimmed on the right.
    sltest::TempDir dir;
    const std::string source = dir / "rec.cpp";
    // The text is escaped twice: "\\n" here is written to rec.cpp as "\n", which the compiler then
    // turns into the line break between two entries. The two blanks after "Padded" are what the
    // read has to trim.
    sltest::WriteFile(source,
                      "#include \"platform/VersionRecord.h\"\n"
                      "STOWLINE_VERSION_RECORD(\"CompanyName=Padded  \\nFileVersion=1.2\\n\");\n"
                      "int main() { return 0; }\n");
    const auto cc =
        sltest::Run({"c++", "-std=c++20", "-I", PROJECT_SOURCE_TEXT, "-o", dir / "rec", source});
    ASSERT_EQ(cc.ExitCode, 0) << cc.Output;
    ASSERT_TRUE(ReadVersionInfo(dir / "rec", info));
    EXPECT_EQ(info.Company, "Padded");
    // The number equals FileVersion without its last part: "1.2" gives "1", just as the test
    // program's own version plus ".0" gave the bare version above.
    EXPECT_EQ(ReadVersionNumber(dir / "rec", "0"), "1");

    // The right key in a plain text file must not be enough to pass as a record.
    sltest::WriteFile(dir / "text", "FileVersion=1.2.3.4\n");
    // Seven bytes start like an ELF file but end inside its 16-byte identification. The literal is
    // split after \x7f because the E that follows would be read as another hex digit.
    sltest::WriteFile(dir / "truncated", std::string("\x7f"
                                                     "ELF\x02\x01\x01",
                                                     7));
    for (const std::string& file :
         {std::string("/bin/sh"), dir / "text", dir / "truncated", dir / "missing"}) {
        // The old value shows that a failed read clears the record instead of leaving the previous
        // file's data in it. /bin/sh is a real program, but one without our record.
        info.Company = "old";
        EXPECT_FALSE(ReadVersionInfo(file, info)) << file;
        EXPECT_EQ(info.Company, "") << file;
        EXPECT_EQ(ReadVersionNumber(file, "5.0"), "5.0") << file;
    }
}

TEST(WinApiUtils, ProcessQueries) {
    char self[4096] = {};
    // readlink adds no terminator, so the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(GetProcessFileName(getpid()), self);
    EXPECT_EQ(GetProcessFileName(0), "");
    // This number lies above the highest process id Linux hands out, so no running process can
    // have it.
    EXPECT_EQ(GetProcessFileName(999999999), "");
    const std::string path = self;
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(IsProcessRunning(name, false));
    EXPECT_TRUE(IsProcessRunning(UpperCaseAscii(name), false));
    EXPECT_TRUE(IsProcessRunning(path, true));
    // With true the whole path is compared, so the bare file name that matched above finds
    // nothing. With false the file name alone counts, in either case of its ASCII letters.
    EXPECT_FALSE(IsProcessRunning(name, true));
    EXPECT_FALSE(IsProcessRunning("no-such-program-here", false));
}

TEST(WinApiUtils, LoadingALibraryKeepsTheFloatingPointSettings) {
    // A library whose start-up code changes the rounding mode.
    sltest::TempDir dir;
    // The constructor runs while the library is being loaded, before LoadLibrarySafe returns, so
    // the caller sees FE_UPWARD unless the call puts the old mode back.
    sltest::WriteFile(dir / "lib.cpp", "#include <cfenv>\n"
                                       "__attribute__((constructor)) static void Init() {\n"
                                       "    std::fesetround(FE_UPWARD);\n}\n");
    const auto cc =
        sltest::Run({"c++", "-shared", "-fPIC", "-o", dir / "libround.so", dir / "lib.cpp"});
    ASSERT_EQ(cc.ExitCode, 0) << cc.Output;
    std::fenv_t before;
    std::fegetenv(&before);
    // This mode differs from both the usual rounding to nearest and the library's FE_UPWARD, so
    // the check below fails for a mere reset as well as for a leaked change.
    std::fesetround(FE_TOWARDZERO);
    void* lib = LoadLibrarySafe(dir / "libround.so");
    EXPECT_NE(lib, nullptr);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    FreeLibrary(lib);
    EXPECT_EQ(LoadLibrarySafe(dir / "libnothing.so"), nullptr);
    // Later tests share this process and its rounding mode. The checks since the change are
    // EXPECTs, which do not leave the test early and skip this line.
    std::fesetenv(&before);
}

TEST(WinApiUtils, SuspendAsksTheSessionManagerOnce) {
    // The recorder stands in for the session manager, so no machine goes to sleep. It notes the
    // call before it throws, which is why the refused one is counted among the three.
    struct TRecorder : TLogindCaller {
        std::vector<TLogindCall> Calls;
        bool Refuse = false;
        void Call(const TLogindCall& call) override {
            Calls.push_back(call);
            if (Refuse)
                throw EPowerError("refused");
        }
    } recorder;
    EXPECT_TRUE(SuspendSystem(false, true, false, recorder));
    EXPECT_TRUE(SuspendSystem(true, false, true, recorder));
    recorder.Refuse = true;
    // The caller's exception must come back as a plain false and not leave SuspendSystem.
    EXPECT_FALSE(SuspendSystem(false, false, false, recorder));
    ASSERT_EQ(recorder.Calls.size(), 3u);
    // The first flag picks Suspend or Hibernate. The other two differ between these calls, yet
    // both carry the same single argument true.
    EXPECT_EQ(recorder.Calls[0], (TLogindCall{"Suspend", {true}}));
    EXPECT_EQ(recorder.Calls[1], (TLogindCall{"Hibernate", {true}}));
    EXPECT_FALSE(ClearShutdownBlockReason(nullptr));
}
