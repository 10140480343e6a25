// Sentrel's core driven by a scripted host: tasks, monitoring on real inotify, passes,
// names that stay pending, destinations that are not ready, the daily log and the force
// socket.
#include "SentrelTestSupport.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/IniFileUtils.h"
#include "programs/sentrel/core/Destination.h"
#include "programs/sentrel/core/ForceSocket.h"
#include "support/FakeMountTree.h"
#include "transfer/ExtFileUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sentreltest {
namespace {

using namespace sentrel;

class SentrelCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        sl::ForceDirectoriesXL(Src + "/sub");
        WriteTaskFile(Task, Dst, {Src});
        Core = std::make_unique<TSentrel>(Host, Env.Paths());
        Core->Load();
    }
    void TearDown() override { Core.reset(); }

    TMonTask& First() { return *Core->Tasks().at(0); }
    // Starts monitoring and waits until the watcher has read its tree.
    void Start() {
        const int before = Host.Watched;
        ASSERT_TRUE(Core->StartMonitoring());
        ASSERT_TRUE(Host.RunUntil([&] { return Host.Watched > before; }));
    }
    // An immediate pass through the tick, then until its thread has reported everything.
    void PassNow() {
        // A thread of an earlier pass that is still at work would make this pass skip
        // its task.
        ASSERT_TRUE(Host.RunUntil([&] { return PassesDone(); }));
        Core->SetInstantBackup(true);
        Core->Tick();
        ASSERT_TRUE(Host.RunUntil([&] { return PassesDone(); }));
    }
    bool PassesDone() const {
        for (const auto& task : Core->Tasks())
            if (!task->InFlight.empty() || (task->BuThread && !task->BuDone))
                return false;
        return true;
    }
    std::string Saved(const std::string& key) const {
        const sl::TMemIniFile ini(Env.Dir / "Sentrel.ini");
        return ini.ReadString("Monitor00", key, "");
    }

    TSentrelEnv Env;
    sltest::TempDir Tree;
    const std::string Src = Tree / "src";
    const std::string Dst = Tree / "dst";
    const std::string Task = Tree / "task.buj";
    TScriptedHost Host;
    std::unique_ptr<TSentrel> Core;
};

TEST_F(SentrelCoreTest, ChangesAreWatchedAndCopied) {
    ASSERT_TRUE(Core->AddTask(Task, "", 1)) << (Host.Errors.empty() ? "" : Host.Errors[0]);
    Core->SetBuInterval(-1);
    Start();
    sltest::WriteFile(Src + "/a.txt", "a");
    sltest::WriteFile(Src + "/A.txt", "A");
    sltest::WriteFile(Src + "/sub/b.txt", "b");
    sltest::WriteFile(Src + "/gone.txt", "x");
    ASSERT_TRUE(Host.RunUntil([&] { return First().FileList.count("gone.txt") == 1; }));
    ::rename((Src + "/gone.txt").c_str(), (Src + "/moved.txt").c_str());
    ASSERT_TRUE(Host.RunUntil([&] { return First().FileList.count("moved.txt") == 1; }));
    EXPECT_EQ(First().FileList, (TNameList{"A.txt", "a.txt", "moved.txt", "sub/b.txt"}));
    const TTickView before = Core->Tick();
    EXPECT_EQ(before.Status, TTaskBarStatus::tbsRun);
    EXPECT_EQ(before.ClockFore, kClockPending);
    EXPECT_EQ(before.FilesText, "4 files");
    EXPECT_TRUE(before.StartEnabled);
    PassNow();
    EXPECT_EQ(sltest::ReadFile(Dst + Src + "/A.txt"), "A");
    EXPECT_EQ(sltest::ReadFile(Dst + Src + "/a.txt"), "a");
    EXPECT_EQ(sltest::ReadFile(Dst + Src + "/sub/b.txt"), "b");
    EXPECT_EQ(Core->FileCount(), 0);
    EXPECT_TRUE(Host.Logged(" - 01: " + Src + "/moved.txt => " + Dst + "/"));
    const TTickView after = Core->Tick();
    EXPECT_EQ(after.ClockFore, kClockIdle);
    EXPECT_EQ(after.CountdownText, "on demand");
    Core->StopMonitoring();
    EXPECT_EQ(Saved("Count"), "0");
}

