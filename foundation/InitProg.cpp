#include "foundation/InitProg.h"

#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "platform/FileTrust.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace sl {

std::string RunningProgramFile(const std::string& otherwise) {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        return otherwise;
    path.resize(static_cast<size_t>(n));
    return path;
}

namespace {

std::string RunningProgramFolder() {
    const std::string file = RunningProgramFile();
    return file.empty() ? "./" : file.substr(0, file.find_last_of('/') + 1);
}

std::vector<std::string> StartArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    std::string word;
    while (std::getline(in, word, '\0'))
        words.push_back(word);
    if (!words.empty())
        words.erase(words.begin()); // the program itself
    return words;
}

std::optional<std::vector<std::string>>& Arguments() {
    static std::optional<std::vector<std::string>> arguments;
    return arguments;
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last part of a path; the folder part with its trailing "/" (empty without one).
std::string FileNamePart(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderPart(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Environment names compare ignoring case, as the settings files written on Windows
// expect; an exact match wins.
std::string EnvironmentValue(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos)
        return {};
    if (const char* value = std::getenv(name.c_str()))
        return value;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view line(*entry);
        const size_t equals = line.find('=');
        if (equals != std::string_view::npos && SameText(line.substr(0, equals), name))
            return std::string(line.substr(equals + 1));
    }
    return {};
}

// Every occurrence of pattern (ignoring ASCII case) replaced by value.
std::string ReplaceTextAll(const std::string& text, const std::string& pattern,
                           const std::string& value) {
    std::string result;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text.size() - pos >= pattern.size() &&
            SameText(std::string_view(text).substr(pos, pattern.size()), pattern)) {
            result += value;
            pos += pattern.size();
        } else {
            result += text[pos++];
        }
    }
    return result;
}

std::string LanguageCodeOf(std::string_view value) {
    return LowerCaseAscii(Utf8Head(Trim(value), 2));
}

} // namespace

bool ForceDirectories(const std::string& folder) {
    if (folder.empty())
        return false;
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (DirectoryExists(path))
        return true;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty() || DirectoryExists(part))
            continue;
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return DirectoryExists(path);
}

std::string PrgPath = RunningProgramFolder();
std::string PrgName;
std::string CfgName;
std::string LangCode;
std::string SettingsDir;
std::string MainIniName;
TFileVersionInfo ProgramVersion;

const std::vector<std::string>& ProgramArguments() {
    auto& arguments = Arguments();
    if (!arguments)
        arguments = StartArguments();
    return *arguments;
}

void SetProgramArguments(std::vector<std::string> arguments) {
    Arguments() = std::move(arguments);
}

// ---- settings folder -----------------------------------------------------------------

std::string AppDataDir() {
    return AddTrailingDelimiter(GetAppDataDir());
}

std::string GetSettingsDir(std::string_view subFolder, bool create) {
    const std::string appData = AppDataDir();
    if (appData.empty())
        return PrgPath;
    const std::string folder = AddTrailingDelimiter(appData + std::string(subFolder));
    if (create && !ForceDirectories(folder))
        return PrgPath;
    return folder;
}

std::string GetIniPath(std::string_view defaultPath) {
    std::optional<std::string> value;
    UseIniFilesForRegistry();
    try {
        value = TRegistry(TRegRoot::rrCurrentUser).ReadString(MainProgram::RegistryKey, "IniPath");
    } catch (const Exception&) {
        // An unreadable registry file counts as a missing value.
    }
    if (!value || value->empty())
        return ResolveSettingsPath(defaultPath);
    return ResolveSettingsPath(*value);
}

std::string ResolveSettingsPath(std::string_view path) {
    if (IsAbsolutePath(path))
        return AddTrailingDelimiter(path);
    const std::string appData = AppDataDir();
    return AddTrailingDelimiter((appData.empty() ? PrgPath : appData) + std::string(path));
}

void GetDefaultDirs(std::string& appPath, std::string& userPath, std::string& progPath) {
    appPath = GetSettingsDir(DefaultSettingsSubDir, false);
    userPath = AddTrailingDelimiter(GetPersonalDir());
    progPath = AddTrailingDelimiter(GetProgramFilesDir(0));
}

