// Quillsafe's core in the process: the end action of the unattended run, the task
// options the window shows going through the task file, and the settings file /ini:
// names.
#include "TbTestSupport.h"

#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "platform/Power.h"
#include "programs/quillsafe/core/TbCore.h"
#include "support/FakeMountTree.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quillsafe;
namespace fs = std::filesystem;

namespace {

// Keeps reported errors and declines every question, so a test without a window neither blocks nor
// agrees to anything.
struct TRecordingHost : ITbHost {
    std::vector<std::string> Errors;
    void ReportError(const std::string& text) override { Errors.push_back(text); }
    void Information(const std::string&) override {}
    bool Confirm(const std::string&) override { return false; }
    TChoiceAnswer Choose(const TChoice&) override { return {}; }
    bool BrowseFolder(const std::string&, const std::string&, const std::string&,
                      std::string&) override {
        return false;
    }
    bool ChooseProfile(const TProfileList&, std::string&) override { return false; }
    void Pump() override {}
};

// Takes the place of the login manager, so that no test logs off or suspends the machine. The call
// is recorded before the failure is thrown, which leaves refused calls visible too.
struct TRecordingPower : sl::TLogindCaller {
    std::vector<sl::TLogindCall> Calls;
    bool Fail = false;
    void Call(const sl::TLogindCall& call) override {
        Calls.push_back(call);
        if (Fail)
            throw sl::EPowerError("refused");
    }
};

// Gets the calls an action should cause by running it against a recorder. The parameter is a plain
// function pointer, so the lambdas passed in must not capture anything.
std::vector<sl::TLogindCall> Expected(void (*action)(sl::TLogindCaller&)) {
    TRecordingPower power;
    action(power);
    return power.Calls;
}

} // namespace

// Checks when the end action is carried out and that its outcome stays apart from the exit code.
TEST(TbCore, EndActionOfTheUnattendedRun) {
    const auto logOff = [](sl::TLogindCaller& c) { sl::LogOffSession(c); };
    const auto suspend = [](sl::TLogindCaller& c) { c.Call({"Suspend", {true}}); };
    struct TCase {
        const char* What;
        std::vector<std::string> Args;
        bool NoMainProgram;
        int Exit;
        std::vector<sl::TLogindCall> Calls;
    };
    // A missing main program fails the run but still leads to the end action; an unknown profile
    // ends the run before it. Both give feOwnError, so only the recorded calls tell them apart.
    const TCase cases[] = {
        {"a backup, then log off", {"default-release", "/end:logoff"}, false, 0, Expected(logOff)},
        {"no main program: the end action all the same",
         {"default-release", "/suspend:standby"},
         true,
         feOwnError,
         Expected(suspend)},
        {"an unknown profile ends at once", {"nobody", "/end:logoff"}, false, feOwnError, {}},
        {"no end action", {"default-release"}, false, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        tbtest::TTbSetup s;
        sl::InitSettingsDir(false, true);
        TRecordingHost host;
        TRecordingPower power;
        TTbCore core(host);
        // Set before the run, so that the end action reaches the recorder.
        core.Power = &power;
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"/force", "/taskdir:" + s.Jobs});
        core.Create(args);
        // Assigned after Create, so that the row decides about the main program whatever Create
        // has set.
        core.SlPath = c.NoMainProgram ? "" : s.Dir / "Stowline";
        // True means that a forced run was handled, even a failed one; the result is in ExitCode.
        EXPECT_TRUE(core.CheckForce());
        EXPECT_EQ(core.ExitCode, c.Exit);
        EXPECT_EQ(power.Calls, c.Calls);
        // An error is reported exactly when the exit code is not 0.
        EXPECT_EQ(host.Errors.empty(), c.Exit == 0) << (host.Errors.empty() ? "" : host.Errors[0]);
    }
    // A refused end action is reported; the backup's result stays.
    tbtest::TTbSetup s;
    sl::InitSettingsDir(false, true);
    TRecordingHost host;
    TRecordingPower power;
    power.Fail = true;
    TTbCore core(host);
    core.Power = &power;
    // No profile is named, so this run relies on the default one.
    core.Create({"/force", "/end:restart", "/taskdir:" + s.Jobs});
    core.SlPath = s.Dir / "Stowline";
    EXPECT_TRUE(core.CheckForce());
    EXPECT_EQ(core.ExitCode, 0);
    ASSERT_EQ(host.Errors.size(), 1u);
    EXPECT_NE(host.Errors[0].find("Error on shutting down or logging off!"), std::string::npos);
    // Without /force there is nothing to do.
    TTbCore window(host);
    window.Create({"default-release"});
    EXPECT_FALSE(window.CheckForce());
}

