#pragma once
// Helpers of the Fetchback window tests: a private settings folder, documents folder and
// viewing folder per test, and the window made from a command line.

#include "programs/fetchback/RestoreMain.h"
#include "support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fetchback {

class WindowTest : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    const std::string Cfg = Dir / "cfg";
    const std::string Docs = Dir / "docs";

    void SetUp() override {
        for (const std::string& d : {Cfg, Docs})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    }

    TMainStart Start(std::vector<std::string> args = {}) const {
        TMainStart start;
        start.IniName = Cfg + "/Fetchback.ini";
        start.UserPath = Docs;
        start.Arguments = std::move(args);
        start.CurrentDir = Dir.Path();
        start.ViewRoot = Dir / "view";
        start.ProgramPath = "/opt/stow line/fetchback";
        return start;
    }

    // The zip page's open dialog as the tests see it: each call is recorded (title and
    // start folder) and answered with Chosen.
    std::vector<std::string> ArchiveQuestions;
    std::string Chosen;

    std::unique_ptr<TMainForm> Open(std::vector<std::string> args = {}) {
        auto form = std::make_unique<TMainForm>(Start(std::move(args)));
        form->OpenWithDesktop = [](const std::string&) { return true; };
        form->ChooseZipArchive = [this](const std::string& title, const std::string& folder,
                                        const std::string&) {
            ArchiveQuestions.push_back(title + "|" + folder);
            return Chosen;
        };
        form->show();
        QApplication::processEvents();
        return form;
    }
};

} // namespace fetchback
