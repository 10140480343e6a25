#pragma once
// Helpers of the Runbell window tests: a private settings folder, documents folder,
// desktop and task store per test, task files, the stand-in as the main program, and
// the window made from a command line.

#include "foundation/InitProg.h"
#include "programs/runbell/StarterMain.h"
#include "support/TestSupport.h"

#include <QApplication>

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace runbell {

class WindowTest : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    const std::string Cfg = Dir / "cfg";
    const std::string Docs = Dir / "docs";
    const std::string Tasks = Dir / "tasks";
    const std::string Runs = Dir / "runs";
    sltest::EnvGuard Home{"HOME", Dir.Path()};
    sltest::EnvGuard Config{"XDG_CONFIG_HOME", Dir / "config"};
    sltest::EnvGuard Data{"XDG_DATA_HOME", Dir / "data"};
    sltest::EnvGuard Registry{"STOWLINE_REGISTRY_DIR", Dir / "registry"};
    sltest::EnvGuard TaskStore{"STOWLINE_TASKS_DIR", Dir / "store"};
    sltest::EnvGuard RunRecord{"STANDIN_RUNS", Runs};

    std::string OldSettingsDir;

    void SetUp() override {
        OldSettingsDir = sl::SettingsDir;
        sl::SettingsDir = Cfg + "/";
        for (const std::string& d : {Cfg, Docs, Tasks, Dir / "config", Dir / "data"})
            std::filesystem::create_directories(d);
        sltest::InstallStandin(Dir / "Stowline");
        for (const char* name : {"a.buj", "b.buj", "c c.buj", "four.buj"})
            sltest::WriteFile(Task(name), "[Global]\r\n");
    }

    void TearDown() override { sl::SettingsDir = OldSettingsDir; }

    std::string Task(const std::string& name) const { return Tasks + "/" + name; }
    std::string IniName() const { return Cfg + "/Runbell.ini"; }

    TMainStart Start(std::vector<std::string> args = {}) const {
        TMainStart start;
        start.IniName = IniName();
        start.AppPath = Cfg;
        start.UserPath = Docs;
        start.SlPath = Dir / "Stowline";
        start.ProgramPath = "/opt/stow line/runbell";
        start.Arguments = std::move(args);
        start.TaskRoot = Dir / "store";
        return start;
    }

    // The task-file dialog as the tests see it: each call is recorded (title and start
    // folder) and answered with Chosen.
    std::vector<std::string> FileQuestions;
    std::vector<std::string> Chosen;

    // iniPath: the folder /ini: named, as the program's start hands it on.
    std::unique_ptr<TMainForm> Open(std::vector<std::string> args = {},
                                    const std::string& iniPath = {}) {
        TMainStart start = Start(std::move(args));
        start.IniPath = iniPath;
        auto form = std::make_unique<TMainForm>(std::move(start));
        form->ChooseTaskFiles = [this](const std::string& title, const std::string& folder,
                                       const std::string&) {
            FileQuestions.push_back(title + "|" + folder);
            return Chosen;
        };
        form->show();
        QApplication::processEvents();
        return form;
    }
};

} // namespace runbell
