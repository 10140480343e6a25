// Runbell's two dialogs through their controls, and what the window makes with them: a
// desktop shortcut in a temporary desktop folder, a scheduled task in a temporary store,
// an application started under another account.

#include "WindowSupport.h"
#include "foundation/IniFileUtils.h"
#include "platform/DesktopEntry.h"
#include "programs/runbell/AppDlg.h"
#include "programs/runbell/EndActionDlg.h"
#include "programs/runbell/ShortcutDlg.h"
#include "services/dialogs/TaskSchedDlg.h"
#include "ui/DialogDriver.h"
#include "ui/MsgBoxDriver.h"
#include "ui/SelectDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace runbell {

namespace {

// The dialog run with a command line; `act` works its controls and ends it.
struct TShortcutRun {
    // Ok is what Execute returned. CommandLine and Name go into the dialog by reference, so after
    // the run they hold what it left in them.
    bool Ok = false;
    std::string CommandLine;
    std::string Name;
};

// Execute runs the dialog and returns once it is closed, so `act` has to end it by OK or reject.
// The groups come as one comma-separated list, and the dialog shows them as the rows of lbConfigs.
TShortcutRun RunShortcutDialog(const std::string& commandLine, const std::string& groups,
                               bool lockScreen, const std::function<void(TShortcutDialog&)>& act) {
    TShortcutDialog dialog;
    // The name is filled in beforehand because an empty one is refused; cases about the command
    // line can then click OK without typing a name.
    TShortcutRun run{false, commandLine, "Nightly"};
    run.Ok = sltest::WithDialog<TShortcutDialog>(act, [&] {
        return dialog.Execute("Create Desktop shortcut", "Name of shortcut:", "", run.CommandLine,
                              run.Name, groups, lockScreen);
    });
    return run;
}

// Replaces the selection, since the dialog may already have selected the groups named in its
// command line. The rows must exist: item() gives null for one out of range.
void Select(TShortcutDialog& d, std::initializer_list<int> rows) {
    d.lbConfigs->clearSelection();
    for (int row : rows)
        d.lbConfigs->item(row)->setSelected(true);
}

// Splits a .desktop file's Exec value as the desktop does (its quoting is the shell's
// double-quote rule): python's shlex, not our own splitter.
std::vector<std::string> SplitExec(const std::string& exec) {
    // The value is passed as an argument of its own, with no shell between that would eat the
    // quotes. One word is printed per line, so a word must not contain a line break itself.
    const sltest::TRunResult r = sltest::Run(
        {"python3", "-c", "import shlex,sys\nfor w in shlex.split(sys.argv[1]): print(w)", exec});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::string> words;
    size_t start = 0;
    while (start < r.Output.size()) {
        const size_t end = r.Output.find('\n', start);
        words.push_back(r.Output.substr(start, end - start));
        // Output without a final line break ends the loop here. Without the test, npos + 1 would
        // wrap to 0 and the splitting would start over without end.
        start = end == std::string::npos ? r.Output.size() : end + 1;
    }
    return words;
}

std::string ExecLine(const std::string& desktopFile) {
    const std::string text = sltest::ReadFile(desktopFile);
    // The leading line break ties the key to the start of a line, so that "TryExec=" does not
    // match. The 6 skipped below is the length of "\nExec=": found at 15, the value starts at 21.
    // On a last line without a break, substr cuts the huge length down to the rest.
    const size_t at = text.find("\nExec=");
    if (at == std::string::npos)
        return {};
    const size_t end = text.find('\n', at + 1);
    return text.substr(at + 6, end - at - 6);
}

} // namespace

