// The runbell program started unattended without a display, against the stand-in main
// program, a real mail server on loopback and a stand-in session manager.
#include "platform/PrivateBus.h"
#include "programs/runbell/core/StarterSettings.h"
#include "services/SmtpTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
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
    if (geteuid() != 0)
        GTEST_SKIP() << "creating accounts needs root";
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0 ||
        access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "useradd, chpasswd or setpriv is missing";
    const std::string suffix = std::to_string(getpid() % 100000);
    const std::string from = "rbfrom" + suffix, to = "rbto" + suffix;
    const std::string password = "Pw-" + suffix + "-runbell";
    TAccounts accounts;
    for (const std::string& name : {from, to}) {
        const sltest::TRunResult r = sltest::Run({"/usr/sbin/useradd", "-m", name});
        if (r.ExitCode != 0)
            GTEST_SKIP() << "useradd failed: " << r.Output;
        accounts.Names.push_back(name);
    }
    sltest::TRunResult r = sltest::Run(
        {"sh", "-c", "printf '%s\\n' '" + to + ":" + password + "' | /usr/sbin/chpasswd"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;

    // Everything both accounts must reach lies in a folder of its own below /tmp.
    std::string dir = "/tmp/slrunbell.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir.data()));
    struct TRemove {
        std::string Path;
        ~TRemove() { std::filesystem::remove_all(Path); }
    } remove{dir};
    chmod(dir.c_str(), 0777);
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
    const std::string runbell = std::string(BIN_DIR) + "/runbell";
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