std::string InitSettingsDir(bool useProgramFolder, bool withMainIni) {
    std::string appPath, userPath, progPath;
    GetDefaultDirs(appPath, userPath, progPath);
    std::string folder;
    if (useProgramFolder || appPath.empty())
        folder = PrgPath;
    else
        folder = GetIniPath(appPath);
    // The default folder is made too when the chosen one cannot be: the program writes
    // its settings there at the end.
    if (!ForceDirectories(folder))
        folder = GetSettingsDir(DefaultSettingsSubDir, true);
    SettingsDir = folder;
    MainIniName = withMainIni ? SettingsDir + std::string(MainProgram::IniName) : std::string();
    return SettingsDir + PrgName + ".ini";
}

bool CopySettingsFile(const std::string& fileName) {
    const std::string defaultCopy =
        GetSettingsDir(DefaultSettingsSubDir, false) + FileNamePart(fileName);
    if (ExpandPath(defaultCopy) == ExpandPath(fileName))
        return true;
    if (FileExists(fileName) || !FileExists(defaultCopy))
        return false;
    try {
        CopyFileTS(defaultCopy, fileName, -1, 0x40000);
    } catch (const Exception&) {
        // The program starts with default settings instead.
    }
    return true;
}

void MigrateSettingsFile(const std::string& appDataDir, const std::string& fileName) {
    if (appDataDir.empty() || FileExists(fileName))
        return;
    const std::string old = AddTrailingDelimiter(appDataDir) + std::string(PreviousSettingsSubDir) +
                            FileNamePart(fileName);
    if (!FileExists(old))
        return;
    try {
        CopyFileTS(old, fileName, -1, 0x40000);
    } catch (const Exception&) {
        // As above: default settings.
    }
}

void PrepareSettingsFile(const std::string& fileName) {
    if (!CopySettingsFile(fileName))
        MigrateSettingsFile(AppDataDir(), fileName);
}

// ---- translation ---------------------------------------------------------------------

void InitTranslation(std::string_view settingsPath, std::string_view cfgFileName,
                     std::initializer_list<std::string_view> domains) {
    const std::string name = cfgFileName.empty() ? PrgName + ".cfg" : std::string(cfgFileName);
    CfgName = ResolveSettingsPath(settingsPath) + name;
    for (const auto domain : domains)
        AddDomainForResourceString(domain);
    UseLanguage(GetLanguageCode());
}

std::string ReadLanguageOptions() {
    std::string code;
    std::string settingsPath;
    bool portable = false;
    for (const auto& argument : ProgramArguments()) {
        // What follows "--" are names (a profile called "/portable", say), never options.
        if (argument == "--")
            break;
        if (!IsOptionArgument(argument))
            continue;
        std::string word = argument.substr(1);
        // A bare "-" or "/" would match every option name.
        if (word.empty())
            continue;
        if (ReadOptionValue(word, "lang")) {
            code = LanguageCodeOf(word);
        } else if (ReadOptionValue(word, "ini")) {
            settingsPath = ExpandEnvVars(word);
        } else if (CompareOption(word, "portable")) {
            portable = true;
            if (settingsPath.empty())
                settingsPath = PrgPath;
        }
    }

    if (!settingsPath.empty()) {
        const std::string cfgFile = FileNamePart(CfgName);
        if (settingsPath.back() == '/') {
            // A folder: the configuration file keeps its name.
            CfgName = AddTrailingDelimiter(ExpandPath(settingsPath)) + cfgFile;
        } else {
            // A settings file: the configuration file goes beside it.
            const std::string name = portable ? NewExt(FileNamePart(settingsPath), "cfg") : cfgFile;
            const bool hasFolder = settingsPath.find('/') != std::string::npos;
            std::string folder;
            if (settingsPath.front() == '/')
                folder = FolderPart(settingsPath);
            else if (portable)
                folder = hasFolder ? PrgPath + FolderPart(settingsPath) : PrgPath;
            else
                folder = hasFolder ? ExpandPath(FolderPart(settingsPath)) : FolderPart(CfgName);
            CfgName = AddTrailingDelimiter(folder) + name;
        }
    }

    if (code.empty() && FileExists(CfgName)) {
        try {
            code = LanguageCodeOf(TMemIniFile(CfgName).ReadString("Language", "LangID", ""));
        } catch (const Exception&) {
            // An unreadable configuration file gives no language.
        }
    }
    return code;
}

std::string GetLanguageCode() {
    std::string code = ReadLanguageOptions();
    if (code.empty())
        code = SystemLanguage();
    LangCode = code;
    return code;
}

bool ReadDarkMode() {
    if (!FileExists(CfgName))
        return false;
    try {
        return ReadIniBool(CfgName, "Config", "DarkMode", false);
    } catch (const Exception&) {
        return false;
    }
}