// Each case opens the dialog with Given, lets Set change controls, clicks OK and compares the
// command line written back. The options come out in a fixed order whatever the order given, and
// /force is there even when it was not given.
TEST(ShortcutDialog, ControlsGiveTheCommandLine) {
    struct TCase {
        const char* Given;
        std::function<void(TShortcutDialog&)> Set;
        const char* Expected;
    };
    // In the first case rows 0 and 2 of "A,B,grp b" give A and "grp b", the latter quoted for its
    // blank. Over the cases, rbAction 1 is /prompt, 2 standby, 5 shutdown and 6 restart. A group
    // given as "a" comes back in the list's own spelling, and /erractions:0 is dropped while 6 is
    // kept.
    const TCase cases[] = {
        {"",
         [](TShortcutDialog& d) {
             Select(d, {0, 2});
             d.rbAction[6]->click();
             d.cbTerm->click();
             d.cbWritelog->click();
         },
         "A \"grp b\" /force /logmode:1 /end:restart /term"},
        {"A",
         [](TShortcutDialog& d) {
             d.rbAction[2]->click();
             d.cbTerm->click();
         },
         "A /force /suspend:standby /term"},
        // Parsed, then given back: poweroff is shown as Shutdown.
        {"B /end:poweroff", [](TShortcutDialog& d) { EXPECT_TRUE(d.rbAction[5]->isChecked()); },
         "B /force /end:shutdown"},
        {"a /erractions:6 /ini:/srv/cfg /logmode:1",
         [](TShortcutDialog& d) { EXPECT_TRUE(d.cbWritelog->isChecked()); },
         "A /force /ini:/srv/cfg /logmode:1 /erractions:6"},
        {"A /erractions:0 /prompt",
         [](TShortcutDialog& d) { EXPECT_TRUE(d.rbAction[1]->isChecked()); }, "A /force /prompt"},
        // The terminate box goes with an action that cannot end programs.
        {"A /end:logoff /term",
         [](TShortcutDialog& d) {
             // The box is checked first, so the two checks after the click show that changing the
             // action cleared it; /term is then missing from the expected line.
             EXPECT_TRUE(d.cbTerm->isChecked());
             d.rbAction[1]->click();
             EXPECT_FALSE(d.cbTerm->isEnabled());
             EXPECT_FALSE(d.cbTerm->isChecked());
         },
         "A /force /prompt"},
        {"A /lockscreen", [](TShortcutDialog& d) { EXPECT_TRUE(d.cbLockScreen->isChecked()); },
         "A /force /lockscreen"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Given);
        // The lock-screen box is offered in these runs, as the last case needs it to bring
        // /lockscreen through.
        const TShortcutRun run =
            RunShortcutDialog(c.Given, "A,B,grp b", true, [&](TShortcutDialog& d) {
                c.Set(d);
                d.OKBtn->click();
            });
        EXPECT_TRUE(run.Ok);
        EXPECT_EQ(run.CommandLine, c.Expected);
    }
}

TEST(ShortcutDialog, WhatItShowsAndRefuses) {
    sltest::MessageLog boxes;
    // Nothing of an earlier call survives; the lock-screen box only where it is offered.
    const std::string folder = "/srv/settings/of/a/group/with/a/rather/long/path/that/cannot/show";
    // The command line asks for /lockscreen, but the caller does not offer it (false), and the box
    // must stay hidden all the same.
    RunShortcutDialog(
        "A /lockscreen /end:restart /ini:" + folder, "A,B", false, [&](TShortcutDialog& d) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Create Desktop shortcut");
            EXPECT_EQ(d.OKBtn->text().toStdString(), "OK");
            // Qt keeps the keyboard mark "&" in the text it returns, so it is taken out before
            // comparing.
            EXPECT_EQ(d.lbName->text().remove('&').toStdString(), "Name of shortcut:");
            EXPECT_FALSE(d.cbLockScreen->isVisible());
            EXPECT_TRUE(d.lbConfigs->item(0)->isSelected());
            EXPECT_FALSE(d.lbConfigs->item(1)->isSelected());
            // The path shortened with an ellipsis to the list's width, whole in its hint.
            EXPECT_TRUE(d.lbIniPath->text().startsWith("/")) << d.lbIniPath->text().toStdString();
            EXPECT_TRUE(d.lbIniPath->text().contains("...")) << d.lbIniPath->text().toStdString();
            EXPECT_TRUE(d.lbIniPath->text().endsWith("show")) << d.lbIniPath->text().toStdString();
            EXPECT_EQ(d.lbIniPath->toolTip().toStdString(), folder);
            d.reject();
        });
    struct TRefusal {
        std::initializer_list<int> Rows;
        const char* Name;
        const char* Message;
        bool FocusOnList;
    };
    // Each row breaks one rule and keeps the other, so the message can be put down to that rule:
    // no group with a good name, then a group with an empty or bad name. The last row matches only
    // part of the message.
    const TRefusal refusals[] = {
        {{}, "x", "Please select at least one backup group!", true},
        {{1}, "", "Please specify a name for this task!", false},
        {{1}, "a:b", "\"a:b\" contains invalid characters (* ? < > : \" / \\ |)!", false},
        {{1}, "tab\there", "contains invalid characters", false},
    };
    for (const TRefusal& r : refusals) {
        SCOPED_TRACE(r.Message);
        // The log lasts over the loop; emptied here, its size counts the boxes of this case alone.
        boxes.Lines.clear();
        const TShortcutRun run = RunShortcutDialog("", "A,B", false, [&](TShortcutDialog& d) {
            Select(d, r.Rows);
            d.edName->setText(r.Name);
            d.OKBtn->click();
            // A refused OK leaves the dialog open and moves the focus to the control to mend. The
            // dialog must then be rejected, or Execute would not return.
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), r.FocusOnList ? static_cast<QWidget*>(d.lbConfigs)
                                                     : static_cast<QWidget*>(d.edName));
            d.reject();
        });
        EXPECT_FALSE(run.Ok);
        // After a refusal and a cancel the caller's command line is still the empty one that was
        // passed in.
        EXPECT_EQ(run.CommandLine, "");
        ASSERT_EQ(boxes.Lines.size(), 1u);
        EXPECT_NE(boxes.Lines[0].find(r.Message), std::string::npos)
            << boxes.Lines[0] << " / " << r.Message;
    }
}

