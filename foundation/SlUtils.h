#pragma once
// The suite's own routines around the main backup program: the builders of its command
// lines and the texts of its exit codes, the placeholders that need drives and the
// environment, volume paths, reading its settings and task files, the log of a task, and
// help. A command line starts with the program's path in double quotes; every builder
// result begins with a blank, so the pieces join without separators.

#include "foundation/BuConsts.h"
#include "foundation/IniFileUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sl {

// " /name"
std::string MakeOption(std::string_view name);
// " /name:value", the option word in double quotes (inner quotes doubled) when it holds
// a blank or a quote, so the receiver's splitting gives the word back whole.
std::string MakeValueOption(std::string_view name, std::string_view value);
std::string MakeIntOption(std::string_view name, int64_t value);

// The text of a main-program exit code, followed by "!".
std::string GetTaskStatusText(int code);

// ---- messages to the user ------------------------------------------------------------

// The boxes the routines below may show. The library has no windows of its own: the
// user-interface library installs a hook that shows the suite's message box; without one
// (no display, unattended runs, tests) errors go to standard error and every question is
// answered with Cancel.
enum class TUserMessage {
    umError,         // an error box
    umErrorAtCursor, // an error box at the mouse position
    umRetryCancel,   // a question: true for Retry
};
using TUserMessageHook = std::function<bool(TUserMessage kind, const std::string& text)>;
// Installs the hook (an empty one restores the default) and gives back the one before.
TUserMessageHook SetUserMessageHook(TUserMessageHook hook);
bool ShowUserMessage(TUserMessage kind, const std::string& text);

// ---- placeholders that need the drives and the environment ----------------------------

// The value of the environment variable named between "(" and ")" of the token; empty
// when there are no parentheses.
std::string ExpandEnvToken(std::string_view token);
// Every %volume% replaced by the volume text; then every %evar(NAME)% whose variable has
// a value replaced by it (the others stay, for the main program to see); then the date,
// time and counter placeholders with the run number.
std::string ExpandDestination(std::string_view destination, std::string_view volume,
                              int64_t runNumber);
// The log-name placeholders replaced: %date%, %time%, %yaw%, %yam%, %year%, %username%,
// %computername%, %dest% (the destination), %drive% (the mount point that holds it,
// without a trailing "/") and %volume% (the label of a volume path, else the label of the
// destination's local drive, else empty).
std::string ReplaceLogNameVars(std::string_view logName, std::string_view destination);

// ---- volume paths --------------------------------------------------------------------
// ":" + label + ":" + "/" + rest names a folder on the drive that carries that label,
// wherever it is mounted; a colon inside the label is written twice.

enum TVolumeResult : int { vrPlainPath = 0, vrResolved = 1, vrNotFound = 2 };

// A plain path gives vrPlainPath; a volume path on a mounted drive becomes that drive's
// mount point and the rest (vrResolved, label returned); an empty path or a volume not
// found gives vrNotFound. With prompt, a missing volume asks "Volume "label" not found!
// Please insert medium!" with Retry and Cancel, and Retry searches again.
int ResolveVolumePath(std::string& path, std::string& label, bool prompt);
// The resolved path, or the path unchanged when the volume is not found.
std::string ExpandVolumePath(std::string_view path, bool prompt);
// True for a plain path, and for a volume path whose volume is mounted.
bool IsVolumeAvailable(std::string_view path);
// A volume path comes back resolved (asking for the medium); a path on a local drive
// with a label comes back as a volume path. Otherwise empty, and for a plain path the
// error "No volume name available for " and the drive at the mouse position.
std::string ToggleVolumePath(std::string_view path);
// The folder that stands for the path's drive in a backup, with a trailing delimiter: a
// path from the root gives the pattern without its "?" followed by the path ("Drv?" and
// "/home/u/x" give "Drv/home/u/x/"); "//server/share/x" gives "server/share/x/"; a
// Windows drive path gives the upper-cased letter in place of the "?" ("Lw?" and "c:\Data"
// give "LwC\"); any other path stays as it is.
std::string MakeDrivePath(std::string_view pattern, std::string_view path);

// ---- the main program's files --------------------------------------------------------

// Reads what the suite takes from Stowline.ini into the record (a program reads into a
// record of its own what only its window uses; the process-wide SlSettings carries the
// printer settings and the log folder): [Config] JobDir
// (Directories.TaskDir), ProtDir (Directories.LogDir), DriveId (OtherSettings.DefDriveId),
// NoCompress and BufferSize (CopySettings), and the section [Printer]. Keys that are
// missing leave the record's values; a file that is missing or cannot be read leaves the
// whole record and gives false.
bool ReadMainSettings(const std::string& iniName, TSlSettings& settings);
// The keys of [Printer] (or another section) into the printer settings; missing keys
// give the defaults of TPrinterSettings::Init.
void ReadPrinterSettings(const TMemIniFile& ini, std::string_view section,
                         TPrinterSettings& settings);
// Reads the keys of a task file the suite uses into the record; missing keys keep the
// record's values (a folder's those of DirDefaults). False when the file is missing or
// cannot be read.
bool ReadTaskFile(const std::string& fileName, TSlTask& task);

// Directories.LogDir of SlSettings with a trailing "/" when set; else SettingsDir; else
// the application-data folder.
std::string GetLogDir();
// The full name of the log the main program writes for the task file, or empty.
std::string GetTaskLogName(const std::string& taskFile);

// ---- captions and titles -------------------------------------------------------------

// The program name (ProgramVersion.InternalName), then " - " and the text when there is
// one, then " [", the file name without its folder and "]" when there is one.
std::string MakeCaption(std::string_view text, std::string_view fileName);
// " - 64-bit" in a 64-bit process, else " - 32-bit".
std::string PlatformSuffix();
// The program name and PlatformSuffix; for parts above 0 also " (" + GetProgVersion + ")".
std::string ProgramTitle(int parts);
// The about text: the program name, PlatformSuffix, " (Version x) - " and the
// description; the copyright line; and, when the given main program's file has a version
// record, "Part of program package:" with that program's name, PlatformSuffix and, for
// parts above 0, its version cut to that many parts. Lines end with CR LF.
std::string ProgramInfo(const std::string& mainProgramFile, std::string_view description,
                        int parts);
// The first two of GetDefaultDirs.
void GetUserDirs(std::string& appPath, std::string& userPath);
// The user name shown in the about boxes: set by the main window at creation, else the
// logged-on user's.
void SetInfoUserName(std::string name);
// "User name: " and that name.
std::string UserNameInfo();

// ---- texts ---------------------------------------------------------------------------

// "no ", "1st ", "2nd ", "3rd ", else the number and "th " (translated).
std::string OrdinalStr(int n);
// Both texts read as date and time with the user's settings (unreadable: 0); -1, 0 or 1
// as the first is earlier than, equal to or later than the second.
int CompareDateTimeText(std::string_view first, std::string_view second);

// ---- help ----------------------------------------------------------------------------

// The program folder and the translated help file name, or "sle-help.chm" when the
// translated file does not exist.
std::string HelpFileName();
// Opens the help file in the desktop's default viewer, at its start: the viewer is
// handed a file, and no viewer takes a page inside a compiled help file from outside, so
// the topic only says which page the caller meant. Where there is no viewer, the error
// "Help is not available on this system!".
void ShowHelp(std::string_view topic = {});
// The program that opens files for the desktop; tests replace it.
void SetHelpOpener(std::string program);

} // namespace sl
