/*
 * Supports programs that work with backup tasks: it builds command-line options, reads the main
 * program's INI files, turns volume labels into mount paths and back, and makes texts for messages
 * and captions. The longest path through it is GetTaskLogName, which reads a task file, resolves
 * the destination through ExpandVolumePath and ExpandDestination, and lets ReplaceLogNameVars fill
 * in the log name. Messages for the user go through ShowUserMessage to a hook, if one is set. The
 * hook, the info user name and the help opener are shared state, each behind its own mutex and
 * copied out before use.
 */
#include "foundation/SlUtils.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/LangUtils.h"
#include "foundation/MainProgram.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/PrintLine.h"
#include "foundation/StringUtils.h"
#include "foundation/WinApiUtils.h"
#include "foundation/WinDevUtils.h"
#include "foundation/WinExecute.h"
#include "platform/Mounts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace sl {

// Built by appending: GCC 12 at -O3 takes chains of "literal" + string for overlapping
// copies (-Wrestrict) and stops the optimised build.
std::string MakeOption(std::string_view name) {
    // The leading blank lets options be appended to a command line one after another.
    std::string option = " /";
    option.append(name);
    return option;
}

// The whole word is quoted, not the value alone: name "t" and value "my task" give a blank
// followed by "/t:my task" with its quotes.
std::string MakeValueOption(std::string_view name, std::string_view value) {
    std::string word = "/";
    word.append(name).append(":").append(value);
    // A quote without a blank must be quoted too: left bare, the splitter would read it
    // as the start of a quoted part and drop it.
    std::string option = " ";
    option.append(MakeQuotedStr(word, " \t\""));
    return option;
}

std::string MakeIntOption(std::string_view name, int64_t value) {
    return MakeValueOption(name, std::to_string(value));
}

std::string GetTaskStatusText(int code) {
    using namespace MainProgram;
    // The exclamation mark is added after translation, so the texts to translate go without it. No
    // case stands for success, and a code without a case reads as an unexpected error: callers
    // have to sort out success beforehand.
    std::string text;
    switch (code) {
    case ecTaskNotFound:
        text = _("Task not found");
        break;
    case ecDestinationNotFound:
        text = _("Destination path not found");
        break;
    case ecSourceNotFound:
        text = _("Source directory not found");
        break;
    case ecBackupErrors:
        text = _("Errors during backup");
        break;
    case ecAborted:
        text = _("The backup was aborted by the user or due to an error");
        break;
    case ecInvalidTask:
        text = _("Invalid task configuration");
        break;
    default:
        text = _("Unexpected error");
        break;
    }
    return text + "!";
}

// ---- messages to the user ------------------------------------------------------------

namespace {
std::mutex gMessageMutex;
// While this is empty, ShowUserMessage falls back to stderr.
TUserMessageHook gMessageHook;
} // namespace

TUserMessageHook SetUserMessageHook(TUserMessageHook hook) {
    std::lock_guard lock(gMessageMutex);
    // After the swap the parameter holds the former hook, which the caller can put back later.
    std::swap(gMessageHook, hook);
    return hook;
}

bool ShowUserMessage(TUserMessage kind, const std::string& text) {
    // The hook is copied under the lock and called outside it: it may take long or call back into
    // these functions, and a thread must not lock a std::mutex it already holds. A hook that was
    // just replaced can therefore still be running.
    TUserMessageHook hook;
    {
        std::lock_guard lock(gMessageMutex);
        hook = gMessageHook;
    }
    if (hook)
        return hook(kind, text);
    // No one to ask: errors are not lost, and a question never counts as agreed.
    if (kind != TUserMessage::umRetryCancel)
        PrintLine(stderr, text);
    return false;
}

// ---- placeholders that need the drives and the environment ----------------------------

std::string ExpandEnvToken(std::string_view token) {
    const size_t open = token.find('(');
    // For "%evar(HOME)%" open is 5 and close 10, which leaves the four characters of HOME. Without
    // a "(" close takes over npos, so the one test below covers both missing brackets.
    const size_t close = open == std::string_view::npos ? open : token.find(')', open + 1);
    if (close == std::string_view::npos)
        return {};
    const std::string name(token.substr(open + 1, close - open - 1));
    if (name.empty() || name.find('=') != std::string::npos)
        return {};
    // An unset variable and one set to an empty text look the same to the caller;
    // ExpandDestination keeps the token in both cases.
    const char* value = std::getenv(name.c_str());
    return value ? value : std::string();
}

