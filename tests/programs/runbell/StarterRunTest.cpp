// Running groups: the main program's command line, sequential and parallel runs, the
// results and their texts, as the core gives them to its host.
#include "programs/runbell/core/StarterRun.h"
#include "foundation/InitProg.h"
#include "platform/StringUtils.h"
#include "services/SmtpTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace runbell;

namespace {

// Answers from a script and records every call.
struct TScriptedHost : IStarterHost {
    std::deque<std::pair<TPasswordAnswer, std::string>> Passwords;
    TEndAnswer EndAnswer;
    std::vector<std::string> Prompts, Boxes, Lines;
    int Pumps = 0;

    TPasswordAnswer AskPassword(const std::string& prompt, std::string& password) override {
        Prompts.push_back(prompt);
        if (Passwords.empty())
            return TPasswordAnswer::paCancel;
        auto [answer, text] = Passwords.front();
        Passwords.pop_front();
        password = text;
        return answer;
    }
    TEndAnswer AskEndAction(const std::string& text) override {
        Prompts.push_back(text);
        return EndAnswer;
    }
    void ErrorBox(const std::string& text) override { Boxes.push_back(text); }
    void LogLine(const std::string& line) override { Lines.push_back(line); }
    void Pump() override { ++Pumps; }
};

// A launcher that records the accounts and words it is given and starts a command of
// the test instead of the main program.
struct TRecordingLauncher {
    std::vector<std::vector<std::string>> Lines;
    std::vector<TAccount> Accounts;
    std::vector<std::string> Passwords;
    std::string Command = "true";

    TBackupLauncher Get() {
        return
            [this](const TAccount& account, const std::string& password, const std::string& line) {
                Lines.push_back(sl::SplitCommandLine(line));
                Accounts.push_back(account);
                Passwords.push_back(password);
                return sl::StartProcess(Command);
            };
    }
};

struct Fixture {
    TScriptedHost Host;
    TStarterSettings Settings;
    TStarterRun Run{Host, Settings, TStarterOptions{}};
    Fixture() {
        Run.SlPath = "/opt/my progs/Stowline";
        // The task files of these tests are names alone.
        Run.TaskFileExists = [](const std::string&) { return true; };
    }
};

std::vector<std::string> Tail(const std::vector<std::string>& words, size_t from) {
    return {words.begin() + static_cast<long>(from), words.end()};
}

} // namespace

TEST(StarterRun, CommandLinePerStatusMode) {
    Fixture f;
    f.Run.AIniPath = "/cfg dir";
    TTaskProperties g("g");
    g.AltLogDir = "/log dir";
    g.Delay = 9;
    struct Case {
        int Status;
        std::vector<std::string> Words;
    };
    const Case cases[] = {
        {0, {"/prompt:quiet"}}, {1, {"/prompt:delay"}},  {2, {"/prompt:wait"}},
        {3, {"/prompt:error"}}, {4, {"/prompt:silent"}}, {7, {"/prompt:delay"}},
    };
    for (const Case& c : cases) {
        g.Status = c.Status;
        std::vector<std::string> expected{"/opt/my progs/Stowline", "/startapp:runbell"};
        expected.insert(expected.end(), c.Words.begin(), c.Words.end());
        expected.insert(expected.end(), {"/ini:/cfg dir", "/logdir:/log dir", "/nosound"});
        if (c.Status == 1 || c.Status == 3)
            expected.push_back("/wait:9");
        expected.insert(expected.end(), {"/force", "/noaction"});
        EXPECT_EQ(sl::SplitCommandLine(f.Run.BuildCommandLine(g)), expected) << c.Status;
    }
    g.NoSplash = g.PlaySound = g.RunAs = true;
    g.Status = 2;
    f.Run.AIniPath.clear();
    g.AltLogDir.clear();
    EXPECT_EQ(
        Tail(sl::SplitCommandLine(f.Run.BuildCommandLine(g)), 2),
        (std::vector<std::string>{"/prompt:wait", "/hide", "/elevate", "/force", "/noaction"}));
}

