#pragma once
// The program environment every program of the suite sets up at start: where the running
// program lives and what it is called, the suite's settings folder and configuration file
// (Stowline.cfg), the language in use, and where the main backup program is.
//
// Start-up of a program, before its main window:
//   PrgName = "Fetchback";                                     // the program's own name
//   InitTranslation(GetIniPath(DefaultSettingsSubDir), MainProgram::CfgName, {"qt", "Units"});
// and when the main window is created:
//   const std::string iniName = InitSettingsDir(false, true);  // SettingsDir, MainIniName
//   PrepareSettingsFile(iniName);                              // copy or migrate an old one
//
// Folders here always end with "/". Nothing in this unit raises to its caller: a missing
// registry value, configuration file or folder gives the default.

#include "foundation/FileUtils.h"
#include "foundation/WinApiUtils.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// ---- program environment -------------------------------------------------------------

// The folder of the running program's file, with a trailing "/".
extern std::string PrgPath;
// The program's proper name ("Fetchback"), fixed by the program at start whatever its
// executable is called: it names the program's settings file and log.
extern std::string PrgName;
// Full path of the suite's configuration file in use (Stowline.cfg); set by
// InitTranslation and moved by the options /ini: and /portable.
extern std::string CfgName;
// The two-letter language code in use; empty until InitTranslation.
extern std::string LangCode;
// The settings folder in use, with a trailing "/"; set by InitSettingsDir.
extern std::string SettingsDir;
// Full path of the main program's settings file (Stowline.ini) in SettingsDir; stays
// empty for a program that reads nothing from it.
extern std::string MainIniName;
// The version record of the running program, set by InitVersion: its InternalName is
// the program name, its Comments the version text shown.
extern TFileVersionInfo ProgramVersion;

// The running program's file as the system names it (the link a file name was started
// through resolved); otherwise when the system cannot say.
std::string RunningProgramFile(const std::string& otherwise = {});

// The program's arguments without the program itself. By default those the process was
// started with; a program or a test may set them.
const std::vector<std::string>& ProgramArguments();
void SetProgramArguments(std::vector<std::string> arguments);

// ---- settings folder -----------------------------------------------------------------

// The settings path used when the registry names none: relative, so below the user's
// application-data folder.
inline constexpr std::string_view DefaultSettingsSubDir = "Stowline6/";
// The folder of the previous version's settings, below the application-data folder.
inline constexpr std::string_view PreviousSettingsSubDir = "Stowline5/";

// The user's roaming application-data folder ($XDG_CONFIG_HOME, else ~/.config) with a
// trailing "/".
std::string AppDataDir();
// The application-data folder and the sub-folder; PrgPath when there is no application-
// data folder. With create the folder is made with its parents (mode 0700: it holds
// enciphered passwords), and PrgPath is the result when that fails.
std::string GetSettingsDir(std::string_view subFolder, bool create);
// The registry value IniPath of the current user, or the default when it is missing or
// empty, as a folder (ResolveSettingsPath): a relative path lies below the application-
// data folder wherever it is used, never below the current folder.
std::string GetIniPath(std::string_view defaultPath);
// A settings path as a folder: a relative path below the application-data folder (PrgPath
// without one), an absolute one as it is; always with a trailing "/".
std::string ResolveSettingsPath(std::string_view path);

// The default folders: the settings folder Stowline6/ below the application-data folder
// (not created), the documents folder and the program-files folder, each with a trailing
// "/" when not empty.
void GetDefaultDirs(std::string& appPath, std::string& userPath, std::string& progPath);

// Chooses the settings folder as a main window does at creation and sets SettingsDir and
// MainIniName: the program folder with useProgramFolder (or without an application-data
// folder), else IniPath with the default folder Stowline6/. The folder is created (mode
// 0700); when that fails the default folder is used. MainIniName stays empty unless
// withMainIni. The result is the program's own settings file, SettingsDir + PrgName +
// ".ini".
std::string InitSettingsDir(bool useProgramFolder, bool withMainIni);
// Makes a folder with every missing parent, as the settings folder is made: new folders
// get mode 0700. True when the folder exists afterwards.
bool ForceDirectories(const std::string& folder);