std::string ExpandDestination(std::string_view destination, std::string_view volume,
                              int64_t runNumber) {
    // The volume goes in first because ReplaceDateTimeVars, called at the end, deletes any
    // %volume% still present.
    std::string s = ReplaceTextNoCase(destination, "%volume%", volume);
    // Each token is looked up on its own: names of variables differ by case here.
    size_t from = 1;
    while (from <= s.size()) {
        const size_t pos = TextPosEx(EnvVarPrefix, s, from);
        if (pos == 0)
            break;
        const size_t close = s.find(")%", pos - 1 + EnvVarPrefix.size());
        if (close == std::string::npos)
            break;
        // pos counts from 1, close from 0. In "/b/%evar(X)%/c" pos is 4 and close 10, so length is
        // 10 + 2 - 3 = 9, the whole token with its ")%".
        const size_t length = close + 2 - (pos - 1);
        const std::string value = ExpandEnvToken(std::string_view(s).substr(pos - 1, length));
        if (value.empty()) {
            // Kept for the main program, which may know the variable.
            from = pos + length;
        } else {
            s.replace(pos - 1, length, value);
            // The search goes on behind the inserted value, so a value that itself contains
            // "%evar(" is not expanded and cannot keep the loop running.
            from = pos + value.size();
        }
    }
    return ReplaceDateTimeVars(s, runNumber);
}

namespace {

// The mount point that holds an absolute path ("/" for the root); empty for a relative
// path, a volume path or an unreadable mount table.
std::string MountPointOf(std::string_view path) {
    if (path.empty() || path[0] != '/')
        return {};
    const auto mounts = ReadMountTable();
    if (!mounts)
        return {};
    const auto mount = FindMount(*mounts, path);
    return mount ? mount->MountPoint : std::string();
}

// The label of a volume path, or nothing for a plain path.
bool VolumeLabelOf(std::string_view path, std::string& label) {
    if (path.empty() || path[0] != ':')
        return false;
    std::string rest(path);
    // The colons act as quotes around the label: ":Data:/x" gives "Data". What remains in rest is
    // not needed.
    label = ReadNxtQuotedStr(rest, '/', ':');
    return true;
}

} // namespace

std::string ReplaceLogNameVars(std::string_view logName, std::string_view destination) {
    std::string s(logName);
    if (s.find('%') == std::string::npos)
        return s;
    // One moment serves all tokens, so date and time cannot disagree when the clock passes
    // midnight in between.
    const TDateTime now = Now();
    std::string volume;
    // A volume path brings its label along; only for other paths is a local drive asked. For a
    // path that is not local the label stays empty, and after a failed query it is cleared so that
    // nothing left in it gets into the name.
    if (!VolumeLabelOf(destination, volume) && IsLocalVolume(destination) &&
        !GetVolumeName(destination, volume))
        volume.clear();
    // Order as in LogNameVars. Since %dest% comes before %drive% and %volume%, these two are still
    // replaced inside an inserted destination, while a %date% in it stays, its pass being over.
    const std::string values[LogNameVars.size()] = {
        DateText(now),
        TimeText(now),
        YearAndWeekText(now),
        YearAndMonthText(now),
        ZeroPad(4, DecodeDateTime(now).Year),
        UserName(),
        ComputerName(),
        std::string(destination),
        RemoveTrailingChar(MountPointOf(destination), '/'),
        volume,
    };
    for (size_t i = 0; i < LogNameVars.size(); ++i)
        s = ReplaceTextNoCase(s, LogNameVars[i], values[i]);
    return s;
}

// ---- volume paths --------------------------------------------------------------------

int ResolveVolumePath(std::string& path, std::string& label, bool prompt) {
    // path and label are written only for vrResolved; with the other results both keep what the
    // caller passed. ":Data:/daily/x" with the drive at "/mnt/b" becomes "/mnt/b/daily/x", and
    // label becomes "Data".
    if (path.empty())
        return vrNotFound;
    if (path[0] != ':')
        return vrPlainPath;
    std::string rest = path;
    const std::string name = ReadNxtQuotedStr(rest, '/', ':');
    std::string drive;
    // A volume without a name is no volume: an empty label would match every drive
    // that has none.
    bool found = !name.empty() && FindVolumeDrive(name, 0, drive);
    // Each retry looks for the drive again, until it is found or the user gives up. With no hook
    // set ShowUserMessage returns false, so an unattended run does not wait here.
    while (!found && prompt && !name.empty() &&
           ShowUserMessage(
               TUserMessage::umRetryCancel,
               SafeFormat(_("Volume %s not found!\r\nPlease insert medium!"), "\"" + name + "\"")))
        found = FindVolumeDrive(name, 0, drive);
    if (!found)
        return vrNotFound;
    label = name;
    path = AddTrailingDelimiter(drive) + rest;
    return vrResolved;
}

