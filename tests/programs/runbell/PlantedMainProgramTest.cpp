// Runbell started from a folder that every account may write, with a ./Stowline planted
// there by another account: it runs the registered main program, never the planted one,
// and without a registered one it fails and says where it looked.
#include "programs/runbell/core/StarterSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A settings folder "cfg" in dir whose Runbell.ini holds the group "grpA" of dir/a.buj.
std::string GroupOfOneTask(const sltest::TempDir& dir) {
    const std::string cfg = dir / "cfg";
    std::filesystem::create_directories(cfg);
    sltest::WriteFile(dir / "a.buj", "x");
    runbell::TStarterSettings settings;
    runbell::TTaskProperties group("grpA");
    group.AddTask(dir / "a.buj", true);
    settings.Groups = {group};
    runbell::SaveStarterSettings(cfg + "/Runbell.ini", settings);
    return cfg;
}

} // namespace

TEST(RunbellPlantedMainProgram, OnlyTheRegisteredMainProgramRuns) {
    sltest::TPlantedFolder planted;
    sltest::TempDir dir;
    const std::string cfg = GroupOfOneTask(dir);
    const std::string standin = sltest::InstallStandin(dir / "Stowline", dir / "reg");

    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "none registered");
        std::filesystem::remove(cfg + "/Runbell.log");
        const std::string registry = dir / (registered ? "reg" : "noreg");
        const sltest::TRunResult r = sltest::Run(
            {std::string(BIN_DIR) + "/runbell", "grpA", "/force", "/logmode:1", "/ini:" + cfg},
            {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=" + dir.Path(),
             "XDG_CONFIG_HOME=" + dir / "config", "STOWLINE_REGISTRY_DIR=" + registry,
             "STANDIN_RUNS=" + dir / "runs"},
            planted.Path());
        EXPECT_FALSE(planted.PlantRan()) << r.Output;
        const std::string log = sltest::ReadFile(cfg + "/Runbell.log");
        if (registered) {
            EXPECT_EQ(r.ExitCode, 0) << r.Output << log;
            EXPECT_TRUE(std::filesystem::exists(dir / "runs")) << log;
        } else {
            EXPECT_EQ(r.ExitCode, 1) << r.Output << log;
            for (const std::string& part :
                 {std::string("\"Stowline\" not found on this system!"), registry + "/machine.ini",
                  std::string(BIN_DIR) + "/Stowline"})
                EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
        }
    }
}

// A registry file another account wrote, or could change, names no program: whatever it
// names does not run, and Runbell fails saying which file was passed over and why. The
// same for a named program another account could have replaced.
TEST(RunbellPlantedMainProgram, ARegistryOrProgramOfAnotherAccountIsNotUsed) {
    const bool root = geteuid() == 0;
    struct TCase {
        const char* Name;
        bool NeedsRoot;
        std::vector<std::string> Setup; // shell commands in the test's folder
        std::string Reason;             // what the log says
    };
    const std::vector<TCase> cases = {
        {"the folder is another account's",
         true,
         {"chown nobody reg"},
         "its folder REG belongs to nobody"},
        {"the file is another account's",
         true,
         {"chown nobody reg/machine.ini"},
         "REG/machine.ini belongs to nobody"},
        {"others may change the folder",
         false,
         {"chmod 0777 reg"},
         "its folder REG may be changed by other accounts (mode 0777)"},
        {"others may change the file",
         false,
         {"chmod 0666 reg/machine.ini"},
         "REG/machine.ini may be changed by other accounts (mode 0666)"},
        {"the program is another account's",
         true,
         {"chown nobody Stowline"},
         "The program it names is not started: PROGRAM belongs to nobody"},
        {"others may change the program",
         false,
         {"chmod 0775 Stowline"},
         "The program it names is not started: PROGRAM may be changed by other accounts"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsRoot && !root)
            continue;
        sltest::TempDir dir;
        const std::string cfg = GroupOfOneTask(dir), reg = dir / "reg", program = dir / "Stowline";
        // The named program leaves a mark when it runs.
        sltest::WriteFile(program, "#!/bin/sh\ntouch '" + (dir / "ran") + "'\n");
        chmod(program.c_str(), 0755);
        sltest::RegisterMainProgram(reg, program);
        for (const std::string& command : c.Setup)
            ASSERT_EQ(sltest::Run({"sh", "-c", command}, {}, dir.Path()).ExitCode, 0) << command;

        const sltest::TRunResult r = sltest::Run(
            {std::string(BIN_DIR) + "/runbell", "grpA", "/force", "/logmode:1", "/ini:" + cfg},
            {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=" + dir.Path(),
             "XDG_CONFIG_HOME=" + dir / "config", "STOWLINE_REGISTRY_DIR=" + reg});
        EXPECT_FALSE(std::filesystem::exists(dir / "ran")) << r.Output;
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        std::string reason = c.Reason;
        for (const auto& [word, value] :
             {std::pair<std::string, std::string>{"REG", reg}, {"PROGRAM", program}})
            if (const size_t at = reason.find(word); at != std::string::npos)
                reason.replace(at, word.size(), value);
        const std::string log = sltest::ReadFile(cfg + "/Runbell.log");
        for (const std::string& part :
             {std::string("\"Stowline\" not found on this system!"), reason})
            EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    }
}
