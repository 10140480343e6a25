/*
 * Moves Runbell's settings between the INI file and TStarterSettings, and turns the command line
 * into options. ReadStarterSettings and SaveStarterSettings mirror each other: they share the
 * section names from TaskSection, the two-digit task file keys and the "#" that marks an unchecked
 * file, so a change in one needs the same change in the other. Passwords are decoded while reading
 * and handed to WriteStoredPassword while saving. ParseStarterCommandLine merely collects the
 * /ini: value; ResolveIniOption turns such a value into the path that the read and save functions
 * take.
 */
#include "programs/runbell/core/StarterSettings.h"

#include "foundation/Crypt.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace runbell {

namespace {

// Reading and saving both build the name here, so index 3 means Task03 in either direction.
std::string TaskSection(int index) {
    return "Task" + sl::ZeroPad(2, index);
}

// Serves the mail password and the group passwords alike, so both must be stored in the same form.
std::string DecodePassword(const std::string& stored) {
    return sl::DecryptString(sl::StoredPasswordKey(), stored, false);
}

// Decides what a save may erase, so it has to be strict: "Task07" passes, while "Task" is too
// short and "Tasks" or "Task1a" fail on a character that is no digit.
bool IsGroupSection(const std::string& name) {
    // Task followed by digits alone: the sections SaveStarterSettings writes.
    if (name.size() < 5 || !sl::SameText(name.substr(0, 4), "Task"))
        return false;
    for (size_t i = 4; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

} // namespace

// The name is set before Reset runs, which works because Reset leaves Desc alone.
TTaskProperties::TTaskProperties(std::string desc) : Desc(std::move(desc)) {
    Reset();
}

// Desc and Index keep their values, so a group can be reset without losing its name or its place.
void TTaskProperties::Reset() {
    User.clear();
    Pwd.clear();
    AltLogDir.clear();
    PwdPrompt = true;
    NoSplash = false;
    PlaySound = false;
    ParProc = false;
    RunAs = false;
    Delay = 5;
    StartDelay = 0;
    Status = stDelay;
    Tasks.clear();
}

// Returns the position of the new entry, 2 for the third file. The same file may be added twice;
// nothing is compared here.
int TTaskProperties::AddTask(const std::string& fileName, bool enabled) {
    Tasks.push_back({fileName, enabled});
    return static_cast<int>(Tasks.size()) - 1;
}

// An index outside the list, -1 included, counts as unchecked instead of reading past the end.
bool TTaskProperties::IsChecked(int index) const {
    return index >= 0 && index < static_cast<int>(Tasks.size()) && Tasks[index].Checked;
}

// Entries behind the removed one move down by one, so an index the caller still holds may then
// mean the next file. An index outside the list changes nothing.
void TTaskProperties::RemoveTask(int index) {
    if (index >= 0 && index < static_cast<int>(Tasks.size()))
        Tasks.erase(Tasks.begin() + index);
}

TMailData DefaultMailData() {
    return TMailData{};
}

// Names need not be unique: with duplicates the first group in the list is found.
int TStarterSettings::FindGroup(std::string_view name) const {
    for (size_t i = 0; i < Groups.size(); ++i)
        if (sl::SameTextUtf8(Groups[i].Desc, name))
            return static_cast<int>(i);
    return -1;
}

TStarterSettings ReadStarterSettings(const std::string& iniName) {
    TStarterSettings settings;
    sl::TUnicodeIniFile ini(iniName, sl::TUnicodeIniFile::ForRead);
    // The value already in the struct is the fallback, so its initializer stays the one place for
    // the default.
    settings.Top = ini.ReadInteger("Config", "Top", settings.Top);
    settings.Left = ini.ReadInteger("Config", "Left", settings.Left);
    settings.LastTask = ini.ReadString("Config", "LastTask", "");

    TMailData& mail = settings.Mail;
    mail.SMTP = ini.ReadString("Mail", "SMTP", "");
    mail.Port = ini.ReadInteger("Mail", "Port", 25);
    mail.Username = ini.ReadString("Mail", "Username", "");
    mail.Password = DecodePassword(ini.ReadString("Mail", "Password", ""));
    mail.Sender = ini.ReadString("Mail", "Sender", ProgramName);
    mail.ReplyTo = ini.ReadString("Mail", "ReplyTo", "");
    mail.Recipients = ini.ReadString("Mail", "Recipients", "");
    mail.Subject = ini.ReadString("Mail", "Subject", sl::_("Runbell error report"));
    // The number is checked before the cast, since the file can hold anything: 2 becomes the mode
    // with that value, 7 or -1 becomes stNone.
    const int tls = ini.ReadInteger("Mail", "UseTLS", 0);
    mail.SecureMode =
        tls >= 0 && tls <= 3 ? static_cast<sl::TSecTransfer>(tls) : sl::TSecTransfer::stNone;
    // Mail without a server or a recipient counts as off, whatever the file says. Saving the
    // settings afterwards stores that result.
    mail.Enabled =
        ini.ReadBool("Mail", "Enabled", false) && !mail.SMTP.empty() && !mail.Recipients.empty();

    const int count = ini.ReadCount("Config", "TaskCount");
    for (int i = 0; i < count; ++i) {
        const std::string section = TaskSection(i);
        // A section without a description takes its own name, such as Task03, so the group can
        // still be listed and found.
        TTaskProperties group(ini.ReadString(section, "Description", section));
        group.Index = i;
        group.AltLogDir = ini.ReadString(section, "LogDirectory", "");
        group.User = ini.ReadString(section, "Username", "");
        group.Pwd = DecodePassword(ini.ReadString(section, "Password", ""));
        // An empty stored password always means "ask".
        group.PwdPrompt = ini.ReadBool(section, "PasswordPrompt", true) || group.Pwd.empty();
        group.NoSplash = ini.ReadBool(section, "NoSplash", false);
        group.PlaySound = ini.ReadBool(section, "PlaySound", true);
        group.ParProc = ini.ReadBool(section, "Parallel", false);
        group.RunAs = ini.ReadBool(section, "RunAs", false);
        group.StartDelay = ini.ReadInteger(section, "StartDelay", 0);
        group.Delay = ini.ReadInteger(section, "WaitTime", 5);
        group.Status = ini.ReadInteger(section, "StatusWindow", stDelay);
        // The count bounds the keys that are tried, not the files that result, because empty
        // entries are passed over below.
        const int files = ini.ReadCount(section, "Count");
        for (int j = 0; j < files; ++j) {
            // Gaps close up: with names under 00 and 02 and nothing under 01, the group gets two
            // files at positions 0 and 1, and the next save numbers them 00 and 01.
            std::string name = ini.ReadString(section, "TaskFile" + sl::ZeroPad(2, j), "");
            if (name.empty())
                continue;
            // A leading "#" marks an unchecked file and is no part of its name: "#backup.job" is
            // added as backup.job, unchecked.
            const bool checked = name[0] != '#';
            if (!checked)
                name.erase(0, 1);
            // A task file that is missing now (a volume not mounted, a folder renamed)
            // stays in its group: the run reports it, and the next save keeps it.
            group.AddTask(name, checked);
        }
        settings.Groups.push_back(std::move(group));
    }
    // Without a stored LastDir the folder of the last task serves, or nothing when there is no
    // last task either.
    std::string lastDir = settings.LastTask.empty() ? "" : sl::GetParentDir(settings.LastTask);
    settings.LastDir = ini.ReadString("Config", "LastDir", lastDir);
    return settings;
}

// The steps depend on their order: restrict the file's permissions, open it as an INI file,
// replace the sections kept here, then call Save.
void SaveStarterSettings(const std::string& iniName, const TStarterSettings& settings) {
    // The file holds passwords: it is the owner's alone before anything is written to it,
    // and the atomic write keeps these bits (and, for root keeping a user's file, its
    // owner). Another account's link in its place (a shared /ini: folder) is refused.
    {
        // The braces end the handle's life before the INI object opens the same path.
        sl::TFileHandle file;
        // The mode given on opening counts just for a file that is created by it. One that already
        // exists keeps its bits, which is why fchmod follows, for example to bring 0644 down to
        // 0600.
        if (sl::OpenWriteFile(iniName, {.Kind = sl::TWriteKind::wkUpdate, .Mode = 0600}, file) != 0)
            throw sl::EWriteError(sl::_("Error writing to \"") + iniName + "\"");
        ::fchmod(file.Get(), 0600);
    }
    sl::TUnicodeIniFile ini(iniName, sl::TUnicodeIniFile::ForWrite);
    ini.EraseSection("Global");
    ini.WriteProgramInfo("Program", ProgramName);
    ini.WriteInteger("Config", "Top", settings.Top);
    ini.WriteInteger("Config", "Left", settings.Left);
    ini.WriteInteger("Config", "Height", settings.Height);
    ini.WriteInteger("Config", "Width", settings.Width);

    const TMailData& mail = settings.Mail;
    // Emptied first, so that keys not written below do not linger in the section.
    ini.EraseSection("Mail");
    ini.WriteString("Mail", "SMTP", mail.SMTP);
    ini.WriteInteger("Mail", "Port", mail.Port);
    ini.WriteString("Mail", "Username", mail.Username);
    ini.WriteStoredPassword("Mail", "Password", mail.Password);
    ini.WriteString("Mail", "Sender", mail.Sender);
    ini.WriteString("Mail", "ReplyTo", mail.ReplyTo);
    ini.WriteString("Mail", "Recipients", mail.Recipients);
    ini.WriteString("Mail", "Subject", mail.Subject);
    ini.WriteInteger("Mail", "UseTLS", static_cast<int>(mail.SecureMode));
    ini.WriteBool("Mail", "Enabled", mail.Enabled);

    ini.WriteString("Config", "LastTask", settings.LastTask);
    ini.WriteString("Config", "LastDir", settings.LastDir);
    ini.WriteInteger("Config", "TaskCount", static_cast<int>(settings.Groups.size()));
    // Has to come before the groups are written, or it would erase them again. After going from
    // five groups to three, Task03 and Task04 are gone and Task00 to Task02 are written afresh.
    for (const std::string& section : ini.ReadSections())
        if (IsGroupSection(section))
            ini.EraseSection(section);
    for (size_t i = 0; i < settings.Groups.size(); ++i) {
        const TTaskProperties& group = settings.Groups[i];
        // The number comes from the position in the list and not from group.Index, so after a
        // removal or a move the sections still run from 0 without gaps, as the reading loop
        // expects.
        const std::string section = TaskSection(static_cast<int>(i));
        ini.WriteString(section, "Description", group.Desc.empty() ? section : group.Desc);
        ini.WriteString(section, "LogDirectory", group.AltLogDir);
        ini.WriteString(section, "Username", group.User);
        ini.WriteStoredPassword(section, "Password", group.Pwd);
        ini.WriteBool(section, "PasswordPrompt", group.PwdPrompt);
        ini.WriteBool(section, "NoSplash", group.NoSplash);
        ini.WriteBool(section, "PlaySound", group.PlaySound);
        ini.WriteBool(section, "Parallel", group.ParProc);
        ini.WriteBool(section, "RunAs", group.RunAs);
        ini.WriteInteger(section, "StartDelay", group.StartDelay);
        ini.WriteInteger(section, "WaitTime", group.Delay);
        ini.WriteInteger(section, "StatusWindow", group.Status);
        ini.WriteInteger(section, "Count", static_cast<int>(group.Tasks.size()));
        // Keys count from 0 up to the stored Count, and unchecked files get back the "#" that
        // reading takes off.
        for (size_t j = 0; j < group.Tasks.size(); ++j)
            ini.WriteString(section, "TaskFile" + sl::ZeroPad(2, static_cast<int64_t>(j)),
                            (group.Tasks[j].Checked ? "" : "#") + group.Tasks[j].FileName);
    }
    ini.Save();
}

// The first matching branch takes an argument, and one that matches none is dropped silently.
// Whatever is no option is a group name, kept in the order given.
TStarterOptions ParseStarterCommandLine(const std::vector<std::string>& arguments) {
    TStarterOptions options;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        if (!sl::IsOptionArgument(argument)) {
            options.Groups.push_back(argument);
            continue;
        }
        std::string word = argument.substr(1);
        // A bare "/" would match every name; it is no option at all.
        if (word.empty())
            continue;
        // ReadOptionValue changes the string it is given, so it works on this copy while word
        // keeps the full text for the other comparisons.
        std::string value = word;
        if (sl::CompareOption(word, "force")) {
            options.Force = true;
        } else if (sl::CompareOption(word, "term")) {
            options.TermProgs = true;
        } else if (sl::ReadOptionValue(value, "logmode")) {
            // 0 turns the log off and other numbers turn it on. Text that is no number falls back
            // to 1, so it turns the log on as well.
            options.WriteLog = sl::StrToInt64Def(value, 1) != 0;
        } else if (sl::CompareOption(word, "prompt")) {
            options.ActPrompt = true;
        } else if (sl::CompareOption(word, "lockscreen")) {
            options.LockScreen = true;
        } else if (sl::CompareOption(word, "dark")) {
            options.UseDarkMode = true;
        } else if (sl::ReadOptionValue(value, "end")) {
            sl::ReadEndOption(value, options.LogOffMode, options.LockScreen);
        } else if (value = word; sl::ReadOptionValue(value, "suspend")) {
            sl::ReadSuspendOption(value, options.SuspendMode);
        } else if (value = word; sl::ReadOptionValue(value, "ini")) {
            // Kept apart from the text, so that an /ini option with an empty value differs from
            // none at all.
            options.HasIni = true;
            options.Ini = value;
        }
    }
    return options;
}

// Placeholders are replaced first, as they can make the path absolute. With appPath "/cfg",
// "night" gives "/cfg/night.ini" and an empty IniPath; "/data/run" has no extension and gives
// "/data/run/Runbell.ini" with IniPath "/data/run"; "/data/my.ini" is taken as the file itself,
// with IniPath "/data" unless it is an existing folder.
TIniLocation ResolveIniOption(const std::string& value, const std::string& appPath) {
    TIniLocation location;
    std::string path = sl::ReplacePathVars(value);
    const std::string iniFile = std::string(ProgramName) + ".ini";
    if (sl::IsAbsolutePath(path)) {
        // An existing folder is one whatever its name looks like ("/tmp/run.1").
        const bool isFolder =
            path.back() == '/' || sl::GetExt(path).empty() || std::filesystem::is_directory(path);
        // The folder test comes before this, since it looks for a trailing slash and expanding may
        // rewrite the path.
        path = sl::ExpandPath(path);
        location.IniName = isFolder ? sl::AddPath(path, iniFile) : path;
        location.IniPath = sl::GetParentDir(location.IniName);
    } else {
        // Just a missing extension is added: "night.cfg" stays as it is.
        if (sl::GetExt(path).empty())
            path += ".ini";
        location.IniName = sl::AddPath(appPath, path);
    }
    return location;
}

} // namespace runbell
