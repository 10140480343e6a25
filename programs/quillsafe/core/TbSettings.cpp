/*
 * Parses the command line into a struct, turns settings and restore jobs into ini files, and
 * derives the names of those files. The functions are free-standing and keep no state between
 * calls: data comes in as arguments and goes out as a result or into a file. Two pairs must stay
 * in step: what ProfileArguments builds has to be understood by ParseCommandLine, and the profile
 * record is read under the section and key it was written with. Functions that write open the ini
 * file for writing, set their keys and end with Save(); nothing is caught here, so a write error
 * reaches the caller.
 */
#include "programs/quillsafe/core/TbSettings.h"

#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "platform/StringUtils.h"

#include <filesystem>

namespace quillsafe {

namespace MP = sl::MainProgram;

// The mode is used as an index, so the numbers of TStatusMode and the order of the word table have
// to agree.
std::string StatusWord(int mode) {
    return MP::Prompt::WordAt(MP::Prompt::WaitFirst, mode);
}

// One pass from left to right; when an option is repeated, the later one overwrites the earlier.
// An unknown word after "prompt" gives stDelay, the same as leaving the option out. Nothing is
// reported from here: strange options are only collected in UnknownOptions.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine options;
    bool haveProfile = false;
    bool optionsEnd = false;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        // "--" ends the options: a profile whose name begins with "-" comes after it.
        if (!optionsEnd && argument == EndOfOptions) {
            // Only the first "--" is swallowed. A second one is positional, which is how a profile
            // that is itself named "--" gets through.
            optionsEnd = true;
            continue;
        }
        if (optionsEnd || !sl::IsOptionArgument(argument)) {
            // The first positional word wins and later ones are dropped without a message.
            if (!haveProfile)
                options.MailProfile = argument;
            haveProfile = true;
            continue;
        }
        const std::string word = argument.substr(1);
        // ReadOptionValue takes the whole word in and hands the value back in the same variable.
        // Each branch therefore loads value from word again, so that a test never depends on what
        // the one before it left there.
        std::string value = word;
        if (sl::CompareOption(word, "force")) {
            options.Force = true;
        } else if (value = word; sl::ReadOptionValue(value, "ini")) {
            options.HasIni = true;
            options.Ini = value;
        } else if (value = word; sl::ReadOptionValue(value, "taskdir")) {
            options.TaskDir = value;
        } else if (value = word; sl::ReadOptionValue(value, "backupdir")) {
            options.BackupDir = value;
        } else if (value = word; sl::ReadOptionValue(value, "logmode")) {
            // An unreadable number counts as 0. An explicit -1 stays, since it means the task
            // file's choice; anything lower, such as -5, becomes 0.
            options.LogMode = static_cast<int>(sl::StrToInt64Def(value, 0));
            if (options.LogMode < -1)
                options.LogMode = 0;
        } else if (value = word; sl::ReadOptionValue(value, "logdir")) {
            // An empty value stays empty rather than being given a delimiter, which could make it
            // look like a folder.
            options.LogDir = value.empty() ? value : sl::AddTrailingDelimiter(value);
        } else if (sl::CompareOption(word, "dark")) {
            options.Dark = true;
        } else if (value = word; sl::ReadOptionValue(value, "exclude")) {
            options.ExcludedDirs = value;
        } else if (value = word; sl::ReadOptionValue(value, "end")) {
            // This one option can set two results, the log-off mode and the screen lock.
            sl::ReadEndOption(value, options.LogOffMode, options.LockScreen);
        } else if (value = word; sl::ReadOptionValue(value, "suspend")) {
            sl::ReadSuspendOption(value, options.SuspendMode);
        } else if (value = word; sl::ReadOptionValue(value, "wait")) {
            options.WaitDelay = static_cast<int>(sl::StrToInt64Def(value, 5));
        } else if (value = word; sl::ReadOptionValue(value, "prompt")) {
            // Abbreviations count, and the empty word is the first name: "wait".
            if (sl::CompareOption(value, "wait"))
                options.StatusPrompt = stWait;
            else if (sl::CompareOption(value, "quiet"))
                options.StatusPrompt = stQuiet;
            else if (sl::CompareOption(value, "error"))
                options.StatusPrompt = stError;
            else if (sl::CompareOption(value, "silent"))
                options.StatusPrompt = stSilent;
            else
                options.StatusPrompt = stDelay;
        } else if (value = word;
                   !sl::ReadOptionValue(value, "status") && !sl::CompareOption(word, "hide") &&
                   !sl::ReadOptionValue(value, "lang") && !sl::CompareOption(word, "portable")) {
            // The status options that tasks and shortcuts pass on, and the start-up's
            // own, are no strangers here; anything else is kept to be told about.
            options.UnknownOptions.push_back(argument);
        }
    }
    return options;
}

