// The runbell program started unattended without a display, against the stand-in main
// program, a real mail server on loopback and a stand-in session manager.
#include "platform/PrivateBus.h"
#include "programs/runbell/core/StarterSettings.h"
#include "services/SmtpTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace runbell;

namespace {

struct TRunRecord {
    std::string User;
    long long Start = 0, End = 0;
    std::vector<std::string> Args;
};

std::vector<TRunRecord> ReadRuns(const std::string& file) {
    std::vector<TRunRecord> runs;
    std::istringstream in(sltest::ReadFile(file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TRunRecord r;
        std::string field;
        std::getline(fields, r.User, '\t');
        std::getline(fields, field, '\t');
        r.Start = std::stoll(field);
        std::getline(fields, field, '\t');
        r.End = std::stoll(field);
        while (std::getline(fields, field, '\t'))
            r.Args.push_back(field);
        runs.push_back(r);
    }
    return runs;
}

// A settings folder, task files and a copy of the stand-in, registered as the main program.
struct TSetup {
    sltest::TempDir Dir;
    std::string Cfg = Dir / "cfg";
    std::string Runs = Dir / "runs";
    TStarterSettings Settings;
    sltest::EnvGuard NoDisplay{"DISPLAY", nullptr};
    sltest::EnvGuard NoWayland{"WAYLAND_DISPLAY", nullptr};
    sltest::EnvGuard Home{"HOME", Dir.Path()};
    sltest::EnvGuard Config{"XDG_CONFIG_HOME", Dir / "config"};
    sltest::EnvGuard Registry{"STOWLINE_REGISTRY_DIR", Dir / "registry"};

    TSetup() {
        std::filesystem::create_directories(Cfg);
        sltest::InstallStandin(Dir / "Stowline");
        for (const char* name : {"a.buj", "b b.buj", "p1.buj", "p2.buj", "p3.buj"})
            sltest::WriteFile(Dir / name, "x");
        TTaskProperties a("grpA");
        a.AddTask(Dir / "a.buj", true);
        a.AddTask(Dir / "b b.buj", true);
        TTaskProperties b("grpB");
        b.ParProc = true;
        for (const char* name : {"p1.buj", "p2.buj", "p3.buj"})
            b.AddTask(Dir / name, true);
        Settings.Groups = {a, b};
    }

    sltest::TRunResult Start(const std::vector<std::string>& args,
                             std::vector<std::string> env = {}) {
        SaveStarterSettings(Cfg + "/Runbell.ini", Settings);
        std::vector<std::string> argv{std::string(BIN_DIR) + "/runbell"};
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("STANDIN_RUNS=" + Runs);
        return sltest::Run(argv, env, Dir.Path());
    }
    std::string Log() const { return sltest::ReadFile(Cfg + "/Runbell.log"); }
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(RunbellProgram, UnattendedRunOfGroupsWithAnUnknownOne) {
    TSetup s;
    const sltest::TRunResult r =
        s.Start({"grpA", "nope", "grpB", "/force", "/logmode:1", "/ini:" + s.Cfg},
                {"STANDIN_EXITS=b b.buj=4", "STANDIN_SLEEP_MS=700"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    const std::vector<TRunRecord> runs = ReadRuns(s.Runs);
    ASSERT_EQ(runs.size(), 4u) << r.Output;
    // grpA: one start with both files, each one word; the settings folder passed on.
    const std::vector<std::string>& first = runs[0].Args;
    EXPECT_EQ(std::vector<std::string>(first.end() - 2, first.end()),
              (std::vector<std::string>{s.Dir / "a.buj", s.Dir / "b b.buj"}));
    EXPECT_NE(std::find(first.begin(), first.end(), "/ini:" + s.Cfg), first.end());
    // grpB: three processes that overlap in time, all waited for.
    long long lastStart = 0, firstEnd = runs[1].End;
    std::vector<std::string> files;
    for (size_t i = 1; i < 4; ++i) {
        lastStart = std::max(lastStart, runs[i].Start);
        firstEnd = std::min(firstEnd, runs[i].End);
        files.push_back(runs[i].Args.back());
    }
    EXPECT_LT(lastStart, firstEnd);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{s.Dir / "p1.buj", s.Dir / "p2.buj", s.Dir / "p3.buj"}));

    const std::string log = s.Log();
    for (const std::string& line :
         {std::string("  ==> Start: "), std::string("  ->  Backup group: grpA - User name: "),
          "      Backup task: " + (s.Dir / "b b.buj"),
          std::string("  *** Error reported by Stowline: Errors during backup!"),
          std::string("  *** Unknown group: nope"), std::string("  ->  Backup group: grpB"),
          std::string("  ==> End: ")})
        EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
    EXPECT_LT(log.find("Unknown group"), log.find("grpB"));
    EXPECT_TRUE(log.ends_with("\n\n"));
}

// Words of the command line reach the log escaped: a group name cannot drive the
// terminal that shows Runbell.log.
TEST(RunbellProgram, CommandLineTextIsEscapedInTheLog) {
    TSetup s;
    const std::string name = "\x1B]2;owned\x07grp\r\n  ==> End: forged \xC2\x9B";
    const sltest::TRunResult r = s.Start({name, "/force", "/logmode:1", "/ini:" + s.Cfg});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    const std::string log = s.Log();
    EXPECT_TRUE(Contains(log, "  *** Unknown group: \\x1B]2;owned\\x07grp\\x0D\\x0A  ==> End: "
                              "forged \\x9B\n"))
        << log;
    for (const char c : log)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST(RunbellProgram, PromptWithoutDisplayRunsAndLogsNothing) {
    TSetup s;
    const sltest::TRunResult r =
        s.Start({"grpA", "/force", "/prompt", "/logmode:1", "/ini:" + s.Cfg});
    EXPECT_EQ(r.ExitCode, 2) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(s.Runs));
    EXPECT_FALSE(std::filesystem::exists(s.Cfg + "/Runbell.log"));
}

TEST(RunbellProgram, MissingMainProgramIsAnErrorOfTheRun) {
    TSetup s;
    std::filesystem::remove(s.Dir / "Stowline");
    const sltest::TRunResult r = s.Start({"grpA", "/force", "/logmode:1", "/ini:" + s.Cfg});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_TRUE(Contains(s.Log(), "  *** \"Stowline\" not found on this system!")) << s.Log();
}

TEST(RunbellProgram, ErrorMailAfterARunWithErrorsOnly) {
    sltest::TSmtpServerOptions options;
    sltest::SmtpTestServer server(options);
    TSetup s;
    s.Settings.Mail.SMTP = "127.0.0.1";
    s.Settings.Mail.Port = server.Port();
    s.Settings.Mail.Recipients = "ops@example.org";
    s.Settings.Mail.Sender = "Night runs";
    s.Settings.Mail.ReplyTo = "rb@example.org";
    s.Settings.Mail.Subject = "Backups failed";
    s.Settings.Mail.Enabled = true;

    sltest::TRunResult r = s.Start({"grpA", "/force", "/ini:" + s.Cfg});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(server.MessageCount(), 0u);

    r = s.Start({"grpA", "nope", "/force", "/ini:" + s.Cfg});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    ASSERT_EQ(server.MessageCount(), 1u) << r.Output;
    sltest::TMailFacts mail = server.Message(1);
    EXPECT_EQ(mail["header.subject"], "Backups failed");
    EXPECT_EQ(mail["addresses.from"], "rb@example.org");
    EXPECT_EQ(mail["names.from"], "Night runs");
    EXPECT_EQ(mail["addresses.to"], "ops@example.org");
    const std::string body = mail["part.0.text"];
    EXPECT_TRUE(Contains(body, "1 error:")) << body;
    EXPECT_TRUE(Contains(body, "  *** Unknown group: nope")) << body;
    EXPECT_TRUE(Contains(body, "  ->  Backup group: grpA")) << body;
}

TEST(RunbellProgram, FailedMailIsLoggedAndShown) {
    TSetup s;
    s.Settings.Mail.SMTP = "127.0.0.1";
    s.Settings.Mail.Port = 1; // nothing listens there
    s.Settings.Mail.Recipients = "ops@example.org";
    s.Settings.Mail.Sender = "Runbell"; // no address anywhere
    s.Settings.Mail.Enabled = true;
    sltest::TRunResult r = s.Start({"nope", "/force", "/logmode:1", "/ini:" + s.Cfg});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(Contains(r.Output, "  *** No sender address for the error mail")) << r.Output;
    EXPECT_TRUE(Contains(s.Log(), "  *** No sender address for the error mail")) << s.Log();

    s.Settings.Mail.ReplyTo = "rb@example.org";
    r = s.Start({"nope", "/force", "/logmode:1", "/ini:" + s.Cfg});
    EXPECT_TRUE(Contains(s.Log(), "  *** Error sending the error mail:")) << s.Log();
}

TEST(RunbellProgram, EndActionsThroughTheSessionManager) {
    sltest::TPrivateBus bus;
    const std::string calls = bus.Path("logind.log");
    bus.StartMock({"--system", "--template", "logind", "-l", calls}, "org.freedesktop.login1");
    TSetup s;
    const std::vector<std::string> env{"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address(),
                                       "XDG_SESSION_ID=", "STANDIN_SLEEP_MS=300"};
    sltest::TRunResult r =
        s.Start({"grpA", "/force", "/end:lockdown", "/logmode:1", "/ini:" + s.Cfg}, env);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream in(sltest::ReadFile(calls));
    std::vector<std::pair<double, std::string>> logged;
    std::string line;
    while (std::getline(in, line))
        logged.emplace_back(std::stod(line.substr(0, line.find(' '))),
                            line.substr(line.find(' ') + 1));
    ASSERT_EQ(logged.size(), 2u) << sltest::ReadFile(calls);
    EXPECT_EQ(logged[0].second, "LockSession \"\"");
    EXPECT_EQ(logged[1].second, "PowerOff True");
    const std::vector<TRunRecord> runs = ReadRuns(s.Runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LE(logged[0].first * 1000, static_cast<double>(runs[0].Start));
    EXPECT_GE(logged[1].first * 1000, static_cast<double>(runs[0].End));
    EXPECT_TRUE(Contains(s.Log(), "  ==> The system will be shut down!"));

    r = s.Start({"grpA", "/force", "/suspend:hibernate", "/ini:" + s.Cfg}, env);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_TRUE(Contains(sltest::ReadFile(calls), "Hibernate True"));

    // Nobody answers on a bus without the session manager: the refusal is shown.
    sltest::TPrivateBus empty;
    r = s.Start({"grpA", "/force", "/suspend:standby", "/ini:" + s.Cfg},
                {"DBUS_SYSTEM_BUS_ADDRESS=" + empty.Address()});
    EXPECT_TRUE(Contains(r.Output, "Error on suspending system!")) << r.Output;
}

// A refused end action is no success: the log says so after its announcement, and the
// exit code counts it.
TEST(RunbellProgram, RefusedEndActionIsAnErrorOfTheRun) {
    sltest::TPrivateBus empty;
    TSetup s;
    const sltest::TRunResult r =
        s.Start({"grpA", "/force", "/end:shutdown", "/logmode:1", "/ini:" + s.Cfg},
                {"DBUS_SYSTEM_BUS_ADDRESS=" + empty.Address(), "XDG_SESSION_ID="});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    const std::string log = s.Log();
    const size_t announced = log.find("  ==> The system will be shut down!");
    const size_t refused = log.find("  *** Error on shutting down or logging off!");
    EXPECT_NE(announced, std::string::npos) << log;
    EXPECT_NE(refused, std::string::npos) << log;
    EXPECT_LT(announced, refused) << log;
    // The refusal belongs to the run: no blank line between, each line of its message a
    // line of the log, and the blank line that ends the run comes after it.
    EXPECT_EQ(log.substr(announced, refused - announced).find("\n\n"), std::string::npos) << log;
    const size_t detail = log.find('\n', refused) + 1;
    EXPECT_TRUE(log.substr(detail).starts_with("  *** ")) << log;
    EXPECT_TRUE(log.ends_with("\n\n")) << log;
    EXPECT_EQ(log.find("\n\n"), log.size() - 2) << log;
    // Standard error shows the message's lines as lines, never a CR LF escaped.
    EXPECT_TRUE(Contains(r.Output, "Error on shutting down or logging off!\n")) << r.Output;
    EXPECT_FALSE(Contains(r.Output, "\\x0D\\x0A")) << r.Output;
}

// A task file that is missing when the settings are read stays in its group: the
// unattended run names it as an error (exit code, log, mail), and saving the settings
// again keeps the entry for the day the file is back.
TEST(RunbellProgram, MissingTaskFileIsAnErrorAndStaysInItsGroup) {
    sltest::TSmtpServerOptions options;
    sltest::SmtpTestServer server(options);
    TSetup s;
    s.Settings.Mail.SMTP = "127.0.0.1";
    s.Settings.Mail.Port = server.Port();
    s.Settings.Mail.Recipients = "ops@example.org";
    s.Settings.Mail.Sender = "rb@example.org";
    s.Settings.Mail.Enabled = true;
    std::filesystem::remove(s.Dir / "b b.buj");
    const sltest::TRunResult r = s.Start({"grpA", "/force", "/logmode:1", "/ini:" + s.Cfg});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    const std::vector<TRunRecord> runs = ReadRuns(s.Runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Args.back(), s.Dir / "a.buj");
    const std::string line = "  *** Task file not found: " + (s.Dir / "b b.buj");
    EXPECT_TRUE(Contains(s.Log(), line)) << s.Log();
    ASSERT_EQ(server.MessageCount(), 1u) << r.Output;
    EXPECT_TRUE(Contains(server.Message(1)["part.0.text"], line));

    // Any save keeps the entry.
    const std::string tool = std::string(BIN_DIR) + "/runbell-groups";
    ASSERT_EQ(sltest::Run({tool, "--ini", s.Cfg + "/Runbell.ini", "--group", "other", "--sound"})
                  .ExitCode,
              0);
    const TStarterSettings saved = ReadStarterSettings(s.Cfg + "/Runbell.ini");
    EXPECT_EQ(saved.Groups.at(0).Tasks,
              (std::vector<TTaskFile>{{s.Dir / "a.buj", true}, {s.Dir / "b b.buj", true}}));
}

// A settings folder that is not there yet is made as the window makes it (mode 0700, with
// its parents); one that cannot be made is named with the reason.
TEST(RunbellGroups, MakesAMissingSettingsFolderOrSaysWhyItCannot) {
    sltest::TempDir dir;
    const std::string tool = std::string(BIN_DIR) + "/runbell-groups";
    const std::string folder = dir / "home/.config/Stowline6", ini = folder + "/Runbell.ini";
    sltest::WriteFile(dir / "a.buj", "x");
    sltest::TRunResult r =
        sltest::Run({tool, "--ini", ini, "--group", "First", "--task", dir / "a.buj"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ReadStarterSettings(ini).Groups.at(0).Tasks,
              (std::vector<TTaskFile>{{dir / "a.buj", true}}));

    // A file where a folder of the path should be.
    sltest::WriteFile(dir / "plain", "x");
    r = sltest::Run({tool, "--ini", dir / "plain/cfg/Runbell.ini", "--group", "First"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("the folder \"" + dir / "plain/cfg" + "\" is missing: \"" +
                            dir / "plain" + "\" is no folder"),
              std::string::npos)
        << r.Output;
    EXPECT_EQ(r.Output.find("Error writing"), std::string::npos) << r.Output;
}

TEST(RunbellGroups, SetsAGroupAsTheWindowWould) {
    sltest::TempDir dir;
    const std::string ini = dir / "Runbell.ini", tool = std::string(BIN_DIR) + "/runbell-groups";
    for (const char* name : {"a.buj", "b \"q\".buj"})
        sltest::WriteFile(dir / name, "x");
    sltest::WriteFile(dir / "pw", "fixed pw\nsecond\n");
    sltest::TRunResult r = sltest::Run({tool,          "--ini",           ini,
                                        "--group",     "Night, all",      "--user",
                                        "corp\\u",     "--password-file", dir / "pw",
                                        "--log-dir",   dir / "l d",       "--status",
                                        "3",           "--wait",          "7",
                                        "--parallel",  "--start-delay",   "15",
                                        "--no-splash", "--elevate",       "--unchecked",
                                        dir / "a.buj", "--task",          dir / "b \"q\".buj"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    TStarterSettings s = ReadStarterSettings(ini);
    ASSERT_EQ(s.Groups.size(), 1u);
    const TTaskProperties& g = s.Groups[0];
    EXPECT_EQ(g.Desc, "Night, all");
    EXPECT_EQ(g.User, "corp\\u");
    EXPECT_EQ(g.Pwd, "fixed pw");
    EXPECT_FALSE(g.PwdPrompt);
    EXPECT_EQ(g.AltLogDir, dir / "l d");
    EXPECT_EQ(g.Status, 3);
    EXPECT_EQ(g.Delay, 7);
    EXPECT_EQ(g.StartDelay, 15);
    EXPECT_TRUE(g.ParProc && g.NoSplash && g.RunAs);
    EXPECT_FALSE(g.PlaySound); // a new group starts from Reset
    EXPECT_EQ(g.Tasks,
              (std::vector<TTaskFile>{{dir / "a.buj", false}, {dir / "b \"q\".buj", true}}));
    EXPECT_EQ(s.LastTask, "Night, all");

    ASSERT_EQ(sltest::Run({tool, "--ini", ini, "--group", "second", "--sound"}).ExitCode, 0);
    r = sltest::Run({tool, "--ini", ini});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, "Night, all\nsecond\n");
    EXPECT_TRUE(ReadStarterSettings(ini).Groups[1].PlaySound);
    // Names are printed as every other line is: a control character never reaches the
    // terminal.
    ASSERT_EQ(sltest::Run({tool, "--ini", ini, "--group", "evil\x1B]2;owned\x07 name"}).ExitCode,
              0);
    r = sltest::Run({tool, "--ini", ini});
    EXPECT_EQ(r.Output, "Night, all\nsecond\nevil\\x1B]2;owned\\x07 name\n");
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{tool},
          {tool, "--ini", ini, "--status", "5", "--group", "x"},
          {tool, "--ini", ini, "--bogus"},
          {tool, "--ini", ini, "--parallel"}})
        EXPECT_EQ(sltest::Run(bad).ExitCode, 2) << bad.back();
}

namespace {

// Two throw-away local accounts, removed with their homes at the end.
struct TAccounts {
    std::vector<std::string> Names;
    ~TAccounts() {
        for (const std::string& name : Names)
            sltest::Run({"/usr/sbin/userdel", "-r", name});
    }
};

// A calling account and a target account with a password, removed with their homes at
// the end, and a folder below /tmp that both reach. Skip says why they cannot be made
// here; Failure what went wrong making them.
struct TRunAsAccounts : TAccounts {
    std::string From, To, Password, Dir, Skip, Failure;

    explicit TRunAsAccounts(const std::string& tag) {
        if (geteuid() != 0) {
            Skip = "creating accounts needs root";
            return;
        }
        if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0 ||
            access("/usr/bin/setpriv", X_OK) != 0) {
            Skip = "useradd, chpasswd or setpriv is missing";
            return;
        }
        const std::string suffix = std::to_string(getpid() % 100000);
        From = tag + "from" + suffix;
        To = tag + "to" + suffix;
        Password = "Pw-" + suffix + "-" + tag;
        for (const std::string& name : {From, To}) {
            const sltest::TRunResult r = sltest::Run({"/usr/sbin/useradd", "-m", name});
            if (r.ExitCode != 0) {
                Skip = "useradd failed: " + r.Output;
                return;
            }
            Names.push_back(name);
        }
        const sltest::TRunResult r = sltest::Run(
            {"sh", "-c", "printf '%s\\n' '" + To + ":" + Password + "' | /usr/sbin/chpasswd"});
        if (r.ExitCode != 0) {
            Failure = "chpasswd failed: " + r.Output;
            return;
        }
        std::string dir = "/tmp/sl" + tag + ".XXXXXX";
        if (!mkdtemp(dir.data())) {
            Failure = "no folder below /tmp";
            return;
        }
        Dir = dir;
        chmod(Dir.c_str(), 0777);
    }
    // Runbell copied into the shared folder: the other account must start it, and the
    // build folder may be one that only its owner can enter.
    std::string Runbell() const {
        const std::string copy = Dir + "/runbell";
        std::filesystem::copy_file(std::string(BIN_DIR) + "/runbell", copy,
                                   std::filesystem::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0755);
        return copy;
    }
    ~TRunAsAccounts() {
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
    }
};

// The password in any process's arguments or environment.
bool PasswordVisibleInProc(const std::string& password) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const char* file : {"/cmdline", "/environ"}) {
            // A process may end while it is read (ESRCH): what was read counts, the rest
            // is gone with it.
            const int fd = open((entry.path().string() + file).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            std::string data;
            char block[4096];
            ssize_t got;
            while ((got = read(fd, block, sizeof block)) > 0)
                data.append(block, static_cast<size_t>(got));
            close(fd);
            if (data.find(password) != std::string::npos)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(RunbellProgram, GroupsRunUnderTheirAccount) {
    // Everything both accounts must reach lies in a folder of its own below /tmp.
    TRunAsAccounts accounts("rb");
    if (!accounts.Skip.empty())
        GTEST_SKIP() << accounts.Skip;
    ASSERT_EQ(accounts.Failure, "");
    const std::string &from = accounts.From, &to = accounts.To, &password = accounts.Password;
    const std::string& dir = accounts.Dir;
    sltest::TRunResult r;
    const std::string runs = dir + "/runs", ini = dir + "/Runbell.ini";
    sltest::InstallStandin(dir + "/Stowline", dir + "/registry");
    // su -l clears the environment: the stand-in's controls come from the file beside it.
    // Each run lasts long enough that the parallel pair overlaps even when starting one
    // under the other account is slow on a busy machine.
    sltest::WriteFile(dir + "/standin.env", "STANDIN_RUNS=" + runs +
                                                "\nSTANDIN_SLEEP_MS=3500\n"
                                                "STANDIN_EXITS=four.buj=4;one.buj=1\n");
    for (const char* name : {"four.buj", "one.buj", "p1.buj", "p2.buj"})
        sltest::WriteFile(dir + "/" + name, "x");

    TStarterSettings settings;
    TTaskProperties seq("seq");
    seq.User = to;
    seq.Pwd = password;
    seq.PwdPrompt = false;
    seq.AddTask(dir + "/four.buj", true);
    TTaskProperties one = seq;
    one.Desc = "one";
    one.Tasks = {{dir + "/one.buj", true}};
    TTaskProperties par = seq;
    par.Desc = "par";
    par.ParProc = true;
    par.Tasks = {{dir + "/p1.buj", true}, {dir + "/p2.buj", true}};
    TTaskProperties wrong = seq;
    wrong.Desc = "wrong";
    wrong.Pwd = "not-" + password;
    settings.Groups = {seq, one, par, wrong};

    const std::vector<std::string> args{"seq",    "one",        "par",        "wrong",
                                        "/force", "/logmode:1", "/ini:" + dir};
    const std::string runbell = accounts.Runbell();
    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "as root" : "as " + from);
        std::filesystem::remove(runs);
        std::filesystem::remove(dir + "/Runbell.log");
        sltest::WriteFile(runs, "");
        chmod(runs.c_str(), 0666);
        SaveStarterSettings(ini, settings);
        std::vector<std::string> argv;
        if (!asRoot) {
            ASSERT_EQ(sltest::Run({"chown", from, ini}).ExitCode, 0);
            argv = {"/usr/bin/setpriv", "--reuid=" + from, "--regid=" + from, "--init-groups",
                    "--reset-env"};
        }
        // Both accounts find the main program through the test's registry.
        argv.insert(argv.end(),
                    {"/usr/bin/env", "STOWLINE_REGISTRY_DIR=" + dir + "/registry", runbell});
        argv.insert(argv.end(), args.begin(), args.end());
        // While it runs, the password is in no process's arguments or environment.
        std::atomic<bool> done{false}, seen{false};
        std::thread watch([&] {
            while (!done) {
                seen = seen || PasswordVisibleInProc(password);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        r = sltest::Run(argv, {"DISPLAY=", "WAYLAND_DISPLAY="}, dir);
        done = true;
        watch.join();
        EXPECT_FALSE(seen);
        EXPECT_EQ(r.ExitCode, 1) << r.Output;

        const std::vector<TRunRecord> records = ReadRuns(runs);
        ASSERT_EQ(records.size(), 4u) << r.Output;
        for (const TRunRecord& record : records)
            EXPECT_EQ(record.User, to);
        // The two parallel ones overlap.
        EXPECT_LT(std::max(records[2].Start, records[3].Start),
                  std::min(records[2].End, records[3].End));
        const std::string log = sltest::ReadFile(dir + "/Runbell.log");
        EXPECT_TRUE(Contains(log, "  *** Error reported by Stowline: Errors during backup!"))
            << log;
        EXPECT_TRUE(Contains(log, "  *** Error reported by Stowline: Task not found!")) << log;
        EXPECT_TRUE(Contains(log, "  *** Error on starting Stowline: ")) << log;
        EXPECT_FALSE(Contains(log, password)) << log;
    }
}

namespace {

// Whether any process runs the program of that path (its command line's first word).
bool ProgramRunning(const std::string& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string status;
        try {
            status = sltest::ReadFile(entry.path().string() + "/status");
            if (status.find("State:\tZ") != std::string::npos)
                continue;
            const std::string cmdline = sltest::ReadFile(entry.path().string() + "/cmdline");
            if (cmdline.substr(0, cmdline.find('\0')) == program)
                return true;
        } catch (...) {
            // Ended while it was read.
        }
    }
    return false;
}

} // namespace

namespace {

// A program started in the background with its output going to a file.
class TBackground {
public:
    TBackground(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& folder, const std::string& output)
        : FOutput(output) {
        const sltest::TChildVectors vectors(argv, env);
        FPid = fork();
        if (FPid == 0) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            execve(vectors.Argv()[0], vectors.Argv(), vectors.Envp());
            _exit(127);
        }
    }
    ~TBackground() {
        if (FPid > 0 && !FDone) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    TBackground(const TBackground&) = delete;
    TBackground& operator=(const TBackground&) = delete;

    // Waits at most that long for the end; true when it ended (Status then holds it).
    bool Wait(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!FDone) {
            if (waitpid(FPid, &Status, WNOHANG) == FPid)
                FDone = true;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return FDone;
    }
    bool Ended() { return Wait(std::chrono::seconds(0)); }
    void Signal(int signo) const { kill(FPid, signo); }
    std::string Output() const { return sltest::ReadFile(FOutput); }
    int Status = 0;

private:
    pid_t FPid = -1;
    bool FDone = false;
    std::string FOutput;
};

// Waits at most a minute for the condition.
bool Until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether the process is there and not only the rest a parent has not yet collected.
bool Alive(pid_t pid) {
    try {
        const std::string stat = sltest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close, 3, ") Z") != 0;
    } catch (...) {
        return false;
    }
}

} // namespace

// SIGTERM (a stop of the task store, its time limit) ends what Runbell started, under
// the caller's account and under another one (through su, called by an ordinary account
// and by root), writes "Canceled" into the log and mails it as after an error. A main
// program that ignores SIGTERM is killed with the whole job: the child it started in a
// process group of its own (in its session) goes with it.
TEST(RunbellProgram, StopEndsTheWholeJobAlsoUnderAnotherAccount) {
    TRunAsAccounts accounts("rbs");
    if (!accounts.Skip.empty())
        GTEST_SKIP() << accounts.Skip;
    ASSERT_EQ(accounts.Failure, "");
    const std::string &from = accounts.From, &to = accounts.To, &password = accounts.Password;
    const std::string& dir = accounts.Dir;
    const std::string program = dir + "/Stowline", started = dir + "/started", job = dir + "/job";
    std::filesystem::copy_file(sltest::StandinPath(), program);
    chmod(program.c_str(), 0755);
    sltest::WriteFile(dir + "/t.buj", "x");
    std::filesystem::create_directories(dir + "/reg");
    sltest::WriteFile(dir + "/reg/machine.ini", "[Software\\Stowline6]\nProgram=" + program + "\n");
    sltest::TSmtpServerOptions mailOptions;
    sltest::SmtpTestServer server(mailOptions);
    const std::string runbell = accounts.Runbell();

    struct TCase {
        const char* What;
        std::string Account; // empty: the caller's own
        bool AsRoot;         // the caller is root (the password checked through PAM)
        bool Stubborn;       // the main program ignores SIGTERM and starts a child
    };
    const TCase cases[] = {
        {"another account, ended when asked", to, false, false},
        {"own account, stubborn", "", false, true},
        {"another account, stubborn", to, false, true},
        {"another account from root, stubborn", to, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (const std::string& file : {started, job, dir + "/Runbell.log"})
            std::filesystem::remove(file);
        sltest::WriteFile(dir + "/standin.env",
                          "STANDIN_RECORD=" + started + "\nSTANDIN_SLEEP_MS=120000\n" +
                              (c.Stubborn ? "STANDIN_IGNORE_TERM=1\nSTANDIN_CHILD=" + job + "\n"
                                          : std::string()));
        TStarterSettings settings;
        settings.Mail.SMTP = "127.0.0.1";
        settings.Mail.Port = server.Port();
        settings.Mail.Recipients = "ops@example.org";
        settings.Mail.Sender = "rb@example.org";
        settings.Mail.Enabled = true;
        TTaskProperties group("g");
        group.User = c.Account;
        group.Pwd = password;
        group.PwdPrompt = false;
        group.AddTask(dir + "/t.buj", true);
        settings.Groups = {group};
        SaveStarterSettings(dir + "/Runbell.ini", settings);
        std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
        if (!c.AsRoot) {
            ASSERT_EQ(sltest::Run({"chown", from, dir + "/Runbell.ini"}).ExitCode, 0);
            argv = {"/usr/bin/setpriv", "--reuid=" + from, "--regid=" + from,
                    "--init-groups",    "--reset-env",     "/usr/bin/env"};
        }
        argv.insert(argv.end(), {"STOWLINE_REGISTRY_DIR=" + dir + "/reg", runbell, "g", "/force",
                                 "/logmode:1", "/ini:" + dir});
        const size_t mails = server.MessageCount();

        TBackground run(argv, {}, dir, dir + "/out");
        // Once the main program (and its child) has started, the stop comes.
        const std::string startedWhen = c.Stubborn ? job : started;
        ASSERT_TRUE(Until([&] { return std::filesystem::exists(startedWhen) || run.Ended(); }));
        ASSERT_FALSE(run.Ended()) << run.Output();
        pid_t mainPid = 0, childPid = 0;
        if (c.Stubborn) {
            std::istringstream(sltest::ReadFile(job)) >> mainPid >> childPid;
            ASSERT_GT(childPid, 0);
            EXPECT_TRUE(Alive(mainPid) && Alive(childPid));
        }
        EXPECT_TRUE(ProgramRunning(program));
        run.Signal(SIGTERM);
        ASSERT_TRUE(run.Wait(std::chrono::seconds(90))) << "runbell did not end after SIGTERM";
        ASSERT_TRUE(WIFEXITED(run.Status)) << run.Output();
        EXPECT_EQ(WEXITSTATUS(run.Status), 2) << run.Output();
        // Nothing the run started outlives it (an ended child of su may take a moment to
        // be collected by init).
        EXPECT_TRUE(Until([&] {
            return !ProgramRunning(program) && !(mainPid > 0 && Alive(mainPid)) &&
                   !(childPid > 0 && Alive(childPid));
        })) << "still running: main "
            << Alive(mainPid) << ", child " << Alive(childPid);
        const std::string log = sltest::ReadFile(dir + "/Runbell.log");
        EXPECT_TRUE(Contains(log, "  *** Canceled\n")) << log;
        ASSERT_EQ(server.MessageCount(), mails + 1);
        const std::string body = server.Message(mails + 1)["part.0.text"];
        EXPECT_TRUE(Contains(body, "1 error:")) << body;
        EXPECT_TRUE(Contains(body, "  *** Canceled")) << body;
    }
}

namespace {

// Xvfb on a display it chooses itself, stopped at the end.
struct TXvfb {
    std::string Display;
    std::unique_ptr<TBackground> Server;
    explicit TXvfb(const std::string& log) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // The display's number comes through descriptor 3, the pipe's end given to it.
        const std::string script =
            "exec 3>&" + std::to_string(fds[1]) + "; exec Xvfb -displayfd 3 -nolisten tcp";
        Server = std::make_unique<TBackground>(std::vector<std::string>{"/bin/sh", "-c", script},
                                               std::vector<std::string>{}, "/", log);
        close(fds[1]);
        char number[16] = {};
        const ssize_t n = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        if (n > 0)
            Display = ":" + std::to_string(std::atoi(number));
    }
    ~TXvfb() {
        // Asked, so that it removes its lock and socket.
        if (Server) {
            Server->Signal(SIGTERM);
            Server->Wait(std::chrono::seconds(10));
        }
    }
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    // Whether a window with that title is shown.
    bool Shows(const std::string& title) const {
        return !sltest::Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                            {"DISPLAY=" + Display})
                    .Output.empty();
    }
};

} // namespace

// A stop (SIGTERM, SIGINT, SIGHUP) while Runbell asks its /prompt question or a group's
// password closes the question as Cancel: the run ends at once, says "Canceled" in its log
// and exits with 2; nothing is started.
TEST(RunbellProgram, AStopClosesAnOpenQuestionAsCancel) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    TSetup s;
    TXvfb x(s.Dir / "xvfb.log");
    ASSERT_FALSE(x.Display.empty()) << sltest::ReadFile(s.Dir / "xvfb.log");
    TTaskProperties other("other");
    other.User = "someone-else";
    other.AddTask(s.Dir / "a.buj", true);
    s.Settings.Groups.push_back(other);
    SaveStarterSettings(s.Cfg + "/Runbell.ini", s.Settings);
    struct TCase {
        const char* What;
        std::vector<std::string> Args;
        std::string Title; // of the question
        int Signal;
    };
    const std::string ini = "/ini:" + s.Cfg;
    // The X keyboard library reads the keymap's names past their end inside strndup, which
    // strict string checks report: in the system's library, not ours.
    const std::string suppressions = s.Dir / "asan.supp";
    sltest::WriteFile(suppressions, "interceptor_via_lib:libxkbcommon-x11.so\n");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":suppressions=" + suppressions;
    const TCase cases[] = {
        {"the /prompt question, SIGTERM",
         {"grpA", "/force", "/prompt", "/logmode:1", ini},
         "Stowline",
         SIGTERM},
        {"the password, SIGHUP",
         {"other", "grpA", "/force", "/logmode:1", ini},
         "Start Stowline under different user account",
         SIGHUP},
        {"the password, SIGINT",
         {"other", "/force", "/logmode:1", ini},
         "Start Stowline under different user account",
         SIGINT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(s.Cfg + "/Runbell.log");
        std::vector<std::string> argv{std::string(BIN_DIR) + "/runbell"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        TBackground run(argv,
                        {"DISPLAY=" + x.Display, "QT_QPA_PLATFORM=xcb", asanOptions,
                         "STOWLINE_REGISTRY_DIR=" + s.Dir / "registry", "STANDIN_RUNS=" + s.Runs},
                        s.Dir.Path(), s.Dir / "out");
        ASSERT_TRUE(Until([&] { return x.Shows(c.Title) || run.Ended(); }));
        ASSERT_FALSE(run.Ended()) << run.Output();
        run.Signal(c.Signal);
        ASSERT_TRUE(run.Wait(std::chrono::seconds(60))) << "the question waits for an answer";
        ASSERT_TRUE(WIFEXITED(run.Status)) << run.Output();
        EXPECT_EQ(WEXITSTATUS(run.Status), 2) << run.Output();
        const std::string log = s.Log();
        EXPECT_TRUE(Contains(log, "  *** Canceled\n")) << log;
        EXPECT_FALSE(Contains(log, "Canceled by user")) << log;
        // Nothing ran: the group after the password's was not started either.
        EXPECT_FALSE(std::filesystem::exists(s.Runs));
    }
}
