// Quillsafe's command line, the names of its task files, the restore task file, the
// restore source's unpack mode and the desktop shortcut of a profile.
#include "TbTestSupport.h"

#include "foundation/IniFileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/DesktopEntry.h"
#include "platform/StringUtils.h"
#include "programs/quillsafe/core/TbCore.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quillsafe;
namespace fs = std::filesystem;

namespace {

// A host that answers nothing and records the errors.
struct TSilentHost : ITbHost {
    // Kept in the order of the calls, so a test can compare the whole list and see the number of
    // reports as well as their text.
    std::vector<std::string> Errors;
    void ReportError(const std::string& text) override { Errors.push_back(text); }
    void Information(const std::string&) override {}
    // A host question is answered as if the user had declined, so no test waits for input that
    // cannot come.
    bool Confirm(const std::string&) override { return false; }
    TChoiceAnswer Choose(const TChoice&) override { return {}; }
    bool BrowseFolder(const std::string&, const std::string&, const std::string&,
                      std::string&) override {
        // The output string is left untouched, as after a dialog that was cancelled.
        return false;
    }
    bool ChooseProfile(const TProfileList&, std::string&) override { return false; }
    void Pump() override {}
};

} // namespace

// Each row is parsed on its own and checked for three fields; one line with several options
// follows for the rest. Values that are not understood fall back to a setting: "/prompt:later"
// gives stDelay and "/logmode:x" gives 0.
TEST(TbSettings, CommandLineTable) {
    struct TCase {
        std::vector<std::string> Args;
        int Prompt;
        // -1 means that no log option was given, which differs from 0, the result of "/logmode:"
        // without a usable number.
        int LogMode;
        std::string Profile;
    };
    // The rows also fix the matching rules. An option may start with a slash or a dash, its name
    // may be shortened ("/logm:1" sets the log mode to 1) and the case of a value does not matter
    // ("Q" is quiet). The first plain word is the profile, before or after the options, and a
    // second one such as "other" does not replace it.
    const TCase cases[] = {
        {{}, stDelay, -1, ""},
        {{"/prompt:"}, stWait, -1, ""}, // the empty word is the first name, "wait"
        {{"/prompt:d"}, stDelay, -1, ""},
        {{"/prompt:delay"}, stDelay, -1, ""},
        {{"/prompt:s"}, stSilent, -1, ""},
        {{"-prompt:Q"}, stQuiet, -1, ""},
        {{"/prompt:error"}, stError, -1, ""},
        {{"/prompt:later"}, stDelay, -1, ""},
        {{"/logmode:x"}, stDelay, 0, ""},
        {{"/logmode:"}, stDelay, 0, ""},
        {{"/logmode:2", "work", "other"}, stDelay, 2, "work"},
        {{"a b:c?", "/logm:1"}, stDelay, 1, "a b:c?"},
    };
    for (const TCase& c : cases) {
        const TCommandLine cl = ParseCommandLine(c.Args);
        // Only the first argument is traced, so the row without arguments shows up as an empty
        // trace.
        const std::string trace = c.Args.empty() ? "" : c.Args[0];
        EXPECT_EQ(cl.StatusPrompt, c.Prompt) << trace;
        EXPECT_EQ(cl.LogMode, c.LogMode) << trace;
        EXPECT_EQ(cl.MailProfile, c.Profile) << trace;
    }
    const TCommandLine cl = ParseCommandLine({"/f", "/wait:12", "/end:lockdown", "/suspend:hib",
                                              "/exclude:Trash,Junk", "/logdir:/var/l"});
    EXPECT_TRUE(cl.Force);
    EXPECT_EQ(cl.WaitDelay, 12);
    // One word sets two fields: "lockdown" asks for the shutdown mode here and for the locked
    // screen in the next check.
    EXPECT_EQ(cl.LogOffMode, sl::TDownMode::dmShutdown);
    EXPECT_TRUE(cl.LockScreen);
    EXPECT_EQ(cl.SuspendMode, sl::TSuspendMode::smNone); // "hib" is no value of its
    // The list stays one string with its commas; the parser does not split it.
    EXPECT_EQ(cl.ExcludedDirs, "Trash,Junk");
    // The folder gains a closing slash, so "/var/l" is stored as "/var/l/".
    EXPECT_EQ(cl.LogDir, "/var/l/");
}

