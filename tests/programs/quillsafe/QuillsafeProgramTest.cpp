// The quillsafe program's unattended run, started without a display against a profile
// tree made here and the stand-in main program.
#include "TbTestSupport.h"

#include "foundation/Crypt.h"
#include "foundation/IniFileUtils.h"
#include "platform/CharsetUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using tbtest::TTbSetup;
namespace fs = std::filesystem;

namespace {

// The key names of [Global] in the order they stand in a task file made from nothing.
// ForcedRunWritesTheTaskFileAndStartsTheMainProgram compares the whole list, so a key that is
// missing, added or moved fails there; a new key in the task file needs its entry here at the same
// place.
const std::vector<std::string> GlobalKeys = {
    "FtpBackup",       "Destination",     "Note",         "DriveId",       "SendMail",
    "DeleteFile",      "DeleteDirs",      "Verify",       "UseVss",        "Compress",
    "CompressAsZip",   "NoCompTypes",     "Encrypt",      "FixPassword",   "Password",
    "LogFile",         "LogName",         "Timespan",     "IgnoreDst",     "AllowJunctions",
    "FollowJunctions", "ScanDirectories", "NoWriteCache", "TimestampFile", "SkipUnavailDir",
    "DestMode",        "SyncMode",        "UseRecycler",  "CopySummary",   "CopyPermissions",
    "CreationTime",    "EmptyDirs",       "ClearDest",    "ArchBit",       "UseArch",
    "OnlyArch",        "DirCount"};

// Key names of one [DirNNN] section in file order. "Filter" stands between "FilterMode" and
// "ExtRegular" and exists only where the entry has a filter (Dir000, not Dir001), which is why the
// list is put together in two parts.
std::vector<std::string> DirKeys(bool withFilter) {
    std::vector<std::string> keys = {"Enabled", "Source", "Volume", "Regular", "FilterMode"};
    if (withFilter)
        keys.push_back("Filter");
    for (const char* key : {"ExtRegular", "ExtFilterMode", "ExtFilter", "Attributes", "SyncCount",
                            "BackupMode", "Exclude", "DirFilter", "IncludeDirs", "SubCount"})
        keys.push_back(key);
    return keys;
}

} // namespace