// When the settings file is not in the default folder, does not exist and the default
// folder holds a copy, that copy is copied to it (time stamp kept) and the result is
// true; a settings file inside the default folder gives true and nothing happens.
// Otherwise false. A failed copy is ignored.
bool CopySettingsFile(const std::string& fileName);
// When the settings file does not exist and the previous version's folder below the
// application-data folder holds one of that name, copies it; errors are ignored.
void MigrateSettingsFile(const std::string& appDataDir, const std::string& fileName);
// CopySettingsFile, and MigrateSettingsFile when that gives false: for a program's own
// settings file derived by InitSettingsDir.
void PrepareSettingsFile(const std::string& fileName);

// ---- translation ---------------------------------------------------------------------

// Sets CfgName (the file name, or PrgName + ".cfg" when empty, in the settings path made
// a folder by ResolveSettingsPath), adds the text domains for _(), chooses the language
// (GetLanguageCode) and switches the translation to it.
void InitTranslation(std::string_view settingsPath, std::string_view cfgFileName,
                     std::initializer_list<std::string_view> domains);
// Evaluates /lang:, /ini: and /portable of the program's arguments (moving CfgName for
// the last two) and, without a language from the command line, [Language] LangID of
// CfgName. The result is a language code of at most two (lower-case) characters, or
// empty.
std::string ReadLanguageOptions();
// ReadLanguageOptions, else SystemLanguage; stored in LangCode.
std::string GetLanguageCode();
// [Config] DarkMode of CfgName (read only; the suite never writes that file); false when
// the file or key is missing or cannot be read.
bool ReadDarkMode();

// Replaces each %NAME% by the value of the environment variable NAME (empty when it is
// undefined). A "%" without a closing partner ends the expansion: the rest stays as it is.
std::string ExpandEnvVars(std::string_view text);

// "Lw?" when the language in use is German, else "Drv?": the pattern that names a
// folder per source drive.
std::string DrivePrefix();

// ---- version ---------------------------------------------------------------------

// The version text cut to the number of parts (trailing ".x" removed while more remain),
// after the translated word "Version" and a blank: "Version 6.0.3".
std::string VersionString(std::string_view version, int parts);
// VersionString of ProgramVersion.Version, or, when that is empty, of the program file's
// version without its last part (the default when it has none).
std::string GetProgVersion(int parts, std::string_view defaultVersion);

struct TProgramInfo {
    std::string Name;        // ProgramVersion.InternalName
    std::string VersionPart; // " (Version 6.0.3)"
    std::string Title;       // Name + VersionPart
    TFileTime FileTime;      // last write of the program file (UTC); zero when unknown
};
// Reads the running program's version record into ProgramVersion. Without a record its
// InternalName, Version and Copyright become the given name, default version and
// copyright text; with one, only an empty InternalName takes the given name. Comments
// becomes GetProgVersion(parts, "0.0.0.0").
TProgramInfo InitVersion(std::string_view name, std::string_view defaultVersion,
                         std::string_view defaultCopyright, int parts);
// What every main window shows as its title: InitVersion with three version parts.
inline TProgramInfo InitProgramInfo(std::string_view name, std::string_view defaultVersion,
                                    std::string_view defaultCopyright) {
    return InitVersion(name, defaultVersion, defaultCopyright, 3);
}

// ---- the main program ----------------------------------------------------------------

// Full path of the main program: the registry value Program of the machine, else
// "Stowline" in PrgPath (beside our own programs); empty when neither names an existing
// file by an absolute path. The current folder is never searched.
std::string GetMainProgram();
// The message for a main program that GetMainProgram did not find: what was not found
// and where it was looked for (the registry file and value, the program folder).
std::string MainProgramNotFoundText();

} // namespace sl
