/*
 * Sets up a Sentrel main window that a test can drive without a real tray or file dialog. The
 * fixture creates the folders and one task file in a temporary directory, and Start packs these
 * paths and the fake tray into the TWindowStart from which Make builds the window. Tests act by
 * calling the window's handlers or the tray's triggers, with Chosen set beforehand when a file
 * question will come. They then read the tray's records, Ended or the log lines. Queued events and
 * timers are served while Open or WaitFor runs the event loop.
 */
#pragma once
// Helpers of the Sentrel window tests: a private settings folder and task tree per test,
// a tray that records what the icon would show, and the window made from a command line.

#include "../SentrelTestSupport.h"
#include "programs/sentrel/DirectMain.h"
#include "programs/sentrel/TrayIcon.h"
#include "programs/sentrel/core/ForceSocket.h"
#include "support/TestSupport.h"
#include "transfer/ExtFileUtils.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sentrelwintest {

using namespace sentrel;

// Records every call as the tests read it; "available" says whether there is a tray.
class TFakeTray final : public ITrayPort {
public:
    bool Avail = true;
    bool Shown = false;
    // SetIcon compares with this value, so setting tbsOff before anything else leaves no entry in
    // Calls.
    TTaskBarStatus Icon = TTaskBarStatus::tbsOff;
    std::string Tip;
    // Holds the changes in order, such as "add wait", "icon run", "remove". Tips, balloons and the
    // menu are not entered here.
    std::vector<std::string> Calls;
    std::vector<std::string> Balloons; // title|text
    QMenu* Menu = nullptr;

    bool Available() const override { return Avail; }
    bool Visible() const override { return Shown; }
    void Add(TTaskBarStatus status, const std::string& tip) override {
        Shown = true;
        Icon = status;
        Tip = tip;
        Calls.push_back("add " + Name(status));
    }
    void Remove() override {
        // Removing an icon that is not shown leaves no entry, so a test can count real removals.
        if (Shown)
            Calls.push_back("remove");
        Shown = false;
    }
    void SetIcon(TTaskBarStatus status) override {
        // Repeating the current status is not recorded; Calls therefore lists changes of the icon
        // and not how often it was set.
        if (status != Icon)
            Calls.push_back("icon " + Name(status));
        Icon = status;
    }
    void SetTip(const std::string& tip) override { Tip = tip; }
    void ShowBalloon(const std::string& title, const std::string& text) override {
        Balloons.push_back(title + "|" + text);
    }
    // Keeps only the pointer without owning the menu, so it is valid no longer than the menu
    // itself.
    void SetMenu(QMenu* menu) override { Menu = menu; }

    static std::string Name(TTaskBarStatus status) {
        switch (status) {
        case TTaskBarStatus::tbsWait:
            return "wait";
        case TTaskBarStatus::tbsRun:
            return "run";
        default:
            return "off";
        }
    }
};

class SentrelWindowTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it in declaration order, and it
    // is destroyed after them.
    sltest::TempDir Dir;
    const std::string Cfg = Dir / "cfg";
    const std::string Docs = Dir / "docs";
    const std::string Src = Dir / "src";
    const std::string Src2 = Dir / "src2";
    const std::string Dst = Dir / "dst";
    const std::string Task = Dir / "task.buj";
    // Shared with the window through Start, so the test can still read the records after the
    // window is gone.
    std::shared_ptr<TFakeTray> FakeTray = std::make_shared<TFakeTray>();
    std::vector<std::string> ChooseQuestions;
    // The answer to the window's next file question; empty until a test sets it.
    std::string Chosen;
    int Ended = 0;

    void SetUp() override {
        for (const std::string& d : {Cfg, Docs, Src, Src2, Dst})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        // Only writes the file. The window learns of the task when a test adds it or names it in
        // the arguments.
        sentreltest::WriteTaskFile(Task, Dst, {Src});
    }

    TWindowStart Start(std::vector<std::string> args = {}) const {
        TWindowStart start;
        start.Paths.SettingsDir = Cfg + "/";
        start.Paths.IniName = Cfg + "/Sentrel.ini";
        start.Paths.MainIni = Cfg + "/Stowline.ini";
        start.Paths.ProgVersName = "Sentrel (Version 6.0.0)";
        start.Paths.Version = "6.0.0";
        start.UserPath = Docs + "/";
        start.SlPath = sltest::StandinPath();
        // The folder name contains a space, so code that writes this path into a command has to
        // cope with one.
        start.ProgramPath = "/opt/stow line/sentrel";
        start.AutostartPath = Dir / "autostart/sentrel.desktop";
        start.Arguments = std::move(args);
        start.Tray = FakeTray;
        return start;
    }

    // The window, not yet shown (CheckForce or show() is the test's).
    std::unique_ptr<TfrmSentrel> Make(std::vector<std::string> args = {}) {
        auto form = std::make_unique<TfrmSentrel>(Start(std::move(args)));
        // This callback and the next capture the fixture, so the window must not outlive the test.
        form->OnEnd = [this] { ++Ended; };
        form->ChooseFile = [this](const std::string& title, const std::string& folder,
                                  const std::string&) {
            // Notes the question as title|folder and then answers at once, so no file dialog
            // opens.
            ChooseQuestions.push_back(title + "|" + folder);
            return Chosen;
        };
        form->StartScreenMs = 10;
        return form;
    }

    std::unique_ptr<TfrmSentrel> Open(std::vector<std::string> args = {}) {
        auto form = Make(std::move(args));
        form->show();
        // Lets the show and the events it queued be handled before the test looks at the window.
        QApplication::processEvents();
        return form;
    }

    static std::vector<std::string> LogLines(TfrmSentrel& form) {
        std::vector<std::string> lines;
        // Empty lines are dropped, so indexes into the result count only lines with text.
        const QStringList all = form.meLog->toPlainText().split('\n', Qt::SkipEmptyParts);
        for (const QString& line : all)
            lines.push_back(line.toStdString());
        return lines;
    }
    static bool Logged(TfrmSentrel& form, const std::string& part) {
        for (const std::string& line : LogLines(form))
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    static std::vector<std::string> Entries(TfrmSentrel& form) {
        std::vector<std::string> entries;
        for (int i = 0; i < form.lbDirs->count(); ++i)
            entries.push_back(
                form.lbDirs->item(i)->text().toStdString() +
                (form.lbDirs->item(i)->checkState() == Qt::Checked ? " [x]" : " [ ]"));
        return entries;
    }
    // Runs the window's events until done() holds (a minute at most, so that a failing
    // test cannot hang).
    static bool WaitFor(const std::function<bool()>& done) {
        // done() is called repeatedly, up to twice a round and once more at the end, so it must
        // bear being asked again after it has held. The second call in a round saves the pause
        // when the events just handled were enough.
        for (int i = 0; i < 6000 && !done(); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!done())
                QThread::msleep(10);
        }
        return done();
    }
};

} // namespace sentrelwintest