TEST_F(SentrelCoreTest, AFailedCopyStaysPendingAndSavedUntilCopied) {
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    Start();
    sltest::WriteFile(Src + "/keep.txt", "k");
    ASSERT_TRUE(Host.RunUntil([&] { return Core->FileCount() == 1; }));
    {
        const std::string source = Src + "/keep.txt";
        sltest::FaultGuard guard([&](std::string_view step, const std::string& path) {
            return step == "open" && path == source ? EIO : 0;
        });
        Core->SetInstantBackup(true);
        Core->Tick();
        // Handed to the pass, not yet copied: still in the settings file.
        EXPECT_EQ(Saved("File000"), "keep.txt");
        ASSERT_TRUE(Host.RunUntil([&] { return First().InFlight.empty(); }));
    }
    EXPECT_EQ(First().FileList, TNameList{"keep.txt"});
    EXPECT_TRUE(Host.Logged("\r\n  *** "));
    PassNow();
    EXPECT_EQ(sltest::ReadFile(Dst + Src + "/keep.txt"), "k");
    Core->StopMonitoring();
    EXPECT_EQ(Saved("Count"), "0");
}

TEST_F(SentrelCoreTest, ADestinationNotReadyKeepsTheNamesAndWarns) {
    WriteTaskFile(Task, ":NoSuchLabel-8d3f:/backup", {Src});
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    Core->SetBuInterval(1);
    Start();
    sltest::WriteFile(Src + "/a.txt", "a");
    ASSERT_TRUE(Host.RunUntil([&] { return Core->FileCount() == 1; }));
    // Periodic passes: the warning from the fourth in a row on.
    for (int pass = 1; pass <= 4; ++pass) {
        const TTickView view = Core->Tick();
        EXPECT_TRUE(view.PassStarted);
        EXPECT_EQ(First().ErrCount, pass);
        EXPECT_EQ(Host.Warnings.size(), pass < 4 ? 0u : 1u) << pass;
    }
    EXPECT_NE(Host.Warnings[0].find("This was the case with the last 4 backups."),
              std::string::npos);
    EXPECT_TRUE(Host.Logged(" *** "));
    EXPECT_TRUE(Host.Logged(": Drive \"NoSuchLabel-8d3f\" not ready!"));
    EXPECT_EQ(First().FileList, TNameList{"a.txt"});
    // An immediate pass warns at once, without the count.
    Core->SetBuInterval(-1);
    Core->SetInstantBackup(true);
    Core->Tick();
    ASSERT_EQ(Host.Warnings.size(), 2u);
    EXPECT_EQ(Host.Warnings[1].find("This was the case"), std::string::npos);
    EXPECT_EQ(Saved("File000"), "a.txt");
}

// A task that takes only the file types it lists, and lists none, copies nothing whatever
// is written: the monitor says so at its start, in the window's log and the daily log. A
// task that takes every file but those it excludes, excluding none, says nothing.
TEST_F(SentrelCoreTest, AFilterThatLetsNoFilePassIsToldAtTheStart) {
    const std::string nothing = "No file of \"" + Src + "\" can be copied";
    for (const bool none : {true, false}) {
        SCOPED_TRACE(none ? "include list empty" : "exclude list empty");
        Core.reset();
        std::remove((Env.Dir / "Sentrel.ini").c_str());
        WriteTaskFile(Task, Dst, {Src},
                      {std::string("Dir000/BackupMode=") + (none ? "0" : "1"),
                       "Dir000/Include=", "Dir000/Exclude="});
        Host.Log.clear();
        Core = std::make_unique<TSentrel>(Host, Env.Paths());
        Core->Load();
        Core->Settings().WriteLog = true;
        ASSERT_TRUE(Core->AddTask(Task, "", 0));
        Start();
        const bool logged = std::any_of(Host.Log.begin(), Host.Log.end(), [&](const auto& line) {
            return line.find(nothing) != std::string::npos;
        });
        EXPECT_EQ(logged, none);
        const std::string daily = Core->DailyLogName();
        const std::string log = sl::FileExistsXL(daily) ? sltest::ReadFile(daily) : "";
        EXPECT_EQ(log.find(nothing) != std::string::npos, none) << log;
        Core->StopMonitoring();
        std::remove(daily.c_str());
    }
}

