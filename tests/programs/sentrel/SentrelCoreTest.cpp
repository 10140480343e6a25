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
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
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
    // A section whose task file is away keeps its entry, its tick and its pending names.
    ASSERT_TRUE(Core->AddTask(Task, "", 2));
    WriteTaskFile(Tree / "other.buj", Dst, {Src});
    ASSERT_TRUE(Core->AddTask(Tree / "other.buj", Src, 0));
    First().FileList = {"p.txt"};
    Core->Tasks()[1]->FileList = {"q.txt"};
    ASSERT_TRUE(Core->Save());
    ::unlink((Tree / "other.buj").c_str());
    TSentrel again(Host, Env.Paths());
    again.Load();
    ASSERT_EQ(again.Tasks().size(), 2u);
    EXPECT_EQ(again.Tasks()[0]->RetainBak, 2);
    EXPECT_EQ(again.Tasks()[0]->FileList, TNameList{"p.txt"});
    EXPECT_TRUE(again.Tasks()[1]->TaskMissing);
    EXPECT_EQ(again.Tasks()[1]->MonStatus, TMonTaskStatus::mtInvalid);
    EXPECT_EQ(again.Tasks()[1]->FileList, TNameList{"q.txt"});
    again.SetTaskEnabled(0, false);
    EXPECT_TRUE(again.Tasks()[0]->FileList.empty());
    ASSERT_TRUE(again.Save());
    const sl::TMemIniFile ini(Env.Dir / "Sentrel.ini");
    EXPECT_FALSE(ini.ReadBool("Monitor00", "Enabled", true));
    EXPECT_TRUE(ini.ReadBool("Monitor01", "Enabled", false));
    EXPECT_EQ(ini.ReadString("Monitor01", "File000", ""), "q.txt");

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

// A task file that comes back before its folder (two shares mounted one after the other)
// goes on waiting and says which is missing; the monitor stays ticked in the settings
// meanwhile and is watched once the folder is there too.
TEST_F(SentrelCoreTest, ATaskFileBackBeforeItsFolderWaitsForTheFolder) {
    const std::string share = Tree / "share";
    const std::string other = share + "/other.buj";
    const std::string src2 = Tree / "disk/src2";
    sl::ForceDirectoriesXL(share);
    sl::ForceDirectoriesXL(src2);
    WriteTaskFile(other, Dst, {src2});
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    ASSERT_TRUE(Core->AddTask(other, src2, 0));
    ASSERT_TRUE(Core->Save());
    ASSERT_EQ(::rename(share.c_str(), (Tree / "share.away").c_str()), 0);
    ASSERT_EQ(::rename((Tree / "disk").c_str(), (Tree / "disk.away").c_str()), 0);
    Core = std::make_unique<TSentrel>(Host, Env.Paths());
    Core->Load();
    Start();
    TMonTask& waiting = *Core->Tasks().at(1);
    ASSERT_TRUE(waiting.WaitsForTaskFile());
    EXPECT_NE(Core->Tick().GoneText.find("Task not found: " + other), std::string::npos);

    ASSERT_EQ(::rename((Tree / "share.away").c_str(), share.c_str()), 0);
    const TTickView view = Core->Tick();
    EXPECT_TRUE(waiting.WaitsForTaskFile());
    EXPECT_NE(view.GoneText.find("The monitored directory \"" + src2 + "\" is missing!"),
              std::string::npos)
        << view.GoneText;
    ASSERT_TRUE(Core->Save());
    EXPECT_TRUE(sl::TMemIniFile(Env.Dir / "Sentrel.ini").ReadBool("Monitor01", "Enabled", false));

    ASSERT_EQ(::rename((Tree / "disk.away").c_str(), (Tree / "disk").c_str()), 0);
    const int before = Host.Watched;
    Core->Tick();
    ASSERT_TRUE(Host.RunUntil([&] { return Host.Watched > before; }));
    EXPECT_EQ(waiting.MonStatus, TMonTaskStatus::mtEnabled);
    EXPECT_FALSE(waiting.TaskMissing);
    EXPECT_EQ(Core->Tick().GoneText, "");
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

// One folder of one task, spelled otherwise (a doubled slash, a link to the task file, a
// name relative to the current folder, "/./" inside), is one monitor; a source spelled
// with "/./" is taken as the folder it names, and what is stored is absolute.
TEST_F(SentrelCoreTest, OneFolderOfOneTaskUnderAnotherSpellingIsOneMonitor) {
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    ASSERT_EQ(::symlink(Task.c_str(), (Tree / "link.buj").c_str()), 0);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string relative = std::filesystem::relative(Task, cwd).string();
    ASSERT_NE(relative.front(), '/');
    const size_t cut = Src.rfind('/');
    const std::string dottedSrc = Src.substr(0, cut) + "/." + Src.substr(cut);
    for (const auto& [task, dir] :
         std::vector<std::pair<std::string, std::string>>{{"/" + Task, ""},
                                                          {Tree / "link.buj", ""},
                                                          {relative, ""},
                                                          {Task, dottedSrc},
                                                          {Task, Src + "//"}}) {
        SCOPED_TRACE(task + " " + dir);
        Host.Errors.clear();
        EXPECT_FALSE(Core->AddTask(task, dir, 0));
        ASSERT_EQ(Host.Errors.size(), 1u);
        EXPECT_NE(Host.Errors[0].find("is monitored already"), std::string::npos) << Host.Errors[0];
    }
    EXPECT_EQ(Core->Tasks().size(), 1u);

    // Another task whose source is spelled with "/./", added by a relative name.
    const std::string other = Tree / "other.buj";
    WriteTaskFile(other, Dst, {dottedSrc});
    ASSERT_TRUE(Core->AddTask(std::filesystem::relative(other, cwd).string(), "", 0));
    EXPECT_EQ(Core->Tasks()[1]->BuTask, other);
    EXPECT_EQ(Core->Tasks()[1]->Dir, Src);
    EXPECT_FALSE(Core->AddTask(other, Src, 0));
    // A settings file that lists one monitor under two spellings keeps one.
    ASSERT_TRUE(Core->Save());
    {
        sl::TUnicodeIniFile ini(Env.Dir / "Sentrel.ini", sl::TUnicodeIniFile::ForWrite);
        ini.WriteInteger("Config", "Count", 3);
        ini.WriteString("Monitor02", "BackupTask", Tree / "link.buj");
        ini.WriteString("Monitor02", "Directory", dottedSrc);
        ini.Save();
    }
    TSentrel again(Host, Env.Paths());
    again.Load();
    EXPECT_EQ(again.Tasks().size(), 2u);
    EXPECT_TRUE(Host.Logged("is monitored already"));
}

// Makes the folders of path below base one at a time through handles (the whole path may
// be longer than a path can be) and writes a file there; false when a step fails.
bool MakeDeep(const std::string& base, const std::vector<std::string>& parts,
              const std::string& file, const std::string& content) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : parts) {
        ::mkdirat(fd, part.c_str(), 0755);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (next < 0)
            return false;
        fd = next;
    }
    bool ok = file.empty();
    if (!file.empty()) {
        const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = out >= 0 &&
             ::write(out, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (out >= 0)
            ::close(out);
    }
    ::close(fd);
    return ok;
}