// One dialog object serves both tables, so account, password and command are fresh variables for
// each run. The first table keeps the account as given, and so no password may be asked for; the
// second changes it to see when the question comes.
TEST(AppDialog, RefusedClosesAndThePasswordQuestion) {
    sltest::TempDir dir;
    // The blank in the name makes quoting matter. As a file manager the text is taken whole; as an
    // application it is a command line, whose unquoted first word would end at "my", and no such
    // file exists.
    const std::string program = dir / "my tool";
    sltest::WriteFile(program, "#!/bin/sh\n");
    chmod(program.c_str(), 0755);
    sltest::MessageLog boxes;
    TAppDialog dialog;
    std::vector<std::string> asked;
    // Stands in for the password question: it records the title and answers "new-pw", so that no
    // further dialog has to be worked.
    dialog.AskNewPassword = [&](const std::string& title, std::string& pwd) {
        asked.push_back(title);
        pwd = "new-pw";
        return true;
    };

    // The refused closes keep the dialog open with the focus on the field to mend.
    struct TClose {
        bool App;
        std::string Text;
        const char* Message; // null: the dialog closes
    };
    const TClose closes[] = {
        {false, "", "Please specify a file manager!"},
        {false, dir / "missing", "Please specify a file manager!"},
        {false, program, nullptr},
        {true, "\"" + program + "\" --flag", nullptr},
        {true, program + " --flag", "Please specify an application!"},
        {true, "\"" + dir / "missing" + "\" x", "Please specify an application!"},
    };
    for (const TClose& c : closes) {
        SCOPED_TRACE(c.Text);
        boxes.Lines.clear();
        std::string account = "backup", password = "pw", command;
        const bool ok = sltest::WithDialog<TAppDialog>(
            [&](TAppDialog& d) {
                if (c.App) {
                    d.cbApp->setEditText(QString::fromStdString(c.Text));
                    d.bbStartApp->click();
                } else {
                    d.edFileMgr->setText(QString::fromStdString(c.Text));
                    d.bbStartFileMgr->click();
                }
                if (c.Message) {
                    EXPECT_TRUE(d.isVisible());
                    // The application box is an editable combo box, whose focus may sit on the
                    // line edit inside it; therefore the parent of the focused widget counts too.
                    QWidget* field = c.App ? static_cast<QWidget*>(d.cbApp) : d.edFileMgr;
                    EXPECT_TRUE(d.focusWidget() == field ||
                                d.focusWidget()->parentWidget() == field);
                    // A refused dialog is still open here, and only closing it lets Execute
                    // return. That is also why the result is expected to be false exactly where a
                    // message is given.
                    d.CloseBtn->click();
                }
            },
            [&] { return dialog.Execute(account, password, command); });
        EXPECT_EQ(ok, c.Message == nullptr);
        if (c.Message) {
            ASSERT_EQ(boxes.Lines.size(), 1u);
            EXPECT_NE(boxes.Lines[0].find(c.Message), std::string::npos);
        } else {
            EXPECT_EQ(command, c.Text);
        }
    }
    EXPECT_TRUE(asked.empty());

    // A new password for another account, not for the same one in another case.
    struct TAccountCase {
        const char* Given;
        const char* Password;
        const char* Typed;
        bool Asked;
    };
    // The names are compared whole and without regard to case: "Backup" and "backup" are the same,
    // "office\backup" is another account. An empty password leads to the question even when the
    // account is unchanged.
    const TAccountCase accounts[] = {
        {"Backup", "pw", "backup", false},
        {"backup", "pw", "office\\backup", true},
        {"backup", "pw", "other", true},
        {"backup", "", "backup", true},
    };
    for (const TAccountCase& c : accounts) {
        SCOPED_TRACE(c.Typed);
        asked.clear();
        std::string account = c.Given, password = c.Password, command;
        const bool ok = sltest::WithDialog<TAppDialog>(
            [&](TAppDialog& d) {
                d.edAccount->setText(c.Typed);
                d.edFileMgr->setText(QString::fromStdString(program));
                d.bbStartFileMgr->click();
            },
            [&] { return dialog.Execute(account, password, command); });
        EXPECT_TRUE(ok);
        // The account comes back as it was typed, also when it differs from the given one in case
        // only.
        EXPECT_EQ(account, c.Typed);
        EXPECT_EQ(asked.size(), c.Asked ? 1u : 0u);
        if (c.Asked) {
            EXPECT_EQ(asked[0], std::string("Password for user: ") + c.Typed);
            EXPECT_EQ(password, "new-pw");
        } else {
            EXPECT_EQ(password, c.Password);
        }
    }
    // Leading blanks are skipped, and quotes are removed while the blank between them is kept.
    EXPECT_EQ(FirstCommandWord("  \"/a b/c\" d"), "/a b/c");
    EXPECT_EQ(FirstCommandWord("/bin/ls -l"), "/bin/ls");
}

