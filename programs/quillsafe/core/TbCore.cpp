/*
 * Backs up, restores and moves the folder of one Thunderbird profile, putting its questions and
 * errors to the host FHost. Create has to run first: it settles the folders, the settings and the
 * list of profiles on which the later steps rely. UseProfile then fixes MailDir and the task file
 * names, and StartBackup writes a task file and runs the main program on it as a child process.
 * Restore goes the same way in reverse, while MoveMailData hands the folder to MoveProfileFolder.
 * Both of these read the profile lists afresh and change MailDir when the data end up elsewhere.
 * Results come back as a TFlowResult, a bool or an exit code, after the reason for a failure has
 * been reported.
 */
#include "programs/quillsafe/core/TbCore.h"

#include "foundation/Crypt.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "foundation/WinShell.h"
#include "platform/ExtSysUtils.h"
#include "platform/Mounts.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "platform/UserDirs.h"
#include "platform/WinExecute.h"
#include "programs/quillsafe/core/ProfileMove.h"

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace quillsafe {

namespace fs = std::filesystem;
namespace MP = sl::MainProgram;

namespace {

const char* const MainCaption = "Backup and restore Thunderbird mail data";
// These masks go in front of the user's ExcludedDirs in each backup task. "calendar-data" must
// stay among them, because SaveBackupJob gives that folder a section of its own that can be
// switched off separately.
const char* const BuiltInFolderMasks = "*cache*,log*,crash*,calendar-data,backup,datareporting";

// Follows symbolic links, so a link to a folder counts as a folder here, unlike the lstat test of
// the same name in ProfileMove.cpp. An empty path or a failed lookup gives false instead of an
// exception.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// Blanks around an item are trimmed and empty items dropped: "a, ,b" gives "a" and "b". A stray
// comma in the settings thus makes no empty mask.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    for (const std::string_view part : sl::SplitText(text, ','))
        if (std::string item = sl::Trim(part); !item.empty())
            items.push_back(std::move(item));
    return items;
}

// Reverses SplitList without any quoting, so an item must not contain a comma itself. The
// separator is added once text is no longer empty: "a" and "b" give "a,b".
std::string JoinList(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

} // namespace

TTbCore::TTbCore(ITbHost& host) : FHost(host) {
    DriveId = sl::DrivePrefix();
}

std::string TTbCore::ProgName() const {
    return sl::_(MainCaption);
}

// Success is judged by whether the folder is there afterwards, not by the error code, so a folder
// that existed before counts as well. An empty name is refused before anything is created.
bool TTbCore::ForceDir(const std::string& folder) const {
    if (folder.empty())
        return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return IsFolder(folder);
}

// ---- start-up ------------------------------------------------------------------------------

void TTbCore::Create(const std::vector<std::string>& arguments) {
    std::string appPath;
    sl::GetUserDirs(appPath, UserPath);
    UserPath = sl::AddTrailingDelimiter(UserPath);
    SlPath = sl::GetMainProgram();

    // The options are copied to members before the settings file is read. Those that compete with
    // a stored value have members of their own (BuDir with DestDir, LogMode with LogChoice,
    // StatusPrompt with StatusMode), so applying the settings does not overwrite them.
    const TCommandLine cl = ParseCommandLine(arguments);
    Force = cl.Force;
    BuDir = cl.BackupDir;
    LogMode = cl.LogMode;
    // LogDir is put straight in front of "%taskname%.log" when a task is written, hence the
    // trailing delimiter. When no folder was given it stays empty and the task gets the bare file
    // name.
    LogDir = cl.LogDir.empty() ? "" : sl::AddTrailingDelimiter(sl::ReplacePathVars(cl.LogDir));
    ExcludedDirs = cl.ExcludedDirs;
    LogOffMode = cl.LogOffMode;
    SuspendMode = cl.SuspendMode;
    LockScreen = cl.LockScreen;
    WaitDelay = cl.WaitDelay;
    StatusPrompt = cl.StatusPrompt;
    MailProfile = cl.MailProfile;
    UnknownOptions = cl.UnknownOptions;

    // The task folder: /taskdir:, else the documents folder's "Stowline", which the main
    // program's own JobDir replaces when it names a folder.
    // The main program's settings also give the printer settings of the log viewer.
    const std::string mainIni = sl::AddPath(sl::SettingsDir, MP::IniName);
    // The main settings are read only when their file exists, and the task folder in them is
    // considered only if that reading succeeded.
    const bool haveMainIni =
        sl::FileExists(mainIni) && sl::ReadMainSettings(mainIni, sl::SlSettings);
    JobDir.clear();
    if (!cl.TaskDir.empty())
        JobDir = sl::AddTrailingDelimiter(sl::ExpandPath(sl::ReplacePathVars(cl.TaskDir)));
    // This catches both a missing /taskdir: option and one that names no existing folder; either
    // way the default applies. The default itself need not exist yet, since CheckEnvironment
    // creates it before a run.
    if (!IsFolder(JobDir)) {
        JobDir = sl::AddPath(UserPath, "Stowline/");
        if (haveMainIni && IsFolder(sl::SlSettings.Directories.TaskDir))
            JobDir = sl::AddTrailingDelimiter(sl::SlSettings.Directories.TaskDir);
    }
    JobDir = sl::AddTrailingDelimiter(sl::ExpandPath(JobDir));

    // IniName also decides where the record of a move lies (see MoveJournalName), so it has to be
    // set before ReportInterruptedMove is called below.
    IniName = cl.HasIni ? ResolveIniOption(cl.Ini, sl::SettingsDir)
                        : sl::AddPath(sl::SettingsDir, std::string(ProgramName) + ".ini");
    const TTbSettings settings = ReadTbSettings(IniName);
    // This supplies FThunderbirdDir for the search for the client's folder further down. The
    // stored profile name is not applied here, because it can be checked only once the profiles
    // have been loaded.
    ApplySettings(settings);

    // A move that a kill interrupted is finished or undone before the profiles are read.
    ReportInterruptedMove();
    TbApp = FindThunderbirdDir(FThunderbirdDir, sl::HomeDir());
    ProfFound = LoadProfiles();
    // Noted before a default is filled in below: afterwards MailProfile no longer shows whether
    // the command line named a profile, and CheckForce needs to know that.
    ProfileNamed = !MailProfile.empty();
    // A profile from the command line is kept even if it is not in the list; CheckForce reports it
    // later. Without one, an unattended run takes the default profile, while otherwise the stored
    // name is used if the list still has it, and else MailProfile stays empty.
    if (MailProfile.empty()) {
        if (Force)
            MailProfile = ProfileList.DefProfile;
        else if (ProfileList.IsInList(settings.MailProfile))
            MailProfile = settings.MailProfile;
    }
    // From here on the members hold the state of having no task file. UseProfile later fills them
    // from the profile's own task, if there is one.
    MailMode = mmNone;
    sl::ResetMailData(MailData);
    CryptMode = 0;
    CryptPwd.clear();
    TaskNote.clear();
    SyncMode = 0;
    Changed = false;
    DriveId = sl::DrivePrefix();
    BackupCount = 0;
}

// Counterpart of ApplySettings for saving. RealDir is left out because it is derived from DestDir,
// and MailProfile is included although Create, not ApplySettings, takes it back.
TTbSettings TTbCore::Settings() const {
    TTbSettings s;
    s.Top = Top;
    s.Left = Left;
    s.BackupDirectory = DestDir;
    s.MailProfile = MailProfile;
    s.BackupCalendar = IncludeCalendar;
    s.WaitTime = WaitTime;
    s.StatusWindow = StatusMode;
    s.ExcludedFiles = ExcludedFiles;
    s.ExcludedTypes = ExcludedTypes;
    s.ThunderbirdDir = FThunderbirdDir;
    return s;
}

void TTbCore::ApplySettings(const TTbSettings& s) {
    Top = s.Top;
    Left = s.Left;
    DestDir = s.BackupDirectory;
    // RealDir is DestDir with its volume part expanded, and the two must change together: the task
    // file is given DestDir, while the checks before a backup and the search in Restore use
    // RealDir.
    RealDir = sl::ExpandVolumePath(DestDir, false);
    IncludeCalendar = s.BackupCalendar;
    WaitTime = s.WaitTime;
    StatusMode = s.StatusWindow;
    ExcludedFiles = s.ExcludedFiles;
    ExcludedTypes = s.ExcludedTypes;
    FThunderbirdDir = s.ThunderbirdDir;
}

// ---- profiles ------------------------------------------------------------------------------

bool TTbCore::LoadProfiles() {
    // List, default and problem text are emptied first, so that a failed load leaves nothing of a
    // previously read folder behind. NoProfilesText would otherwise append an outdated reason.
    ProfileList.Clear();
    ProfileList.DefProfile.clear();
    ProfilesProblem.clear();
    return LoadMailProfiles(TbApp, ProfileList, TbEnc, &ProfilesProblem);
}

// The folder in use is part of the result even when the search does not find it: it is then put
// first, labelled "Configured" if it comes from the settings and "Thunderbird" if not.
std::vector<TThunderbirdInstallation> TTbCore::Installations() const {
    std::vector<TThunderbirdInstallation> list = FindThunderbirdInstallations(sl::HomeDir());
    for (const TThunderbirdInstallation& installation : list)
        if (sl::SamePath(installation.Folder, TbApp))
            return list;
    list.insert(list.begin(), {TbApp, FThunderbirdDir.empty() ? "Thunderbird" : "Configured"});
    return list;
}

// Switches to another client folder, or leaves everything on the previous one. The new folder is
// kept only if profiles can be loaded from it; otherwise TbApp is put back and the old list is
// loaded again.
bool TTbCore::UseThunderbirdDir(const std::string& folder) {
    const std::string previous = TbApp;
    TbApp = sl::AddTrailingDelimiter(folder);
    if (!LoadProfiles()) {
        // The text has to be built before the old list is reloaded, because LoadProfiles clears
        // ProfilesProblem, which holds the reason for this failure.
        const std::string text = NoProfilesText();
        TbApp = previous;
        ProfFound = LoadProfiles();
        FHost.ReportError(text);
        return false;
    }
    ProfFound = true;
    return true;
}

std::string TTbCore::NoProfilesText() const {
    const std::string text = sl::_("No Thunderbird profiles found!");
    return ProfilesProblem.empty() ? text : text + "\r\n" + ProfilesProblem;
}

// Reads the lists again instead of relying on those from the start, since Thunderbird or another
// Quillsafe may have changed them meanwhile. On success MailDir is the folder the lists name now,
// which Restore and MoveMailData need before they ask anything.
bool TTbCore::CheckProfile() {
    ProfFound = LoadProfiles();
    if (!ProfFound) {
        FHost.ReportError(NoProfilesText());
        return false;
    }
    if (ProfileList.NotInList(MailProfile)) {
        FHost.ReportError(sl::SafeFormat(sl::_("Profile \"%s\" not found!"), MailProfile));
        return false;
    }
    MailDir = ProfileList.GetFullPath(MailProfile);
    return true;
}

// The name is input and output: it proposes a profile and is changed only when the result is true.
// With a single profile there is nothing to choose, so the user is merely told which one it is.
bool TTbCore::SelectMailProfile(std::string& name) {
    if (ProfileList.Count() == 0)
        return false;
    std::string candidate = name.empty() ? ProfileList.DefaultProfile() : name;
    if (ProfileList.Count() < 2) {
        FHost.Information(sl::SafeFormat(sl::_("Single Thunderbird profile \"%s\" found!"),
                                         ProfileList.GetProfileName(candidate)));
    } else if (!FHost.ChooseProfile(ProfileList, candidate)) {
        return false;
    }
    // The candidate may come from the caller, from the default or from the dialog, so it is looked
    // up once more. A name that is not in the list ends here with false and leaves the caller's
    // name alone.
    const int index = ProfileList.IndexOf(candidate);
    if (index < 0)
        return false;
    name = ProfileList.Name(index);
    return true;
}

// Makes a profile the current one. The order matters: folder and task names derive from
// MailProfile, and the task is loaded last, from the name just built. JobDir must have been set by
// Create. A name missing from the list is kept as given.
void TTbCore::UseProfile(const std::string& name) {
    const int index = ProfileList.IndexOf(name);
    MailProfile = index < 0 ? name : ProfileList.Name(index);
    MailDir = ProfileList.GetFullPath(MailProfile);
    BuTaskName = BackupJobName(JobDir, MailProfile);
    ReTaskName = RestoreJobName(JobDir, MailProfile);
    LoadBackupJob(BuTaskName);
}

// ---- task files ----------------------------------------------------------------------------

void TTbCore::WriteMail(sl::TMemIniFile& ini) const {
    sl::WriteMailData(ini, "Mail", MailData);
}

// The result tells whether a mail could be sent at all: both a server and recipients must be
// present. LoadBackupJob turns mailing off otherwise. The reset keeps entries of a previously
// loaded task from surviving where this one has none.
bool TTbCore::ReadMail(const sl::TMemIniFile& ini) {
    sl::ResetMailData(MailData);
    sl::ReadMailData(ini, "Mail", MailData);
    return !MailData.SMTP.empty() && !MailData.Recipients.empty();
}

std::vector<std::string> TTbCore::FolderMasks() const {
    std::string masks = BuiltInFolderMasks;
    if (!ExcludedDirs.empty())
        masks += "," + ExcludedDirs;
    return SplitList(masks);
}

// Writes the complete task file for the current profile; MailDir must already be set. With forced,
// the command line's backup folder and log mode take precedence over the saved choices, if they
// were given. An error while writing is reported and gives false, and Changed is then left as it
// was.
bool TTbCore::SaveBackupJob(const std::string& taskFile, bool forced) {
    try {
        sl::TUnicodeIniFile ini(taskFile, sl::TUnicodeIniFile::ForWrite);
        ini.WriteProgramInfo("Program", MP::ExeName);
        ini.WriteProgramInfo("Version", Version);
        const std::string_view g = "Global";
        ini.WriteBool(g, "FtpBackup", false);
        ini.WriteString(g, "Destination", forced && !BuDir.empty() ? BuDir : DestDir);
        if (TaskNote.empty())
            TaskNote = "#" + sl::_("Thunderbird mail backup") + "#";
        ini.WriteString(g, "Note", TaskNote);
        ini.WriteString(g, "DriveId", DriveId);
        ini.WriteInteger(g, "SendMail", MailMode);
        WriteMail(ini);
        ini.WriteBool(g, "DeleteFile", false);
        ini.WriteInteger(g, "DeleteDirs", 0);
        ini.WriteBool(g, "Verify", false);
        ini.WriteBool(g, "UseVss", false);
        ini.WriteBool(g, "Compress", !NoCompression);
        ini.WriteBool(g, "CompressAsZip", true);
        ini.WriteString(g, "NoCompTypes", sl::BuiltInNoCompress);
        // CryptMode may still hold a method after encryption was switched off, so EncryptFiles
        // decides: without it the task gets 0, whatever CryptMode says.
        ini.WriteInteger(g, "Encrypt", EncryptFiles ? CryptMode : 0);
        ini.WriteBool(g, "FixPassword", FixPassword);
        ini.WriteStoredPassword(g, "Password", CryptPwd);
        // The task counts log modes one higher than LogChoice: choices 0 and 1 are stored as 1 and
        // 2, and LoadBackupJob subtracts one again. LogMode from the command line is already in
        // the task's numbering and is written unchanged; a negative value means it was not given.
        ini.WriteInteger(g, "LogFile", forced && LogMode >= 0 ? LogMode : LogChoice + 1);
        ini.WriteString(g, "LogName", LogDir + "%taskname%" + "." + "log");
        ini.WriteInteger(g, "Timespan", 2);
        ini.WriteBool(g, "IgnoreDst", true);
        for (const char* key : {"AllowJunctions", "FollowJunctions", "ScanDirectories",
                                "NoWriteCache", "TimestampFile", "SkipUnavailDir"})
            ini.WriteBool(g, key, false);
        ini.WriteInteger(g, "DestMode", 0);
        ini.WriteInteger(g, "SyncMode", SyncMode);
        ini.WriteBool(g, "UseRecycler", UseRecycler);
        ini.WriteBool(g, "CopySummary", false);
        ini.WriteBool(g, "CopyPermissions", false);
        ini.WriteBool(g, "CreationTime", true);
        ini.WriteBool(g, "EmptyDirs", true);
        for (const char* key : {"ClearDest", "ArchBit", "UseArch", "OnlyArch"})
            ini.WriteBool(g, key, false);

        // The masks are numbered from 0 without gaps, and Count tells how many there are. With
        // ExcludedDirs set to "tmp,old" the six built-in masks are followed by two more, so the
        // last index is 7 and Count is 8.
        const std::vector<std::string> masks = FolderMasks();
        for (size_t i = 0; i < masks.size(); ++i)
            ini.WriteString("DirFilter", "Mask" + sl::ZeroPad(3, static_cast<int64_t>(i)),
                            masks[i]);
        // DirCount below has to match the number of entries in dirs; a further source folder needs
        // both changed.
        ini.WriteInteger("DirFilter", "Count", static_cast<int>(masks.size()));
        ini.WriteInteger(g, "DirCount", 2);

        const std::string mailDir = sl::RemoveTrailingChar(MailDir, '/');
        // The keys in which the two source folders differ; what they have in common is written as
        // constants in the loop below.
        struct TDirKeys {
            const char* Section;
            bool Enabled;
            std::string Source;
            int FilterMode;
            std::string Exclude;
            std::string DirFilter;
        };
        // The first entry covers the profile without the masked folders, the second its calendar
        // data, which the masks keep out of the first. The second is written even when calendars
        // are not wanted, with Enabled set to false, so that DirCount stays right.
        const TDirKeys dirs[] = {
            {"Dir000", true, mailDir, 2, ExcludedTypes, JoinList(masks)},
            {"Dir001", IncludeCalendar, sl::AddPath(mailDir, "calendar-data"), 0, "", "backup"},
        };
        for (const TDirKeys& dir : dirs) {
            const std::string_view d = dir.Section;
            ini.WriteBool(d, "Enabled", dir.Enabled);
            ini.WriteString(d, "Source", dir.Source);
            ini.WriteString(d, "Volume", "");
            ini.WriteBool(d, "Regular", false);
            ini.WriteInteger(d, "FilterMode", dir.FilterMode);
            // Only the profile entry has a file filter. The list is kept with commas in the
            // settings but needs bars in the task: "a.dat,b.dat" becomes "a.dat|b.dat".
            if (dir.FilterMode == 2)
                ini.WriteString(d, "Filter", sl::ReplaceChar(ExcludedFiles, ',', '|'));
            ini.WriteBool(d, "ExtRegular", false);
            ini.WriteInteger(d, "ExtFilterMode", 0);
            ini.WriteString(d, "ExtFilter", "*");
            ini.WriteInteger(d, "Attributes", 0);
            ini.WriteInteger(d, "SyncCount", 0);
            ini.WriteInteger(d, "BackupMode", 1);
            ini.WriteString(d, "Exclude", dir.Exclude);
            ini.WriteString(d, "DirFilter", dir.DirFilter);
            ini.WriteBool(d, "IncludeDirs", false);
            ini.WriteInteger(d, "SubCount", 0);
        }
        ini.Save();
    } catch (const sl::Exception&) {
        FHost.ReportError(sl::SafeFormat(sl::_("Error saving task \"%s\"!"), taskFile));
        return false;
    }
    // Reached only after Save has gone through, so unsaved changes stay marked as such when
    // writing fails.
    Changed = false;
    return true;
}

// Takes the choices for the current profile from its task file. Without a file the present values
// simply stay, which is the normal case for a profile not backed up before. Either way the state
// counts as unchanged afterwards.
void TTbCore::LoadBackupJob(const std::string& taskFile) {
    Changed = false;
    if (!sl::FileExists(taskFile))
        return;
    try {
        sl::TUnicodeIniFile ini(taskFile, sl::TUnicodeIniFile::ForRead);
        const std::string_view g = "Global";
        // In the stored note "#" stands for a double quote; the default note written by
        // SaveBackupJob is enclosed in two of them.
        TaskNote = sl::ReplaceChar(ini.ReadString(g, "Note", ""), '#', '"');
        DriveId = ini.ReadString(g, "DriveId", sl::DrivePrefix());
        BackupCount = ini.ReadInteger(g, "BackupCount", 1);
        NoCompression = !ini.ReadBool(g, "Compress", true);
        const bool mailReady = ReadMail(ini);
        const int sendMail = ini.ReadInteger(g, "SendMail", 0);
        // The number is checked against the range of the enumeration before the cast, as the file
        // may hold anything. A valid mode also falls back to mmNone when server or recipients are
        // missing, so SendMail is not set for a mail that could not go out.
        MailMode = sendMail >= mmNone && sendMail <= mmError && mailReady
                       ? static_cast<TMailMode>(sendMail)
                       : mmNone;
        SendMail = MailMode != mmNone;
        CryptMode = ini.ReadInteger(g, "Encrypt", 0);
        EncryptFiles = CryptMode > 0;
        // A dependent option counts only together with the one it belongs to: FixPassword needs
        // encryption, and UseRecycler further down needs synchronisation. A leftover true in the
        // file is ignored otherwise.
        FixPassword = EncryptFiles && ini.ReadBool(g, "FixPassword", false);
        CryptPwd =
            sl::DecryptString(sl::StoredPasswordKey(), ini.ReadString(g, "Password", ""), false);
        // Undoes the shift made on saving: 2 becomes choice 1. A stored 0 or 3 would give -1 or 2,
        // outside the two choices, and is replaced by 0.
        LogChoice = ini.ReadInteger(g, "LogFile", 1) - 1;
        if (LogChoice < 0 || LogChoice > 1)
            LogChoice = 0;
        SyncMode = ini.ReadInteger(g, "SyncMode", 0);
        SyncBackup = SyncMode != 0;
        UseRecycler = SyncBackup && ini.ReadBool(g, "UseRecycler", false);
    } catch (const sl::Exception& e) {
        FHost.ReportError(e.what());
    }
    Changed = false;
}

// An unattended run uses the prompt and delay from the command line, any other run those of the
// settings. The delay is added only for modes that wait. The result serves both the call of the
// main program and the arguments of a shortcut.
std::string TTbCore::GetStatusOptions() const {
    const int mode = Force ? StatusPrompt : StatusMode;
    std::string options = sl::MakeValueOption(MP::Option::Prompt, StatusWord(mode));
    if (StatusHasWait(mode))
        options += sl::MakeIntOption(MP::Option::Wait, Force ? WaitDelay : WaitTime);
    options +=
        sl::MakeValueOption(MP::Option::Status, OnTop ? MP::Status::OnTop : MP::Status::Normal);
    options += sl::MakeOption(MP::Option::Hide);
    options += sl::MakeOption(MP::Option::Force);
    return options;
}

std::string TTbCore::TaskArguments() const {
    return ProfileArguments(MailProfile, GetStatusOptions());
}

std::string TTbCore::ShortcutName() const {
    // Cuts off the folder. Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole
    // name is taken. A task "/jobs/work.ext" leads to "Backup work".
    std::string name = BuTaskName.substr(BuTaskName.rfind('/') + 1);
    return "Backup " + sl::DelExt(name);
}

std::string TTbCore::ShortcutDescription() const {
    return sl::_("Thunderbird mail backup") + ": " + DisplayName();
}

sl::TDesktopShortcut TTbCore::BackupShortcut(const std::string& program, const std::string& name,
                                             const std::string& description,
                                             const std::string& options) const {
    sl::TDesktopShortcut shortcut;
    shortcut.Name = name;
    shortcut.Description = description;
    shortcut.Program = program;
    shortcut.Arguments = ProfileArguments(MailProfile, options);
    shortcut.Icon = sl::ProgramIconFile(program);
    // The program starts in the folder of the task files.
    shortcut.WorkingFolder = JobDir;
    return shortcut;
}

// False covers several cases alike: an unreadable mount table, no profile folder yet, no mount
// found for it, and a missing or empty label.
bool TTbCore::MailDriveHasLabel() const {
    const std::optional<std::vector<sl::TMountEntry>> mounts = sl::ReadMountTable();
    if (!mounts || MailDir.empty())
        return false;
    const std::optional<sl::TMountEntry> mount = sl::FindMount(*mounts, MailDir);
    if (!mount)
        return false;
    const std::optional<std::string> label = sl::GetMountLabel(*mount);
    return label && !label->empty();
}

// ---- runs ----------------------------------------------------------------------------------

bool TTbCore::CheckEnvironment() {
    // Relies on the result of the last LoadProfiles and does not read the lists again. The task
    // folder is checked last because ForceDir creates it, and nothing should be created when one
    // of the other conditions fails.
    if (!ProfFound) {
        FHost.ReportError(NoProfilesText());
        return false;
    }
    if (SlPath.empty()) {
        FHost.ReportError(sl::MainProgramNotFoundText());
        return false;
    }
    if (!ForceDir(JobDir)) {
        FHost.ReportError(sl::SafeFormat(sl::_("Error accessing directory: \"%s\""), JobDir));
        return false;
    }
    return true;
}

// RealDir has its volume expanded already, BuDir has not, hence the different treatment. Date and
// time are filled in at each call, so a folder name with a time in it can differ between two
// calls; StartBackup therefore calls this once and keeps the result.
std::string TTbCore::ExpandedBackupDir(bool forced) const {
    const std::string dir = forced && !BuDir.empty() ? sl::ExpandVolumePath(BuDir, false) : RealDir;
    return sl::ReplaceDateTimeVars(dir, BackupCount);
}

// Prepares everything the main program needs and then runs it: first the destination, then the
// task file, then the profile record. UseProfile must have been called before, as it provides
// MailDir and BackupCount. feOwnError means that the main program was not started.
int TTbCore::StartBackup(const std::string& taskFile, bool forced) {
    const std::string backupDir = ExpandedBackupDir(forced);
    if (backupDir.empty()) {
        FHost.ReportError(sl::_("Destination") + ": " + sl::_("No directory specified!"));
        return feOwnError;
    }
    if (!ForceDir(backupDir)) {
        FHost.ReportError(
            sl::SafeFormat(sl::_("Could not create directory:\r\n\"%s\""), backupDir));
        return feOwnError;
    }
    if (!SaveBackupJob(taskFile, forced))
        return feOwnError;
    try {
        // Restore reads this record to find out whether the profile's folder has changed since the
        // backup, and under which path its data were stored.
        SaveProfileRecord(backupDir, MailProfile, MailDir);
    } catch (const sl::Exception& e) {
        // The backup itself can still be made; only a later restore lacks the record.
        FHost.ReportError(e.what());
    }
    const std::string commandLine =
        sl::QuoteArgument(SlPath) + " " + sl::QuoteArgument(taskFile) +
        sl::MakeValueOption(MP::Option::StartApp, MP::StartApp::Quillsafe) + GetStatusOptions();
    return RunMainBackupProgram(commandLine);
}

// Runs the main program and waits for its end. The result is 0 on success, the program's own code
// where that can be passed on, feNotStarted when it could not be launched and feNoResult for
// everything else. Each failure has been reported by then, so callers only need to look at the
// number.
int TTbCore::RunMainBackupProgram(const std::string& commandLine) {
    sl::TProcess process;
    try {
        process = sl::StartProcess(commandLine);
    } catch (const sl::Exception& e) {
        FHost.ReportError(
            sl::SafeFormat(sl::_("Error on starting Stowline: %s"), std::string(e.what())));
        return feNotStarted;
    }
    // The callback runs during the wait and gives the host a chance to handle its events; without
    // it a window would not respond until the backup has ended.
    const uint32_t result = sl::WaitForProcess(process, 0, true, [this] { FHost.Pump(); });
    if (result == 0)
        return 0;
    // One number carries two kinds of result. With ExitCodeFlag set, the low eight bits are the
    // exit code of the program, so ExitCodeFlag | 3 means code 3; without the flag a value other
    // than 0 is an errno value and is reported through strerror.
    if (result & sl::ExitCodeFlag) {
        const int code = static_cast<int>(result & 0xFF);
        FHost.ReportError(
            sl::SafeFormat(sl::_("Error reported by Stowline: %s"), sl::GetTaskStatusText(code)));
        // Codes of its own beyond 1 to 6 would read as Quillsafe's.
        return code >= MP::ecTaskNotFound && code <= MP::ecInvalidTask ? code : feNoResult;
    }
    FHost.ReportError(sl::SafeFormat(sl::_("Error on executing Stowline: %s"),
                                     std::string(std::strerror(static_cast<int>(result)))));
    return feNoResult;
}

// Asks once and then looks again, since a click on "Continue" does not prove that Thunderbird has
// gone. frDone means it is not running for MailDir, which must therefore be current. The two texts
// complete the question and the refusal for the caller's purpose.
TFlowResult TTbCore::AskToCloseThunderbird(const std::string& action, const std::string& refusal) {
    if (!IsThunderbirdRunning(MailDir))
        return frDone;
    TChoice choice;
    choice.Title = ProgName();
    choice.Text =
        sl::_("Please close the running Thunderbird application\r\nand then click \"Continue\" ") +
        action;
    choice.Buttons = {sl::_("Continue")};
    if (FHost.Choose(choice).Button < 0)
        return frCancelled;
    if (IsThunderbirdRunning(MailDir)) {
        FHost.ReportError(sl::_("Thunderbird is still running - ") + refusal);
        return frFailed;
    }
    return frDone;
}

bool TTbCore::ChooseRestoreSource(const std::string& proposal, const std::string& backupDir,
                                  std::string& source) {
    // Callers may pass the same string as proposal and source. That works because the proposal is
    // used up here, before source is written, and source changes only when a usable folder was
    // chosen.
    std::string start = sl::GetExistingDir(proposal, sl::RemovePathVars(backupDir));
    for (;;) {
        std::string folder;
        if (!FHost.BrowseFolder(sl::_("Select directory from which to restore files"), start, "",
                                folder))
            return false;
        if (GetRestoreMode(folder) >= 0) {
            source = sl::RemoveTrailingChar(folder, '/');
            return true;
        }
        FHost.ReportError(sl::SafeFormat(sl::_("No Thunderbird data found in \"%s\"!"), folder));
        // The next round opens at the rejected folder, so the user can go on from there; the loop
        // ends with a usable folder or a cancelled dialog.
        start = folder;
    }
}

// Finds the backup of the current profile, asks where its data should go, writes a restore task
// and has the main program carry it out. Up to that run the steps can be cancelled without a
// change to the mail data, though a target folder and the task file may have been created. If
// another target was chosen, profiles.ini follows at the end.
TFlowResult TTbCore::Restore() {
    if (!CheckProfile())
        return frFailed;
    if (SlPath.empty()) {
        FHost.ReportError(sl::MainProgramNotFoundText());
        return frFailed;
    }
    const std::string backupDir = sl::ReplaceDateTimeVars(RealDir, BackupCount);
    if (backupDir.empty()) {
        FHost.ReportError(sl::_("Destination") + ": " + sl::_("No directory specified!"));
        return frFailed;
    }
    // Gives the place of a profile folder inside the backup: its path, combined with DriveId by
    // MakeDrivePath, below the backup folder. DriveId comes from the loaded task, so the path
    // matches the one used for that backup.
    const auto mirror = [&](const std::string& folder) {
        return sl::RemoveTrailingChar(sl::AddPath(backupDir, sl::MakeDrivePath(DriveId, folder)),
                                      '/');
    };
    std::string target = MailDir;
    std::string source;
    std::string recorded;
    if (ReadProfileRecord(backupDir, MailProfile, recorded)) {
        const bool moved = !sl::SamePath(recorded, MailDir);
        if (moved && !FHost.Confirm(sl::SafeFormat(
                         sl::_("Thunderbird configuration was changed since last backup!\r\n"
                               "Restore data of profile \"%s\" anyway?"),
                         DisplayName())))
            return frCancelled;
        source = mirror(MailDir);
        // The backup was made from the folder recorded then; after a move that is where
        // its data lie.
        if (moved && !recorded.empty() && IsFolder(mirror(recorded)))
            source = mirror(recorded);
        if (!IsFolder(source)) {
            if (!FHost.Confirm(sl::SafeFormat(
                    sl::_("Could not find backup directory \"%s\"!\r\nRestore from another "
                          "directory?"),
                    source)))
                return frCancelled;
            if (!ChooseRestoreSource(source, backupDir, source))
                return frCancelled;
        } else if (GetRestoreMode(source) < 0) {
            FHost.ReportError(
                sl::SafeFormat(sl::_("No Thunderbird data found in \"%s\"!"), source));
            if (!ChooseRestoreSource(source, backupDir, source))
                return frCancelled;
        }
    } else {
        if (!FHost.Confirm(sl::_("Could not find backup information for selected profile!\r\n"
                                 "Select backup directory manually?")))
            return frCancelled;
        if (!ChooseRestoreSource(backupDir, backupDir, source))
            return frCancelled;
    }
    // Determined again because source may have been replaced by a folder picked by hand. It is not
    // negative here, as each way to this line has already passed that test.
    const int unpackMode = GetRestoreMode(source);
    if (!ForceDir(target)) {
        FHost.ReportError(sl::SafeFormat(sl::_("Could not create directory:\r\n\"%s\""), target));
        return frFailed;
    }

    const std::string title = sl::_("Restore mail data from: ") + backupDir;
    TChoice choice;
    choice.Title = title;
    choice.Text = sl::SafeFormat(
        sl::_("Restoring mail data to \"%s\" will overwrite all existing mails of profile \"%s\"!"),
        target, DisplayName());
    // The answer is an index into this list: 0 leads to the folder dialog, 1 continues with the
    // profile's own folder, and a negative value means cancelled.
    choice.Buttons = {sl::_("Other directory"), sl::_("Continue")};
    choice.CheckText = sl::_("Clear mail profile completely prior to restoring");
    choice.Checked = true;
    choice.Focus = 1;
    const TChoiceAnswer answer = FHost.Choose(choice);
    if (answer.Button < 0)
        return frCancelled;
    // For another folder that is missing or empty this answer stands, as there is nothing in it to
    // clear. Only the question about a folder with contents replaces it.
    bool clear = answer.Checked;
    if (answer.Button == 0) {
        std::string start = UserPath;
        for (;;) {
            std::string folder;
            if (!FHost.BrowseFolder(sl::_("Select directory to which to restore files"), start, "",
                                    folder))
                return frCancelled;
            folder = sl::RemoveTrailingChar(folder, '/');
            start = folder;
            // A missing or empty folder is accepted without a further question. Otherwise the
            // second dialog uses the same buttons: 1 takes the folder despite its contents, 0 goes
            // round the loop to choose again.
            if (!IsFolder(folder) || sl::IsEmptyDir(folder)) {
                target = folder;
                break;
            }
            TChoice notEmpty;
            notEmpty.Title = title;
            notEmpty.Text =
                sl::SafeFormat(sl::_("The selected directory \"%s\" is not empty!"), folder);
            notEmpty.Buttons = choice.Buttons;
            notEmpty.CheckText = sl::_("Clear directory completely prior to restoring?");
            notEmpty.Checked = true;
            notEmpty.Focus = 0;
            const TChoiceAnswer again = FHost.Choose(notEmpty);
            if (again.Button < 0)
                return frCancelled;
            if (again.Button == 1) {
                target = folder;
                clear = again.Checked;
                break;
            }
        }
        if (!ForceDir(target)) {
            FHost.ReportError(
                sl::SafeFormat(sl::_("Could not create directory:\r\n\"%s\""), target));
            return frFailed;
        }
    }
    const bool otherFolder = !sl::SamePath(target, MailDir);
    // profiles.ini must be able to name the other folder before data go there.
    if (otherFolder) {
        try {
            // Called for its checks alone: the prepared update is dropped, and an exception ends
            // the restore while the data are still untouched. The actual change is made by
            // UpdateProfilesIni after the run.
            PrepareProfilesUpdate(TbApp, ProfileList, MailProfile, target);
        } catch (const sl::Exception& e) {
            FHost.ReportError(e.what());
            return frFailed;
        }
    }

    TRestoreJob job;
    job.Source = source;
    job.Target = target;
    job.ClearDest = clear;
    job.UnCompress = unpackMode;
    job.LogFile = LogChoice + 1;
    job.LogName = LogDir + "%taskname%" + "." + "log";
    job.DriveId = DriveId;
    try {
        SaveRestoreJob(ReTaskName, job, Version);
    } catch (const sl::Exception&) {
        FHost.ReportError(sl::SafeFormat(sl::_("Error saving task \"%s\"!"), ReTaskName));
        return frFailed;
    }
    // This check comes after the dialogs because Thunderbird may have been started while they were
    // open, and it must not use the profile while its files are replaced.
    if (const TFlowResult closed =
            AskToCloseThunderbird(sl::_("to start the restore!"), sl::_("restore aborted!"));
        closed != frDone)
        return closed;
    const std::string commandLine = sl::QuoteArgument(SlPath) + " " +
                                    sl::QuoteArgument(ReTaskName) +
                                    sl::MakeOption(MP::Option::Hide) +
                                    sl::MakeValueOption(MP::Option::Prompt, MP::Prompt::Wait) +
                                    sl::MakeOption(MP::Option::Restore);
    // After a failed run profiles.ini is left alone, so the client goes on using its previous
    // folder, even if part of the data has reached another target.
    if (RunMainBackupProgram(commandLine) != 0)
        return frFailed;
    // The client is pointed at the other folder only once the data are there.
    if (otherFolder) {
        // Kept so that MailDir can go back if profiles.ini cannot be changed; MailDir would
        // otherwise name a folder that Thunderbird does not use.
        const std::string previous = MailDir;
        MailDir = target;
        Changed = true;
        try {
            UpdateProfilesIni(TbApp, ProfileList, MailProfile, MailDir);
        } catch (const sl::Exception& e) {
            MailDir = previous;
            FHost.ReportError(
                std::string(e.what()) + "\r\n" +
                sl::SafeFormat(sl::_("The restored mail data are in \"%s\"; Thunderbird still "
                                     "uses \"%s\"."),
                               target, previous));
            return frFailed;
        }
    }
    return frDone;
}

// The record lies beside the settings file. Two running Quillsafes with the same settings thus
// meet at the same file, whose lock admits one move at a time, and the next start with these
// settings finds what an interrupted move left.
std::string TTbCore::MoveJournalName() const {
    return sl::AddPath(sl::GetParentDir(IniName), std::string(ProgramName) + ".move");
}

// An empty text means there is nothing to tell: no record, a record held by a move still in
// progress, or an interrupted move that left nothing worth mentioning.
void TTbCore::ReportInterruptedMove() {
    const TInterruptedMove interrupted = ResolveInterruptedMove(MoveJournalName());
    if (interrupted.Text.empty())
        return;
    if (interrupted.Error)
        FHost.ReportError(interrupted.Text);
    else
        FHost.Information(interrupted.Text);
}

// Moves the current profile to a folder the user picks. Everything that can be refused is checked
// before MoveProfileFolder is called, so these refusals leave the profile where it is. MailDir
// changes only after the move has succeeded and profiles.ini names the new folder.
TFlowResult TTbCore::MoveMailData() {
    // Another Quillsafe may have been killed in a move while this one ran.
    ReportInterruptedMove();
    // Comes after the interrupted move has been settled, because that can rewrite profiles.ini;
    // the list and MailDir are then read in their final state.
    if (!CheckProfile())
        return frFailed;
    if (!FHost.Confirm(sl::_("Move mail data of the selected profile to a different location?")))
        return frCancelled;
    if (const TFlowResult closed =
            AskToCloseThunderbird(sl::_("to move mail data!"), sl::_("cannot move mail data!"));
        closed != frDone)
        return closed;

    // The "Mail" folder is created just so that the dialog can open in it. If it is the profile's
    // own folder already, or cannot be made, the dialog starts at UserPath instead.
    std::string proposal = sl::AddPath(UserPath, "Mail");
    bool made = false;
    if (sl::SamePath(proposal, MailDir)) {
        proposal = UserPath;
    } else if (!IsFolder(proposal)) {
        made = ForceDir(proposal);
        if (!made)
            proposal = UserPath;
    }
    std::string folder;
    const bool chosen =
        FHost.BrowseFolder(sl::_("Select new mail folder"), proposal, TbApp, folder);
    folder = sl::RemoveTrailingChar(folder, '/');
    // The proposal made for the question goes again unless it was taken.
    if (made && (!chosen || !sl::SamePath(folder, proposal)) && sl::IsEmptyDir(proposal)) {
        std::error_code ec;
        fs::remove(proposal, ec);
    }
    if (!chosen)
        return frCancelled;
    const std::string oldDir = sl::RemoveTrailingChar(MailDir, '/');
    const std::string stay = sl::SafeFormat(sl::_("The mail data stay in \"%s\"."), oldDir);
    // Compared as the system resolves them, before anything is made: a folder reached
    // through a link can be the profile's own folder or lie inside it.
    const std::string realOld = sl::CanonicalExistingPath(oldDir);
    const std::string realNew = sl::CanonicalExistingPath(folder);
    if (sl::SamePath(realNew, realOld)) {
        FHost.ReportError(sl::_("The source directory is the same as the destination directory") +
                          ":\r\n" + folder);
        return frFailed;
    }
    // The data must not land inside themselves or mix with other files.
    if (sl::IsSubPath(realOld, realNew)) {
        FHost.ReportError(sl::SafeFormat(
            sl::_("The new mail folder \"%s\" lies inside the profile's folder!"), folder));
        return frFailed;
    }
    // MoveProfileFolder would refuse a filled folder too, with ENOTEMPTY; testing here allows a
    // message that names the folder. A folder that does not exist yet is fine.
    if (IsFolder(folder) && !sl::IsEmptyDir(folder)) {
        FHost.ReportError(
            sl::SafeFormat(sl::_("The selected directory \"%s\" is not empty!"), folder));
        return frFailed;
    }
    // What profiles.ini will say is settled before a byte moves: a folder its encoding
    // cannot hold, or a list we may not write, refuses the move while nothing has moved.
    TProfilesUpdate update;
    try {
        // The prepared update is kept and committed later from within the move, so what is written
        // then is what was checked here.
        update = PrepareProfilesUpdate(TbApp, ProfileList, MailProfile, folder);
    } catch (const sl::Exception& e) {
        FHost.ReportError(std::string(e.what()) + "\r\n" + stay);
        return frFailed;
    }
    // The new folder's parents are made; the folder itself comes with the move.
    if (!ForceDir(sl::GetParentDir(folder))) {
        FHost.ReportError(sl::SafeFormat(sl::_("Could not create directory:\r\n\"%s\""), folder) +
                          "\r\n" + stay);
        return frFailed;
    }
    TProfileMove move;
    move.Source = oldDir;
    move.Destination = folder;
    move.JournalName = MoveJournalName();
    move.TbApp = TbApp;
    // The section goes into the record together with TbApp: after a kill the next start uses both
    // to look up which folder profiles.ini names.
    move.Section = ProfileList.IsInList(MailProfile)
                       ? ProfileList.Profile(ProfileList.IndexOf(MailProfile)).Section
                       : std::string();
    // profiles.ini names the new folder once the profile is whole there, before anything
    // of the old one goes: a kill at any moment leaves it naming a whole profile.
    move.NameDestination = [this, &update]() -> std::string {
        // Turns the exception into the form MoveProfileFolder expects: an empty text means the
        // lists name the new folder, any other text makes it undo the rename or remove the copy.
        // The captured reference to update holds because this runs during the call below, while
        // the local still exists.
        try {
            CommitProfilesUpdate(update, ProfileList);
            return {};
        } catch (const sl::Exception& e) {
            return e.what();
        }
    };
    const TProfileMoveResult moved = MoveProfileFolder(move);
    const std::string failed =
        sl::SafeFormat(sl::_("Error moving mail data from \"%s\"\r\nto \"%s\""), oldDir, folder);
    // Tested before Error, because a refusal over such entries sets Error to ENOTSUP as well and
    // would otherwise get only the general message.
    if (!moved.Special.empty()) {
        std::string names;
        // The message stays readable by naming at most ten entries: with 13 of them, ten are
        // listed and "and 3 more" follows.
        for (size_t i = 0; i < moved.Special.size() && i < 10; ++i)
            names += "\r\n\"" + moved.Special[i] + "\"";
        if (moved.Special.size() > 10)
            names += "\r\n" + sl::SafeFormat(sl::_("and %d more"),
                                             static_cast<int>(moved.Special.size() - 10));
        FHost.ReportError(failed + "\r\n" +
                          sl::_("These entries cannot be copied to another file system (pipes, "
                                "sockets, devices); move or remove them first:") +
                          names + "\r\n" + stay);
        return frFailed;
    }
    if (moved.Error != 0) {
        std::string reason = std::strerror(moved.Error);
        // A record held by another Quillsafe comes back as EBUSY with NotRecorded unset, so it
        // gets a text of its own; NotRecorded stands for other failures to open or write the
        // record.
        if (moved.Error == EBUSY)
            reason = sl::_("Another move of mail data is in progress.");
        else if (moved.NotRecorded)
            reason =
                sl::SafeFormat(sl::_("The move cannot be recorded in \"%s\""), move.JournalName) +
                ": " + reason;
        FHost.ReportError(failed + "\r\n" + reason + "\r\n" + stay);
        return frFailed;
    }
    // Error is 0 in this case although the profile has not moved as wanted, so this test is needed
    // besides the one above. MailDir is left unchanged in all three outcomes, in line with what
    // profiles.ini still says.
    if (!moved.ListError.empty()) {
        // The client must find its data where profiles.ini says they are: the copy went
        // again, or the renamed folder went back.
        if (!moved.Renamed)
            FHost.ReportError(moved.ListError + "\r\n" + stay);
        else if (moved.UndoError == 0)
            FHost.ReportError(
                moved.ListError + "\r\n" +
                sl::SafeFormat(sl::_("The mail data were moved back to \"%s\"."), oldDir));
        else
            FHost.ReportError(
                moved.ListError + "\r\n" +
                sl::SafeFormat(
                    sl::_("The mail data are now in \"%s\", but Thunderbird still looks for "
                          "them in \"%s\": they could not be moved back (%s)."),
                    folder, oldDir, std::string(std::strerror(moved.UndoError))));
        return frFailed;
    }
    // Leaves a folder at the old path, empty if the move took everything. The result is not looked
    // at, since the data are already in the new place and the outcome does not depend on it.
    ForceDir(oldDir);
    MailDir = folder;
    Changed = true;
    // Remains in the old folder do not make the move a failure: the new folder is complete and
    // named in profiles.ini, so the success message still follows and the result is frDone.
    if (moved.SourceLeft)
        FHost.ReportError(sl::SafeFormat(
            sl::_("The mail data are in \"%s\"; the old folder \"%s\" could not be removed "
                  "completely."),
            folder, oldDir));
    FHost.Information(
        sl::SafeFormat(sl::_("Mail data successfully moved to:\r\n\"%s\""), PathName()));
    return frDone;
}

// Handles a run started with the force option. False means that this is no such run and the caller
// should go on normally; true means the run is over and ExitCode holds its result. An unknown
// option or profile returns at once, without the end action, while a failed environment check or
// backup still leads to it.
bool TTbCore::CheckForce() {
    if (!Force)
        return false;
    // An option that is none of ours where no profile is named may be a profile's name
    // read as an option: the default profile is not backed up in its place.
    if (!ProfileNamed && !UnknownOptions.empty()) {
        FHost.ReportError(sl::SafeFormat(sl::_("Unknown option \"%s\"!"), UnknownOptions.front()) +
                          "\r\n" +
                          sl::_("No profile was backed up. A profile whose name begins with "
                                "\"-\" is named after \"--\"."));
        ExitCode = feOwnError;
        return true;
    }
    if (CheckEnvironment()) {
        if (ProfileList.NotInList(MailProfile)) {
            FHost.ReportError(sl::SafeFormat(sl::_("Profile \"%s\" not found!"), DisplayName()));
            ExitCode = feOwnError;
            return true;
        }
        if (LockScreen) {
            // The screen is locked before the backup starts, so it is covered while the backup
            // runs. A failure here is only reported, as the backup does not depend on it.
            try {
                sl::LockSession(*Power);
            } catch (const sl::EPowerError& e) {
                FHost.ReportError(sl::_("Error on locking the screen:") + " " + e.what());
            }
        }
        // Must precede StartBackup: it sets MailDir and BuTaskName and loads the task's choices,
        // on which the new task file and the destination are based.
        UseProfile(MailProfile);
        ExitCode = StartBackup(BuTaskName, true);
    } else {
        ExitCode = feOwnError;
    }
    ExecuteEndAction();
    return true;
}

// Carries out what should follow an unattended run. Logging off, restarting and switching off take
// precedence: each returns at once, even on an error, and SuspendMode is considered only with
// dmNone.
void TTbCore::ExecuteEndAction() {
    try {
        switch (LogOffMode) {
        case sl::TDownMode::dmNone:
            break;
        case sl::TDownMode::dmLogOff:
            sl::LogOffSession(*Power);
            return;
        case sl::TDownMode::dmRestart:
            sl::RebootSystem(*Power);
            return;
        // Every mode not listed above ends in switching off, so a value added to TDownMode needs
        // its own case here.
        default:
            sl::PowerOffSystem(*Power);
            return;
        }
    } catch (const sl::EPowerError& e) {
        FHost.ReportError("  *** " +
                          sl::SafeFormat(sl::_("Error on shutting down or logging off!\r\n%s"),
                                         std::string(e.what())));
        return;
    }
    // From here on a suspend mode is set: smHibernate asks for "Hibernate", any other value for
    // "Suspend".
    if (SuspendMode == sl::TSuspendMode::smNone)
        return;
    try {
        Power->Call(
            {SuspendMode == sl::TSuspendMode::smHibernate ? "Hibernate" : "Suspend", {true}});
    } catch (const sl::EPowerError& e) {
        FHost.ReportError("  *** " + sl::SafeFormat(sl::_("Error on suspending system!\r\n%s"),
                                                    std::string(e.what())));
    }
}

} // namespace quillsafe