TEST(StarterRun, SequentialRunStartsOnceWithEveryCheckedFile) {
    Fixture f;
    TRecordingLauncher launcher;
    f.Run.Launcher = launcher.Get();
    TTaskProperties g("seq");
    const std::vector<std::string> files = {"/t/a b.buj", "/t/say \"x\".buj", "/t/ü,1.buj",
                                            "/t/d.buj", "/t/e.buj"};
    for (const std::string& name : files)
        g.AddTask(name, true);
    g.AddTask("/t/off.buj", false);
    f.Settings.Groups.push_back(g);
    EXPECT_TRUE(f.Run.RunGroup(0, false));
    ASSERT_EQ(launcher.Lines.size(), 1u);
    const std::vector<std::string>& words = launcher.Lines[0];
    EXPECT_EQ(Tail(words, words.size() - 5), files);
    EXPECT_EQ(f.Run.ErrCount(), 0);
    EXPECT_TRUE(launcher.Accounts[0].Caller); // no account: the caller, no password asked
    EXPECT_TRUE(f.Host.Prompts.empty());
    EXPECT_EQ(f.Run.LogList().size(), 5u);
    EXPECT_EQ(f.Run.LogList()[0], "      Backup task: /t/a b.buj");
}

TEST(StarterRun, ParallelStartsCarryDelayAndInstance) {
    struct Case {
        std::vector<bool> Checked;
        std::vector<std::vector<std::string>> Options; // per start: its /delay: and /xinst:
    };
    const Case cases[] = {
        {{true, false, true, true},
         {{"/xinst:1"}, {"/delay:20", "/xinst:3"}, {"/delay:30", "/xinst:4"}}},
        {{false, true}, {{"/delay:10", "/xinst:2"}}},
    };
    for (const Case& c : cases) {
        Fixture f;
        TRecordingLauncher launcher;
        f.Run.Launcher = launcher.Get();
        TTaskProperties g("par");
        g.ParProc = true;
        g.StartDelay = 10;
        for (size_t i = 0; i < c.Checked.size(); ++i)
            g.AddTask("/t/" + std::to_string(i) + " x.buj", c.Checked[i]);
        f.Settings.Groups.push_back(g);
        EXPECT_TRUE(f.Run.RunGroup(0, false));
        ASSERT_EQ(launcher.Lines.size(), c.Options.size());
        const size_t base = sl::SplitCommandLine(f.Run.BuildCommandLine(g)).size();
        for (size_t i = 0; i < c.Options.size(); ++i) {
            const std::vector<std::string> words = Tail(launcher.Lines[i], base);
            EXPECT_EQ(std::vector<std::string>(words.begin(), words.end() - 1), c.Options[i]);
        }
    }
}

TEST(StarterRun, ResultsAndTheirTexts) {
    struct Case {
        std::string Command;
        int Result;
        std::string Text;
    };
    const std::string standin = sltest::StandinPath();
    const Case cases[] = {
        {"true", 0, ""},
        {"sh -c \"exit 1\"", 1, "Error reported by Stowline: Task not found!"},
        {"sh -c \"exit 4\"", 4, "Error reported by Stowline: Errors during backup!"},
        {"sh -c \"exit 6\"", 6, "Error reported by Stowline: Invalid task configuration!"},
        {"sh -c \"exit 99\"", 99, "Error reported by Stowline: Unexpected error!"},
        {"sh -c \"kill -9 $$\"", 137, "Error reported by Stowline: Unexpected error!"},
        {"/nonexistent/Stowline", 7, "Error on starting Stowline: "},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::string text;
        EXPECT_EQ(f.Run.RunBackup("", "", c.Command, text), c.Result) << c.Command;
        EXPECT_EQ(text.substr(0, c.Text.size()), c.Text) << c.Command;
    }
}

