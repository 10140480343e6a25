#pragma once
// Quillsafe without its window: the state of the main window, the backup task file of a
// profile, the start of the main program and the wait for it, the restore and the move
// of a profile's mail data, and the unattended run. Questions and messages go through
// the host.

#include "platform/CharsetUtils.h"
#include "platform/Power.h"
#include "programs/quillsafe/core/MailProfiles.h"
#include "programs/quillsafe/core/TbHost.h"
#include "programs/quillsafe/core/TbSettings.h"
#include "services/DesktopShortcut.h"

#include <string>
#include <vector>

namespace sl {
class TMemIniFile;
}

namespace quillsafe {

// Exit codes of an unattended run besides 0 and the main program's 1 to 6.
enum TForceExit : int {
    feNotStarted = 7, // the main program could not be started
    feNoResult = 8,   // its end could not be read, or it ended in an unknown way
    feOwnError = 9,   // Quillsafe's own errors: profile, main program, folders, task file
};

// Results of the restore and the move.
enum TFlowResult : int { frDone = 0, frFailed = 1, frCancelled = 2 };

class TTbCore {
public:
    explicit TTbCore(ITbHost& host);

    // ---- the window's state (names as the window's fields) ----
    std::string UserPath; // documents folder, with "/"
    std::string IniName;  // own settings file
    std::string JobDir;   // folder of the task files, with "/"
    std::string SlPath;   // the main program, empty when not found
    std::string MailDir;  // the profile's mail folder
    std::string DestDir;  // backup folder as typed (placeholders allowed)
    std::string RealDir;  // DestDir with a volume path resolved
    std::string TaskNote;
    std::string LogDir; // /logdir:
    std::string BuDir;  // /backupdir:
    std::string BuTaskName;
    std::string ReTaskName;
    std::string TbApp; // the mail client's folder, with "/"
    sl::TTextEncoding TbEnc = sl::TTextEncoding::teUtf8;
    std::string DriveId;
    std::string ExcludedFiles{DefaultExcludedFiles};
    std::string ExcludedTypes{DefaultExcludedTypes};
    std::string ExcludedDirs;
    std::string MailProfile;
    std::string CryptPwd;
    std::string Version = "6.0";
    bool ProfFound = false;
    bool Changed = false;
    bool Force = false;
    bool ProfileNamed = false;               // the command line named the profile
    std::vector<std::string> UnknownOptions; // options of the command line that are not ours
    bool LockScreen = false;
    TProfileList ProfileList;
    sl::TDownMode LogOffMode = sl::TDownMode::dmNone;
    sl::TSuspendMode SuspendMode = sl::TSuspendMode::smNone;
    int BackupCount = 0;
    int StatusPrompt = stDelay; // from the command line
    int WaitDelay = 5;          // from the command line
    int LogMode = -1;
    int SyncMode = 0;
    int CryptMode = 0;
    TMailMode MailMode = mmNone;
    sl::TMailData MailData; // the task file's [Mail] section

    // ---- the window's controls, as a plain record ----
    int Top = -1; // window position
    int Left = -1;
    int StatusMode = stDelay; // "Status window"
    int WaitTime = 5;         // "Status display time"
    bool OnTop = false;       // "Show always on top"
    bool IncludeCalendar = true;
    bool NoCompression = false;
    bool EncryptFiles = false;
    bool FixPassword = false;
    int LogChoice = 0; // 0 "Short", 1 "Long"
    bool SyncBackup = false;
    bool UseRecycler = false;
    bool SendMail = false;

    // The session manager for the end action; tests replace it.
    sl::TLogindCaller* Power = &sl::DefaultLogindCaller();

    // The exit code of the unattended run.
    int ExitCode = 0;

    // ---- start-up ----
    // What the main window's creation does without drawing: folders, the main program,
    // the command line, the task folder, the own settings and the profiles. The
    // settings folder (sl::SettingsDir) must be chosen before.
    void Create(const std::vector<std::string>& arguments);
    // The own settings as they are written when the window closes.
    TTbSettings Settings() const;
    void ApplySettings(const TTbSettings& settings);

