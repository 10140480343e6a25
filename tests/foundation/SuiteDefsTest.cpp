// Volume paths over a fake tree of drives, the log of a task, the main program's files
// written as UTF-16LE by another program and read back, and the suite's small texts.

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/InitProg.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "foundation/WinApiUtils.h"
#include "support/FakeMountTree.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>
#include <vector>

using namespace sl;
using sltest::FakeMountTree;
using sltest::TempDir;

namespace {

// Device paths as sysfs lays them out. The bus part, usb2 or ata1, is what tells the two kinds of
// drive apart here.
constexpr const char* kUsbBus =
    "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
constexpr const char* kSataBus = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";

// Records every message and answers questions from a script (Cancel when it runs out).
struct MessageRecorder {
    std::vector<std::pair<TUserMessage, std::string>> Messages;
    std::vector<bool> Answers;
    // Runs inside the hook after the message is recorded and before the answer is taken, so a test
    // can change the drives while the question is open.
    std::function<void()> BeforeAnswer;
    // The hook that was set before; the destructor puts it back, so recorders must be destroyed in
    // the reverse order of their creation.
    TUserMessageHook Old;
    MessageRecorder() {
        // The hook holds this object's address, so a recorder must stay where it was built for as
        // long as its hook is set.
        Old = SetUserMessageHook([this](TUserMessage kind, const std::string& text) {
            Messages.emplace_back(kind, text);
            if (BeforeAnswer)
                BeforeAnswer();
            if (Answers.empty())
                return false;
            const bool answer = Answers.front();
            // Each answer is used once, from the front. With {true}, the first question gets Retry
            // and a second one would get Cancel, so a retry loop cannot run on without end.
            Answers.erase(Answers.begin());
            return answer;
        });
    }
    ~MessageRecorder() { SetUserMessageHook(Old); }
};

// Drives: the system disk (label "System") at the root and at data/, a USB disk
// labelled "usb" at media/usb, one labelled "a:b" at media/ab, one without a label.
class VolumeTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The last two numbers are the device's major and minor number, and Mount below repeats
        // them for the same partition: sdb1 is 8, 17 in both places. Keep the pairs equal when
        // adding a drive. The nfs mount has no block device and no label, which makes it the
        // network case.
        tree.AddBlockDevice(kSataBus, "sda", "sda2", false, 8, 2);
        tree.AddBlockDevice(kUsbBus, "sdb", "sdb1", false, 8, 17);
        tree.AddBlockDevice(kUsbBus, "sdc", "sdc1", false, 8, 33);
        tree.AddBlockDevice(kUsbBus, "sdd", "sdd1", false, 8, 49);
        tree.AddLabel("System", "sda2");
        tree.AddLabel("usb", "sdb1");
        tree.AddLabel("a:b", "sdc1");
        tree.Mount("/", "ext4", "/dev/sda2", 8, 2, false);
        tree.Mount(tree / "data", "ext4", "/dev/sda2", 8, 2);
        tree.Mount(tree / "media/usb", "vfat", "/dev/sdb1", 8, 17);
        tree.Mount(tree / "media/ab", "vfat", "/dev/sdc1", 8, 33);
        tree.Mount(tree / "media/nolabel", "vfat", "/dev/sdd1", 8, 49);
        tree.Mount(tree / "nfs", "nfs4", "server:/export", 0, 51);
    }
    FakeMountTree tree;
};

// Files written as UTF-16LE with a byte-order mark and CR LF by python, so the reader is
// checked against another program's encoder; one run writes them all.
void Utf16Files(const std::vector<std::pair<std::string, std::string>>& files) {
    // With -c, Python puts the arguments after the script into sys.argv[1:], so the script walks
    // through them in steps of two: path, text, path, text. The utf-16 codec writes the byte-order
    // mark itself, in the machine's own byte order.
    std::vector<std::string> argv = {
        "python3", "-c",
        "import sys\n"
        "a=sys.argv[1:]\n"
        "for i in range(0,len(a),2):\n"
        "  open(a[i],'wb').write(a[i+1].replace('\\n','\\r\\n').encode('utf-16'))\n"};
    for (const auto& [path, text] : files) {
        argv.push_back(path);
        argv.push_back(text);
    }
    const auto run = sltest::Run(argv);
    // ASSERT_EQ leaves only this function, and it needs a void return type to do so.
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
}

} // namespace