TEST(StarterRun, ErrorsReportedByModeAndKind) {
    // code 4 in an interactive run is shown by the main program itself from mode 2 on.
    struct Case {
        bool Interactive;
        int Status;
        size_t Boxes, Lines;
    };
    const Case cases[] = {{true, 2, 0, 0}, {true, 1, 1, 0}, {false, 2, 0, 1}, {false, 1, 0, 1}};
    for (const bool parallel : {false, true}) {
        for (const Case& c : cases) {
            Fixture f;
            TRecordingLauncher launcher;
            launcher.Command = "sh -c \"exit 4\"";
            f.Run.Launcher = launcher.Get();
            TTaskProperties g("g");
            g.Status = c.Status;
            g.ParProc = parallel;
            g.AddTask("/t/a.buj", true);
            f.Settings.Groups.push_back(g);
            EXPECT_TRUE(f.Run.RunGroup(0, c.Interactive));
            SCOPED_TRACE(std::to_string(parallel) + " " + std::to_string(c.Status));
            EXPECT_EQ(f.Host.Boxes.size(), c.Boxes);
            EXPECT_EQ(static_cast<size_t>(f.Run.ErrCount()), c.Lines);
            const std::string expected = "Error reported by Stowline: Errors during backup!" +
                                         std::string(parallel ? " - Backup task: /t/a.buj" : "");
            if (c.Boxes) {
                EXPECT_EQ(f.Host.Boxes[0], expected);
            }
            if (c.Lines) {
                EXPECT_EQ(f.Run.LogList().back(), "  *** " + expected);
            }
        }
    }
}

TEST(StarterRun, ParallelRunWaitsForAllAlsoAfterAFailedStart) {
    Fixture f;
    TTaskProperties g("par");
    g.ParProc = true;
    for (const char* name : {"/t/1.buj", "/t/2.buj", "/t/3.buj"})
        g.AddTask(name, true);
    f.Settings.Groups.push_back(g);
    sltest::TempDir dir;
    int starts = 0;
    f.Run.Launcher = [&](const TAccount&, const std::string&, const std::string&) {
        if (++starts == 2)
            throw sl::EProcessError("refused", 13);
        return sl::StartProcess("sh -c \"sleep 0.4; echo x >> '" + (dir / "ends") + "'\"");
    };
    EXPECT_TRUE(f.Run.RunGroup(0, false));
    EXPECT_EQ(sltest::ReadFile(dir / "ends"), "x\nx\n");
    EXPECT_EQ(f.Run.ErrCount(), 1);
    EXPECT_EQ(f.Run.LogList(),
              (std::vector<std::string>{
                  "      Backup task: /t/1.buj", "      Backup task: /t/2.buj",
                  "  *** Error on starting Stowline: refused", "      Backup task: /t/3.buj"}));
}

TEST(StarterRun, PasswordQuestion) {
    Fixture f;
    TRecordingLauncher launcher;
    f.Run.Launcher = launcher.Get();
    TTaskProperties g("grp");
    g.User = "nosuchuser-rb\\other"; // a domain that is not this host
    g.AddTask("/t/a.buj", true);
    f.Settings.Groups.push_back(g);
    // Cancelled: nothing starts and the run stops.
    EXPECT_FALSE(f.Run.RunGroup(0, false));
    EXPECT_TRUE(launcher.Lines.empty());
    ASSERT_EQ(f.Host.Prompts.size(), 1u);
    EXPECT_EQ(f.Host.Prompts[0], "Enter the password for user \"nosuchuser-rb\\other\"\r\nto start "
                                 "the backups of group \"grp\"");
    // Nobody to ask: the group is not run, an error line, the run goes on.
    f.Host.Passwords.push_back({TPasswordAnswer::paUnavailable, ""});
    EXPECT_TRUE(f.Run.RunGroup(0, false));
    EXPECT_TRUE(launcher.Lines.empty());
    EXPECT_EQ(f.Run.ErrCount(), 1);
    // Answered: the password goes to the launcher alone, the account as user@domain.
    f.Host.Passwords.push_back({TPasswordAnswer::paOk, "s3cret word"});
    EXPECT_TRUE(f.Run.RunGroup(0, false));
    ASSERT_EQ(launcher.Lines.size(), 1u);
    EXPECT_EQ(launcher.Accounts[0].User, "other@nosuchuser-rb");
    EXPECT_EQ(launcher.Passwords[0], "s3cret word");
    for (const std::string& word : launcher.Lines[0])
        EXPECT_EQ(word.find("s3cret"), std::string::npos);
    // A fixed password is not asked for.
    f.Settings.Groups[0].Pwd = "fixed";
    f.Settings.Groups[0].PwdPrompt = false;
    EXPECT_TRUE(f.Run.RunGroup(0, false));
    EXPECT_EQ(launcher.Passwords.back(), "fixed");
    EXPECT_EQ(f.Host.Prompts.size(), 3u);
}