// Writes a settings file, lets a dialog load it and choose another application, then reads the
// file again. The entry in "Config" is there to show that the dialog leaves other sections alone.
TEST(AppDialog, KeepsItsSectionOfTheSettingsFile) {
    sltest::TempDir dir;
    const std::string ini = dir / "Runbell.ini";
    {
        sl::TUnicodeIniFile file(ini, sl::TUnicodeIniFile::ForWrite);
        file.WriteString("Applications", "FileManager", "/usr/bin/fm");
        file.WriteString("Applications", "App0", "/usr/bin/one");
        file.WriteString("Applications", "App1", "/usr/bin/two x");
        file.WriteString("Config", "LastTask", "keep");
        file.Save();
    }
    {
        // The dialog lives in a block of its own, so that it is destroyed before the file is read
        // back and whatever it saves up to then is seen.
        TAppDialog dialog;
        dialog.LoadFromIni(ini, "Applications");
        EXPECT_EQ(dialog.edFileMgr->text().toStdString(), "/usr/bin/fm");
        ASSERT_EQ(dialog.cbApp->count(), 2);
        // Replaces the file selection with a fixed answer. Its path has a blank, and as the box
        // holds command lines, the path must appear there in quotes.
        dialog.ChooseFile = [](const std::string&, const std::string&, const std::string&) {
            return std::string("/opt/new app/run");
        };
        dialog.bbSelAppClick();
        EXPECT_EQ(dialog.cbApp->currentText().toStdString(), "\"/opt/new app/run\"");
    }
    const sl::TMemIniFile file(ini);
    // The newest choice moves to the front: it becomes App0, and the former App0, /usr/bin/one,
    // moves down to App1. "Application" holds the current text besides the list.
    EXPECT_EQ(file.ReadString("Applications", "App0", ""), "\"/opt/new app/run\"");
    EXPECT_EQ(file.ReadString("Applications", "App1", ""), "/usr/bin/one");
    EXPECT_EQ(file.ReadString("Applications", "Application", ""), "\"/opt/new app/run\"");
    EXPECT_EQ(file.ReadString("Config", "LastTask", ""), "keep");
}

