// Starting a program under another account: a stand-in su for the answers su can give,
// the displays handed on under a real X server, and, where the tests run as root, the
// real su between two throw-away accounts.

#include "platform/ProcessAs.h"
#include "foundation/MainProgram.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace sl;
using sltest::TempDir;

namespace {

constexpr const char* kPassword = "pw-Zq7 'x\"9";

// Answers like su: refuses the account "ghost", asks for the password on the terminal.
// The account must come after "--", so that no name can be read as an option.
constexpr const char* kFakeSu = R"(#!/bin/sh
[ "$1" = "-l" ] && [ "$2" = "-c" ] && [ "$4" = "--" ] && [ $# -eq 5 ] || exit 99
if [ "$5" = "ghost" ]; then
  echo "su: user ghost does not exist or the user entry does not contain all the required fields" >&2
  exit 1
fi
printf 'Password: '
IFS= read -r pw
echo
if [ "$pw" != "$FAKE_SU_PASSWORD_FILE_CONTENT" ]; then
  echo "su: Authentication failure" >&2
  exit 1
fi
exec sh -c "$3"
)";

// Every process's arguments and environment, to look for the password in.
std::string AllProcessText() {
    std::string all;
    DIR* d = opendir("/proc");
    if (!d)
        return all;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        for (const char* part : {"/cmdline", "/environ"}) {
            try {
                all += sltest::ReadFile(std::string("/proc/") + e->d_name + part);
            } catch (...) {
            }
        }
    }
    closedir(d);
    return all;
}

class ProcessAsFakeSu : public ::testing::Test {
protected:
    void SetUp() override {
        su = dir / "su";
        std::string script = kFakeSu;
        // The fake compares with a value from its own text, so that the password is
        // nowhere in an environment either.
        const std::string quoted = "'" + std::string("pw-Zq7 '\\''x\"9") + "'";
        script.replace(script.find("\"$FAKE_SU_PASSWORD_FILE_CONTENT\""),
                       std::string("\"$FAKE_SU_PASSWORD_FILE_CONTENT\"").size(), quoted);
        sltest::WriteFile(su, script);
        chmod(su.c_str(), 0755);
        SetSuPath(su);
    }
    void TearDown() override { SetSuPath(""); }
    TempDir dir;
    std::string su;
};

} // namespace

TEST_F(ProcessAsFakeSu, RightPasswordRunsTheProgramAndGivesItsExitCode) {
    const std::string record = dir / "record.txt";
    const std::string folder = dir / "work dir";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    setenv("STANDIN_RECORD", record.c_str(), 1);
    setenv("STANDIN_EXIT", "4", 1);
    setenv("STANDIN_SLEEP_MS", "1500", 1);
    TProcess p =
        StartProcessAsUser("alice", "HOST", kPassword, folder,
                           MakeQuotedStr(sltest::StandinPath(), "") + " " +
                               MakeQuotedStr(dir / "my task.buj", " ") + MakeOption("hide"));
    ASSERT_TRUE(p.Valid());
    // While the program runs, no process shows the password.
    EXPECT_EQ(AllProcessText().find(kPassword), std::string::npos);
    EXPECT_EQ(WaitForProcess(p, 0, true), 0x20000004u);
    unsetenv("STANDIN_RECORD");
    unsetenv("STANDIN_EXIT");
    unsetenv("STANDIN_SLEEP_MS");
    EXPECT_EQ(sltest::ReadFile(record), folder + "\n" + (dir / "my task.buj") + "\n/hide\n");
}

TEST_F(ProcessAsFakeSu, RefusalsAreToldApart) {
    struct {
        const char* user;
        const char* password;
        int code;
        const char* text;
    } cases[] = {
        {"alice", "wrong", EACCES, "the password was refused"},
        {"ghost", kPassword, ESRCH, "the account does not exist"},
        {"-c", kPassword, EINVAL, "this is no valid account name"},
        {"--login", kPassword, EINVAL, "this is no valid account name"},
    };
    for (const auto& c : cases) {
        try {
            StartProcessAsUser(c.user, "", c.password, "", "/bin/true");
            ADD_FAILURE() << c.user << " started";
        } catch (const EProcessError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos) << e.what();
        }
    }
    SetSuPath(dir / "missing-su");
    try {
        StartProcessAsUser("alice", "", kPassword, "", "/bin/true");
        ADD_FAILURE() << "started without su";
    } catch (const EProcessError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
}

TEST_F(ProcessAsFakeSu, UnreachableDisplayIsTheError) {
    setenv("DISPLAY", ":77", 1);
    setenv("XAUTHORITY", (dir / "no-such-xauthority").c_str(), 1);
    try {
        StartProcessAsUser("alice", "", kPassword, "", "/bin/true");
        ADD_FAILURE() << "started without the display";
    } catch (const EProcessError& e) {
        EXPECT_EQ(e.ErrorCode(), EPERM);
        EXPECT_NE(std::string(e.what()).find("cannot reach this display"), std::string::npos);
    }
    unsetenv("DISPLAY");
    unsetenv("XAUTHORITY");
}