TEST(StarterRun, AccountNames) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string upperHost = host;
    for (char& c : upperHost)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string Account;
        bool Caller;
        std::string User;
    };
    const Case cases[] = {
        {"", true, ""},
        {"someone", false, "someone"},
        {"\\someone", false, "someone"},
        {".\\someone", false, "someone"},
        {upperHost + "\\someone", false, "someone"},
        {"corp\\some one", false, "some one@corp"},
    };
    for (const Case& c : cases) {
        const TAccount a = ResolveAccount(c.Account);
        EXPECT_EQ(a.Caller, c.Caller) << c.Account;
        EXPECT_EQ(a.User, c.User) << c.Account;
    }
}

namespace {

struct TRecordingPower : sl::TLogindCaller {
    std::vector<std::string> Methods;
    bool Refuse = false;
    void Call(const sl::TLogindCall& call) override {
        Methods.push_back(call.Method);
        if (Refuse)
            throw sl::EPowerError("refused by policy");
    }
};

} // namespace

TEST(StarterRun, PromptChoiceSetsTheEndAction) {
    struct Case {
        TEndChoice Choice;
        std::vector<std::string> Power;
        std::string Line;
    };
    const Case cases[] = {
        {TEndChoice::ecOnlyBackup, {"PowerOff"}, "  ==> The system will be shut down!"},
        {TEndChoice::ecRestart, {"Reboot"}, "  ==> The system will be restarted!"},
        {TEndChoice::ecLogoff, {"TerminateSession"}, "  ==> The user will be logged off!"},
        // A suspend choice leaves the shutdown of the command line in force.
        {TEndChoice::ecHibernate, {"PowerOff"}, "  ==> The system will be shut down!"},
    };
    for (const Case& c : cases) {
        TScriptedHost host;
        TStarterSettings settings;
        TStarterOptions options;
        options.Force = options.ActPrompt = true;
        options.LogOffMode = sl::TDownMode::dmShutdown;
        options.Groups = {"a, b", "c"};
        TStarterRun run(host, settings, options);
        run.SlPath = "/x/Stowline";
        TRecordingPower power;
        run.Power = &power;
        bool terminated = false;
        run.TerminatePrograms = [&] { terminated = true; };
        host.EndAnswer = {c.Choice, true};
        EXPECT_TRUE(run.CheckForce());
        EXPECT_EQ(host.Prompts.at(0), "Start configurated backups as different user:\r\na, b, c");
        EXPECT_TRUE(terminated);
        EXPECT_EQ(power.Methods, c.Power);
        EXPECT_EQ(run.LogList().back(), c.Line);
        EXPECT_EQ(run.ErrCount(), 2); // both groups unknown
    }
}