// One run with /logmode:0 and /exclude:Trash, followed from the arguments handed to the main
// program through the raw bytes of the task file to its parsed values. The two options show up
// again as LogFile=0 and as the last folder mask.
TEST(QuillsafeProgram, ForcedRunWritesTheTaskFileAndStartsTheMainProgram) {
    TTbSetup s;
    const sltest::TRunResult r = s.Run("quillsafe", {"default-release", "/force", "/logmode:0",
                                                     "/exclude:Trash", "/taskdir:" + s.Jobs});
    // A failed run may leave no task file, so the test stops here instead of adding errors from
    // reading it.
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string task = s.Jobs + "tb-default-release.buj";
    // The list is compared in order, with the task file first. Without a /prompt: option the
    // program passes on "/prompt:delay" and "/wait:5"; the next test gives "/prompt:" and gets
    // "/prompt:wait" with no /wait.
    EXPECT_EQ(s.Arguments(),
              (std::vector<std::string>{task, "/startapp:quillsafe", "/prompt:delay", "/wait:5",
                                        "/status:normal", "/hide", "/force"}));

    // Mark, UTF-16LE and CR LF, and the [Unicode] lines first.
    const std::string bytes = sltest::ReadFile(task);
    // Has to stop the test: with fewer than two bytes, bytes.size() - 2 below would wrap around to
    // a huge length.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // Skips the two bytes of the mark and halves the rest, as the string is counted in 16-bit
    // units. The cast reads them in the machine's own byte order, so this works on little-endian
    // machines.
    const std::string text = sl::Utf16ToUtf8(std::u16string(
        reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2));
    EXPECT_TRUE(text.starts_with("[Unicode]\r\nEncoding=UTF-16LE\r\nProgram=Stowline\r\n"))
        << text.substr(0, 80);
    // The first line feed must belong to a CR LF. After "[Unicode]" the CR is at 9 and the LF at
    // 10, so 10 == 9 + 1. Text without any line feed fails too, because npos + 1 wraps to 0.
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
    for (size_t pos = text.find('\n'); pos != std::string::npos; pos = text.find('\n', pos + 1))
        ASSERT_EQ(text[pos - 1], '\r') << pos;

    sl::TMemIniFile ini(task);
    // Sections are compared in file order as well.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Unicode", "Global", "Mail",
                                                            "DirFilter", "Dir000", "Dir001"}));
    EXPECT_EQ(ini.ReadSection("Global"), GlobalKeys);
    EXPECT_EQ(ini.ReadSection("Dir000"), DirKeys(true));
    EXPECT_EQ(ini.ReadSection("Dir001"), DirKeys(false));
    EXPECT_EQ(ini.ReadString("Global", "Destination", ""), s.Backup);
    EXPECT_EQ(ini.ReadString("Global", "Note", ""), "#Thunderbird mail backup#");
    EXPECT_EQ(ini.ReadString("Global", "DriveId", ""), "Drv?");
    EXPECT_EQ(ini.ReadString("Global", "LogFile", ""), "0");
    EXPECT_EQ(ini.ReadString("Global", "LogName", ""), "%taskname%.log");
    // The default "x" differs from the expected value, so a missing key fails here and does not
    // pass by way of its default.
    EXPECT_EQ(ini.ReadString("Global", "Password", "x"), "");
    // Masks are numbered from 000 and Count is their number, not the last index: Mask000 to
    // Mask006 give 7. The folder from /exclude: comes after the others.
    EXPECT_EQ(ini.ReadSectionValues("DirFilter"),
              (std::vector<std::string>{"Mask000=*cache*", "Mask001=log*", "Mask002=crash*",
                                        "Mask003=calendar-data", "Mask004=backup",
                                        "Mask005=datareporting", "Mask006=Trash", "Count=7"}));
    EXPECT_EQ(ini.ReadString("Dir000", "Source", ""), s.Profile);
    // File names in Filter are joined with "|", while Exclude and DirFilter use commas. DirFilter
    // repeats the seven masks of [DirFilter] in the same order.
    EXPECT_EQ(ini.ReadString("Dir000", "Filter", ""),
              "parent.lock|.parentlock|lock|global-messages-db.sqlite");
    EXPECT_EQ(ini.ReadString("Dir000", "Exclude", ""), "SQLITE-SHM,SQLITE-WAL,LZ4,BAK,LOCK");
    EXPECT_EQ(ini.ReadString("Dir000", "DirFilter", ""),
              "*cache*,log*,crash*,calendar-data,backup,datareporting,Trash");
    // Dir000 leaves out calendar-data by its folder mask, so the calendar is covered by this
    // second entry. Its own DirFilter does not take over the /exclude: folder.
    EXPECT_EQ(ini.ReadString("Dir001", "Source", ""), s.Profile + "/calendar-data");
    EXPECT_EQ(ini.ReadString("Dir001", "Enabled", ""), "1");
    EXPECT_EQ(ini.ReadString("Dir001", "DirFilter", ""), "backup");

    // The profile record in the backup folder.
    sl::TMemIniFile record(s.Backup + "/bu-profiles.ini");
    EXPECT_EQ(record.ReadString("default-release", "Path", ""), s.Profile);
}