TEST_F(VolumeTree, ResolveVolumePaths) {
    MessageRecorder messages;
    // A volume path is a label between colons, followed by a path below the mount point. A colon
    // inside the label is doubled, so :a::b:/x/y names the label a:b. Labels match without regard
    // to case, but the label comes back as the path spells it, as USB shows. System is mounted
    // twice and resolves to the root, not to data/. A path that is not found comes back unchanged.
    struct {
        std::string path;
        int result;
        std::string resolved;
        std::string label;
    } cases[] = {
        {":USB:/Backup", vrResolved, tree / "media/usb/Backup", "USB"},
        {":usb:", vrResolved, tree / "media/usb/", "usb"},
        {":a::b:/x/y", vrResolved, tree / "media/ab/x/y", "a:b"},
        {":System:/home", vrResolved, "/home", "System"},
        {"/plain/path", vrPlainPath, "/plain/path", ""},
        {"relative", vrPlainPath, "relative", ""},
        {"", vrNotFound, "", ""},
        {":nothing:/x", vrNotFound, ":nothing:/x", ""},
        {"::/x", vrNotFound, "::/x", ""},
    };
    for (const auto& c : cases) {
        // ResolveVolumePath changes its path argument in place, so each case works on a copy and
        // c.path stays as written for the calls below.
        std::string path = c.path, label;
        EXPECT_EQ(ResolveVolumePath(path, label, false), c.result) << c.path;
        EXPECT_EQ(path, c.resolved) << c.path;
        EXPECT_EQ(label, c.label) << c.path;
        EXPECT_EQ(ExpandVolumePath(c.path, false), c.resolved) << c.path;
        // Plain paths count as available too; only vrNotFound makes the answer false.
        EXPECT_EQ(IsVolumeAvailable(c.path), c.result != vrNotFound) << c.path;
    }
    EXPECT_TRUE(messages.Messages.empty()) << "no question without the prompt flag";
}

TEST_F(VolumeTree, MissingVolumeAsksOnceAndRetryFindsIt) {
    {
        // No display: the default answer is Cancel, so nothing waits and nothing is found.
        std::string path = ":Travel:/Backup", label;
        EXPECT_EQ(ResolveVolumePath(path, label, true), vrNotFound);
        EXPECT_EQ(path, ":Travel:/Backup");
    }
    MessageRecorder messages;
    std::string path = ":Travel:/Backup", label;
    // The recorder has no scripted answers, so its hook returns Cancel and the search ends after
    // one question.
    EXPECT_EQ(ResolveVolumePath(path, label, true), vrNotFound);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].first, TUserMessage::umRetryCancel);
    EXPECT_EQ(messages.Messages[0].second, "Volume \"Travel\" not found!\r\nPlease insert medium!");

    // The medium goes in while the question is open; Retry finds it.
    messages.Messages.clear();
    messages.Answers = {true};
    // The flag lives in the lambda, which is therefore mutable. It keeps the drive from being
    // added and mounted a second time should the question come again.
    messages.BeforeAnswer = [this, inserted = false]() mutable {
        if (inserted)
            return;
        inserted = true;
        tree.AddBlockDevice(kUsbBus, "sde", "sde1", false, 8, 65);
        tree.AddLabel("Travel", "sde1");
        tree.Mount(tree / "media/travel", "vfat", "/dev/sde1", 8, 65);
    };
    // The failed call above left path as it was, so the same variable can be tried again. One
    // message is the proof that the search after Retry succeeded without asking anew.
    EXPECT_EQ(ResolveVolumePath(path, label, true), vrResolved);
    EXPECT_EQ(path, tree / "media/travel/Backup");
    EXPECT_EQ(messages.Messages.size(), 1u);
}

