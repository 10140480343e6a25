#pragma once
// A home folder with a mail client's profile tree, Quillsafe's settings and the stand-in
// main program, for the runs of the program and of its driver.
#include "programs/quillsafe/core/TbSettings.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tbtest {

struct TTbSetup {
    sltest::TempDir Dir;
    std::string Home = Dir / "home";
    std::string App = Home + "/.thunderbird/";
    std::string Profile = App + "Profiles/x.default-release";
    std::string Backup = Dir / "backup";
    std::string Jobs = Dir / "jobs/";
    std::string Record = Dir / "record";
    std::string Config = Dir / "config";
    std::string IniName = Config + "/Stowline6/Quillsafe.ini";
    sltest::EnvGuard NoDisplay{"DISPLAY", nullptr};
    sltest::EnvGuard NoWayland{"WAYLAND_DISPLAY", nullptr};
    sltest::EnvGuard HomeVar{"HOME", Home};
    sltest::EnvGuard ConfigVar{"XDG_CONFIG_HOME", Config};
    sltest::EnvGuard Registry{"STOWLINE_REGISTRY_DIR", Dir / "registry"};

    TTbSetup() {
        namespace fs = std::filesystem;
        fs::create_directories(Profile + "/calendar-data");
        fs::create_directories(Jobs);
        fs::create_directories(Config + "/Stowline6");
        sltest::WriteFile(Profile + "/prefs.js", "user_pref(\"x\", 1);\n");
        sltest::WriteFile(App + "profiles.ini",
                          "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\n"
                          "Name=default-release\r\nIsRelative=1\r\n"
                          "Path=Profiles/x.default-release\r\nDefault=1\r\n");
        sltest::InstallStandin(Dir / "Stowline");
        quillsafe::TTbSettings settings;
        settings.BackupDirectory = Backup;
        quillsafe::SaveTbSettings(IniName, settings, "6.0");
    }

    // Another profile below the client's folder, listed after the others.
    std::string AddProfile(const std::string& name, int section) {
        const std::string folder = App + "Profiles/p" + std::to_string(section);
        std::filesystem::create_directories(folder);
        sltest::WriteFile(folder + "/prefs.js", "x");
        sltest::WriteFile(App + "profiles.ini", sltest::ReadFile(App + "profiles.ini") +
                                                    "\r\n[Profile" + std::to_string(section) +
                                                    "]\r\nName=" + name +
                                                    "\r\nIsRelative=1\r\nPath=Profiles/p" +
                                                    std::to_string(section) + "\r\n");
        return folder;
    }

    // The program started from the setup's folder (the stand-in is found through the
    // registry).
    sltest::TRunResult Run(const std::string& program, std::vector<std::string> args,
                           std::vector<std::string> env = {}) const {
        args.insert(args.begin(), std::string(BIN_DIR) + "/" + program);
        env.push_back("STANDIN_RECORD=" + Record);
        return sltest::Run(args, env, Dir.Path());
    }

    // The stand-in's record: the arguments it was started with, without its folder.
    std::vector<std::string> Arguments() const {
        std::vector<std::string> lines;
        std::istringstream in(sltest::ReadFile(Record));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        if (!lines.empty())
            lines.erase(lines.begin());
        return lines;
    }
    bool MainProgramRan() const { return std::filesystem::exists(Record); }
};

} // namespace tbtest