    // ---- profiles ----
    // Reads the profile list again; true when a profile was found.
    bool LoadProfiles();
    // Why no profile was found when the list exists but was not read; empty otherwise.
    std::string ProfilesProblem;
    // "No Thunderbird profiles found!" and the reason, when there is one.
    std::string NoProfilesText() const;
    // The client's installations found below home (plain, Flatpak, Snap), with the folder
    // in use first when it is none of them.
    std::vector<TThunderbirdInstallation> Installations() const;
    // Uses the client's folder from now on and reads its profiles. False, with the
    // message, when it holds none: the folder in use stays.
    bool UseThunderbirdDir(const std::string& folder);
    // Keeps the folder in use as [Config] ThunderbirdDir, the user's choice.
    void RememberThunderbirdDir() { FThunderbirdDir = TbApp; }
    // Reloads the profiles and checks the chosen one; its folder becomes MailDir.
    bool CheckProfile();
    // The choice of a profile (the selection when there are several); false when there
    // is none, the user cancels or the choice is no profile.
    bool SelectMailProfile(std::string& name);
    // Makes the profile the current one: mail folder, task file names, the task file.
    void UseProfile(const std::string& name);
    std::string DisplayName() const { return ProfileList.GetProfileName(MailProfile); }
    std::string PathName() const { return ProfileList.GetPathName(MailProfile); }

    // ---- task files ----
    // The folder masks: the built-in ones and ExcludedDirs.
    std::vector<std::string> FolderMasks() const;
    bool SaveBackupJob(const std::string& taskFile, bool forced);
    void LoadBackupJob(const std::string& taskFile);
    // " /prompt:... [/wait:n] /status:... /hide /force".
    std::string GetStatusOptions() const;
    // The arguments a scheduled task or a shortcut gives Quillsafe for the profile.
    std::string TaskArguments() const;
    // "Backup " and the task file's name without folder and extension.
    std::string ShortcutName() const;
    // "Thunderbird mail backup: " and the profile's display name.
    std::string ShortcutDescription() const;
    // The desktop shortcut that starts the program unattended for the profile, with the
    // options (GetStatusOptions, or as the shortcut dialog changed them).
    sl::TDesktopShortcut BackupShortcut(const std::string& program, const std::string& name,
                                        const std::string& description,
                                        const std::string& options) const;

    // Whether the drive that holds the mail folder has a label, which "%volume%" needs.
    bool MailDriveHasLabel() const;

    // ---- runs ----
    bool CheckEnvironment();
    // The backup folder of a run with its placeholders expanded.
    std::string ExpandedBackupDir(bool forced) const;
    // 0, the main program's code 1 to 6, or a TForceExit code.
    int StartBackup(const std::string& taskFile, bool forced);
    int RunMainBackupProgram(const std::string& commandLine);
    TFlowResult Restore();
    TFlowResult MoveMailData();
    // The record of a move in progress, beside the settings file.
    std::string MoveJournalName() const;
    // Finishes or undoes a move that a kill interrupted, and says what was done.
    void ReportInterruptedMove();
    // The unattended run; true when the program must end (ExitCode tells how it went).
    bool CheckForce();

private:
    ITbHost& FHost;
    std::string FThunderbirdDir; // [Config] ThunderbirdDir, kept as it is
    std::string ProgName() const;
    TFlowResult AskToCloseThunderbird(const std::string& action, const std::string& refusal);
    bool ChooseRestoreSource(const std::string& proposal, const std::string& backupDir,
                             std::string& source);
    bool ForceDir(const std::string& folder) const;
    // The [Mail] section: written and read with the task file.
    void WriteMail(sl::TMemIniFile& ini) const;
    // Whether the record names a server and recipients.
    bool ReadMail(const sl::TMemIniFile& ini);
    void ExecuteEndAction();
};

} // namespace quillsafe