TEST_F(WindowTest, ApplicationStartsUnderAThrowAwayAccount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "creating accounts needs root";
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0)
        GTEST_SKIP() << "useradd or chpasswd is missing";
    // The process id keeps parallel runs apart: pid 123456 gives the account rbapp23456.
    const std::string user = "rbapp" + std::to_string(getpid() % 100000);
    const std::string password = "Pw-" + user + "-app";
    ASSERT_EQ(sltest::Run({"/usr/sbin/useradd", "-m", user}).ExitCode, 0);
    // Deletes the account and its home on leaving the test, also when a later ASSERT returns
    // early. It is created only after useradd has succeeded.
    struct TRemove {
        std::string User;
        ~TRemove() { sltest::Run({"/usr/sbin/userdel", "-r", User}); }
    } remove{user};
    // chpasswd reads "user:password" from its input. The single quotes around it suffice because
    // both parts consist of letters, digits and hyphens.
    ASSERT_EQ(sltest::Run({"sh", "-c",
                           "printf '%s\\n' '" + user + ":" + password + "' | /usr/sbin/chpasswd"})
                  .ExitCode,
              0);
    // mkdtemp writes the final name over the six X in place, hence the writable string.
    std::string dir = "/tmp/slrbapp.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir.data()));
    // mkdtemp opens the folder to its owner alone; the throw-away account must be able to create
    // its record there.
    chmod(dir.c_str(), 0777);
    const std::string record = dir + "/who";
    sltest::EnvGuard noDisplay("DISPLAY", nullptr);
    sltest::EnvGuard noWayland("WAYLAND_DISPLAY", nullptr);

    TStarterSettings settings;
    TTaskProperties group("as other");
    group.User = user;
    group.Pwd = password;
    group.PwdPrompt = false;
    settings.Groups = {group};
    SaveStarterSettings(IniName(), settings);
    auto form = Open();
    // The group's account and password serve: no new password is asked for.
    form->AppDialog->AskNewPassword = [](const std::string&, std::string&) {
        ADD_FAILURE() << "a password was asked for";
        return false;
    };
    sltest::WithDialog<TAppDialog>(
        [&](TAppDialog& d) {
            EXPECT_EQ(d.edAccount->text().toStdString(), user);
            // The program's only act is to write the name of the account it runs under, which is
            // what the test compares in the end.
            d.cbApp->setEditText(QString::fromStdString("/bin/sh -c \"id -un > " + record + "\""));
            d.bbStartApp->click();
        },
        [&] {
            form->bbStartAppClick();
            return 0;
        });
    // The program is not waited for: its record comes when it has run.
    std::error_code ec;
    // The shell creates the record before `id` has written to it, so an empty file counts as not
    // ready. The error-code overloads keep a file that is not there yet from throwing. 2400 waits
    // of 50 ms limit this to two minutes.
    for (int i = 0; i < 2400 && (!std::filesystem::exists(record, ec) ||
                                 std::filesystem::file_size(record, ec) == 0);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sltest::ReadFile(record), user + "\n");
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(form->close());
}

// Creates a shortcut for two groups, then asks for one of the same name with another group and
// answers No. The unchanged words of the file show that the answer was respected.
TEST_F(WindowTest, DesktopShortcutWithTheReplaceQuestion) {
    const std::string desktop = Dir / "Desktop";
    std::filesystem::create_directories(desktop);
    TStarterSettings settings;
    settings.Groups = {TTaskProperties("grp"), TTaskProperties("grp b"), TTaskProperties("x")};
    SaveStarterSettings(IniName(), settings);
    auto form = Open();
    sltest::WithDialog<TShortcutDialog>(
        [&](TShortcutDialog& d) {
            EXPECT_TRUE(d.cbLockScreen->isVisible());
            EXPECT_TRUE(d.cbWritelog->isChecked());
            Select(d, {0, 1});
            d.rbAction[6]->click();
            d.cbTerm->click();
            d.edName->setText("Night run");
            d.OKBtn->click();
        },
        [&] {
            form->bbDesktopClick();
            return 0;
        });
    const std::string file = desktop + "/Night run.desktop";
    ASSERT_TRUE(std::filesystem::exists(file));
    // The program's path and the group "grp b" both contain a blank and must come back as one word
    // each, which tests the quoting in the Exec line.
    const std::vector<std::string> words{
        "/opt/stow line/runbell", "grp", "grp b", "/force", "/logmode:1", "/end:restart", "/term"};
    EXPECT_EQ(SplitExec(ExecLine(file)), words);

    // No to the replace question keeps the old file.
    bool asked = false;
    sltest::WithDialog<TShortcutDialog>(
        [&](TShortcutDialog& d) {
            // Another group than before is chosen on purpose: had the file been replaced, its
            // words would hold "x" in place of "grp" and "grp b".
            Select(d, {2});
            d.edName->setText("Night run");
            d.OKBtn->click();
        },
        [&] {
            // The question comes up inside bbDesktopClick, while the outer call is still waiting,
            // so the two drivers are nested. `asked` shows that the box really appeared; without
            // it, a silent refusal would pass too.
            sltest::WithBox([](sl::TShowMsgDialog& box) { box.done(sl::mrNo); },
                            [&] {
                                form->bbDesktopClick();
                                return 0;
                            },
                            &asked);
            return 0;
        });
    EXPECT_TRUE(asked);
    EXPECT_EQ(SplitExec(ExecLine(file)), words);
    EXPECT_TRUE(form->close());
}