// Starts from a task file with settings of its own and checks what a forced run keeps, converts or
// replaces.
TEST(QuillsafeProgram, ForcedRunKeepsWhatTheTaskFileHolds) {
    TTbSetup s;
    // Must be the name the program forms from the task folder and the profile, "tb-" + name +
    // ".buj"; under another name the run would not meet the prepared file.
    const std::string task = s.Jobs + "tb-default-release.buj";
    {
        // The inner block ends the writer's life before the program opens the same file.
        sl::TUnicodeIniFile ini(task, sl::TUnicodeIniFile::ForWrite);
        ini.WriteString("Global", "CustomKey", "stays");
        ini.WriteString("Global", "Note", "#Mine#");
        ini.WriteInteger("Global", "Encrypt", 2);
        ini.WriteBool("Global", "FixPassword", true);
        // Stored encrypted, as the program expects it. The text holds a two-byte UTF-8 character,
        // so a loss in character conversion would show up after decryption.
        ini.WriteString("Global", "Password",
                        sl::EncryptString(sl::StoredPasswordKey(), "s3cr\xC3\xA9t", 64, false));
        ini.WriteInteger("Global", "LogFile", 2);
        // Sets the run number that picks the backup folder checked at the end: counting 1, 2, 3,
        // 1, 2, 3, 1 gives 1 for run 7.
        ini.WriteInteger("Global", "BackupCount", 7);
        ini.WriteString("User", "Own", "section");
        ini.WriteInteger("Global", "SendMail", 2);
        ini.WriteString("Mail", "SMTP", "smtp.example.org");
        ini.WriteString("Mail", "Recipients", "a@example.org,#b@example.org");
        ini.WriteString("Mail", "Password",
                        sl::EncryptString(sl::StoredPasswordKey(), "mailpw", 64, false));
        // Goes in under the name SendLog and is expected back as AttachLog=1.
        ini.WriteBool("Mail", "SendLog", true);
        ini.Save();
    }
    // Without /logmode the file's choice stays; the status options come from the line.
    sltest::TRunResult r =
        s.Run("quillsafe", {"/prompt:", "default-release", "/force", "/taskdir:" + s.Jobs,
                            "/backupdir:" + (s.Dir / "other%v#3%")});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(s.Arguments(), (std::vector<std::string>{task, "/startapp:quillsafe", "/prompt:wait",
                                                       "/status:normal", "/hide", "/force"}));
    sl::TMemIniFile ini(task);
    EXPECT_EQ(ini.ReadString("Global", "CustomKey", ""), "stays");
    EXPECT_EQ(ini.ReadString("User", "Own", ""), "section");
    // The mail settings go through as read; the older key is gone.
    EXPECT_EQ(ini.ReadString("Global", "SendMail", ""), "2");
    EXPECT_EQ(ini.ReadString("Mail", "SMTP", ""), "smtp.example.org");
    EXPECT_EQ(ini.ReadString("Mail", "Recipients", ""), "a@example.org,#b@example.org");
    EXPECT_EQ(ini.ReadString("Mail", "AttachLog", ""), "1");
    EXPECT_FALSE(ini.ValueExists("Mail", "SendLog"));
    // Compares the decrypted text, so the check holds whether the program copies the stored value
    // or encrypts it again.
    EXPECT_EQ(
        sl::DecryptString(sl::StoredPasswordKey(), ini.ReadString("Mail", "Password", ""), false),
        "mailpw");
    // The # signs of the stored note come back as double quotes.
    EXPECT_EQ(ini.ReadString("Global", "Note", ""), "\"Mine\"");
    EXPECT_EQ(ini.ReadString("Global", "Encrypt", ""), "2");
    EXPECT_EQ(ini.ReadString("Global", "FixPassword", ""), "1");
    EXPECT_EQ(ini.ReadString("Global", "LogFile", ""), "2");
    // The task file keeps the placeholder as typed; it is resolved for the run, which makes the
    // folder "other1".
    EXPECT_EQ(ini.ReadString("Global", "Destination", ""), s.Dir / "other%v#3%");
    const std::string stored = ini.ReadString("Global", "Password", "");
    EXPECT_EQ(sl::DecryptString(sl::StoredPasswordKey(), stored, false), "s3cr\xC3\xA9t");
    // The counter placeholder of /backupdir: takes the task's run number (7, cycling
    // through 1 to 3).
    EXPECT_TRUE(fs::exists(s.Dir / "other1/bu-profiles.ini")) << r.Output;
    // /backupdir: takes the place of the folder from the settings, which is not even created.
    EXPECT_FALSE(fs::exists(s.Backup));
}

