// tools/setup installs the packages of the tools the tests run: a test that needs a tool
// runs it, so a machine made by tools/setup never skips such a test or lets it pass
// unchecked. tools/build builds the targets it is asked for.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

// The words of the script's list "packages=( ... )", comments left out.
std::set<std::string> SetupPackages() {
    const std::string script = sltest::ReadFile(PROJECT_SOURCE_TEXT "/tools/setup");
    const size_t begin = script.find("packages=(");
    const size_t end = script.find("\n)", begin);
    std::set<std::string> packages;
    if (begin == std::string::npos || end == std::string::npos)
        return packages;
    std::istringstream lines(script.substr(begin + 10, end - begin - 10));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;)
            packages.insert(word);
    }
    return packages;
}

} // namespace

TEST(ToolsSetup, InstallsThePackageOfEveryToolTheTestsRun) {
    const std::set<std::string> packages = SetupPackages();
    ASSERT_FALSE(packages.empty());
    // Tools some tests need beside the build's own: the display hand-over, the user
    // timer's check, the X server tests, the tray, the desktop's metadata, system calls
    // counted and the watchdog's peer.
    for (const char* tool :
         {"/usr/bin/xauth", "/usr/bin/systemd-analyze", "/usr/bin/Xvfb", "/usr/bin/xdotool",
          "/usr/bin/trayer", "/usr/bin/gio", "/usr/bin/strace", "/usr/bin/inotifywait"}) {
        SCOPED_TRACE(tool);
        const sltest::TRunResult owner = sltest::Run({"dpkg-query", "-S", tool});
        ASSERT_EQ(owner.ExitCode, 0) << "not installed: " << owner.Output;
        const std::string package = owner.Output.substr(0, owner.Output.find(':'));
        EXPECT_TRUE(packages.count(package)) << "tools/setup does not install " << package;
    }
}

// STOWLINE_TARGETS limits tools/build to some targets, given by name ("a b") or as cmake's
// own options ("--target a b"). Run on a copy of the script beside a setup that does
// nothing, with a cmake that only records its arguments.
TEST(ToolsBuild, TargetsAreGivenToCmakeByName) {
    sltest::TempDir dir;
    std::filesystem::create_directories(dir / "tools");
    std::filesystem::create_directories(dir / "fake");
    std::filesystem::copy_file(PROJECT_SOURCE_TEXT "/tools/build", dir / "tools/build");
    sltest::WriteFile(dir / "tools/setup", "#!/bin/sh\nexit 0\n");
    sltest::WriteFile(dir / "fake/cmake", "#!/bin/sh\necho \"$*\" >> \"$CALLS\"\n");
    for (const char* script : {"tools/setup", "fake/cmake"})
        std::filesystem::permissions(dir / script, std::filesystem::perms::owner_all);
    struct Case {
        const char* Targets;
        const char* Build; // the arguments after the build folder and the job count
    };
    const Case cases[] = {
        {"", ""},
        {"runbell_tests", " --target runbell_tests"},
        {"runbell_tests  services_tests", " --target runbell_tests services_tests"},
        {"--target runbell_tests services_tests", " --target runbell_tests services_tests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Targets);
        const std::string calls = dir / "calls";
        std::filesystem::remove(calls);
        const sltest::TRunResult r =
            sltest::Run({"bash", dir / "tools/build", "test"},
                        {"PATH=" + dir / "fake" + ":/usr/bin:/bin", "CALLS=" + calls,
                         "STOWLINE_JOBS=2", std::string("STOWLINE_TARGETS=") + c.Targets});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        const std::string recorded = sltest::ReadFile(calls);
        const std::string build = "--build " + dir / "build/test" + " -j 2" + c.Build + "\n";
        EXPECT_TRUE(recorded.ends_with(build)) << recorded;
    }
}
