// Runbell started from a folder that every account may write, with a ./Stowline planted
// there by another account: it runs the registered main program, never the planted one,
// and without a registered one it fails and says where it looked.
#include "programs/runbell/core/StarterSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(RunbellPlantedMainProgram, OnlyTheRegisteredMainProgramRuns) {
    sltest::TPlantedFolder planted;
    sltest::TempDir dir;
    const std::string cfg = dir / "cfg";
    std::filesystem::create_directories(cfg);
    sltest::WriteFile(dir / "a.buj", "x");
    runbell::TStarterSettings settings;
    runbell::TTaskProperties group("grpA");
    group.AddTask(dir / "a.buj", true);
    settings.Groups = {group};
    runbell::SaveStarterSettings(cfg + "/Runbell.ini", settings);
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