std::string ExpandVolumePath(std::string_view path, bool prompt) {
    std::string resolved(path);
    std::string label;
    // A volume that is not found gives the path back as it was, still beginning with ":". A caller
    // that must know the difference asks IsVolumeAvailable first, as GetTaskLogName does.
    if (ResolveVolumePath(resolved, label, prompt) == vrNotFound)
        return std::string(path);
    return resolved;
}

bool IsVolumeAvailable(std::string_view path) {
    std::string resolved(path);
    std::string label;
    // A plain path counts as available without a look at the disk; an empty path does not.
    return ResolveVolumePath(resolved, label, false) != vrNotFound;
}

std::string ToggleVolumePath(std::string_view path) {
    std::string resolved(path);
    std::string label;
    const int result = ResolveVolumePath(resolved, label, true);
    if (result == vrResolved)
        return resolved;
    // Only a plain path goes on from here; an empty path or a volume that was not found gives an
    // empty result without a further message.
    if (result != vrPlainPath)
        return {};
    // Now the other direction: "/mnt/b/x" on the mount "/mnt/b" labelled "Data" becomes
    // ":Data:/x".
    const std::string drive = MountPointOf(path);
    std::string name;
    if (!drive.empty() && IsLocalVolume(path) && GetVolumeName(path, name) && !name.empty()) {
        // What lies below the mount point follows the label; the path is taken with its
        // links resolved, as the mount was found for it, so the two fit together.
        const std::string real = CanonicalExistingPath(path);
        const std::string root = AddTrailingDelimiter(drive);
        // The delimiter at the end of root keeps "/mnt/bc" from passing as a path below "/mnt/b".
        // The mount point itself lacks that delimiter and needs its own comparison.
        if (real == drive || real.starts_with(root)) {
            std::string quoted;
            // A colon within the label is doubled, so that it is not taken for the closing one
            // when the path is read back: "a:b" becomes ":a::b:/".
            for (const char c : name) {
                quoted += c;
                if (c == ':')
                    quoted += ':';
            }
            return ":" + quoted + ":/" + (real == drive ? std::string() : real.substr(root.size()));
        }
    }
    // A plain path ends here when no mount, local volume or label is found, or when its resolved
    // form lies outside the mount. For a relative path drive is empty, so the message names none.
    ShowUserMessage(TUserMessage::umErrorAtCursor, _("No volume name available for ") + drive);
    return {};
}

std::string MakeDrivePath(std::string_view pattern, std::string_view path) {
    // This test must come before the one for a single "/": "//host/share" loses both slashes,
    // ignores the pattern and becomes "host/share/".
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/')
        return AddTrailingDelimiter(path.substr(2));
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        // A path written on Windows: the drive letter names the folder.
        const std::string letter(1, static_cast<char>(std::toupper(path[0])));
        std::string folder(pattern);
        // The "?" marks the place of the letter: "/mnt/?" and "d:" make the folder "/mnt/D". A
        // pattern without the mark gets the letter at its end.
        const size_t mark = folder.find('?');
        if (mark == std::string::npos)
            folder += letter;
        else
            folder.replace(mark, 1, letter);
        return folder + "\\";
    }
    // A relative path is not put under the pattern; it only gets its trailing delimiter.
    if (path.empty() || path[0] != '/')
        return AddTrailingDelimiter(path);
    std::string folder(pattern);
    // An absolute path has no letter to insert, so the mark is removed: "/srv?" with "/data" gives
    // "/srv/data/".
    if (const size_t mark = folder.find('?'); mark != std::string::npos)
        folder.erase(mark, 1);
    return AddTrailingDelimiter(folder + std::string(path));
}

// ---- the main program's files --------------------------------------------------------