TEST_F(VolumeTree, ToggleBetweenDrivePathAndVolumePath) {
    MessageRecorder messages;
    // The direction follows from the form of the input: a volume path becomes a drive path and the
    // other way round. The mount point itself turns into :usb:/ with a slash, and the colon in the
    // label a:b is doubled on the way out, so that toggling twice leads back to the start.
    EXPECT_EQ(ToggleVolumePath(":usb:/Backup"), tree / "media/usb/Backup");
    EXPECT_EQ(ToggleVolumePath(tree / "media/usb/Backup"), ":usb:/Backup");
    EXPECT_EQ(ToggleVolumePath(tree / "media/usb"), ":usb:/");
    EXPECT_EQ(ToggleVolumePath(tree / "media/ab/x"), ":a::b:/x");
    EXPECT_EQ(ToggleVolumePath(ToggleVolumePath(tree / "media/ab/x")), tree / "media/ab/x");
    EXPECT_EQ(ToggleVolumePath("/home/x"), ":System:/home/x");
    // A link into the drive: the part below the mount point is that of the real path.
    TempDir links;
    // The link lies in a separate temporary folder and has another name than the mount point, so
    // neither may show up in the result.
    ASSERT_EQ(symlink((tree / "media/usb").c_str(), (links / "to usb").c_str()), 0);
    EXPECT_EQ(ToggleVolumePath(links / "to usb/Backup/new"), ":usb:/Backup/new");
    EXPECT_TRUE(messages.Messages.empty());

    // No label, a network drive: an error at the mouse; a missing volume: only the question.
    EXPECT_EQ(ToggleVolumePath(tree / "media/nolabel/x"), "");
    EXPECT_EQ(ToggleVolumePath(tree / "nfs/x"), "");
    ASSERT_EQ(messages.Messages.size(), 2u);
    EXPECT_EQ(messages.Messages[0].first, TUserMessage::umErrorAtCursor);
    EXPECT_EQ(messages.Messages[0].second,
              "No volume name available for " + tree / "media/nolabel");
    EXPECT_EQ(messages.Messages[1].second, "No volume name available for " + tree / "nfs");
    messages.Messages.clear();
    // A relative path belongs to no mount point, so the message ends after "for " with nothing to
    // name.
    EXPECT_EQ(ToggleVolumePath("relative/x"), "");
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].second, "No volume name available for ");
    messages.Messages.clear();
    // The question is cancelled because no answers are scripted. The single message shows that no
    // error about a missing volume name follows it.
    EXPECT_EQ(ToggleVolumePath(":gone:/x"), "");
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].first, TUserMessage::umRetryCancel);
}