// Follows one awkward name through its three forms. File and shortcut names replace the colon and
// the question mark by underscores but keep the space, while arguments and the description carry
// the name unchanged, because the program has to find the profile by it.
TEST(TbSettings, ProfileNamesInFileNamesTasksAndShortcuts) {
    tbtest::TTbSetup s;
    // Must stand before the shortcut is written, so that the user data folder lies in the
    // temporary tree by then.
    sltest::EnvGuard data("XDG_DATA_HOME", s.Dir / "data");
    TSilentHost host;
    TTbCore core(host);
    core.JobDir = s.Jobs;
    core.MailProfile = "a b:c?";
    core.BuTaskName = BackupJobName(core.JobDir, core.MailProfile);
    EXPECT_EQ(core.BuTaskName, s.Jobs + "tb-a b_c_.buj");
    EXPECT_EQ(RestoreJobName(core.JobDir, core.MailProfile), s.Jobs + "tb-a b_c_.rsj");
    // A slash has to be replaced too: kept as it is, it would make "tb-x" a folder and "y.buj" a
    // file in it.
    EXPECT_EQ(BackupJobName("/j/", "x/y"), "/j/tb-x_y.buj");

    // The window's status choice, with and without the wait time.
    core.StatusMode = stError;
    core.WaitTime = 9;
    core.OnTop = true;
    // The text starts with a space so that it can be put directly behind the profile name.
    EXPECT_EQ(core.GetStatusOptions(), " /prompt:error /wait:9 /status:ontop /hide /force");
    core.StatusMode = stQuiet;
    core.OnTop = false;
    // The quiet mode drops the wait option although WaitTime is still 9. The quotes are needed for
    // the space in the name.
    EXPECT_EQ(core.TaskArguments(), "\"a b:c?\" /prompt:quiet /status:normal /hide /force");
    // Splitting must give back the bare name as one word, without its quotes.
    EXPECT_EQ(
        sl::SplitCommandLine(core.TaskArguments()),
        (std::vector<std::string>{"a b:c?", "/prompt:quiet", "/status:normal", "/hide", "/force"}));
    // Unattended, the command line's choice counts.
    core.Force = true;
    // With Force set, StatusPrompt and WaitDelay take the place of StatusMode and WaitTime: the
    // result is delay and 3, though the window's fields still hold quiet and 9.
    core.StatusPrompt = stDelay;
    core.WaitDelay = 3;
    EXPECT_EQ(core.GetStatusOptions(), " /prompt:delay /wait:3 /status:normal /hide /force");
    // Back to the window's choice; otherwise the shortcut below would be made with "/prompt:delay
    // /wait:3" instead of "/prompt:quiet".
    core.Force = false;

    EXPECT_EQ(core.ShortcutName(), "Backup tb-a b_c_");
    const sl::TDesktopShortcut shortcut =
        core.BackupShortcut("/opt/stowline/quillsafe", core.ShortcutName(),
                            core.ShortcutDescription(), core.GetStatusOptions());
    sl::WriteDesktopShortcut(shortcut);
    sl::TDesktopEntry entry;
    ASSERT_TRUE(entry.Parse(sltest::ReadFile(sl::DesktopShortcutFile(shortcut.Name))));
    // The next check dereferences this value, so a missing key has to end the test here.
    ASSERT_TRUE(entry.Get("Exec"));
    // The Exec line is split by its own function, not by the one for task arguments, yet it must
    // give the same words, with the program in front.
    EXPECT_EQ(sl::SplitExecLine(*entry.Get("Exec")),
              (std::vector<std::string>{"/opt/stowline/quillsafe", "a b:c?", "/prompt:quiet",
                                        "/status:normal", "/hide", "/force"}));
    EXPECT_EQ(entry.Get("Comment"), "Thunderbird mail backup: a b:c?");
}