TEST_F(WindowTest, GroupWithACommaIsOneEntryOfTheOptionsDialog) {
    const std::string desktop = Dir / "Desktop";
    std::filesystem::create_directories(desktop);
    TStarterSettings settings;
    // Joined by plain commas, these two groups would read as three: home, work and x. The form has
    // to hand them over so that the dialog lists two.
    settings.Groups = {TTaskProperties("home,work"), TTaskProperties("x")};
    SaveStarterSettings(IniName(), settings);
    auto form = Open();
    std::vector<std::string> listed;
    sltest::WithDialog<TShortcutDialog>(
        [&](TShortcutDialog& d) {
            // The texts are copied while the dialog is open, as its list cannot be relied on after
            // the click has returned.
            for (int i = 0; i < d.lbConfigs->count(); ++i)
                listed.push_back(d.lbConfigs->item(i)->text().toStdString());
            Select(d, {0});
            d.edName->setText("Both");
            d.OKBtn->click();
        },
        [&] {
            form->bbDesktopClick();
            return 0;
        });
    EXPECT_EQ(listed, (std::vector<std::string>{"home,work", "x"}));
    const std::vector<std::string> words{"/opt/stow line/runbell", "home,work", "/force",
                                         "/logmode:1"};
    EXPECT_EQ(SplitExec(ExecLine(desktop + "/Both.desktop")), words);
    EXPECT_TRUE(form->close());
}

// With no task of Runbell to edit, one box says so and offers a new one.
TEST_F(WindowTest, EditingWithoutATaskAsksOnce) {
    auto form = Open({"/ini:" + Cfg}, Cfg);
    ASSERT_NE(form->Scheduler(), nullptr);
    sltest::MessageLog boxes;
    form->bbEditWinTaskClick();
    ASSERT_EQ(boxes.Lines.size(), 1u) << boxes.Lines[0];
    EXPECT_NE(boxes.Lines[0].find("No scheduled tasks using Runbell found!\r\nCreate new task?"),
              std::string::npos)
        << boxes.Lines[0];
    EXPECT_TRUE(form->close());
}

// Goes from the options dialog through the scheduling wizard to a stored task, which is then read
// back with the scheduler's own command-line tool rather than through the form.
TEST_F(WindowTest, NewScheduledTaskThroughTheWizard) {
    TStarterSettings settings;
    settings.Groups = {TTaskProperties("grp"), TTaskProperties("grp b")};
    SaveStarterSettings(IniName(), settings);
    auto form = Open({"/ini:" + Cfg}, Cfg);
    ASSERT_NE(form->Scheduler(), nullptr);
    sltest::WithDialog<TShortcutDialog>(
        [&](TShortcutDialog& d) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Create Windows Scheduled Task");
            EXPECT_EQ(d.OKBtn->text().toStdString(), "Next");
            EXPECT_FALSE(d.cbLockScreen->isVisible());
            Select(d, {1});
            d.edName->setText("Weekly");
            d.OKBtn->click();
        },
        [&] {
            // The wizard opens from the same bbNewWinTaskClick call, after "Next" has closed the
            // options dialog; hence one driver inside the other.
            sltest::WithDialog<sl::TTaskScheduleDialog>(
                [](sl::TTaskScheduleDialog& w) {
                    // Clicks on until the wizard has closed. The limit of four keeps a page that
                    // refuses to go on from holding the test for ever.
                    for (int i = 0; i < 4 && w.isVisible(); ++i)
                        w.btNext->click();
                },
                [&] {
                    form->bbNewWinTaskClick();
                    return 0;
                });
            return 0;
        });
    const sltest::TRunResult shown =
        sltest::Run({SLSCHED_PATH, "--root", Dir / "store", "show", "Starter-Weekly"});
    ASSERT_EQ(shown.ExitCode, 0) << shown.Output;
    // The quoted group shows that row 1 was taken, and /ini is there because the form was opened
    // with it: a task started later has to find the same settings.
    EXPECT_NE(shown.Output.find("\"grp b\" /force /ini:" + Cfg + " /logmode:1"), std::string::npos)
        << shown.Output;
    EXPECT_NE(shown.Output.find("/opt/stow line/runbell"), std::string::npos) << shown.Output;
    EXPECT_TRUE(form->close());
}

} // namespace runbell