// Saves the options with one core and loads them with another, so that only the task file can
// carry the values.
TEST(TbCore, WindowOptionsThroughTheTaskFile) {
    sltest::TempDir dir;
    const std::string task = dir / "tb-x.buj";
    TRecordingHost host;
    struct TCase {
        bool NoCompression, Encrypt, FixPassword, Sync, Recycler, Calendar;
        int LogChoice;
    };
    // Each flag has opposite values in the two rows, so an option stuck at one value fails in one
    // of them. Both rows use the same file, so the second also has to overwrite what the first
    // left.
    for (const TCase& c : {TCase{true, true, true, true, true, false, 1},
                           TCase{false, false, false, false, false, true, 0}}) {
        TTbCore out(host);
        out.MailDir = dir / "profile";
        out.NoCompression = c.NoCompression;
        out.EncryptFiles = c.Encrypt;
        // Set in both rows on purpose: with encryption off it must come back as 0.
        out.CryptMode = 2;
        out.FixPassword = c.FixPassword;
        out.CryptPwd = c.FixPassword ? "pass phrase" : "";
        out.SyncBackup = c.Sync;
        out.SyncMode = c.Sync ? 1 : 0;
        out.UseRecycler = c.Recycler;
        out.IncludeCalendar = c.Calendar;
        out.LogChoice = c.LogChoice;
        ASSERT_TRUE(out.SaveBackupJob(task, false));
        // The calendar choice is checked in the file, as the Enabled value of the second folder
        // entry.
        EXPECT_EQ(sl::TMemIniFile(task).ReadString("Dir001", "Enabled", ""),
                  c.Calendar ? "1" : "0");
        TTbCore in(host);
        in.LoadBackupJob(task);
        EXPECT_EQ(in.NoCompression, c.NoCompression);
        EXPECT_EQ(in.EncryptFiles, c.Encrypt);
        EXPECT_EQ(in.CryptMode, c.Encrypt ? 2 : 0);
        EXPECT_EQ(in.FixPassword, c.FixPassword);
        EXPECT_EQ(in.CryptPwd, out.CryptPwd);
        EXPECT_EQ(in.SyncBackup, c.Sync);
        EXPECT_EQ(in.UseRecycler, c.Recycler);
        EXPECT_EQ(in.LogChoice, c.LogChoice);
        // The second save over the same file does not raise the count, and loading does not mark
        // the options as changed.
        EXPECT_EQ(in.BackupCount, 1);
        EXPECT_FALSE(in.Changed);
    }
    // Values the window cannot show fall back: a log choice beyond the list, the recycle
    // bin without synchronising, a fixed password without encryption, mail without a
    // server.
    {
        // Alters the file the second row saved, setting combinations that the window would not
        // produce.
        sl::TUnicodeIniFile ini(task, sl::TUnicodeIniFile::ForWrite);
        ini.WriteInteger("Global", "LogFile", 7);
        ini.WriteInteger("Global", "SyncMode", 0);
        ini.WriteBool("Global", "UseRecycler", true);
        ini.WriteInteger("Global", "Encrypt", 0);
        ini.WriteBool("Global", "FixPassword", true);
        ini.WriteInteger("Global", "SendMail", 1);
        ini.Save();
    }
    TTbCore in(host);
    in.LoadBackupJob(task);
    EXPECT_EQ(in.LogChoice, 0);
    EXPECT_FALSE(in.UseRecycler);
    EXPECT_FALSE(in.FixPassword);
    EXPECT_EQ(in.MailMode, mmNone);
    // The host is shared by the whole test, so neither the round trips nor the fallbacks may have
    // reported anything.
    EXPECT_TRUE(host.Errors.empty());
}