// A job under another account ends whole through its terminal: the program that ignores
// SIGTERM after the grace time, the one that ends on it at once, and with either the child
// it left in a process group of its own (in the session su made).
TEST_F(ProcessAsFakeSu, AJobEndsWholeThroughItsTerminal) {
    const auto gone = [](pid_t pid) {
        try {
            const std::string stat = sltest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
            return stat.compare(stat.rfind(')'), 3, ") Z") == 0;
        } catch (...) {
            return true;
        }
    };
    const auto within = [](int seconds, const std::function<bool()>& done) {
        for (int i = 0; i < seconds * 50 && !done(); ++i)
            usleep(20000);
        return done();
    };
    for (const bool stubborn : {false, true}) {
        SCOPED_TRACE(stubborn ? "the program ignores SIGTERM" : "the program ends on SIGTERM");
        const std::string pids = dir / (stubborn ? "pids-stubborn" : "pids");
        sltest::EnvGuard child("STANDIN_CHILD", pids);
        sltest::EnvGuard sleep("STANDIN_SLEEP_MS", "300000");
        sltest::EnvGuard ignore("STANDIN_IGNORE_TERM", stubborn ? "1" : "0");
        TProcess job =
            StartJobAsUser("alice", "", kPassword, "", MakeQuotedStr(sltest::StandinPath(), ""));
        ASSERT_EQ(job.Job(), TJobKind::jkTerminal);
        ASSERT_TRUE(within(60, [&] { return access(pids.c_str(), F_OK) == 0; }));
        pid_t program = 0, left = 0;
        std::istringstream(sltest::ReadFile(pids)) >> program >> left;
        ASSERT_GT(left, 0);
        EndJobs({&job}, std::chrono::milliseconds(500));
        EXPECT_FALSE(job.Valid());
        EXPECT_TRUE(within(10, [&] { return gone(program) && gone(left); }))
            << "program " << gone(program) << ", child " << gone(left);
    }
}