// The mode is read from the name under which prefs.js lies in the folder. The files hold just "x",
// so their content cannot decide it.
TEST(TbSettings, RestoreModeOfABackupFolder) {
    sltest::TempDir dir;
    struct TCase {
        std::vector<std::string> Files;
        int Mode;
    };
    // A packed file wins over a plain one beside it: "prefs.js.zip" with "prefs.js" gives 3, not
    // 0. Without any form of prefs.js the result is -1, even if other files are there.
    const TCase cases[] = {
        {{"prefs.js"}, 0},
        {{"prefs.js.gz"}, 1},
        {{"prefs.js.gze"}, 1},
        {{"prefs.js.zip", "prefs.js"}, 3},
        {{"prefs.js.gze", "prefs.js"}, 1},
        {{"other.js"}, -1},
        {{}, -1},
    };
    int n = 0;
    for (const TCase& c : cases) {
        // Each row gets a new folder (0, 1, 2 and so on), so files of an earlier row cannot change
        // the result.
        const std::string folder = dir / std::to_string(n++);
        fs::create_directories(folder);
        for (const std::string& file : c.Files)
            sltest::WriteFile(folder + "/" + file, "x");
        EXPECT_EQ(GetRestoreMode(folder), c.Mode) << folder;
    }
    // A folder that does not exist gives the same -1 as an empty one.
    EXPECT_EQ(GetRestoreMode(dir / "missing"), -1);
}

// Saves a restore job over an existing task file and compares the complete section, so a key that
// is added, lost or moved fails the test.
TEST(TbSettings, RestoreTaskFileKeysInOrder) {
    sltest::TempDir dir;
    const std::string file = dir / "tb-x.rsj";
    {
        // The old content has one entry for each rule: the section "Global" is removed as a whole,
        // "DirPrefix" is removed from "Restore", and the unknown key "Extra" survives. The block
        // closes this writer before the job is saved to the same file.
        sl::TUnicodeIniFile ini(file, sl::TUnicodeIniFile::ForWrite);
        ini.WriteString("Global", "Stale", "goes");
        ini.WriteString("Restore", "DirPrefix", "goes too");
        ini.WriteString("Restore", "Extra", "stays");
        ini.Save();
    }
    // Fields that are not set here keep their defaults, which the expected list shows, such as
    // "CreationTime=1" and "BakSuffix=bak".
    TRestoreJob job;
    job.Source = "/b/Drv/home/u/.thunderbird/x";
    job.Target = "/home/u/.thunderbird/x";
    job.ClearDest = false;
    job.UnCompress = 1;
    job.LogFile = 2;
    // The placeholder has to reach the file as it is; saving does not expand it.
    job.LogName = "/logs/%taskname%.log";
    job.DriveId = "Drv?";
    SaveRestoreJob(file, job, "6.0");
    sl::TMemIniFile ini(file);
    EXPECT_FALSE(ini.SectionExists("Global"));
    EXPECT_EQ(ini.ReadString("Unicode", "Program", ""), "Stowline");
    // "Extra" comes first because it was in the section before the job's keys were written. Empty
    // values get a line as well, as "Password=" shows.
    EXPECT_EQ(ini.ReadSectionValues("Restore"),
              (std::vector<std::string>{"Extra=stays",
                                        "Source=/b/Drv/home/u/.thunderbird/x",
                                        "DestDir=/home/u/.thunderbird/x",
                                        "Origin=0",
                                        "Overwrite=0",
                                        "RestoreMode=0",
                                        "ClearDest=0",
                                        "LogFile=2",
                                        "LogName=/logs/%taskname%.log",
                                        "CreationTime=1",
                                        "CopyPermissions=0",
                                        "AllowJunctions=0",
                                        "CopySummary=0",
                                        "EmptyDirs=0",
                                        "UnCompress=1",
                                        "NoDecrypt=0",
                                        "Password=",
                                        "BakSecMode=0",
                                        "BakDirs=1",
                                        "BakFiles=1",
                                        "BakPrefix=~",
                                        "BakSuffix=bak",
                                        "SyncSecMode=0",
                                        "SyncDirs=1",
                                        "SyncFiles=1",
                                        "SyncPrefix=_",
                                        "SyncSuffix=sync",
                                        "DriveId=Drv?",
                                        "Timespan=2",
                                        "IgnoreDst=1",
                                        "FtpBackup=0",
                                        "SecurityCopies=0"}));
}