TEST_F(SentrelCoreTest, TheDailyLogIsWrittenOnlyWhenAsked) {
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    for (const bool writeLog : {false, true}) {
        SCOPED_TRACE(writeLog);
        Core->Settings().WriteLog = writeLog;
        sltest::WriteFile(Src + "/ok.txt", "o");
        First().FileList = {"ok.txt", "missing.txt"};
        Core->BackupPass(true);
        const std::string name = Core->DailyLogName();
        EXPECT_EQ(name,
                  Env.Dir / ("Sentrel " + sl::FormatDateTime("yyyy-mm-dd", sl::Now()) + ".log"));
        EXPECT_FALSE(Core->WLog());
        if (!writeLog) {
            EXPECT_FALSE(sl::FileExistsXL(name));
            continue;
        }
        const std::string log = sltest::ReadFile(name);
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
        EXPECT_NE(log.find("/ok.txt => " + Dst + "/\r\n"), std::string::npos) << log;
        // A name that went before its pass is noted, not an error.
        EXPECT_NE(log.find("/missing.txt - no longer there"), std::string::npos) << log;
        EXPECT_EQ(log.find("***"), std::string::npos) << log;
        EXPECT_EQ(log.back(), '\n');
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i] == '\n') {
                EXPECT_EQ(log[i - 1], '\r') << "at " << i;
            }
        }
    }
}

TEST_F(SentrelCoreTest, TasksLoadedAddedAndUnticked) {
    // A section whose task file went is dropped at load and erased at the next save.
    ASSERT_TRUE(Core->AddTask(Task, "", 2));
    WriteTaskFile(Tree / "other.buj", Dst, {Src});
    ASSERT_TRUE(Core->AddTask(Tree / "other.buj", Src, 0));
    First().FileList = {"p.txt"};
    ASSERT_TRUE(Core->Save());
    ::unlink((Tree / "other.buj").c_str());
    TSentrel again(Host, Env.Paths());
    again.Load();
    ASSERT_EQ(again.Tasks().size(), 1u);
    EXPECT_EQ(again.Tasks()[0]->RetainBak, 2);
    EXPECT_EQ(again.Tasks()[0]->FileList, TNameList{"p.txt"});
    again.SetTaskEnabled(0, false);
    EXPECT_TRUE(again.Tasks()[0]->FileList.empty());
    ASSERT_TRUE(again.Save());
    const sl::TMemIniFile ini(Env.Dir / "Sentrel.ini");
    EXPECT_FALSE(ini.SectionExists("Monitor01"));
    EXPECT_FALSE(ini.ReadBool("Monitor00", "Enabled", true));

    // Only 25 can be saved, so a 26th is refused.
    Host.Errors.clear();
    for (int i = 0; i < 30; ++i) {
        const std::string file = Tree / ("t" + std::to_string(i) + ".buj");
        WriteTaskFile(file, Dst, {Src});
        Core->AddTask(file, "", 0);
    }
    EXPECT_EQ(Core->Tasks().size(), 25u);
    EXPECT_EQ(Host.Errors.size(), 7u);
    // Unsuitable and missing task files are refused with their messages.
    WriteTaskFile(Tree / "enc.buj", Dst, {Src}, {"Global/Encrypt=1"});
    TSentrel fresh(Host, Env.Paths());
    Host.Errors.clear();
    EXPECT_FALSE(fresh.AddTask(Tree / "enc.buj", "", 0));
    EXPECT_FALSE(fresh.AddTask(Tree / "none.buj", "", 0));
    ASSERT_EQ(Host.Errors.size(), 2u);
    EXPECT_NE(Host.Errors[0].find("has invalid settings"), std::string::npos);
    EXPECT_NE(Host.Errors[1].find("Task file not found"), std::string::npos);
    EXPECT_FALSE(fresh.StartMonitoring());
}