TEST_F(VolumeTree, LogNamePlaceholders) {
    // A date at the turn of the year tells the week's year from the calendar year: Monday, 30
    // December 2024 lies in ISO week 1 of 2025. So %yaw% gives 2025-01, while %yam% gives 2024-12
    // and %year% gives 2024.
    SetClock([] { return EncodeDateTime(2024, 12, 30, 9, 5, 7); });
    // Placeholder names are read without regard to case, as %DEST% shows. A drive path fills both
    // %drive% and %volume%, a volume path only %volume%, the network mount only %drive%, and a
    // relative path neither. %taskname% stays in the text, because this function is given no task
    // name.
    struct {
        std::string logName;
        std::string destination;
        std::string expected;
    } cases[] = {
        {"%date%_%time%_%yaw%_%yam%_%year%.log", "/x",
         "2024-12-30_090507_2025-01_2024-12_2024.log"},
        {"%DEST%/logs/%drive%|%volume%", tree / "media/usb/Backup",
         tree / "media/usb/Backup/logs/" + tree / "media/usb|usb"},
        {"%drive%|%volume%", ":usb:/Backup", "|usb"},
        {"%drive%|%volume%", tree / "nfs/b", tree / "nfs|"},
        {"%drive%|%volume%", "relative", "|"},
        {"%username%-%computername%-%taskname%", "/x",
         UserName() + "-" + ComputerName() + "-%taskname%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceLogNameVars(c.logName, c.destination), c.expected) << c.logName;
    // Takes the fixed clock out again, so that tests running later do not see 2024.
    SetClock(nullptr);
}

TEST(SuiteDefs, MakeDrivePath) {
    // In front of a rooted path the pattern loses its question mark: Drv? and /home/u/x give
    // Drv/home/u/x/. With a drive letter, the letter in upper case takes the place of the question
    // mark or is added at the end, and the folder is dropped: Lw? and c:\Data give LwC\. Server
    // paths and relative paths do not use the pattern at all.
    struct {
        const char* pattern;
        const char* path;
        const char* expected;
    } cases[] = {
        {"Drv?", "/home/u/x", "Drv/home/u/x/"}, {"Lw?", "/", "Lw/"},
        {"Drv", "/data/", "Drv/data/"},         {"Drv?", "//server/share/x", "server/share/x/"},
        {"Lw?", "c:\\Data", "LwC\\"},           {"Drv", "d:\\x", "DrvD\\"},
        {"Drv?", "relative/x", "relative/x/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeDrivePath(c.pattern, c.path), c.expected) << c.path;
}

// Adds a log folder, a settings folder and a fixed clock to the drives of VolumeTree. These are
// global values, so TearDown has to undo them for the tests that follow.
class TaskLog : public VolumeTree {
protected:
    void SetUp() override {
        VolumeTree::SetUp();
        // Must be saved before the next line overwrites it, since TearDown restores SettingsDir
        // from here.
        oldSettings = SettingsDir;
        SettingsDir = dir / "settings/";
        // Set without a slash at the end; the tests expect GetLogDir to add it.
        SlSettings.Directories.LogDir = dir / "logs";
        SetClock([] { return EncodeDateTime(2025, 3, 5, 14, 7, 9); });
    }
    void TearDown() override {
        SettingsDir = oldSettings;
        SlSettings.Directories.LogDir.clear();
        SetClock(nullptr);
    }
    TempDir dir;
    std::string oldSettings;
};

TEST_F(TaskLog, GetTaskLogNameBranches) {
    MessageRecorder messages;
    const std::string logs = dir / "logs/";
    // A relative log name goes below the log folder, an absolute one stays where it points, and a
    // missing or empty LogName gives no log at all. In the Usb case the destination is expanded
    // first: :usb:/B/%volume%-%v#2% becomes media/usb/B/Src-1, and only then does it replace
    // %dest%. In the NoDest case %dest% is empty, which leaves the relative name x.log and so the
    // log folder.
    struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"Daily.buj", "LogName=%taskname%.log\n", logs + "Daily.log"},
        {"Weekly.buj", "LogName=%TASKNAME%-%date%.log\n", logs + "Weekly-2025-03-05.log"},
        {"NoLog.buj", "Destination=/x\n", ""},
        {"Empty.buj", "LogName=\n", ""},
        {"Abs.buj", "LogName=" + dir / "abs/%taskname%.log\n", dir / "abs/Abs.log"},
        // the destination resolved and expanded when its volume is present
        {"Usb.buj",
         "LogName=%dest%/%taskname%.log\nDestination=:usb:/B/%volume%-%v#2%\nBackupCount=3\n"
         "[Dir000]\nVolume=Src\n",
         tree / "media/usb/B/Src-1/Usb.log"},
        {"Plain.buj", "LogName=%dest%%date%.log\nDestination=" + tree / "data/b/\n",
         tree / "data/b/2025-03-05.log"},
        // a missing volume: %dest% takes the destination as read
        {"Gone.buj", "LogName=%dest%/x.log\nDestination=:gone:/b\n", ":gone:/b/x.log"},
        {"NoDest.buj", "LogName=%dest%x.log\n", logs + "x.log"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& c : cases)
        files.emplace_back(dir / c.name, "[Global]\n" + c.text);
    // The header [Global] is put before each text, so a case lists only its keys and may open
    // further sections, as the Usb case does with [Dir000].
    Utf16Files(files);
    for (const auto& c : cases)
        EXPECT_EQ(GetTaskLogName(dir / c.name), c.expected) << c.name;
    // No task file and an unreadable one both give an empty name, the same result as a task
    // without a log.
    EXPECT_EQ(GetTaskLogName(""), "");
    EXPECT_EQ(GetTaskLogName(dir / "missing.buj"), "");
    EXPECT_TRUE(messages.Messages.empty()) << "the log name never asks for a medium";
}

TEST_F(TaskLog, LogFolderFallsBackToSettingsAndApplicationData) {
    EXPECT_EQ(GetLogDir(), dir / "logs/");
    // Emptying one setting after the other uncovers the next choice: first the log folder, then
    // the settings folder, then the application data folder.
    SlSettings.Directories.LogDir.clear();
    EXPECT_EQ(GetLogDir(), dir / "settings/");
    SettingsDir.clear();
    EXPECT_EQ(GetLogDir(), AppDataDir());
    Utf16Files({{dir / "Daily.buj", "[Global]\nLogName=%taskname%.log\n"}});
    // The task's log name has to go through the same fallback as GetLogDir.
    EXPECT_EQ(GetTaskLogName(dir / "Daily.buj"), AppDataDir() + "Daily.log");
}

TEST(SuiteDefs, MainSettingsAndTaskFileFromUtf16) {
    TempDir dir;
    const std::string ini = dir / "Stowline.ini";
    const std::string job = dir / "Mail.buj";
    // Some keys differ from the fields they fill: JobDir goes to TaskDir, ProtDir to LogDir and
    // DriveId to DefDriveId. In bare.ini, Orientation stands under [Config], so it must not count
    // as a printer setting.
    Utf16Files(
        {{ini, "[Unicode]\nEncoding=UTF-16LE\n"
               "[Config]\nJobDir=/home/u/Aufträge\nProtDir=/home/u/logs\nDriveId=Lw?\n"
               "NoCompress=zip,7z\nBufferSize=512\nOther=1\n"
               "[Printer]\nPrinter=Laser 1\nTopMargin=100\nBottomMargin=120\nLeftMargin=150\n"
               "RightMargin=90\nFontName=DejaVu Sans Mono\nFontSize=9\nFontStyle=3\n"
               "Orientation=1\n"},
         {dir / "bare.ini", "[Config]\nOrientation=1\n"},
         {job,
          "[Global]\nLogName=%taskname%.log\nDestination=:usb:/Mail\nBackupCount=4\n"
          "Note=Profil #Ärger#\nDriveId=Drv?\nCompress=0\nSendMail=2\nEncrypt=1\nFixPassword=1\n"
          "Password=AbCd==\nLogFile=2\nSyncMode=1\nUseRecycler=1\nFtpBackup=1\nDestMode=3\n"
          "DirCount=2\nCompressAsZip=1\nNoCompTypes=jpg,png\n"
          "[Dir000]\nVolume=Daten\nSource=/home/u/Mail\nRegular=1\nFilterMode=2\nFilter=*.msf\n"
          "BackupMode=1\nInclude=eml\nExclude=tmp,bak\nIncludeDirs=1\nSubCount=2\n"
          "SubDir000=\"sub one/\"\nSubDir001=two/\nDirFilter=Trash\n"
          "[Dir001]\nSource=/etc\n"}});
    TSlSettings settings;
    // The [Printer] section has no key for Feed, so this 7 must still be there after reading.
    settings.PrinterSettings.Feed = 7;
    ASSERT_TRUE(ReadMainSettings(ini, settings));
    EXPECT_EQ(settings.Directories.TaskDir, "/home/u/Aufträge");
    EXPECT_EQ(settings.Directories.LogDir, "/home/u/logs");
    EXPECT_EQ(settings.OtherSettings.DefDriveId, "Lw?");
    EXPECT_EQ(settings.CopySettings.NoCompress, "zip,7z");
    EXPECT_EQ(settings.CopySettings.BufferSize, 512);
    TPrinterSettings printer;
    printer.PrtName = "Laser 1";
    // The order is left, top, right, bottom, unlike the order of the keys in the file: 150, 100,
    // 90, 120.
    printer.Margins = {150, 100, 90, 120};
    printer.Feed = 7;
    printer.FontName = "DejaVu Sans Mono";
    printer.FontSize = 9;
    // FontStyle=3 in the file sets both flags together.
    printer.FontStyle = fsBold | fsItalic;
    printer.Orientation = TPrinterOrientation::poLandscape;
    EXPECT_EQ(settings.PrinterSettings, printer);
    // What the suite does not read keeps its zero value.
    EXPECT_FALSE(settings.ViewSettings.ShowToolTips);
    EXPECT_EQ(settings.OtherSettings.MinPwdLength, 0);

    // A file without [Printer] gives the printer defaults; a missing file changes nothing.
    TSlSettings bare;
    ASSERT_TRUE(ReadMainSettings(dir / "bare.ini", bare));
    TPrinterSettings defaults;
    defaults.Init();
    EXPECT_EQ(bare.PrinterSettings, defaults);
    // Pins the numbers themselves; the comparison above would still hold if Init changed, since
    // both sides would change with it.
    EXPECT_EQ(defaults.Margins, (TMargins{200, 150, 100, 150}));
    EXPECT_EQ(defaults.FontName, "Courier New");
    TSlSettings untouched;
    // A value set beforehand shows that a failed read leaves the structure alone instead of
    // clearing it.
    untouched.Directories.LogDir = "keep";
    EXPECT_FALSE(ReadMainSettings(dir / "missing.ini", untouched));
    EXPECT_EQ(untouched.Directories.LogDir, "keep");

    TSlTask task;
    // Set to true so that Compress=0 in the file has something to change; a fresh false would
    // prove nothing.
    task.Compress = true;
    // Folders take this value when their section has no Filter key. [Dir000] has its own and must
    // not get it, while [Dir001] must.
    task.DirDefaults.Filter = "*";
    ASSERT_TRUE(ReadTaskFile(job, task));
    EXPECT_EQ(task.LogName, "%taskname%.log");
    EXPECT_EQ(task.Destination, ":usb:/Mail");
    EXPECT_EQ(task.BackupCount, 4);
    // Neither the # signs nor the umlaut may be lost: # does not start a comment inside a value,
    // and the text arrives converted from UTF-16 to UTF-8.
    EXPECT_EQ(task.Note, "Profil #Ärger#");
    EXPECT_EQ(task.DriveId, "Drv?");
    EXPECT_FALSE(task.Compress);
    EXPECT_EQ(task.SendMail, 2);
    EXPECT_EQ(task.Encrypt, 1);
    EXPECT_TRUE(task.FixPassword);
    // Only the first equals sign on the line separates key and value; later ones belong to the
    // value.
    EXPECT_EQ(task.Password, "AbCd==");
    EXPECT_EQ(task.LogFile, 2);
    EXPECT_EQ(task.SyncMode, 1);
    EXPECT_TRUE(task.UseRecycler);
    EXPECT_TRUE(task.FtpBackup);
    EXPECT_EQ(task.DestMode, 3);
    EXPECT_EQ(task.DirCount, 2);
    EXPECT_TRUE(task.CompressAsZip);
    EXPECT_EQ(task.NoCompTypes, "jpg,png");
    // ASSERT, not EXPECT, because the lines below index into Dirs and would read outside it if a
    // folder were missing.
    ASSERT_EQ(task.Dirs.size(), 2u);
    const TSlTaskDir& d0 = task.Dirs[0];
    EXPECT_EQ(d0.Volume, "Daten");
    EXPECT_EQ(d0.Source, "/home/u/Mail");
    EXPECT_TRUE(d0.Regular);
    EXPECT_EQ(d0.FilterMode, 2);
    EXPECT_EQ(d0.Filter, "*.msf");
    EXPECT_EQ(d0.BackupMode, 1);
    EXPECT_EQ(d0.Include, "eml");
    EXPECT_EQ(d0.Exclude, "tmp,bak");
    EXPECT_TRUE(d0.IncludeDirs);
    EXPECT_EQ(d0.SubCount, 2);
    // The quotation marks around the first entry stay part of the value; the reader does not strip
    // them.
    EXPECT_EQ(d0.SubDirs, (std::vector<std::string>{"\"sub one/\"", "two/"}));
    EXPECT_EQ(d0.DirFilter, "Trash");
    EXPECT_EQ(task.Dirs[1].Source, "/etc");
    EXPECT_EQ(task.Dirs[1].Filter, "*") << "a folder's missing key takes the default";
    EXPECT_TRUE(task.Dirs[1].SubDirs.empty());

    TSlTask none;
    none.LogName = "keep";
    EXPECT_FALSE(ReadTaskFile(dir / "missing.buj", none));
    EXPECT_EQ(none.LogName, "keep");
}

TEST(SuiteDefs, OrdinalsAndDateTimeTexts) {
    // Each text ends with a space, and zero becomes a word instead of a number.
    const std::pair<int, const char*> ordinals[] = {{0, "no "},    {1, "1st "},    {2, "2nd "},
                                                    {3, "3rd "},   {4, "4th "},    {11, "11th "},
                                                    {21, "21th "}, {102, "102th "}};
    for (const auto& [n, text] : ordinals)
        EXPECT_EQ(OrdinalStr(n), text) << n;

    SetUserFormatSettings(LocaleFormatSettings("de_DE.UTF-8"));
    // In day.month.year order, 5 March is later than 4 March whatever the time of day, so the
    // result is 1. Without a time, a date counts as midnight, which makes the next pair equal. The
    // ISO form is read as well, even under German settings.
    EXPECT_EQ(CompareDateTimeText("05.03.2025 10:00", "04.03.2025 23:59"), 1);
    EXPECT_EQ(CompareDateTimeText("05.03.2025", "05.03.2025 00:00:00"), 0);
    EXPECT_EQ(CompareDateTimeText("2025-03-04", "05.03.2025"), -1);
    // Unreadable counts as zero, 30 December 1899.
    EXPECT_EQ(CompareDateTimeText("kaputt", "01.01.1900"), -1);
    EXPECT_EQ(CompareDateTimeText("kaputt", "30.12.1899"), 0);
    EXPECT_EQ(CompareDateTimeText("", "nichts"), 0);

    // The formats are derived from the user settings, so this call has to follow each
    // SetUserFormatSettings before DateTimeFormats is looked at.
    InitDateTimeFormats();
    EXPECT_EQ(DateTimeFormats.PickerDate, "dd.MM.yyyy");
    EXPECT_EQ(DateTimeFormats.TextDate, "dd.MM.yyyy");
    // The picker formats write minutes as mm, the formats for FormatDateTime as nn. The two kinds
    // cannot be exchanged for each other.
    EXPECT_EQ(DateTimeFormats.PickerTime, "HH:mm");
    EXPECT_EQ(DateTimeFormats.LongTime, "hh:nn:ss");
    EXPECT_EQ(FormatDateTime(DateTimeFormats.TextDate + " " + DateTimeFormats.LongTime,
                             EncodeDateTime(2025, 3, 5, 14, 7, 9)),
              "05.03.2025 14:07:09");

    // Month first, slashes and a 12-hour clock: 14:07 is shown as 02:07 pm. The comparison at the
    // end of this block shows that both ways of writing the time are read as the same moment.
    TFormatSettings us;
    us.DateOrder = doMDY;
    us.DateSeparator = '/';
    us.Hours24 = false;
    SetUserFormatSettings(us);
    InitDateTimeFormats();
    EXPECT_EQ(DateTimeFormats.PickerDate, "MM/dd/yyyy");
    EXPECT_EQ(DateTimeFormats.PickerTime, "hh:mm AP");
    EXPECT_EQ(DateTimeFormats.ShortTime, "hh:nn am/pm");
    EXPECT_EQ(FormatDateTime(DateTimeFormats.TextDate + " " + DateTimeFormats.ShortTime,
                             EncodeDateTime(2025, 3, 5, 14, 7, 9)),
              "03/05/2025 02:07 pm");
    EXPECT_EQ(CompareDateTimeText("03/05/2025 02:07 pm", "03/05/2025 14:07"), 0);

    // Settings as constructed give the ISO order of year, month and day.
    SetUserFormatSettings(TFormatSettings{});
    InitDateTimeFormats();
    EXPECT_EQ(DateTimeFormats.PickerDate, "yyyy-MM-dd");
    EXPECT_EQ(DateTimeFormats.TextDate, "yyyy-MM-dd");
    SetUserFormatSettings(LocaleFormatSettings(""));
}

TEST(SuiteDefs, HelpOpensWithTheDesktopViewerOrSaysItIsNotAvailable) {
    TempDir dir;
    const std::string old = PrgPath;
    // The help file is looked for in the program's folder. Pointing PrgPath at an empty temporary
    // folder gives the case without a help file first, and the file is added further down.
    PrgPath = dir / "";
    MessageRecorder messages;
    EXPECT_EQ(HelpFileName(), dir / "sle-help.chm");

    // No help file: not available.
    ShowHelp("sl-fetchback.html");
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].first, TUserMessage::umError);
    EXPECT_EQ(messages.Messages[0].second, "Help is not available on this system!");

    // A viewer that records what it was given.
    sltest::WriteFile(dir / "sle-help.chm", "help");
    const std::string opener = dir / "opener";
    // The script writes its first argument to a file named after itself plus .arg. It uses printf
    // without a line end, so the recorded text can be compared exactly.
    sltest::WriteFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\n");
    sltest::Run({"chmod", "+x", opener});
    SetHelpOpener(opener);
    messages.Messages.clear();
    ShowHelp("sl-sched.html#tasks");
    EXPECT_TRUE(messages.Messages.empty());
    // The viewer gets the help file alone as its first argument, without the topic. Since the
    // record is read at once, ShowHelp must not return before the opener has written it.
    EXPECT_EQ(sltest::ReadFile(opener + ".arg"), dir / "sle-help.chm");

    // No desktop viewer at all, or one that fails.
    SetHelpOpener(dir / "no-such-opener");
    ShowHelp();
    sltest::WriteFile(opener, "#!/bin/sh\nexit 3\n");
    SetHelpOpener(opener);
    ShowHelp();
    // One message for the opener that does not exist and one for the opener that ends with exit
    // code 3.
    EXPECT_EQ(messages.Messages.size(), 2u);
    SetHelpOpener({});
    PrgPath = old;
}

TEST(SuiteDefs, WithoutAHookErrorsGoToStandardErrorAndQuestionsAreCancelled) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ShowUserMessage(TUserMessage::umRetryCancel, "question"));
    EXPECT_FALSE(ShowUserMessage(TUserMessage::umError, "an error"));
    // Only the error is printed, with a line end added. The question leaves no trace on standard
    // error.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "an error\n");
}