TEST(TbCore, SettingsFileNamedByIni) {
    sltest::TempDir dir;
    // The name looks like a file with an extension; because the folder exists, it is still taken
    // as a folder.
    fs::create_directories(dir / "existing.d");
    const std::string cwd = fs::current_path().string();
    struct TCase {
        std::string Value;
        std::string Expected;
    };
    // A bare name goes to the settings folder, a relative path with a slash to the current folder,
    // and both get ".ini" if they have no extension. The full path "cfg" without extension counts
    // as a folder, even though it does not exist, and gets Quillsafe.ini.
    const TCase cases[] = {
        {dir / "cfg/", dir / "cfg/Quillsafe.ini"},
        {dir / "cfg", dir / "cfg/Quillsafe.ini"},
        {dir / "existing.d", dir / "existing.d/Quillsafe.ini"},
        {dir / "cfg/mine.ini", dir / "cfg/mine.ini"},
        {"other", "/settings/other.ini"},
        {"other.conf", "/settings/other.conf"},
        {"sub/other", cwd + "/sub/other.ini"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ResolveIniOption(c.Value, "/settings/"), c.Expected) << c.Value;
}

// Two partitions alike except for the label, so the label alone can make the difference.
TEST(TbCore, VolumeNameOnlyWhereTheMailFolderHasOne) {
    sltest::FakeMountTree tree;
    const char* bus = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    // The numbers must match those of the mounts below. With 16 minor numbers per disk, sdb1 is 16
    // + 1 = 17 and sdc1 is 32 + 1 = 33.
    tree.AddBlockDevice(bus, "sdb", "sdb1", false, 8, 17);
    tree.AddBlockDevice(bus, "sdc", "sdc1", false, 8, 33);
    tree.AddLabel("Mail disk", "sdb1");
    tree.Mount(tree / "labelled", "ext4", "/dev/sdb1", 8, 17);
    tree.Mount(tree / "plain", "ext4", "/dev/sdc1", 8, 33);
    TRecordingHost host;
    TTbCore core(host);
    // Lies several levels below the mount point, so the answer has to come from the mount that
    // holds the path.
    core.MailDir = tree / "labelled/home/.thunderbird/x";
    EXPECT_TRUE(core.MailDriveHasLabel());
    // The same core is asked again, so the answer must follow MailDir and not be kept from the
    // first call.
    core.MailDir = tree / "plain/home/.thunderbird/x";
    EXPECT_FALSE(core.MailDriveHasLabel());
}

TEST(TbCore, TaskFolderFromTheCommandLineOrTheMainProgram) {
    tbtest::TTbSetup s;
    sl::InitSettingsDir(false, true);
    const std::string mainJobs = s.Dir / "main jobs";
    TRecordingHost host;
    // Uses a new core for each call, so no folder from an earlier one remains. Create alone
    // settles JobDir; no run is needed.
    const auto jobDir = [&](std::vector<std::string> args) {
        TTbCore core(host);
        core.Create(args);
        return core.JobDir;
    };
    // Nothing named: the documents folder's "Stowline" (the home folder stands for the
    // documents folder without user-dirs.dirs).
    EXPECT_EQ(jobDir({}), s.Home + "/Stowline/");
    fs::create_directories(mainJobs);
    {
        sl::TUnicodeIniFile ini(s.Config + "/Stowline6/Stowline.ini",
                                sl::TUnicodeIniFile::ForWrite);
        ini.WriteString("Config", "JobDir", mainJobs);
        ini.Save();
    }
    // The main program's setting now replaces the default. It was written without a final slash,
    // and JobDir gets one, as task file names are appended to it directly.
    EXPECT_EQ(jobDir({}), mainJobs + "/");
    // An existing /taskdir: goes before the main program's setting.
    EXPECT_EQ(jobDir({"/taskdir:" + s.Jobs}), s.Jobs);
    // A /taskdir: that does not exist counts as none.
    EXPECT_EQ(jobDir({"/taskdir:" + (s.Dir / "missing")}), mainJobs + "/");
}