TTbSettings ReadTbSettings(const std::string& iniName) {
    TTbSettings s;
    sl::TUnicodeIniFile ini(iniName, sl::TUnicodeIniFile::ForRead);
    s.Top = ini.ReadInteger(ConfigSection, "Top", s.Top);
    s.Left = ini.ReadInteger(ConfigSection, "Left", s.Left);
    s.BackupDirectory = ini.ReadString(ConfigSection, "BackupDirectory", "");
    s.MailProfile = ini.ReadString(ConfigSection, "MailProfile", "");
    s.BackupCalendar = ini.ReadBool(ConfigSection, "BackupCalendar", true);
    s.WaitTime = ini.ReadInteger(ConfigSection, "WaitTime", 5);
    s.StatusWindow = ini.ReadInteger(ConfigSection, "StatusWindow", stDelay);
    // A number outside the enum, such as 7 from a file edited by hand, falls back to stDelay,
    // because StatusWord passes its index on unchecked.
    if (s.StatusWindow < stWait || s.StatusWindow > stSilent)
        s.StatusWindow = stDelay;
    s.ExcludedFiles = ini.ReadString(ConfigSection, "ExcludedFiles", DefaultExcludedFiles);
    s.ExcludedTypes = ini.ReadString(ConfigSection, "ExcludedTypes", DefaultExcludedTypes);
    s.ThunderbirdDir = ini.ReadString(ConfigSection, "ThunderbirdDir", "");
    return s;
}

// An empty ThunderbirdDir is skipped, not deleted, so emptying the field does not remove a key
// already in the file.
void SaveTbSettings(const std::string& iniName, const TTbSettings& s, std::string_view version) {
    sl::TUnicodeIniFile ini(iniName, sl::TUnicodeIniFile::ForWrite);
    ini.WriteProgramInfo("Program", ProgramName);
    ini.WriteProgramInfo("Version", version);
    ini.WriteInteger(ConfigSection, "Top", s.Top);
    ini.WriteInteger(ConfigSection, "Left", s.Left);
    ini.WriteString(ConfigSection, "BackupDirectory", s.BackupDirectory);
    ini.WriteString(ConfigSection, "MailProfile", s.MailProfile);
    ini.WriteBool(ConfigSection, "BackupCalendar", s.BackupCalendar);
    ini.WriteInteger(ConfigSection, "WaitTime", s.WaitTime);
    ini.WriteInteger(ConfigSection, "StatusWindow", s.StatusWindow);
    // The lists are written even when they equal the defaults. From then on the file's lists
    // count, and a changed default constant no longer reaches that user.
    ini.WriteString(ConfigSection, "ExcludedFiles", s.ExcludedFiles);
    ini.WriteString(ConfigSection, "ExcludedTypes", s.ExcludedTypes);
    // Set by hand only; kept as it is.
    if (!s.ThunderbirdDir.empty())
        ini.WriteString(ConfigSection, "ThunderbirdDir", s.ThunderbirdDir);
    ini.Save();
}

// Variables are replaced first, since they may turn the value into an absolute path. Examples:
// "/data/qs" gives "/data/qs/Quillsafe.ini", "/data/qs.ini" stays as it is, "test" gives
// "test.ini" in settingsDir, and "sub/test" gives "sub/test.ini" below the current folder.
std::string ResolveIniOption(const std::string& value, const std::string& settingsDir) {
    std::string path = sl::ReplacePathVars(value);
    const std::string iniFile = std::string(ProgramName) + ".ini";
    if (sl::IsAbsolutePath(path)) {
        std::error_code ec;
        // Decided before ExpandPath rewrites the path, while a trailing "/" is still as the user
        // typed it. The disk is asked last, for existing folders with a dot in the name such as
        // "/data/conf.d"; with the error code passed in, a failed query counts as no folder
        // instead of throwing.
        const bool isFolder = path.back() == '/' || sl::GetExt(path).empty() ||
                              std::filesystem::is_directory(path, ec);
        path = sl::ExpandPath(path);
        return isFolder ? sl::AddPath(path, iniFile) : path;
    }
    if (sl::GetExt(path).empty())
        path += ".ini";
    if (path.find('/') == std::string::npos)
        return sl::AddPath(settingsDir, path);
    return sl::ExpandPath(path);
}

// In the usual case options is appended without a blank, so it must bring its own: "work" and "
// /force" give "work /force". For a name like "-old" the same options give "/force -- -old", where
// TrimLeft removes the leading blank. "--" is tested separately because the parser would take it
// as the end of the options.
std::string ProfileArguments(const std::string& profile, const std::string& options) {
    if (profile == EndOfOptions || sl::IsOptionArgument(profile))
        return sl::TrimLeft(options + " " + std::string(EndOfOptions) + " " +
                            sl::QuoteArgument(profile));
    return sl::QuoteArgument(profile) + options;
}