namespace runbell {

// Runbell's shortcut is the suite's: the desktop folder made when missing, a menu copy,
// the program's folder and its own icon; one that cannot be written brings the dialog
// back with what was typed.
TEST_F(WindowTest, DesktopShortcutLikeTheRestOfTheSuite) {
    TStarterSettings settings;
    settings.Groups = {TTaskProperties("grp"), TTaskProperties("x")};
    SaveStarterSettings(IniName(), settings);
    TMainStart start = Start();
    // A program that exists is named here, since its folder and its icon are compared with the
    // entry below. The form is built directly because these start values differ from the
    // fixture's.
    start.ProgramPath = std::string(BIN_DIR) + "/runbell";
    start.IconFile = std::string(BIN_DIR) + "/runbell.png";
    ASSERT_TRUE(std::filesystem::exists(start.IconFile));
    TMainForm form(start);
    form.show();
    QApplication::processEvents();
    const std::string desktop = Dir / "Desktop";
    // The folder must be missing at this point, or finding the shortcut later would not prove that
    // it was created.
    ASSERT_FALSE(std::filesystem::exists(desktop));

    sltest::WithDialog<TShortcutDialog>(
        [&](TShortcutDialog& d) {
            Select(d, {0});
            d.edName->setText("Night");
            d.OKBtn->click();
        },
        [&] {
            form.bbDesktopClick();
            return 0;
        });
    const std::vector<std::string> words{start.ProgramPath, "grp", "/force", "/logmode:1"};
    // The same checks run on the desktop file and on the menu copy, which has the prefix
    // "stowline-" in its name.
    for (const std::string& file :
         {desktop + "/Night.desktop", Dir / "data/applications/stowline-Night.desktop"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(std::filesystem::exists(file));
        sl::TDesktopEntry entry;
        ASSERT_TRUE(entry.Parse(sltest::ReadFile(file)));
        EXPECT_EQ(entry.Get("Icon"), start.IconFile);
        EXPECT_EQ(entry.Get("Path"), std::string(BIN_DIR));
        EXPECT_EQ(SplitExec(ExecLine(file)), words);
    }

    // A write that fails: the error is told, and the dialog comes back as it was left.
    sltest::MessageLog boxes;
    // Only the step called "rename" fails, with an input/output error; 0 lets the other steps
    // through.
    sltest::FaultGuard fault(
        [](std::string_view step, const std::string&) { return step == "rename" ? EIO : 0; });
    int shown = 0;
    bool handled = false;
    std::string nameAgain;
    bool selectedAgain = false;
    // One bbDesktopClick call shows the dialog twice here, so a timer looks for the open dialog
    // instead of the usual driver. It keeps firing inside the dialog's own event loop.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TShortcutDialog* d = sltest::ActiveDialog<TShortcutDialog>();
        if (!d || handled)
            return;
        // Set before the controls are touched, so that a timer tick during the click, for example
        // while the error is told, does not work the same dialog again.
        handled = true;
        if (++shown == 1) {
            Select(*d, {1});
            d->rbAction[6]->click();
            d->edName->setText("Fails");
            d->OKBtn->click();
            // Released only on a later turn of the event loop, once the click has returned, not
            // straight after it; a tick then meets the dialog that came back.
            QTimer::singleShot(0, [&] { handled = false; });
        } else {
            // The second showing is read before reject: the name, the chosen row and the action
            // must still be those typed the first time. The reject ends the repetition, so
            // bbDesktopClick can return.
            nameAgain = d->edName->text().toStdString();
            selectedAgain = d->lbConfigs->item(1)->isSelected() && d->rbAction[6]->isChecked();
            d->reject();
        }
    });
    poll.start();
    form.bbDesktopClick();
    poll.stop();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(nameAgain, "Fails");
    EXPECT_TRUE(selectedAgain);
    ASSERT_EQ(boxes.Lines.size(), 1u);
    EXPECT_NE(boxes.Lines[0].find("Error creating desktop shortcut!"), std::string::npos)
        << boxes.Lines[0];
    // A failed write must not leave a shortcut under the final name.
    EXPECT_FALSE(std::filesystem::exists(desktop + "/Fails.desktop"));
    EXPECT_TRUE(form.close());
}

} // namespace runbell