TEST(StarterRun, LogFileRetriedOnceAndRefusalsShown) {
    TScriptedHost host;
    TStarterSettings settings;
    TStarterOptions options;
    options.Force = options.WriteLog = true;
    options.SuspendMode = sl::TSuspendMode::smStandby;
    TStarterRun run(host, settings, options);
    run.SlPath = "/x/Stowline";
    run.LogName = "/nonexistent-folder/Runbell.log";
    std::vector<int> sleeps;
    run.Sleep = [&](int ms) { sleeps.push_back(ms); };
    TRecordingPower power;
    power.Refuse = true;
    run.Power = &power;
    EXPECT_TRUE(run.CheckForce());
    EXPECT_EQ(sleeps, (std::vector<int>{2000, 2000}));
    EXPECT_EQ(power.Methods, std::vector<std::string>{"Suspend"});
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0], "  *** Error on suspending system!\r\nrefused by policy");
    EXPECT_NE(std::find(run.LogList().begin(), run.LogList().end(),
                        "  ==> The system will enter the standby state!"),
              run.LogList().end());
}

// The log of a task file, as the window's "Backup log file" looks for it: the task file's
// own log name, placed in the group's log folder or the main program's.
TEST(TaskLogFile, WhereTheLogOfATaskFileIs) {
    sltest::TempDir dir;
    const std::string settingsDir = sl::SettingsDir;
    sl::SettingsDir = dir / "settings/";
    const std::string groupDir = dir / "grouplogs";
    std::filesystem::create_directories(groupDir);
    struct TCase {
        const char* Name;
        const char* LogName; // null: no key
        std::string GroupDir;
        std::string Expected;
    };
    const TCase cases[] = {
        {"no log name, group folder", nullptr, groupDir, groupDir + "/Stowline.log"},
        {"no log name, no group folder", nullptr, "", dir / "settings/Stowline.log"},
        {"group folder missing", nullptr, dir / "gone", dir / "settings/Stowline.log"},
        {"task name", "%taskname%.log", groupDir, groupDir + "/nightly.log"},
        {"task name, main folder", "%taskname%.log", "", dir / "settings/nightly.log"},
        {"full path", "/var/log/sl/%taskname%.txt", groupDir, "/var/log/sl/nightly.txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string task = dir / "nightly.buj";
        std::string text = "[Global]\r\n";
        if (c.LogName)
            text += std::string("LogName=") + c.LogName + "\r\n";
        sltest::WriteFile(task, text);
        EXPECT_EQ(GetTaskLogFile(task, c.GroupDir), c.Expected);
    }
    EXPECT_EQ(GetTaskLogFile(dir / "missing.buj", groupDir), "");
    EXPECT_EQ(GetTaskLogFile("", groupDir), "");
    sl::SettingsDir = settingsDir;
}

// A checked task file that is missing is an error of the run, named in its line; the
// group's other files still run, and an unchecked missing one is no concern.
TEST(StarterRun, MissingTaskFileIsAnErrorOfTheRun) {
    sltest::TempDir dir;
    const std::string here = dir / "here.buj", gone = dir / "gone.buj", off = dir / "off.buj";
    sltest::WriteFile(here, "x");
    for (const bool parallel : {false, true}) {
        for (const bool interactive : {false, true}) {
            SCOPED_TRACE(std::string(parallel ? "parallel" : "sequential") +
                         (interactive ? ", interactive" : ", unattended"));
            TScriptedHost host;
            TStarterSettings settings;
            TStarterRun run(host, settings, TStarterOptions{});
            run.SlPath = "/opt/Stowline";
            TRecordingLauncher launcher;
            run.Launcher = launcher.Get();
            TTaskProperties g("g");
            g.ParProc = parallel;
            g.AddTask(gone, true);
            g.AddTask(here, true);
            g.AddTask(off, false);
            settings.Groups.push_back(g);
            EXPECT_TRUE(run.RunGroup(0, interactive));
            ASSERT_EQ(launcher.Lines.size(), 1u);
            EXPECT_EQ(launcher.Lines[0].back(), here);
            EXPECT_EQ(std::count(launcher.Lines[0].begin(), launcher.Lines[0].end(), gone), 0);
            const std::string text = "Task file not found: " + gone;
            if (interactive) {
                EXPECT_EQ(host.Boxes, std::vector<std::string>{text});
            } else {
                EXPECT_EQ(run.ErrCount(), 1);
                EXPECT_NE(std::find(run.LogList().begin(), run.LogList().end(), "  *** " + text),
                          run.LogList().end());
            }
        }
    }
    // A group of missing files alone starts nothing and says so for each.
    Fixture f;
    f.Run.TaskFileExists = sl::FileExists;
    TRecordingLauncher launcher;
    f.Run.Launcher = launcher.Get();
    TTaskProperties g("g");
    g.AddTask(gone, true);
    g.AddTask(dir / "gone too.buj", true);
    f.Settings.Groups.push_back(g);
    EXPECT_TRUE(f.Run.RunGroup(0, false));
    EXPECT_TRUE(launcher.Lines.empty());
    EXPECT_EQ(f.Run.ErrCount(), 2);
}

namespace {

// A host that is stopped from outside once the run has waited a few steps.
struct TStoppingHost : TScriptedHost {
    int StopAfterPumps = 3;
    bool Stopped() override { return Pumps >= StopAfterPumps; }
};

} // namespace

// A stop from outside ends what the run started, sequential or parallel; the unattended
// run logs "Canceled" as an error, runs no further group and takes no end action.
TEST(StarterRun, StopEndsWhatTheRunStarted) {
    sltest::TempDir dir;
    for (const char* name : {"a.buj", "b.buj"})
        sltest::WriteFile(dir / name, "x");
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "sequential");
        TStoppingHost host;
        TStarterSettings settings;
        TStarterOptions options;
        options.Force = true;
        options.LogOffMode = sl::TDownMode::dmShutdown;
        options.Groups = {"first", "second"};
        TStarterRun run(host, settings, options);
        run.SlPath = "/opt/Stowline";
        TRecordingPower power;
        run.Power = &power;
        std::vector<pid_t> started;
        run.Launcher = [&](const TAccount&, const std::string&, const std::string&) {
            sl::TProcess process = sl::StartProcess("sleep 30");
            started.push_back(process.Pid());
            return process;
        };
        TTaskProperties first("first");
        first.ParProc = parallel;
        first.AddTask(dir / "a.buj", true);
        first.AddTask(dir / "b.buj", true);
        TTaskProperties second("second");
        second.AddTask(dir / "a.buj", true);
        settings.Groups = {first, second};

        EXPECT_TRUE(run.CheckForce());
        EXPECT_TRUE(run.Stopped());
        EXPECT_TRUE(run.Cancelled());
        EXPECT_EQ(started.size(), parallel ? 2u : 1u);
        for (const pid_t pid : started)
            EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << pid;
        EXPECT_EQ(run.ErrCount(), 1);
        const std::vector<std::string>& log = run.LogList();
        EXPECT_NE(std::find(log.begin(), log.end(), "  *** Canceled"), log.end());
        for (const std::string& line : log)
            EXPECT_EQ(line.find("second"), std::string::npos) << line;
        EXPECT_TRUE(power.Methods.empty());
        EXPECT_TRUE(log.back().starts_with("  ==> End: ")) << log.back();
    }
}