TEST(SentrelDestination, ReadyOnlyWhereTheMediumIsMounted) {
    sltest::FakeMountTree mounts;
    mounts.Mount("/", "ext4", "/dev/sda1", 8, 1, false);
    const std::string media = mounts / "media/u";
    const std::string fstab = mounts / "fstab";
    sl::ForceDirectoriesXL(media + "/STICK/backup");
    sl::ForceDirectoriesXL(mounts / "mnt/backup/x");
    sl::ForceDirectoriesXL(mounts / "mnt/usb/x");
    sltest::WriteFile(fstab, "# comment\nUUID=1 / ext4 defaults 0 1\n/dev/sdc1 " +
                                 (mounts / "mnt/backup") +
                                 " ext4 noauto 0 0\nnone swap swap 0 0\n");
    SetDestinationRoots({fstab, {media + "/"}});
    struct Case {
        std::string Dest;
        bool Ready;
        std::string Name;
    };
    const Case before[] = {
        {media + "/STICK/backup", false, media + "/STICK"},
        {mounts / "mnt/backup/x", false, mounts / "mnt/backup"},
        {mounts / "plain/never/made", true, ""},
        {":No-Such-Label-77:/x", false, "No-Such-Label-77"},
    };
    for (const Case& c : before) {
        const TDestinationCheck check = CheckDestination(c.Dest, "");
        EXPECT_EQ(check.Ready, c.Ready) << c.Dest;
        EXPECT_EQ(check.Name, c.Name) << c.Dest;
    }
    mounts.Mount(media + "/STICK", "vfat", "/dev/sdb1", 8, 17);
    mounts.Mount(mounts / "mnt/backup", "ext4", "/dev/sdc1", 8, 33);
    mounts.Mount(mounts / "mnt/usb", "ext4", "/dev/sdd1", 8, 49);
    EXPECT_TRUE(CheckDestination(media + "/STICK/backup", "").Ready);
    EXPECT_TRUE(CheckDestination(mounts / "mnt/backup/x", "").Ready);
    const TDestinationCheck usb = CheckDestination(mounts / "mnt/usb/x", "");
    ASSERT_TRUE(usb.Ready);
    EXPECT_TRUE(CheckDestination(mounts / "mnt/usb/x", usb.Mount).Ready);
    // The same path on another mount than when it was last ready is not the medium meant.
    EXPECT_FALSE(CheckDestination(mounts / "mnt/usb/x", "/mnt/other|/dev/sde1|8:65").Ready);
    SetDestinationRoots({});
}

TEST(SentrelForceSocket, LinesReachTheOwnerAndAreAnswered) {
    sltest::TempDir dir;
    ::chmod(dir.Path().c_str(), 0700);
    const std::string path = dir / "sentrel-force";
    // A socket file nobody listens on, as a killed instance leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    TSentrelEnv env;
    TScriptedHost host;
    TSentrel core(host, env.Paths());
    core.Load();
    ASSERT_TRUE(core.ServeForceSocket(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second instance finds it taken.
    TSentrel second(host, env.Paths());
    EXPECT_FALSE(second.ServeForceSocket(path));

    EXPECT_TRUE(SendForceLine(path, "1"));
    ASSERT_TRUE(host.RunUntil([&] { return core.InstantBackup(); }));
    EXPECT_TRUE(SendForceLine(path, "0"));
    ASSERT_TRUE(host.RunUntil([&] { return !core.InstantBackup(); }));
    EXPECT_TRUE(SendForceLine(path, "show"));
    ASSERT_TRUE(host.RunUntil([&] { return host.WindowShown == 1; }));
    // force without a task to watch: monitoring cannot start, and says why.
    EXPECT_TRUE(SendForceLine(path, "force"));
    ASSERT_TRUE(host.RunUntil([&] { return !host.Errors.empty(); }));
    EXPECT_FALSE(core.Monitoring());

    // A folder others may enter is refused.
    ::chmod(dir.Path().c_str(), 0755);
    TSentrel third(host, env.Paths());
    EXPECT_FALSE(third.ServeForceSocket(dir / "other"));
    EXPECT_TRUE(host.Logged("not private"));
}

} // namespace
} // namespace sentreltest
