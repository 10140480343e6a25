#pragma once
// Quillsafe's files besides the mail client's: its command line, its own settings file
// "Quillsafe.ini", the restore task file and the profile record in the backup folder,
// and the names of the task files.

#include "foundation/BuConsts.h"
#include "services/dialogs/core/MailData.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillsafe {

inline constexpr const char* ProgramName = "Quillsafe";
inline constexpr std::string_view ConfigSection = "Config";
inline constexpr std::string_view DirectoriesSection = "Directories";
inline constexpr std::string_view ProfileRecordName = "bu-profiles.ini";

// Status-window modes in the order of the choice "Status window"; their words are the
// main program's /prompt: values.
enum TStatusMode : int { stWait = 0, stDelay = 1, stQuiet = 2, stError = 3, stSilent = 4 };
std::string StatusWord(int mode);
// Whether the status display time applies to the mode.
inline bool StatusHasWait(int mode) {
    return mode == stDelay || mode == stError;
}

// When the main program mails its report (the task file's SendMail).
using sl::mmAlways;
using sl::mmError;
using sl::mmNone;
using sl::TMailMode;

// What the command line asks for.
struct TCommandLine {
    bool Force = false;
    bool HasIni = false;
    std::string Ini;
    std::string TaskDir;
    std::string BackupDir;
    int LogMode = -1; // -1 keeps the task file's choice
    std::string LogDir;
    bool Dark = false;
    std::string ExcludedDirs;
    sl::TDownMode LogOffMode = sl::TDownMode::dmNone;
    sl::TSuspendMode SuspendMode = sl::TSuspendMode::smNone;
    bool LockScreen = false;
    int WaitDelay = 5;
    int StatusPrompt = stDelay;
    std::string MailProfile; // the first positional word
    // Options that are none of Quillsafe's, as given.
    std::vector<std::string> UnknownOptions;
};
// Arguments after "--" are positional, whatever they begin with.
inline constexpr std::string_view EndOfOptions = "--";
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);
// The profile name and the options as one command line that gives the name back: the
// name first (quoted where it holds a blank or a quote), or, when it would read as an
// option, last after "--".
std::string ProfileArguments(const std::string& profile, const std::string& options);

// The own settings file's keys.
inline constexpr std::string_view DefaultExcludedFiles =
    "parent.lock,.parentlock,lock,global-messages-db.sqlite";
inline constexpr std::string_view DefaultExcludedTypes = "SQLITE-SHM,SQLITE-WAL,LZ4,BAK,LOCK";

struct TTbSettings {
    int Top = -1;
    int Left = -1;
    std::string BackupDirectory;
    std::string MailProfile;
    bool BackupCalendar = true;
    int WaitTime = 5;
    int StatusWindow = stDelay;
    std::string ExcludedFiles{DefaultExcludedFiles};
    std::string ExcludedTypes{DefaultExcludedTypes};
    std::string ThunderbirdDir; // the mail client's folder when it is not found by itself
};
// A missing file gives the defaults.
TTbSettings ReadTbSettings(const std::string& iniName);
// Raises EWriteError.
void SaveTbSettings(const std::string& iniName, const TTbSettings& settings,
                    std::string_view version);

// The settings file /ini: names: a full path ending in "/" or without extension (or an
// existing folder) is a folder that gets "Quillsafe.ini"; a plain name lies in the
// settings folder (".ini" added without extension); a relative path with a "/" is taken
// against the current folder (".ini" added without extension).
std::string ResolveIniOption(const std::string& value, const std::string& settingsDir);

// jobDir + "tb-" + the profile name made fit for a file name + ".buj".
std::string BackupJobName(const std::string& jobDir, const std::string& profile);
std::string RestoreJobName(const std::string& jobDir, const std::string& profile);

// What is in a backup folder of a profile: 3 "prefs.js.zip", 1 "prefs.js.gz" or
// "prefs.js.gze", 0 "prefs.js", else -1 (nothing that was backed up).
int GetRestoreMode(const std::string& source);

struct TRestoreJob {
    std::string Source;
    std::string Target;
    bool ClearDest = true;
    int UnCompress = 0;
    int LogFile = 1;
    std::string LogName;
    std::string DriveId;
};
// Writes the restore task file for the main program ([Global] erased, other keys kept).
// Raises EWriteError.
void SaveRestoreJob(const std::string& fileName, const TRestoreJob& job, std::string_view version);

// bu-profiles.ini in the backup folder: [profile] Path = the mail folder. Raises
// EWriteError.
void SaveProfileRecord(const std::string& backupDir, const std::string& profile,
                       const std::string& mailDir);
// The recorded folder; false when the file or the profile's entry is missing.
bool ReadProfileRecord(const std::string& backupDir, const std::string& profile,
                       std::string& mailDir);

} // namespace quillsafe