std::string ExpandEnvVars(std::string_view text) {
    // The names are looked for in the text as given, not in the result, so a value that
    // holds percent signs cannot make the scan go on for ever.
    std::string result(text);
    size_t pos = 0;
    for (;;) {
        const size_t open = text.find('%', pos);
        if (open == std::string_view::npos)
            break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos)
            break;
        const std::string name(text.substr(open + 1, close - open - 1));
        result = ReplaceTextAll(result, "%" + name + "%", EnvironmentValue(name));
        pos = close + 1;
    }
    return result;
}

std::string DrivePrefix() {
    return SameText(LangCode, "de") ? "Lw?" : "Drv?";
}

// ---- version ---------------------------------------------------------------------

std::string VersionString(std::string_view version, int parts) {
    std::string text(version);
    const auto count = [&] { return std::count(text.begin(), text.end(), '.') + 1; };
    while (count() > std::max(parts, 1))
        text.erase(text.rfind('.'));
    return _("Version") + " " + text;
}

std::string GetProgVersion(int parts, std::string_view defaultVersion) {
    std::string version = ProgramVersion.Version;
    if (version.empty())
        version = ReadVersionNumber(RunningProgramFile(), defaultVersion);
    return VersionString(version, parts);
}

TProgramInfo InitVersion(std::string_view name, std::string_view defaultVersion,
                         std::string_view defaultCopyright, int parts) {
    const std::string file = RunningProgramFile();
    if (ReadVersionInfo(file, ProgramVersion)) {
        if (ProgramVersion.InternalName.empty())
            ProgramVersion.InternalName = name;
    } else {
        ProgramVersion.InternalName = name;
        ProgramVersion.Version = defaultVersion;
        ProgramVersion.Copyright = defaultCopyright;
    }
    ProgramVersion.Comments = GetProgVersion(parts, "0.0.0.0");
    TProgramInfo info;
    info.Name = ProgramVersion.InternalName;
    info.VersionPart = " (" + ProgramVersion.Comments + ")";
    info.Title = info.Name + info.VersionPart;
    info.FileTime = GetFileTimeStamp(file);
    return info;
}

// ---- the main program ----------------------------------------------------------------

namespace {

std::string RegisteredMainProgram() {
    UseIniFilesForRegistry();
    try {
        // The 32- and 64-bit registry views are one store here: one reading serves both.
        return TRegistry(TRegRoot::rrLocalMachine)
            .ReadString(MainProgram::RegistryKey, "Program")
            .value_or("");
    } catch (const Exception&) {
        // An unreadable registry file counts as a missing value.
        return {};
    }
}

// A relative name would be looked up in the current folder, which may be anybody's.
bool IsMainProgramFile(const std::string& path) {
    return path.starts_with('/') && FileExists(path);
}

// Why the program the registry names is not started: another account could have
// replaced it. Empty when it may run (or is not there).
std::string RegisteredProgramProblem(const std::string& program) {
    if (!IsMainProgramFile(program))
        return {};
    return PathTrustProblem(program, false);
}

} // namespace

std::string GetMainProgram() {
    // Never the current folder: whoever can write the folder a program is started from
    // (a shared folder, /tmp, a task's working folder) would have a program of theirs
    // run by us, under our account.
    const std::string registered = RegisteredMainProgram();
    if (IsMainProgramFile(registered) && RegisteredProgramProblem(registered).empty())
        return registered;
    const std::string beside = PrgPath + std::string(MainProgram::ExeName);
    return IsMainProgramFile(beside) ? beside : std::string();
}

std::string MainProgramNotFoundText() {
    const std::string exe(MainProgram::ExeName);
    const std::string registry = TRegistry::RootFile(TRegRoot::rrLocalMachine);
    std::string text =
        SafeFormat(_("\"%s\" not found on this system!"), exe) + " " +
        SafeFormat(_("Looked for the value Program of \"%s\" in \"%s\", then for \"%s\"."),
                   std::string(MainProgram::RegistryKey), registry, PrgPath + exe);
    // Where the registry was passed over, the reason: else it reads as if it were empty.
    if (std::string problem = TRegistry::TrustProblem(registry); !problem.empty())
        text += " " + problem + ".";
    else if (problem = RegisteredProgramProblem(RegisteredMainProgram()); !problem.empty())
        text += " " + SafeFormat(_("The program it names is not started: %s."), problem);
    return text;
}

} // namespace sl
