// Runbell's groups, settings file and command line.
#include "programs/runbell/core/StarterSettings.h"
#include "foundation/IniFileUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace runbell;
using sl::TDownMode;
using sl::TSuspendMode;

// These tests pin down how the starter turns command-line arguments, an ini location and a
// settings file into option, group and mail values. The command-line and location tests are tables
// of inputs with expected results, while the group test changes one object in memory and then
// resets it. The settings tests work in a temporary folder: one saves a filled structure and reads
// it back, the other writes a partial file by hand, reads it, deletes a group, saves over the same
// file and inspects the sections left.
TEST(StarterCommandLine, OptionsAndGroupNames) {
    struct Case {
        std::vector<std::string> Args;
        std::vector<std::string> Groups;
        bool Force, WriteLog, LockScreen, Prompt, Term;
        TDownMode Down;
        TSuspendMode Suspend;
    };
    // Entries are filled by position, so their order must follow the fields of Case. The first
    // three show that /force, /f and -FORCE all set Force, so a dash works like a slash and case
    // does not matter. /end:lockdown sets two results, the screen lock and a shutdown, while
    // /end:never and /other change nothing and do not become group names.
    const Case cases[] = {
        {{"grpA", "grpB", "/force"},
         {"grpA", "grpB"},
         true,
         false,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
        {{"grpA", "grpB", "/f"},
         {"grpA", "grpB"},
         true,
         false,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
        {{"-FORCE", "my group, \"x\""},
         {"my group, \"x\""},
         true,
         false,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
        // /logmode needs its colon; an empty or non-numeric value switches the log on.
        {{"/logmode"},
         {},
         false,
         false,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
        {{"/logmode:"},
         {},
         false,
         true,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
        {{"/logmode:x"},
         {},
         false,
         true,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
        {{"/logmode:0"},
         {},
         false,
         false,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
        {{"/end:lockdown"},
         {},
         false,
         false,
         true,
         false,
         false,
         TDownMode::dmShutdown,
         TSuspendMode::smNone},
        {{"/end:poweroff", "/suspend:hibernate", "/prompt", "/term"},
         {},
         false,
         false,
         false,
         true,
         true,
         TDownMode::dmPowerOff,
         TSuspendMode::smHibernate},
        {{"/end:restart", "/suspend:standby", "/lockscreen"},
         {},
         false,
         false,
         true,
         false,
         false,
         TDownMode::dmRestart,
         TSuspendMode::smStandby},
        {{"/end:never", "/other"},
         {},
         false,
         false,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
        // An absolute path that is not an option stays a group name.
        {{"/home/u/file.buj"},
         {"/home/u/file.buj"},
         false,
         false,
         false,
         false,
         false,
         TDownMode::dmNone,
         TSuspendMode::smNone},
    };
    for (const Case& c : cases) {
        // The first argument labels a failure, so each case needs at least one argument; front()
        // on an empty vector is undefined.
        SCOPED_TRACE(c.Args.front());
        const TStarterOptions o = ParseStarterCommandLine(c.Args);
        EXPECT_EQ(o.Groups, c.Groups);
        EXPECT_EQ(o.Force, c.Force);
        EXPECT_EQ(o.WriteLog, c.WriteLog);
        EXPECT_EQ(o.LockScreen, c.LockScreen);
        EXPECT_EQ(o.ActPrompt, c.Prompt);
        EXPECT_EQ(o.TermProgs, c.Term);
        EXPECT_EQ(o.LogOffMode, c.Down);
        EXPECT_EQ(o.SuspendMode, c.Suspend);
    }
    // The value is everything after the colon that ends the option name, so its own slashes and
    // space survive.
    const TStarterOptions ini = ParseStarterCommandLine({"/ini:/a b/c", "/dark"});
    EXPECT_TRUE(ini.HasIni);
    EXPECT_EQ(ini.Ini, "/a b/c");
    EXPECT_TRUE(ini.UseDarkMode);
}

// An absolute value ending in a plain name is taken as a folder and gets Runbell.ini appended,
// with a trailing slash dropped first. With an extension it is the file itself, and IniPath is its
// folder. A bare name is placed in the folder passed as second argument, gains .ini if it has no
// extension, and leaves IniPath empty.
TEST(StarterCommandLine, IniOptionNamesFileOrFolder) {
    struct Case {
        std::string Value, IniName, IniPath;
    };
    const Case cases[] = {
        {"/data/cfg", "/data/cfg/Runbell.ini", "/data/cfg"},
        {"/data/cfg/", "/data/cfg/Runbell.ini", "/data/cfg"},
        {"/data/cfg/other.ini", "/data/cfg/other.ini", "/data/cfg"},
        {"mine", "/app/mine.ini", ""},
        {"mine.cfg", "/app/mine.cfg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        const TIniLocation l = ResolveIniOption(c.Value, "/app");
        EXPECT_EQ(l.IniName, c.IniName);
        EXPECT_EQ(l.IniPath, c.IniPath);
    }
    // An existing folder with a dot in its name is still a folder.
    sltest::TempDir dir;
    const std::string dotted = dir / "run.1";
    // The folder must exist before the call: judged by its text alone, run.1 looks like a file
    // name with an extension.
    std::filesystem::create_directory(dotted);
    EXPECT_EQ(ResolveIniOption(dotted, "/app").IniName, dotted + "/Runbell.ini");
}

TEST(TaskProperties, ResetAndTaskList) {
    TTaskProperties g("grp");
    g.User = "u";
    g.PlaySound = true;
    g.Status = 3;
    g.AddTask("a", true);
    // AddTask returns the index of the new entry, so the second task gets 1.
    EXPECT_EQ(g.AddTask("b", false), 1);
    EXPECT_TRUE(g.IsChecked(0));
    EXPECT_FALSE(g.IsChecked(1));
    // An index past the end answers false instead of failing; only 0 and 1 exist here.
    EXPECT_FALSE(g.IsChecked(5));
    g.RemoveTask(0);
    ASSERT_EQ(g.Tasks.size(), 1u);
    EXPECT_EQ(g.Tasks[0].FileName, "b");
    // Reset keeps the description but puts the other checked fields back to their defaults, for
    // example Status from 3 to 1, and empties the task list.
    g.Reset();
    EXPECT_EQ(g.Desc, "grp");
    EXPECT_TRUE(g.User.empty());
    EXPECT_TRUE(g.Tasks.empty());
    EXPECT_TRUE(g.PwdPrompt);
    EXPECT_FALSE(g.PlaySound);
    EXPECT_EQ(g.Status, 1);
    EXPECT_EQ(g.Delay, 5);
}

// Values differ from known defaults, such as port 587 against 25 or Delay 33 against 5, so a key
// lost in saving or reading shows up as a mismatch.
TEST(StarterSettingsFile, EveryKeyRoundTrips) {
    sltest::TempDir dir;
    // The space, quote and non-ASCII letter check that file names survive the ini file's quoting
    // and encoding.
    const std::string a = dir / "a task.buj", b = dir / "b\"ü.buj";
    sltest::WriteFile(a, "x");
    sltest::WriteFile(b, "x");
    TStarterSettings s;
    s.Top = 7;
    s.Left = 8;
    s.LastTask = "second";
    s.LastDir = dir.Path();
    s.Mail.SMTP = "mail.example";
    s.Mail.Port = 587;
    s.Mail.Username = "mu";
    s.Mail.Password = "mail secret";
    s.Mail.Sender = "me@example.org";
    s.Mail.ReplyTo = "re@example.org";
    s.Mail.Recipients = "a@example.org, b@example.org";
    s.Mail.Subject = "Subj";
    s.Mail.SecureMode = sl::TSecTransfer::stRequired;
    s.Mail.Enabled = true;
    TTaskProperties g1("first");
    g1.User = "dom\\user";
    g1.Pwd = "p ä\"ss";
    g1.PwdPrompt = false;
    g1.AltLogDir = "/logs here";
    g1.NoSplash = g1.PlaySound = g1.ParProc = g1.RunAs = true;
    g1.StartDelay = 12;
    g1.Delay = 33;
    g1.Status = 4;
    g1.AddTask(a, true);
    g1.AddTask(b, false);
    s.Groups = {g1, TTaskProperties("second")};
    const std::string ini = dir / "Runbell.ini";
    SaveStarterSettings(ini, s);

    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The searched word is part of the mail password, so finding it would mean that password was
    // written as plain text.
    EXPECT_EQ(sltest::ReadFile(ini).find("secret"), std::string::npos);

    const TStarterSettings r = ReadStarterSettings(ini);
    EXPECT_EQ(r.Top, 7);
    EXPECT_EQ(r.Left, 8);
    EXPECT_EQ(r.LastTask, "second");
    EXPECT_EQ(r.LastDir, dir.Path());
    EXPECT_EQ(r.Mail.SMTP, "mail.example");
    EXPECT_EQ(r.Mail.Port, 587);
    EXPECT_EQ(r.Mail.Username, "mu");
    EXPECT_EQ(r.Mail.Password, "mail secret");
    EXPECT_EQ(r.Mail.Sender, "me@example.org");
    EXPECT_EQ(r.Mail.ReplyTo, "re@example.org");
    EXPECT_EQ(r.Mail.Recipients, "a@example.org, b@example.org");
    EXPECT_EQ(r.Mail.Subject, "Subj");
    EXPECT_EQ(r.Mail.SecureMode, sl::TSecTransfer::stRequired);
    EXPECT_TRUE(r.Mail.Enabled);
    // An assertion rather than an expectation, because the lines below index into the groups.
    ASSERT_EQ(r.Groups.size(), 2u);
    const TTaskProperties& f = r.Groups[0];
    EXPECT_EQ(f.Desc, "first");
    EXPECT_EQ(f.User, "dom\\user");
    EXPECT_EQ(f.Pwd, "p ä\"ss");
    EXPECT_FALSE(f.PwdPrompt);
    EXPECT_EQ(f.AltLogDir, "/logs here");
    EXPECT_TRUE(f.NoSplash && f.PlaySound && f.ParProc && f.RunAs);
    EXPECT_EQ(f.StartDelay, 12);
    EXPECT_EQ(f.Delay, 33);
    EXPECT_EQ(f.Status, 4);
    // Compares order, names and checked flags together.
    EXPECT_EQ(f.Tasks, (std::vector<TTaskFile>{{a, true}, {b, false}}));
    EXPECT_EQ(r.Groups[1].Desc, "second");
    EXPECT_TRUE(r.Groups[1].PwdPrompt);
}

TEST(StarterSettingsFile, ReadingRulesAndStaleSections) {
    sltest::TempDir dir;
    const std::string kept = dir / "kept.buj";
    sltest::WriteFile(kept, "x");
    const std::string ini = dir / "Runbell.ini";
    {
        sl::TUnicodeIniFile f(ini, sl::TUnicodeIniFile::ForWrite);
        // The count decides which sections are read: 2 covers Task00 and Task01, so Task05 below
        // never becomes a group.
        f.WriteInteger("Config", "TaskCount", 2);
        f.WriteString("Mail", "SMTP", "host");
        f.WriteBool("Mail", "Enabled", true); // no recipients: mail stays off
        f.WriteString("Task00", "Username", "u");
        f.WriteBool("Task00", "PasswordPrompt", false); // but no password: ask
        // Four entries are read but three tasks result, because the empty TaskFile02 is skipped.
        f.WriteInteger("Task00", "Count", 4);
        // A leading # marks the task as unchecked and is removed from the name on reading.
        f.WriteString("Task00", "TaskFile00", "#" + kept);
        f.WriteString("Task00", "TaskFile01", dir / "missing.buj");
        f.WriteString("Task00", "TaskFile02", "");
        // The same file listed twice stays as two tasks, each with its own flag.
        f.WriteString("Task00", "TaskFile03", kept);
        f.WriteString("Task01", "Username", "v");
        f.WriteString("Task05", "Password", "stale");
        f.WriteString("Applications", "FileManager", "/usr/bin/fm");
        f.WriteString("Global", "Junk", "1");
        f.Save();
    }
    TStarterSettings s = ReadStarterSettings(ini);
    EXPECT_FALSE(s.Mail.Enabled);
    EXPECT_EQ(s.Mail.Sender, "Runbell");
    EXPECT_EQ(s.Mail.Port, 25);
    EXPECT_FALSE(s.Mail.Subject.empty());
    ASSERT_EQ(s.Groups.size(), 2u);
    EXPECT_EQ(s.Groups[0].Desc, "Task00"); // the section name when unnamed
    EXPECT_TRUE(s.Groups[0].PwdPrompt);
    EXPECT_TRUE(s.Groups[0].PlaySound); // on when the key is missing
    // A task file missing now stays in its group: the run reports it.
    EXPECT_EQ(s.Groups[0].Tasks,
              (std::vector<TTaskFile>{{kept, false}, {dir / "missing.buj", true}, {kept, true}}));
    // The lookup ignores case and returns the group's index, or -1 when no description matches.
    EXPECT_EQ(s.FindGroup("TASK01"), 1);
    EXPECT_EQ(s.FindGroup("nope"), -1);

    // Saving after a group was deleted leaves no section of it (nor its password).
    s.Groups.erase(s.Groups.begin());
    // Sections are numbered by position, so the remaining group moves from Task01 to Task00 but
    // keeps the description Task01.
    SaveStarterSettings(ini, s);
    sl::TUnicodeIniFile f(ini, sl::TUnicodeIniFile::ForRead);
    EXPECT_TRUE(f.SectionExists("Task00"));
    EXPECT_FALSE(f.SectionExists("Task01"));
    EXPECT_FALSE(f.SectionExists("Task05"));
    EXPECT_FALSE(f.SectionExists("Global"));
    // Saving does not wipe the whole file: this section outlives the rewrite, while Global and the
    // surplus task sections go.
    EXPECT_EQ(f.ReadString("Applications", "FileManager", ""), "/usr/bin/fm");
    EXPECT_EQ(f.ReadString("Task00", "Description", ""), "Task01");
    // The remaining group has no tasks, so the deleted group's file entry must not linger in the
    // reused Task00 section.
    EXPECT_EQ(f.ReadString("Task00", "TaskFile00", ""), "");
}