// A watched folder deeper than a path can name, and a folder made deeper still below a
// watched one: watched through handles, their files queued and copied, never reported
// as gone.
TEST_F(SentrelCoreTest, FoldersDeeperThanAPathCanNameAreWatched) {
    const std::vector<std::string> deep(20, std::string(230, 'd'));
    std::string deepSrc = Src;
    for (const std::string& part : deep)
        deepSrc += "/" + part;
    ASSERT_GT(deepSrc.size(), size_t(PATH_MAX));
    ASSERT_TRUE(MakeDeep(Src, deep, "", ""));
    const std::string deepTask = Tree / "deep.buj";
    WriteTaskFile(deepTask, Dst, {deepSrc});
    ASSERT_TRUE(Core->AddTask(deepTask, "", 0)) << (Host.Errors.empty() ? "" : Host.Errors[0]);
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    Core->SetBuInterval(-1);
    // Both watchers read their trees.
    const int before = Host.Watched;
    ASSERT_TRUE(Core->StartMonitoring());
    ASSERT_TRUE(Host.RunUntil([&] { return Host.Watched > before; }));
    std::vector<std::string> inDeep(deep);
    inDeep.push_back("x");
    ASSERT_TRUE(MakeDeep(Src, inDeep, "in-deep.txt", "deep"));
    // A new chain as deep below the other watched folder.
    const std::vector<std::string> other(20, std::string(230, 'e'));
    ASSERT_TRUE(MakeDeep(Src, other, "below.txt", "below"));
    std::string belowName;
    for (const std::string& part : other)
        belowName += part + "/";
    belowName += "below.txt";
    ASSERT_TRUE(Host.RunUntil([&] {
        return First().FileList.count("x/in-deep.txt") == 1 &&
               Core->Tasks()[1]->FileList.count(belowName) == 1;
    })) << ::testing::PrintToString(Host.Log);
    PassNow();
    Core->Tick();
    for (const auto& task : Core->Tasks())
        EXPECT_FALSE(task->DirGone);
    EXPECT_FALSE(Host.Logged("***")) << ::testing::PrintToString(Host.Log);
    EXPECT_FALSE(Host.Logged("no longer there")) << ::testing::PrintToString(Host.Log);
    // The copies, read back through handles.
    const auto copyOf = [&](const std::string& folder, std::vector<std::string> parts,
                            const std::string& name) {
        std::string rel = folder.substr(1);
        int fd = ::open(Dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::vector<std::string> steps;
        for (size_t start = 0; start < rel.size();) {
            size_t slash = rel.find('/', start);
            if (slash == std::string::npos)
                slash = rel.size();
            steps.push_back(rel.substr(start, slash - start));
            start = slash + 1;
        }
        steps.insert(steps.end(), parts.begin(), parts.end());
        for (const std::string& step : steps) {
            const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            if (next < 0)
                return std::string("(no folder ") + step.substr(0, 8) + ")";
            fd = next;
        }
        const int in = ::openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
        ::close(fd);
        std::string text(64, '\0');
        const ssize_t got = in >= 0 ? ::read(in, text.data(), text.size()) : -1;
        if (in >= 0)
            ::close(in);
        return got < 0 ? std::string("(no file)") : text.substr(0, size_t(got));
    };
    EXPECT_EQ(copyOf(deepSrc, {"x"}, "in-deep.txt"), "deep");
    EXPECT_EQ(copyOf(Src, other, "below.txt"), "below");
    Core->StopMonitoring();
}

// The journal of pending names read back within bounds: a line that is not a journal
// line, one longer than any can be, a name that would leave the folder, and more than the
// journal can ever hold are dropped, and the daily log says so; the names before are kept,
// and the folder is walked again for what the dropped part may have named.
TEST_F(SentrelCoreTest, AJournalIsReadWithinBoundsAndWhatIsDroppedIsSaid) {
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    Core->Settings().WriteLog = true;
    ASSERT_TRUE(Core->Save());
    Core.reset();
    sltest::WriteFile(Src + "/on-disk.txt", "d");
    const std::string journal = Env.Dir / "Sentrel.pending";
    std::string text = Task + "\t" + Src + "\tkept.txt\n" + "no tabs at all\n" +
                       std::string(kJournalLineLimit + 10, 'x') + "\n" + Task + "\t" + Src +
                       "\t../outside.txt\n" + Task + "\t" + Src + "\talso-kept.txt\n";
    while (text.size() <= kJournalReadLimit)
        text += "# " + std::string(1000, 'j') + "\n";
    text += Task + "\t" + Src + "\tbeyond.txt\n";
    sltest::WriteFile(journal, text);
    ::chmod(journal.c_str(), 0600);
    TSentrel again(Host, Env.Paths());
    again.Load();
    ASSERT_EQ(again.Tasks().size(), 1u);
    const TMonTask& task = *again.Tasks()[0];
    EXPECT_TRUE(task.FileList.count("kept.txt"));
    EXPECT_TRUE(task.FileList.count("also-kept.txt"));
    EXPECT_FALSE(task.FileList.count("beyond.txt"));
    EXPECT_FALSE(task.FileList.count("../outside.txt"));
    EXPECT_TRUE(task.Rescan);
    const std::string log = sltest::ReadFile(
        Env.Dir / ("Sentrel " + sl::FormatDateTime("yyyy-mm-dd", sl::Now()) + ".log"));
    EXPECT_NE(log.find("damaged lines dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("holds more than is read back"), std::string::npos) << log;
    EXPECT_NE(log.find("searched again"), std::string::npos) << log;
    // Monitoring walks the folder again: what lies there now is queued.
    again.SetBuInterval(-1);
    const int before = Host.Watched;
    ASSERT_TRUE(again.StartMonitoring());
    ASSERT_TRUE(Host.RunUntil([&] { return Host.Watched > before; }));
    EXPECT_TRUE(task.FileList.count("on-disk.txt"));
    EXPECT_FALSE(task.Rescan);
    again.StopMonitoring();
}

// The journal stays within what a start reads back: once the names since the last save
// fill it, one line for the task says "walk this folder again" instead of the names that
// follow, so that a start after a kill reads it whole and still finds every change.
TEST_F(SentrelCoreTest, AFullJournalEndsWithALineThatHasTheFolderWalkedAgain) {
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    Core->SetBuInterval(-1);
    Start();
    // Names of about 3 KiB fill the journal with a few thousand files.
    std::string deep = Src;
    for (int i = 0; i < 12; ++i)
        deep += "/" + std::string(250, static_cast<char>('a' + i));
    sl::ForceDirectoriesXL(deep);
    const size_t files = kJournalWriteLimit / deep.size() * 3 / 2;
    for (size_t i = 0; i < files; ++i)
        sltest::WriteFile(deep + "/" + std::to_string(i), "");
    ASSERT_TRUE(Host.RunUntil([&] { return Core->FileCount() == static_cast<int>(files); }));

    const std::string journal = Env.Dir / "Sentrel.pending";
    struct stat st {};
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    EXPECT_LE(static_cast<size_t>(st.st_size), kJournalReadLimit);
    const std::string text = sltest::ReadFile(journal);
    const std::string walkAgain = Task + "\t" + Src + "\t\n";
    ASSERT_GE(text.size(), walkAgain.size());
    EXPECT_EQ(text.substr(text.size() - walkAgain.size()), walkAgain);

    // A start after a kill reads all of it: the names that fitted, and the folder walked
    // again for the rest.
    TScriptedHost host;
    TSentrel again(host, Env.Paths());
    again.Load();
    ASSERT_EQ(again.Tasks().size(), 1u);
    EXPECT_TRUE(again.Tasks()[0]->Rescan);
    EXPECT_GT(again.Tasks()[0]->FileList.size(), 0u);
    EXPECT_LT(again.Tasks()[0]->FileList.size(), files);
    EXPECT_FALSE(host.Logged("holds more than is read back"));
    EXPECT_FALSE(host.Logged("damaged lines dropped"));
    Core->StopMonitoring();
}

// A name too long for a journal line a start reads back (a tree far deeper than a path
// can name) is journaled as its task's "walk this folder again" line: a start after a
// kill finds no damaged line and walks that folder for it.
TEST_F(SentrelCoreTest, ANameTooLongForAJournalLineHasItsFolderWalkedAgain) {
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    Core->SetBuInterval(-1);
    Start();
    const std::vector<std::string> parts(kJournalLineLimit / 231 + 1, std::string(230, 'p'));
    ASSERT_TRUE(MakeDeep(Src, parts, "deep.txt", "deep"));
    std::string name;
    for (const std::string& part : parts)
        name += part + "/";
    name += "deep.txt";
    ASSERT_TRUE(Host.RunUntil([&] { return First().FileList.count(name) == 1; }));
    const std::string walkAgain = Task + "\t" + Src + "\t\n";
    EXPECT_EQ(sltest::ReadFile(Env.Dir / "Sentrel.pending"), walkAgain);

    TScriptedHost host;
    TSentrel again(host, Env.Paths());
    again.Load();
    ASSERT_EQ(again.Tasks().size(), 1u);
    EXPECT_TRUE(again.Tasks()[0]->Rescan);
    EXPECT_FALSE(host.Logged("damaged lines dropped"));
    Core->StopMonitoring();
}

// A journal another account made, or that others may write, in a settings folder others
// may write: its names are not taken, and the log says so.
TEST_F(SentrelCoreTest, AJournalOfAnotherAccountIsNotReplayed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    ASSERT_TRUE(Core->AddTask(Task, "", 0));
    ASSERT_TRUE(Core->Save());
    Core.reset();
    ::chmod(Env.Dir.Path().c_str(), 01777);
    const std::string journal = Env.Dir / "Sentrel.pending";
    for (const bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "another account's" : "writable by others");
        ::unlink(journal.c_str());
        sltest::WriteFile(journal, Task + "\t" + Src + "\tplanted.txt\n");
        if (theirs) {
            ASSERT_EQ(::chown(journal.c_str(), kOtherAccount, kOtherAccount), 0);
            ::chmod(journal.c_str(), 0600);
        } else {
            ::chmod(journal.c_str(), 0666);
        }
        Host.Log.clear();
        TSentrel again(Host, Env.Paths());
        again.Load();
        ASSERT_EQ(again.Tasks().size(), 1u);
        EXPECT_TRUE(again.Tasks()[0]->FileList.empty());
        EXPECT_TRUE(Host.Logged("its names are not read")) << ::testing::PrintToString(Host.Log);
    }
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
    ASSERT_EQ(core.ServeForceSocket(path), TSentrel::TServeResult::srServing);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second instance finds it taken.
    TSentrel second(host, env.Paths());
    EXPECT_EQ(second.ServeForceSocket(path), TSentrel::TServeResult::srOtherInstance);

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
    EXPECT_EQ(third.ServeForceSocket(dir / "other"), TSentrel::TServeResult::srFailed);
    EXPECT_TRUE(host.Logged("not private"));
}

} // namespace
} // namespace sentreltest