// An end action the session manager refuses follows its announcement in the log file
// as an error of the run.
TEST(StarterRun, RefusedEndActionIsAnErrorInTheLog) {
    struct Case {
        sl::TDownMode Down;
        sl::TSuspendMode Suspend;
        std::string Announced, Error;
    };
    const Case cases[] = {
        {sl::TDownMode::dmShutdown, sl::TSuspendMode::smNone, "  ==> The system will be shut down!",
         "  *** Error on shutting down or logging off!"},
        {sl::TDownMode::dmLogOff, sl::TSuspendMode::smNone, "  ==> The user will be logged off!",
         "  *** Error on shutting down or logging off!"},
        {sl::TDownMode::dmNone, sl::TSuspendMode::smHibernate,
         "  ==> The system will enter the hibernate state!", "  *** Error on suspending system!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Announced);
        sltest::TempDir dir;
        TScriptedHost host;
        TStarterSettings settings;
        TStarterOptions options;
        options.Force = options.WriteLog = true;
        options.LogOffMode = c.Down;
        options.SuspendMode = c.Suspend;
        TStarterRun run(host, settings, options);
        run.SlPath = "/x/Stowline";
        run.LogName = dir / "Runbell.log";
        TRecordingPower power;
        power.Refuse = true;
        run.Power = &power;
        EXPECT_TRUE(run.CheckForce());
        EXPECT_EQ(run.ErrCount(), 1);
        // The refusal belongs to the run: its lines come before the blank line that ends it.
        const std::string log = sltest::ReadFile(run.LogName);
        const std::string tail = c.Announced + "\n" + c.Error + "\n  *** refused by policy\n\n";
        EXPECT_TRUE(log.ends_with(tail)) << log;
    }
}

// An account that su would read as an option is refused as such, never as a password.
TEST(StarterRun, OptionLikeAccountIsRefusedAsSuch) {
    Fixture f;
    f.Run.Launcher = DefaultLauncher;
    TTaskProperties g("g");
    g.User = "--login";
    g.Pwd = "pw";
    g.PwdPrompt = false;
    g.AddTask("/t/a.buj", true);
    f.Settings.Groups.push_back(g);
    EXPECT_TRUE(f.Run.RunGroup(0, false));
    EXPECT_EQ(f.Run.ErrCount(), 1);
    const std::string line = f.Run.LogList().back();
    EXPECT_NE(line.find("this is no valid account name"), std::string::npos) << line;
    EXPECT_EQ(line.find("password"), std::string::npos) << line;
}

namespace {

constexpr uid_t kOtherAccount = 65534; // nobody

// An unattended run of no group (its lines only) that writes its log file.
struct TLoggedRun {
    TScriptedHost Host;
    TStarterSettings Settings;
    TStarterRun Run;
    std::vector<int> Sleeps;
    explicit TLoggedRun(const std::string& logName) : Run(Host, Settings, Options()) {
        Run.SlPath = "/x/Stowline";
        Run.LogName = logName;
        Run.Sleep = [this](int ms) { Sleeps.push_back(ms); };
    }
    static TStarterOptions Options() {
        TStarterOptions options;
        options.Force = options.WriteLog = true;
        return options;
    }
};

// A folder others may write to, as a settings or log folder a group shares is: without the
// sticky bit, where the kernel's own guard against links of others does not reach.
bool MakeSharedFolder(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0 && chmod(path.c_str(), 0777) == 0;
}

// Puts in path a link to target, or a file holding text, given to another account when
// others is set.
bool PlantLink(const std::string& path, const std::string& target, bool others) {
    return symlink(target.c_str(), path.c_str()) == 0 &&
           (!others || lchown(path.c_str(), kOtherAccount, kOtherAccount) == 0);
}
bool PlantFile(const std::string& path, const std::string& text, bool others) {
    sltest::WriteFile(path, text);
    return !others || chown(path.c_str(), kOtherAccount, kOtherAccount) == 0;
}

} // namespace

// The log beside a shared settings folder (/ini:) never takes the run's lines into a file
// another member leads it to, and a FIFO in its place does not hold the run.
TEST(StarterRun, LogFileFollowsOnlyOurOwnLinks) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* Name;
        enum { OwnLink, OthersLink, Fifo, OthersFile } Kind;
        bool Written; // the run's lines reach the file
    };
    const Case cases[] = {
        {"our own link to a log kept elsewhere", Case::OwnLink, true},
        {"another account's link to our notes", Case::OthersLink, false},
        {"a FIFO without a reader", Case::Fifo, false},
        // A log another member of the folder made is the folder's shared log.
        {"another account's log", Case::OthersFile, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if ((c.Kind == Case::OthersLink || c.Kind == Case::OthersFile) && !root)
            continue; // giving a file to another account needs root
        sltest::TempDir dir;
        ASSERT_TRUE(MakeSharedFolder(dir / "shared"));
        const std::string log = dir / "shared/Runbell.log", notes = dir / "notes.txt";
        sltest::WriteFile(notes, "my notes\n");
        std::string target = notes; // where the run's lines go when they are written
        switch (c.Kind) {
        case Case::OwnLink:
        case Case::OthersLink:
            ASSERT_TRUE(PlantLink(log, notes, c.Kind == Case::OthersLink));
            break;
        case Case::Fifo:
            ASSERT_EQ(mkfifo(log.c_str(), 0666), 0);
            break;
        case Case::OthersFile:
            ASSERT_TRUE(PlantFile(log, "their run\n", true));
            target = log;
            break;
        }
        TLoggedRun r(log);
        EXPECT_TRUE(r.Run.CheckForce());
        EXPECT_EQ(r.Sleeps, (c.Written ? std::vector<int>{} : std::vector<int>{2000, 2000}));
        if (!c.Written) {
            EXPECT_EQ(sltest::ReadFile(notes), "my notes\n");
            continue;
        }
        const std::string text = sltest::ReadFile(target);
        EXPECT_TRUE(text.starts_with(c.Kind == Case::OwnLink ? "my notes\n" : "their run\n"));
        EXPECT_NE(text.find("  ==> End: "), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("\n\n")) << text;
    }
}