std::string BackupJobName(const std::string& jobDir, const std::string& profile) {
    return sl::AddPath(jobDir, "tb-" + sl::ReplaceInvalidChars(profile, '_') +
                                   std::string(MP::BackupTaskExt));
}

// Built from the backup name so that both task files of a profile share their base name. A dot in
// the profile name survives, because the extension being exchanged is the one just appended.
std::string RestoreJobName(const std::string& jobDir, const std::string& profile) {
    return sl::NewExt(BackupJobName(jobDir, profile), MP::RestoreTaskExt);
}

// The stored form of "prefs.js" stands for the whole folder. The order matters when several forms
// lie side by side: zip wins over gz, and the plain file comes last.
int GetRestoreMode(const std::string& source) {
    const std::string prefs = sl::AddPath(source, "prefs.js");
    if (sl::FileExists(prefs + ".zip"))
        return 3;
    if (sl::FileExists(prefs + ".gz") || sl::FileExists(prefs + ".gze"))
        return 1;
    if (sl::FileExists(prefs))
        return 0;
    return -1;
}

// Only the values taken from job vary; the others are fixed for every restore. The key RestoreMode
// is always 0 and is not the answer of GetRestoreMode, while UnCompress comes from the caller.
void SaveRestoreJob(const std::string& fileName, const TRestoreJob& job, std::string_view version) {
    sl::TUnicodeIniFile ini(fileName, sl::TUnicodeIniFile::ForWrite);
    ini.EraseSection("Global");
    // The main program's name goes in here, not Quillsafe's as in SaveTbSettings, because this is
    // a task file for the main program.
    ini.WriteProgramInfo("Program", MP::ExeName);
    ini.WriteProgramInfo("Version", version);
    const std::string_view r = "Restore";
    ini.WriteString(r, "Source", job.Source);
    ini.WriteString(r, "DestDir", job.Target);
    ini.WriteBool(r, "Origin", false);
    ini.WriteInteger(r, "Overwrite", 0);
    ini.WriteInteger(r, "RestoreMode", 0);
    ini.WriteBool(r, "ClearDest", job.ClearDest);
    ini.WriteInteger(r, "LogFile", job.LogFile);
    ini.WriteString(r, "LogName", job.LogName);
    ini.WriteBool(r, "CreationTime", true);
    ini.WriteBool(r, "CopyPermissions", false);
    ini.WriteBool(r, "AllowJunctions", false);
    ini.WriteBool(r, "CopySummary", false);
    ini.WriteBool(r, "EmptyDirs", false);
    ini.WriteInteger(r, "UnCompress", job.UnCompress);
    ini.WriteBool(r, "NoDecrypt", false);
    ini.WriteString(r, "Password", "");
    ini.WriteInteger(r, "BakSecMode", 0);
    ini.WriteBool(r, "BakDirs", true);
    ini.WriteBool(r, "BakFiles", true);
    ini.WriteString(r, "BakPrefix", "~");
    ini.WriteString(r, "BakSuffix", "bak");
    ini.WriteInteger(r, "SyncSecMode", 0);
    ini.WriteBool(r, "SyncDirs", true);
    ini.WriteBool(r, "SyncFiles", true);
    ini.WriteString(r, "SyncPrefix", "_");
    ini.WriteString(r, "SyncSuffix", "sync");
    // Keys from an earlier file are kept unless overwritten, so an old DirPrefix has to be deleted
    // explicitly or it would apply to this restore too.
    ini.DeleteKey(r, "DirPrefix");
    ini.WriteString(r, "DriveId", job.DriveId);
    ini.WriteInteger(r, "Timespan", 2);
    ini.WriteBool(r, "IgnoreDst", true);
    ini.WriteBool(r, "FtpBackup", false);
    ini.WriteBool(r, "SecurityCopies", false);
    ini.Save();
}

// Each profile has its own section, so several profiles can share one backup folder and one record
// file.
void SaveProfileRecord(const std::string& backupDir, const std::string& profile,
                       const std::string& mailDir) {
    sl::TUnicodeIniFile ini(sl::AddPath(backupDir, ProfileRecordName),
                            sl::TUnicodeIniFile::ForWrite);
    ini.WriteString(profile, "Path", mailDir);
    ini.Save();
}

// When the result is false, mailDir is left untouched.
bool ReadProfileRecord(const std::string& backupDir, const std::string& profile,
                       std::string& mailDir) {
    const std::string name = sl::AddPath(backupDir, ProfileRecordName);
    if (!sl::FileExists(name))
        return false;
    sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForRead);
    // Asking for the key itself separates a missing entry from one whose path is empty; the latter
    // returns true with an empty mailDir.
    if (!ini.ValueExists(profile, "Path"))
        return false;
    mailDir = ini.ReadString(profile, "Path", "");
    return true;
}

} // namespace quillsafe