void ReadPrinterSettings(const TMemIniFile& ini, std::string_view section,
                         TPrinterSettings& settings) {
    // The fallbacks come from a freshly initialised record, not from what settings held: a missing
    // key resets its field to the default, whereas the other keys of ReadMainSettings keep the
    // caller's value.
    TPrinterSettings d;
    d.Init();
    settings.PrtName = ini.ReadString(section, "Printer", d.PrtName);
    settings.Margins.Top = ini.ReadInteger(section, "TopMargin", d.Margins.Top);
    settings.Margins.Bottom = ini.ReadInteger(section, "BottomMargin", d.Margins.Bottom);
    settings.Margins.Left = ini.ReadInteger(section, "LeftMargin", d.Margins.Left);
    settings.Margins.Right = ini.ReadInteger(section, "RightMargin", d.Margins.Right);
    settings.FontName = ini.ReadString(section, "FontName", d.FontName);
    settings.FontSize = ini.ReadInteger(section, "FontSize", d.FontSize);
    // The mask drops bits outside the four styles, so a damaged number cannot carry them into
    // FontStyle.
    settings.FontStyle = static_cast<uint32_t>(ini.ReadInteger(section, "FontStyle", 0)) &
                         (fsBold | fsItalic | fsUnderline | fsStrikeOut);
    // Only 1 means landscape; any other number reads as portrait.
    settings.Orientation = ini.ReadInteger(section, "Orientation", 0) == 1
                               ? TPrinterOrientation::poLandscape
                               : TPrinterOrientation::poPortrait;
}

namespace {

std::string ExtractFileName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Three digits make section names such as "Dir000"; the limit of 1000 entries in ReadTaskFile
// keeps the highest index at 999.
std::string Index3(int i) {
    return ZeroPad(3, i);
}

} // namespace