// Lets the last step of saving fail, then repeats the same call without the fault.
TEST(TbSettings, TaskFileThatCannotBeWrittenIsReportedOnce) {
    sltest::TempDir dir;
    TSilentHost host;
    TTbCore core(host);
    core.MailDir = dir / "profile";
    {
        // The function is asked at the steps of writing: EIO makes the renaming fail and 0 lets
        // the other steps pass. The fault must end with this block, since the save after it has to
        // succeed.
        sltest::FaultGuard fault(
            [](std::string_view step, const std::string&) { return step == "rename" ? EIO : 0; });
        EXPECT_FALSE(core.SaveBackupJob(dir / "tb-x.buj", false));
    }
    // Comparing the whole list proves that there was exactly one message, with the full path of
    // the task file.
    EXPECT_EQ(host.Errors,
              (std::vector<std::string>{"Error saving task \"" + (dir / "tb-x.buj") + "\"!"}));
    // A failed renaming must leave nothing under the final name, or a partly saved task could be
    // taken for a good one.
    EXPECT_FALSE(fs::exists(dir / "tb-x.buj"));
    EXPECT_TRUE(core.SaveBackupJob(dir / "tb-x.buj", false));
}

// A name that starts with a dash or a slash would be parsed as an option. Such names go to the
// end, behind "--", and the options move to the front; other names stay first.
TEST(TbSettings, ProfileNamesThatReadAsOptionsGoAfterTheEndOfOptions) {
    const std::string options = " /prompt:quiet /status:normal /hide /force";
    struct TCase {
        std::string Name;
        std::string Arguments;
    };
    // Quotes inside a name are doubled within the outer pair. substr(1) takes off the leading
    // space, as the options now begin the line. For the profile "--" the first "--" ends the
    // options and the second is the name.
    const TCase cases[] = {
        {"plain", "plain" + options},
        {"a b", "\"a b\"" + options},
        {"say \"hi\"", "\"say \"\"hi\"\"\"" + options},
        {"-work", options.substr(1) + " -- -work"},
        {"--", options.substr(1) + " -- --"},
        {"-a b", options.substr(1) + " -- \"-a b\""},
        {"/hide", options.substr(1) + " -- /hide"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string arguments = ProfileArguments(c.Name, options);
        EXPECT_EQ(arguments, c.Arguments);
        // What a task or a shortcut starts the program with names the profile again.
        const TCommandLine line = ParseCommandLine(sl::SplitCommandLine(arguments));
        EXPECT_EQ(line.MailProfile, c.Name);
        EXPECT_TRUE(line.Force);
        EXPECT_EQ(line.StatusPrompt, stQuiet);
        EXPECT_TRUE(line.UnknownOptions.empty());
    }
    // Read as an option, the name is none; the options tasks and the start-up pass on
    // are no strangers.
    const TCommandLine bare = ParseCommandLine(
        {"-work", "/force", "/status:normal", "/hide", "/lang:de", "/portable", "-x:1"});
    EXPECT_EQ(bare.MailProfile, "");
    // Unknown options are collected in their order and with their values, so "-x:1" stays whole.
    EXPECT_EQ(bare.UnknownOptions, (std::vector<std::string>{"-work", "-x:1"}));

    // The desktop shortcut of such a profile.
    tbtest::TTbSetup s;
    sltest::EnvGuard data("XDG_DATA_HOME", s.Dir / "data");
    TSilentHost host;
    TTbCore core(host);
    core.JobDir = s.Jobs;
    core.MailProfile = "-work";
    core.BuTaskName = BackupJobName(core.JobDir, core.MailProfile);
    const sl::TDesktopShortcut shortcut = core.BackupShortcut(
        "/opt/stowline/quillsafe", core.ShortcutName(), core.ShortcutDescription(), options);
    sl::WriteDesktopShortcut(shortcut);
    sl::TDesktopEntry entry;
    ASSERT_TRUE(entry.Parse(sltest::ReadFile(sl::DesktopShortcutFile(shortcut.Name))));
    // A missing Exec key becomes an empty line here, which the two checks below handle without
    // dereferencing an empty result.
    const auto words = sl::SplitExecLine(entry.Get("Exec").value_or(""));
    ASSERT_TRUE(words);
    ASSERT_FALSE(words->empty());
    // The first word is the program and is skipped, since the parser expects arguments only. That
    // is why the list must not be empty.
    EXPECT_EQ(ParseCommandLine({words->begin() + 1, words->end()}).MailProfile, "-work");
    // The same holds for a scheduled task, whose arguments the core builds with its own status
    // options.
    EXPECT_EQ(ParseCommandLine(sl::SplitCommandLine(core.TaskArguments())).MailProfile, "-work");
}

TEST(TbSettings, DesktopShortcutStartsInTheTaskFolder) {
    tbtest::TTbSetup s;
    sltest::EnvGuard data("XDG_DATA_HOME", s.Dir / "data");
    TSilentHost host;
    TTbCore core(host);
    // The task folder may be gone by the time the shortcut is made: it is made again.
    core.JobDir = s.Dir / "gone jobs/";
    core.MailProfile = "default-release";
    core.BuTaskName = BackupJobName(core.JobDir, core.MailProfile);
    const sl::TDesktopShortcut shortcut =
        core.BackupShortcut("/opt/stowline/quillsafe", core.ShortcutName(),
                            core.ShortcutDescription(), core.GetStatusOptions());
    // The closing slash of JobDir is kept in the shortcut, so plain equality is enough here.
    EXPECT_EQ(shortcut.WorkingFolder, core.JobDir);
    sl::WriteDesktopShortcut(shortcut);
    sl::TDesktopEntry entry;
    ASSERT_TRUE(entry.Parse(sltest::ReadFile(sl::DesktopShortcutFile(shortcut.Name))));
    // The setup creates only its own "jobs" folder, so this one must have been made on the way to
    // the written shortcut.
    EXPECT_TRUE(fs::is_directory(core.JobDir));
    // Compared as paths and not as text, so another spelling of the same folder in the entry is
    // accepted.
    EXPECT_TRUE(sl::SamePath(entry.Get("Path").value_or(""), core.JobDir))
        << entry.Get("Path").value_or("");
    // The icon is the program's own picture beside it, as every program's shortcut has.
    EXPECT_EQ(shortcut.Icon, "");
    // The picture is looked up on disk: the icon was empty without the file and is its full path
    // once the file exists beside the program.
    sltest::WriteFile(s.Dir / "quillsafe.png", "png");
    EXPECT_EQ(core.BackupShortcut(s.Dir / "quillsafe", core.ShortcutName(),
                                  core.ShortcutDescription(), core.GetStatusOptions())
                  .Icon,
              s.Dir / "quillsafe.png");
    // The build draws that picture beside the program it makes.
    const std::string built = std::string(BIN_DIR) + "/quillsafe";
    // This needs the finished build: without quillsafe.png in BIN_DIR the icon would be empty.
    EXPECT_EQ(core.BackupShortcut(built, core.ShortcutName(), core.ShortcutDescription(),
                                  core.GetStatusOptions())
                  .Icon,
              built + ".png");
}