// The mail's protocol log may hold the conversation with the server: another account's
// link or file in its place (a shared log folder) is refused, and the mail goes out all
// the same with an error line in the run's log.
TEST(StarterRun, MailProtocolLogRefusesAnotherAccountsLinkOrFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "file");
        sltest::TempDir dir;
        const std::string shared = dir / "logs";
        ASSERT_TRUE(MakeSharedFolder(shared));
        const std::string smtpLog = shared + "/SlSmtp.log", notes = dir / "notes.txt";
        sltest::WriteFile(notes, "my notes\n");
        ASSERT_TRUE(link ? PlantLink(smtpLog, notes, true)
                         : PlantFile(smtpLog, "their conversation\n", true));
        // The protocol log lies in the main program's log folder, here the settings folder.
        const std::string settingsDir = sl::SettingsDir;
        sl::SettingsDir = shared;
        sltest::SmtpTestServer server(sltest::TSmtpServerOptions{});
        TScriptedHost host;
        TStarterSettings settings;
        settings.Mail.Enabled = true;
        settings.Mail.WriteLog = true;
        settings.Mail.SMTP = "127.0.0.1";
        settings.Mail.Port = server.Port();
        settings.Mail.Sender = "rb@example.org";
        settings.Mail.Recipients = "ops@example.org";
        TStarterOptions options = TLoggedRun::Options();
        options.Groups = {"nope"}; // an error of the run, so that it is mailed
        TStarterRun run(host, settings, options);
        run.SlPath = "/x/Stowline";
        run.LogName = dir / "Runbell.log";
        run.ProgramFolder = dir.Path();
        EXPECT_TRUE(run.CheckForce());
        sl::SettingsDir = settingsDir;
        EXPECT_EQ(server.MessageCount(), 1u);
        EXPECT_EQ(sltest::ReadFile(notes), "my notes\n");
        if (!link) {
            EXPECT_EQ(sltest::ReadFile(smtpLog), "their conversation\n");
        }
        const std::string log = sltest::ReadFile(dir / "Runbell.log");
        EXPECT_NE(log.find("  *** Cannot open the log file \"" + smtpLog), std::string::npos)
            << log;
    }
}