TEST(SuiteDefs, CaptionsTitlesAndTheAboutText) {
    // ProgramVersion is global and the captions below are built from it, so it is saved here and
    // put back before the user name checks.
    const TFileVersionInfo old = ProgramVersion;
    ProgramVersion.InternalName = "Fetchback";
    ProgramVersion.Version = "6.0.3.12";
    const std::string bits = sizeof(void*) == 8 ? " - 64-bit" : " - 32-bit";
    EXPECT_EQ(PlatformSuffix(), bits);
    EXPECT_EQ(MakeCaption("", ""), "Fetchback");
    EXPECT_EQ(MakeCaption("Restore", ""), "Fetchback - Restore");
    // The caption shows the file name without its folder.
    EXPECT_EQ(MakeCaption("", "/home/u/a b.gz"), "Fetchback [a b.gz]");
    EXPECT_EQ(MakeCaption("Restore", "x.gz"), "Fetchback - Restore [x.gz]");
    EXPECT_EQ(ProgramTitle(0), "Fetchback" + bits);
    EXPECT_EQ(ProgramTitle(3), "Fetchback" + bits + " (Version 6.0.3)");

    // The test program carries a version record; a shell does not.
    TFileVersionInfo self;
    // On Linux /proc/self/exe leads to the running program, so the test reads its own version
    // record.
    ASSERT_TRUE(ReadVersionInfo("/proc/self/exe", self));
    // Three dots mean four parts. The cut below relies on there being a second dot.
    ASSERT_EQ(std::count(self.Version.begin(), self.Version.end(), '.'), 3) << self.Version;
    const std::string twoParts =
        self.Version.substr(0, self.Version.find('.', self.Version.find('.') + 1));
    const std::string years = CopyrightYears();
    const std::string head = "Fetchback" + bits + " (Version 6.0.3.12) - Restore files\r\n" +
                             "Copyright © " + years + " " + std::string(MakerName);
    EXPECT_EQ(ProgramInfo("/bin/sh", "Restore files", 2), head);
    EXPECT_EQ(ProgramInfo("/proc/self/exe", "Restore files", 2),
              head + "\r\nPart of program package:\r\n" + self.InternalName + bits + " (" +
                  twoParts + ")");
    EXPECT_EQ(ProgramInfo("/proc/self/exe", "Restore files", 0),
              head + "\r\nPart of program package:\r\n" + self.InternalName + bits);
    // Four digits of the first year and the hyphen make up the five characters compared, so the
    // test does not depend on the current year.
    EXPECT_EQ(years.substr(0, 5), std::to_string(FirstCopyrightYear) + "-");
    ProgramVersion = old;

    SetInfoUserName("anna");
    EXPECT_EQ(UserNameInfo(), "User name: anna");
    // An empty name removes the override, and the name of the logged-in user is shown again.
    SetInfoUserName({});
    EXPECT_EQ(UserNameInfo(), "User name: " + UserName());
}