TEST(QuillsafeProgram, ExitCodesOfTheForcedRun) {
    struct TCase {
        const char* What;
        std::vector<std::string> Env;
        std::function<void(TTbSetup&)> Prepare;
        std::string Profile;
        int Expected;
        bool Started;
    };
    // A do-nothing function, because calling an empty std::function would throw.
    const auto none = [](TTbSetup&) {};
    // Codes 0, 4 and 6 of the main program pass through, and the unknown 42 becomes 8. A main
    // program that is there but lacks the execute permission gives 7; the other failures before
    // the start give 9.
    const TCase cases[] = {
        {"success", {}, none, "default-release", 0, true},
        {"errors during backup", {"STANDIN_EXIT=4"}, none, "default-release", 4, true},
        {"invalid task", {"STANDIN_EXIT=6"}, none, "default-release", 6, true},
        {"an unknown code", {"STANDIN_EXIT=42"}, none, "default-release", 8, true},
        {"the default profile when none is named", {}, none, "", 0, true},
        {"an unknown profile", {}, none, "nobody", 9, false},
        {"no main program",
         {},
         [](TTbSetup& s) { fs::remove(s.Dir / "Stowline"); },
         "default-release",
         9,
         false},
        {"a main program that cannot start",
         {},
         [](TTbSetup& s) { fs::permissions(s.Dir / "Stowline", fs::perms::owner_read); },
         "default-release",
         7,
         false},
        {"no profiles",
         {},
         [](TTbSetup& s) { fs::remove(s.App + "profiles.ini"); },
         "default-release",
         9,
         false},
        {"a backup folder that cannot be made",
         {},
         [](TTbSetup& s) {
             // A plain file in the place of a parent folder: "file/below" cannot be created under
             // it, whatever rights the account has.
             sltest::WriteFile(s.Dir / "file", "x");
             quillsafe::TTbSettings settings;
             settings.BackupDirectory = s.Dir / "file/below";
             quillsafe::SaveTbSettings(s.IniName, settings, "6.0");
         },
         "default-release",
         9,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTbSetup s;
        c.Prepare(s);
        std::vector<std::string> args{"/force", "/taskdir:" + s.Jobs};
        // Without a name the argument is left out, not passed as an empty one.
        if (!c.Profile.empty())
            args.insert(args.begin(), c.Profile);
        const sltest::TRunResult r = s.Run("quillsafe", args, c.Env);
        EXPECT_EQ(r.ExitCode, c.Expected) << r.Output;
        EXPECT_EQ(s.MainProgramRan(), c.Started) << r.Output;
        // A failed run has to print something; the output of a successful one is not restricted.
        if (c.Expected != 0) {
            EXPECT_FALSE(r.Output.empty());
        }
    }
}

TEST(QuillsafeProgram, ForcedRunBacksUpTheProfileNamedOrNone) {
    struct TCase {
        const char* What;
        std::vector<std::string> Args;
        int Expected;
        std::string Task;   // the task file the main program got; empty: not started
        std::string Output; // part of the output
    };
    // "--" ends the options, so "-work" is a name there and the file becomes "tb-" + "-work" +
    // ".buj". Without it the same word is an unknown option, which is fatal only when no profile
    // is named.
    const TCase cases[] = {
        {"a name that begins with \"-\" after \"--\"",
         {"/force", "--", "-work"},
         0,
         "tb--work.buj",
         ""},
        {"the same name read as an option",
         {"-work", "/force"},
         9,
         "",
         "Unknown option \"-work\"!"},
        {"an unknown option beside a named profile changes nothing",
         {"default-release", "-x", "/force"},
         0,
         "tb-default-release.buj",
         ""},
        {"terminal escapes in a name reach no terminal",
         {"evil\x1B]0;x\x07", "/force"},
         9,
         "",
         "Profile \"evil\\x1B]0;x\\x07\" not found!"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTbSetup s;
        // Added in each row, so the second one fails although a profile of that name exists.
        const std::string work = s.AddProfile("-work", 4);
        std::vector<std::string> args = c.Args;
        // Put in front, because after "--" it would no longer be read as an option.
        args.insert(args.begin(), "/taskdir:" + s.Jobs);
        const sltest::TRunResult r = s.Run("quillsafe", args);
        EXPECT_EQ(r.ExitCode, c.Expected) << r.Output;
        EXPECT_EQ(s.MainProgramRan(), !c.Task.empty()) << r.Output;
        EXPECT_EQ(r.Output.find('\x1B'), std::string::npos) << r.Output;
        if (!c.Output.empty()) {
            EXPECT_NE(r.Output.find(c.Output), std::string::npos) << r.Output;
        }
        if (c.Task.empty())
            continue;
        ASSERT_FALSE(s.Arguments().empty());
        EXPECT_EQ(s.Arguments()[0], s.Jobs + c.Task);
        // The source folder proves which profile was backed up; the task's file name alone would
        // not.
        EXPECT_EQ(sl::TMemIniFile(s.Jobs + c.Task).ReadString("Dir000", "Source", ""),
                  c.Task == "tb--work.buj" ? work : s.Profile);
    }
}

TEST(QuillsafeProgram, ADamagedProfileListIsRefusedUnread) {
    TTbSetup s;
    // A list beyond 1 MiB: its profile is not taken from it.
    const std::string ini = sltest::ReadFile(s.App + "profiles.ini");
    // Semicolons start a comment line, so the profiles themselves stay valid and only the size can
    // be the reason for refusal. The padding alone is exactly 1 MiB; the list before it takes the
    // file over the limit.
    sltest::WriteFile(s.App + "profiles.ini", ini + std::string(1024 * 1024, ';') + "\r\n");
    const sltest::TRunResult r =
        s.Run("quillsafe", {"default-release", "/force", "/taskdir:" + s.Jobs});
    EXPECT_EQ(r.ExitCode, 9) << r.Output;
    EXPECT_FALSE(s.MainProgramRan());
    EXPECT_NE(r.Output.find("No Thunderbird profiles found!\n\"" + s.App +
                            "profiles.ini\" is larger than 1 MiB and is not read"),
              std::string::npos)
        << r.Output;
}

TEST(QuillsafeProgram, ManySectionsAreReadInLinearTime) {
    TTbSetup s;
    // 30,000 profiles of one folder and 1 MiB at most: each name is checked against the
    // ones before it once. The time the driver may take is bounded by a processor-time
    // limit, not measured.
    std::string ini;
    // The longest entry, for number 29999, has 15 + 12 + 7 = 34 bytes, so the list stays below
    // 1,020,000 bytes and under the 1,048,576 allowed.
    for (int i = 0; i < 30000; ++i)
        ini += "[Profile" + std::to_string(i) + "]\nName=n" + std::to_string(i) + "\nPath=P\n";
    // A larger list would be refused unread, as in the test above, and the reading would not be
    // exercised.
    ASSERT_LT(ini.size(), 1024u * 1024u);
    fs::create_directories(s.App + "P");
    sltest::WriteFile(s.App + "profiles.ini", ini);
    // The shell sets the limit and exec keeps it for the driver, whose path arrives as $0. Past 20
    // seconds of processor time the process is killed and the exit code check fails; waiting on a
    // busy machine does not count.
    const sltest::TRunResult r = sltest::Run({"sh", "-c", "ulimit -t 20 && exec \"$0\" profiles",
                                              std::string(BIN_DIR) + "/quillsafe-run"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output.substr(0, 500);
    // The last entry is listed, so the reading went through to the end.
    EXPECT_NE(r.Output.find("  n29999\t" + s.App + "P\n"), std::string::npos);
}