bool ReadMainSettings(const std::string& iniName, TSlSettings& settings) {
    if (!FileExists(iniName))
        return false;
    try {
        const TUnicodeIniFile ini(iniName, TUnicodeIniFile::ForRead);
        // Reading goes into a copy that replaces settings only at the end, so an Exception halfway
        // leaves the caller's values whole. The copy also supplies the fallback for a missing key.
        TSlSettings s = settings;
        s.Directories.TaskDir = ini.ReadString("Config", "JobDir", s.Directories.TaskDir);
        s.Directories.LogDir = ini.ReadString("Config", "ProtDir", s.Directories.LogDir);
        s.OtherSettings.DefDriveId =
            ini.ReadString("Config", "DriveId", s.OtherSettings.DefDriveId);
        s.CopySettings.NoCompress =
            ini.ReadString("Config", "NoCompress", s.CopySettings.NoCompress);
        s.CopySettings.BufferSize =
            ini.ReadInteger("Config", "BufferSize", s.CopySettings.BufferSize);
        ReadPrinterSettings(ini, "Printer", s.PrinterSettings);
        settings = s;
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool ReadTaskFile(const std::string& fileName, TSlTask& task) {
    if (!FileExists(fileName))
        return false;
    try {
        const TUnicodeIniFile ini(fileName, TUnicodeIniFile::ForRead);
        // Again a copy, handed over only after the last folder has been read.
        TSlTask t = task;
        constexpr std::string_view g = "Global";
        t.LogName = ini.ReadString(g, "LogName", t.LogName);
        t.Destination = ini.ReadString(g, "Destination", t.Destination);
        t.BackupCount = ini.ReadInteger(g, "BackupCount", t.BackupCount);
        t.Note = ini.ReadString(g, "Note", t.Note);
        t.DriveId = ini.ReadString(g, "DriveId", t.DriveId);
        t.Compress = ini.ReadBool(g, "Compress", t.Compress);
        t.SendMail = ini.ReadInteger(g, "SendMail", t.SendMail);
        t.Encrypt = ini.ReadInteger(g, "Encrypt", t.Encrypt);
        t.FixPassword = ini.ReadBool(g, "FixPassword", t.FixPassword);
        t.Password = ini.ReadString(g, "Password", t.Password);
        t.LogFile = ini.ReadInteger(g, "LogFile", t.LogFile);
        t.SyncMode = ini.ReadInteger(g, "SyncMode", t.SyncMode);
        t.UseRecycler = ini.ReadBool(g, "UseRecycler", t.UseRecycler);
        t.FtpBackup = ini.ReadBool(g, "FtpBackup", t.FtpBackup);
        t.DestMode = ini.ReadInteger(g, "DestMode", t.DestMode);
        t.DirCount = ini.ReadInteger(g, "DirCount", t.DirCount);
        t.CompressAsZip = ini.ReadBool(g, "CompressAsZip", t.CompressAsZip);
        t.NoCompTypes = ini.ReadString(g, "NoCompTypes", t.NoCompTypes);
        // Folders the caller's task already had are not merged with those of the file; a key
        // missing from a folder section takes its value from DirDefaults instead.
        t.Dirs.clear();
        // A damaged count must not make us read (and hold) thousands of empty folders.
        const int dirCount = std::clamp(t.DirCount, 0, 1000);
        // DirCount keeps the number read, so it can differ from the size of Dirs; loops over the
        // folders should go by Dirs.
        for (int i = 0; i < dirCount; ++i) {
            const std::string section = "Dir" + Index3(i);
            TSlTaskDir d = t.DirDefaults;
            d.Source = ini.ReadString(section, "Source", d.Source);
            d.Regular = ini.ReadBool(section, "Regular", d.Regular);
            d.FilterMode = ini.ReadInteger(section, "FilterMode", d.FilterMode);
            d.Filter = ini.ReadString(section, "Filter", d.Filter);
            d.BackupMode = ini.ReadInteger(section, "BackupMode", d.BackupMode);
            d.Include = ini.ReadString(section, "Include", d.Include);
            d.Exclude = ini.ReadString(section, "Exclude", d.Exclude);
            d.IncludeDirs = ini.ReadBool(section, "IncludeDirs", d.IncludeDirs);
            d.SubCount = ini.ReadInteger(section, "SubCount", d.SubCount);
            d.DirFilter = ini.ReadString(section, "DirFilter", d.DirFilter);
            d.Volume = ini.ReadString(section, "Volume", d.Volume);
            d.SubDirs.clear();
            // The same limit holds for subfolders. A missing entry is added as an empty text, so
            // positions keep matching the numbers in the file.
            for (int j = 0; j < std::clamp(d.SubCount, 0, 1000); ++j)
                d.SubDirs.push_back(ini.ReadString(section, "SubDir" + Index3(j), ""));
            t.Dirs.push_back(std::move(d));
        }
        task = std::move(t);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::string GetLogDir() {
    // The folder from the settings wins over SettingsDir, and AppDataDir is the last resort.
    // GetTaskLogName appends the name directly, hence the trailing delimiter.
    if (!SlSettings.Directories.LogDir.empty())
        return AddTrailingDelimiter(SlSettings.Directories.LogDir);
    if (!SettingsDir.empty())
        return AddTrailingDelimiter(SettingsDir);
    return AppDataDir();
}

std::string GetTaskLogName(const std::string& taskFile) {
    if (taskFile.empty() || !FileExists(taskFile))
        return {};
    std::string logName, destination, volume;
    int runNumber = 1;
    try {
        const TMemIniFile ini(taskFile);
        logName = ini.ReadString("Global", "LogName", "");
        if (logName.empty())
            return {};
        destination = ini.ReadString("Global", "Destination", "");
        // This number drives the counters in the destination, such as "%v#7%"; at 0 or below they
        // stay unexpanded.
        runNumber = ini.ReadInteger("Global", "BackupCount", 1);
        // Only the first folder section supplies the text for %volume%.
        volume = ini.ReadString("Dir000", "Volume", "");
    } catch (const Exception&) {
        return {};
    }
    const std::string name = ExtractFileName(taskFile);
    // LogNameVars has no %taskname%, so it is replaced here: "/jobs/daily.ini" gives "daily".
    logName = ReplaceTextNoCase(logName, "%taskname%", DelExt(name));
    // The destination is expanded only if the log name starts with %dest% and the volume is there.
    // Both volume calls run without prompting, so looking up a log name does not stop to ask for a
    // medium.
    if (StartsTextNoCase(logName, "%dest%") && IsVolumeAvailable(destination)) {
        const std::string dest =
            ExpandDestination(ExpandVolumePath(destination, false), volume, runNumber);
        logName = ReplaceLogNameVars(logName, dest);
    } else
        logName = ReplaceLogNameVars(logName, destination);
    if (IsAbsolutePath(logName) || StartsTextNoCase(logName, "%dest%"))
        return logName;
    return GetLogDir() + logName;
}

// ---- captions and titles -------------------------------------------------------------

namespace {
std::mutex gInfoMutex;
std::string gInfoUserName;

// The version cut to the number of parts by removing trailing ".x" while more remain.
std::string CutVersion(std::string version, int parts) {
    while (std::count(version.begin(), version.end(), '.') + 1 > std::max(parts, 1))
        version.erase(version.rfind('.'));
    return version;
}
} // namespace

std::string MakeCaption(std::string_view text, std::string_view fileName) {
    std::string caption = ProgramVersion.InternalName;
    if (!text.empty())
        caption += " - " + std::string(text);
    // Only the file's name is shown, not its folder.
    if (!fileName.empty())
        caption += " [" + ExtractFileName(fileName) + "]";
    return caption;
}

std::string PlatformSuffix() {
    return IsProcess64() ? " - 64-bit" : " - 32-bit";
}

std::string ProgramTitle(int parts) {
    std::string title = ProgramVersion.InternalName + PlatformSuffix();
    if (parts > 0)
        title += " (" + GetProgVersion(parts, "0.0.0.0") + ")";
    return title;
}

std::string ProgramInfo(const std::string& mainProgramFile, std::string_view description,
                        int parts) {
    // parts applies to the main program's version only; this program's own version is shown as it
    // stands.
    std::string info = ProgramVersion.InternalName + PlatformSuffix() + " (" + _("Version") + " " +
                       ProgramVersion.Version + ") - " + std::string(description);
    info += "\r\n" + SafeFormat(_("Copyright © %s %s"), CopyrightYears(), std::string(MakerName));
    TFileVersionInfo mainInfo;
    if (!mainProgramFile.empty() && ReadVersionInfo(mainProgramFile, mainInfo)) {
        info += "\r\n" + _("Part of program package:") + "\r\n" + mainInfo.InternalName +
                PlatformSuffix();
        if (parts > 0)
            info += " (" + CutVersion(mainInfo.Version, parts) + ")";
    }
    return info;
}

void GetUserDirs(std::string& appPath, std::string& userPath) {
    // GetDefaultDirs fills three paths; the third is not wanted here and is dropped.
    std::string progPath;
    GetDefaultDirs(appPath, userPath, progPath);
}

void SetInfoUserName(std::string name) {
    std::lock_guard lock(gInfoMutex);
    gInfoUserName = std::move(name);
}

std::string UserNameInfo() {
    std::string name;
    {
        std::lock_guard lock(gInfoMutex);
        name = gInfoUserName;
    }
    // An empty stored name counts as not set, so passing an empty text to SetInfoUserName brings
    // UserName() back.
    return _("User name: ") + (name.empty() ? UserName() : name);
}

// ---- texts ---------------------------------------------------------------------------

std::string OrdinalStr(int n) {
    // The texts carry a trailing blank so that a noun can follow directly.
    switch (n) {
    case 0:
        return _("no ");
    case 1:
        return _("1st ");
    case 2:
        return _("2nd ");
    case 3:
        return _("3rd ");
    default:
        return std::to_string(n) + _("th ");
    }
}

int CompareDateTimeText(std::string_view first, std::string_view second) {
    const TFormatSettings& settings = UserFormatSettings();
    TDateTime a = 0, b = 0;
    // An unreadable text counts as 0: two such texts compare equal, and each comes before any date
    // above 0. The value is set again after a failure, whatever the parser left in it.
    if (!TryStrToDateTime(first, a, settings))
        a = 0;
    if (!TryStrToDateTime(second, b, settings))
        b = 0;
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- help ----------------------------------------------------------------------------

namespace {
std::mutex gHelpMutex;
std::string gHelpOpener = "xdg-open";
constexpr std::string_view kHelpFile = "sle-help.chm";
} // namespace

void SetHelpOpener(std::string program) {
    std::lock_guard lock(gHelpMutex);
    // An empty program name restores the default opener.
    gHelpOpener = program.empty() ? "xdg-open" : std::move(program);
}

std::string HelpFileName() {
    // The file name itself goes through translation, so a language can have its own help file. The
    // fallback is returned without a check, which is why ShowHelp tests the file again.
    const std::string translated = PrgPath + _(kHelpFile);
    return FileExists(translated) ? translated : PrgPath + std::string(kHelpFile);
}

void ShowHelp(std::string_view topic) {
    std::string opener;
    {
        std::lock_guard lock(gHelpMutex);
        opener = gHelpOpener;
    }
    // The desktop's viewer opens the file; a topic inside it cannot be addressed from
    // outside, so the file opens at its start.
    (void)topic;
    const std::string file = HelpFileName();
    bool opened = false;
    if (FileExists(file)) {
        try {
            TProcess viewer = StartProcess(JoinCommandLine({opener, file}));
            // The opener hands the file on and ends; one that is still busy after a
            // second has found its viewer.
            const uint32_t result = WaitForProcess(viewer, 1000, false);
            opened = result == 0 || result == WaitTimeout;
        } catch (const Exception&) {
            opened = false;
        }
    }
    // One message covers a missing file, an opener that cannot be started and one that ends with
    // an error.
    if (!opened)
        ShowUserMessage(TUserMessage::umError, _("Help is not available on this system!"));
}

} // namespace sl