namespace runbell {

// A bare program name is looked up in PATH, as the start does, never in the current
// folder; the dialog then takes it.
TEST(AppDialog, BareProgramNameIsFoundInPath) {
    sltest::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    for (const std::string& file : {dir / "bin/mytool", dir / "bin/plain", dir / "cwdtool"})
        sltest::WriteFile(file, "#!/bin/sh\n");
    // Three different cases: mytool can be run and lies in PATH, plain lies there without execute
    // permission, and cwdtool can be run but lies only in the current folder.
    chmod((dir / "bin/mytool").c_str(), 0755);
    chmod((dir / "bin/plain").c_str(), 0644);
    chmod((dir / "cwdtool").c_str(), 0755);
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    // Puts the current folder back. Declared after the temporary folder, it is destroyed before
    // it, so the process has left that folder by the time it is removed.
    struct TBack {
        std::string Cwd;
        ~TBack() { std::filesystem::current_path(Cwd); }
    } back{cwd};
    // An empty entry, made by the two colons, and "." both traditionally mean the current folder,
    // and neither may lead to cwdtool. /bin comes last, so finding "sh" shows that the search goes
    // on past them.
    sltest::EnvGuard path("PATH", dir / "bin" + "::.:/bin");
    struct TCase {
        std::string Word, Found;
    };
    // A word with a folder in it is not looked up in PATH: the full path of cwdtool is accepted
    // while its bare name is not. An empty result means not found.
    const TCase cases[] = {
        {"mytool", dir / "bin/mytool"},
        {"plain", ""},
        {"cwdtool", ""},
        {"nope", ""},
        {"sh", "/bin/sh"},
        {dir / "cwdtool", dir / "cwdtool"},
        {"", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FindProgram(c.Word), c.Found) << c.Word;

    sltest::MessageLog boxes;
    TAppDialog dialog;
    for (const char* text : {"mytool --x", "cwdtool"}) {
        std::string account, password, command;
        const bool ok = sltest::WithDialog<TAppDialog>(
            [&](TAppDialog& d) {
                d.cbApp->setEditText(text);
                d.bbStartApp->click();
                // An accepted program has already closed the dialog; only the refused one still
                // needs its Close button.
                if (d.isVisible())
                    d.CloseBtn->click();
            },
            [&] { return dialog.Execute(account, password, command); });
        EXPECT_EQ(ok, std::string(text) == "mytool --x") << text;
    }
    // One box for two runs: the refused name is told, the accepted one passes silently.
    EXPECT_EQ(boxes.Lines.size(), 1u);
}

// A dialog that was never shown leaves no place of its own behind, so that it opens
// centred next time, not at the corner it never left; one that was shown keeps its place.
TEST(AppDialog, KeepsOnlyAPlaceItWasShownAt) {
    sltest::TempDir dir;
    const std::string ini = dir / "Runbell.ini";
    {
        // Loaded but never executed, so never shown; the checks follow after its destruction, when
        // anything it saves would be in the file.
        TAppDialog dialog;
        dialog.LoadFromIni(ini, "Applications");
    }
    EXPECT_FALSE(sl::TMemIniFile(ini).ValueExists("Applications", "Top"));
    EXPECT_FALSE(sl::TMemIniFile(ini).ValueExists("Applications", "Left"));
    QPoint shownAt;
    {
        TAppDialog dialog;
        dialog.LoadFromIni(ini, "Applications");
        std::string account, password, command;
        sltest::WithDialog<TAppDialog>(
            [&](TAppDialog& d) {
                d.move(210, 120);
                // The place is read back rather than taken as 210, 120, because the window system
                // may put the window elsewhere.
                shownAt = d.pos();
                d.CloseBtn->click();
            },
            [&] { return dialog.Execute(account, password, command); });
    }
    const sl::TMemIniFile file(ini);
    // The default of -1 stands for a missing entry, so a place that was not saved fails the
    // comparison.
    EXPECT_EQ(file.ReadInteger("Applications", "Left", -1), shownAt.x());
    EXPECT_EQ(file.ReadInteger("Applications", "Top", -1), shownAt.y());
}

// The question of /prompt: the six choices and one "Cancel", which the box adds itself.
TEST(EndActionQuestion, OneCancelButton) {
    struct TCase {
        int Button; // -1: the last button
        bool Term;
        TEndChoice Choice;
    };
    // Counted from 0, button 4 is restart and button 0 the backup alone. The option box is checked
    // in the restart case only, so Term is seen both set and unset.
    const TCase cases[] = {{-1, false, TEndChoice::ecCancel},
                           {4, true, TEndChoice::ecRestart},
                           {0, false, TEndChoice::ecOnlyBackup}};
    for (const TCase& c : cases) {
        QStringList texts;
        const TEndAnswer answer = sltest::WithDialog<sl::TSelectDialog>(
            [&](sl::TSelectDialog& d) {
                // The captions are collected before the click, which ends the dialog.
                for (QPushButton* b : d.Buttons())
                    texts << b->text();
                if (c.Term)
                    d.cbOption->setChecked(true);
                (c.Button < 0 ? d.Buttons().back() : d.Buttons()[static_cast<size_t>(c.Button)])
                    ->click();
            },
            [&] { return AskEndActionDlg("Start configurated backups as different user:\r\ng"); });
        // The list is searched for the whole caption, so a second "Cancel" among the choices would
        // be counted. Six choices and the box's own button make seven, with Cancel at the end,
        // where case -1 looks for it.
        EXPECT_EQ(texts.count("Cancel"), 1) << texts.join("|").toStdString();
        EXPECT_EQ(texts.size(), 7);
        EXPECT_EQ(texts.back(), "Cancel");
        EXPECT_EQ(answer.Choice, c.Choice);
        EXPECT_EQ(answer.Term, c.Term);
    }
}

} // namespace runbell