// The real su, from one throw-away account to another.
TEST(ProcessAsRealSu, BetweenTwoLocalAccounts) {
    if (geteuid() != 0)
        GTEST_SKIP() << "creating accounts needs root";
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0 ||
        access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "useradd, chpasswd or setpriv is missing";
    const std::string suffix = std::to_string(getpid() % 100000);
    const std::string from = "slfrom" + suffix;
    const std::string to = "slto" + suffix;
    const std::string password = "Pw-" + suffix + "-ok";
    struct Accounts {
        std::vector<std::string> names;
        ~Accounts() {
            for (const auto& n : names)
                sltest::Run({"/usr/sbin/userdel", "-r", n});
        }
    } accounts;
    for (const auto& name : {from, to}) {
        const auto r = sltest::Run({"/usr/sbin/useradd", "-m", name});
        if (r.ExitCode != 0)
            GTEST_SKIP() << "useradd failed: " << r.Output;
        accounts.names.push_back(name);
    }
    {
        TempDir pw;
        sltest::WriteFile(pw / "in", to + ":" + password + "\n");
        const auto r = sltest::Run({"sh", "-c", "/usr/sbin/chpasswd < '" + (pw / "in") + "'"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // The accounts must reach the starter and the marker, whatever folder the build tree
    // lies in (a checkout below a private folder is common): both go to a folder of
    // their own directly below /tmp.
    struct SharedDir {
        std::string path = "/tmp/slrunas.XXXXXX";
        SharedDir() {
            if (!mkdtemp(path.data()))
                path.clear();
        }
        ~SharedDir() {
            if (!path.empty())
                std::filesystem::remove_all(path);
        }
        std::string operator/(const std::string& name) const { return path + "/" + name; }
    } dir;
    ASSERT_FALSE(dir.path.empty()) << "cannot make a folder below /tmp";
    chmod(dir.path.c_str(), 0777);
    const std::string starter = dir / "runas_cli";
    std::filesystem::copy_file(RUNAS_CLI_PATH, starter);
    chmod(starter.c_str(), 0755);
    const std::string marker = dir / "ran";
    const std::string command = "/bin/sh -c \"id -un > '" + marker + "'; exit 3\"";
    for (const auto& [pw, expected] :
         {std::pair{password, std::string("result=") + std::to_string(0x20000003)},
          std::pair{std::string("wrong-password"),
                    std::string("error=") + std::to_string(EACCES)}}) {
        sltest::WriteFile(dir / "pw", pw + "\n");
        chmod((dir / "pw").c_str(), 0644);
        const auto r = sltest::Run(
            {"/usr/bin/setpriv", "--reuid=" + from, "--regid=" + from, "--init-groups",
             "--reset-env", "/bin/sh", "-c",
             "'" + starter + "' " + to + " /tmp '" + command + "' < '" + (dir / "pw") + "'"});
        EXPECT_EQ(r.Output.substr(0, expected.size()), expected) << r.Output;
    }
    EXPECT_EQ(sltest::ReadFile(marker), to + "\n");
}

// The display rule under a real X server (Xvfb with access control): the account gets
// each display it can reach, and only reaching none refuses the start. The stand-in su
// runs the account's side as "nobody", so that what the account may read differs from
// what the caller may.
TEST_F(ProcessAsFakeSu, DisplaysHandedOnAsTheAccountReachesThem) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running the account's side as another user needs root";
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xauth", X_OK) != 0 ||
        access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "Xvfb, xauth or setpriv is missing";
    // The server accepts access-list entries only of accounts that exist: the account is
    // "nobody", which the stand-in su runs as.
    // su -l starts the account's shell with a fresh environment: so does this one.
    std::string script = sltest::ReadFile(su);
    script.replace(script.find("exec sh -c"), 10,
                   "exec env -i PATH=/usr/bin:/bin setpriv --reuid=65534 --regid=65534 "
                   "--clear-groups sh -c");
    sltest::WriteFile(su, script);
    // What the account may reach lies in a folder open to all; the caller's own authority
    // file stays in the private test folder.
    std::string shared = "/tmp/slxdisp.XXXXXX";
    ASSERT_TRUE(mkdtemp(shared.data()));
    struct TRemove {
        std::string Path;
        ~TRemove() { std::filesystem::remove_all(Path); }
    } removeShared{shared};
    chmod(shared.c_str(), 0777);

    int number = 90 + getpid() % 400;
    while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0 ||
           access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
        ++number;
    const std::string display = ":" + std::to_string(number);
    const std::string authority = dir / "xauthority";
    const std::string openAuthority = shared + "/xauthority";
    ASSERT_EQ(sltest::Run({"/usr/bin/xauth", "-f", authority, "add", display, ".",
                           "0123456789abcdef0123456789abcdef"})
                  .ExitCode,
              0);
    std::filesystem::copy_file(authority, openAuthority);
    chmod(openAuthority.c_str(), 0644);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-auth", authority.c_str(), "-nolisten",
              "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct TStop {
        pid_t Pid;
        ~TStop() {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    } stop{server};
    sltest::EnvGuard auth("XAUTHORITY", authority);
    // The server is up when a client with the cookie gets in.
    xcb_connection_t* admin = nullptr;
    for (int i = 0; i < 1200 && !admin; ++i) {
        admin = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(admin)) {
            xcb_disconnect(admin);
            admin = nullptr;
            usleep(50000);
        }
    }
    ASSERT_NE(admin, nullptr) << "Xvfb did not start";
    struct TClose {
        xcb_connection_t* C;
        ~TClose() { xcb_disconnect(C); }
    } closeAdmin{admin};

    const std::string socket = shared + "/wayland-0";
    sltest::WriteFile(socket, "");
    chmod(socket.c_str(), 0666);
    const std::string seen = shared + "/seen";
    struct TCase {
        const char* Name;
        bool OpenAuthority;
        bool InAccessList;
        bool Wayland;
        std::string Expected; // what the program sees; empty: the start is refused
    };
    const TCase cases[] = {
        {"by the authority file", true, false, false,
         "D=" + display + " X=" + openAuthority + " W="},
        {"not at all", false, false, false, ""},
        {"by the Wayland socket alone", false, false, true, "D= X= W=" + socket},
        {"by the access list", false, true, false, "D=" + display + " X= W="},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.InAccessList) {
            const std::string entry = std::string("localuser") + '\0' + "nobody";
            xcb_request_check(admin, xcb_change_hosts_checked(
                                         admin, XCB_HOST_MODE_INSERT, XCB_FAMILY_SERVER_INTERPRETED,
                                         static_cast<uint16_t>(entry.size()),
                                         reinterpret_cast<const uint8_t*>(entry.data())));
        }
        sltest::EnvGuard x("DISPLAY", display);
        sltest::EnvGuard xa("XAUTHORITY", c.OpenAuthority ? openAuthority : authority);
        sltest::EnvGuard w("WAYLAND_DISPLAY", c.Wayland ? socket.c_str() : nullptr);
        std::filesystem::remove(seen);
        try {
            TProcess process = StartProcessAsUser(
                "nobody", "", kPassword, "",
                "/bin/sh -c \"echo D=$DISPLAY X=$XAUTHORITY W=$WAYLAND_DISPLAY > " + seen + "\"");
            EXPECT_FALSE(c.Expected.empty()) << "started without a display";
            EXPECT_EQ(WaitForProcess(process, 0, true), 0u);
            EXPECT_EQ(sltest::ReadFile(seen), c.Expected + "\n");
        } catch (const EProcessError& e) {
            EXPECT_TRUE(c.Expected.empty()) << e.what();
            EXPECT_EQ(e.ErrorCode(), EPERM);
            // The text names the grants that would let the account in.
            const std::string text = e.what();
            EXPECT_NE(text.find("cannot reach this display"), std::string::npos) << text;
            EXPECT_NE(text.find("xhost +SI:localuser:nobody"), std::string::npos) << text;
            EXPECT_NE(text.find(authority), std::string::npos) << text;
        }
    }
}
