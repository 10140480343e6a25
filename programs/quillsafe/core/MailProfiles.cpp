#include "programs/quillsafe/core/MailProfiles.h"

#include "foundation/AtomicFile.h"
#include "foundation/PathUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/Mounts.h"
#include "platform/Processes.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillsafe {

namespace fs = std::filesystem;

namespace {

// ---- the client's settings files as lines ----------------------------------------------
// The client's files are edited as text lines, so that whatever this program does not
// know about them (comments, unknown sections, the order, the line ends) stays as it is.

struct TLine {
    std::string Text;
    std::string End; // "\r\n", "\n" or "" for a last line without one
};

struct TIniText {
    std::vector<TLine> Lines;
    sl::TTextEncoding Encoding = sl::TTextEncoding::teUtf8;
};

struct TSectionRange {
    std::string Name;
    size_t Header = 0; // line of "[Name]"
    size_t End = 0;    // one past its last line
};

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return data.str();
}

std::optional<TIniText> LoadIniText(const std::string& path) {
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes)
        return std::nullopt;
    TIniText ini;
    const std::string text = sl::DecodeText(*bytes, &ini.Encoding);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        TLine line;
        if (nl == std::string::npos) {
            line.Text = text.substr(pos);
            pos = text.size();
        } else {
            line.Text = text.substr(pos, nl - pos);
            line.End = "\n";
            pos = nl + 1;
        }
        if (!line.End.empty() && !line.Text.empty() && line.Text.back() == '\r') {
            line.Text.pop_back();
            line.End = "\r\n";
        }
        ini.Lines.push_back(std::move(line));
    }
    return ini;
}

// The text back in the encoding it was read in; nothing when a character has no form
// in that encoding.
std::optional<std::string> EncodeIniText(const TIniText& ini) {
    std::string text;
    for (const TLine& line : ini.Lines)
        text += line.Text + line.End;
    switch (ini.Encoding) {
    case sl::TTextEncoding::teUtf8Bom:
        return "\xEF\xBB\xBF" + text;
    case sl::TTextEncoding::teUtf16LE:
        return sl::EncodeUtf16LE(text, true);
    case sl::TTextEncoding::teUtf16BE: {
        std::string bytes = sl::EncodeUtf16LE(text, true);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
        return bytes;
    }
    case sl::TTextEncoding::teCp1252:
        return sl::Utf8ToCp1252(text);
    case sl::TTextEncoding::teUtf8:
        break;
    }
    return text;
}

std::optional<std::string> SectionName(const std::string& line) {
    const std::string trimmed = sl::Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[')
        return std::nullopt;
    const size_t close = trimmed.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return sl::Trim(trimmed.substr(1, close - 1));
}

std::vector<TSectionRange> Sections(const TIniText& ini) {
    std::vector<TSectionRange> result;
    for (size_t i = 0; i < ini.Lines.size(); ++i) {
        if (std::optional<std::string> name = SectionName(ini.Lines[i].Text)) {
            if (!result.empty())
                result.back().End = i;
            result.push_back({*name, i, ini.Lines.size()});
        }
    }
    return result;
}

// The line of the key in the section, or npos.
size_t FindKey(const TIniText& ini, const TSectionRange& section, std::string_view key) {
    for (size_t i = section.Header + 1; i < section.End; ++i) {
        const std::string& text = ini.Lines[i].Text;
        const size_t eq = text.find('=');
        if (eq != std::string::npos && sl::SameText(sl::Trim(text.substr(0, eq)), key))
            return i;
    }
    return std::string::npos;
}

std::optional<std::string> ReadKey(const TIniText& ini, const TSectionRange& section,
                                   std::string_view key) {
    const size_t line = FindKey(ini, section, key);
    if (line == std::string::npos)
        return std::nullopt;
    const std::string& text = ini.Lines[line].Text;
    return sl::Trim(text.substr(text.find('=') + 1));
}

bool ReadBoolKey(const TIniText& ini, const TSectionRange& section, std::string_view key,
                 bool defaultValue) {
    const std::optional<std::string> value = ReadKey(ini, section, key);
    if (!value)
        return defaultValue;
    int64_t number = 0;
    if (sl::TryStrToInt64(*value, number))
        return number != 0;
    if (sl::SameText(*value, "true"))
        return true;
    if (sl::SameText(*value, "false"))
        return false;
    return defaultValue;
}

// The value of the key replaced; the key's own spelling and the line end stay.
void SetKeyLine(TLine& line, const std::string& value) {
    const size_t eq = line.Text.find('=');
    line.Text = line.Text.substr(0, eq + 1) + value;
}

bool IsProfileSection(std::string_view name) {
    if (name.size() < 8 || !sl::SameText(name.substr(0, 7), "Profile"))
        return false;
    for (const char c : name.substr(7))
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsInstallSection(std::string_view name) {
    return name.size() > 7 && sl::SameText(name.substr(0, 7), "Install");
}

std::string FullProfilePath(const std::string& tbApp, const std::string& path, bool relative) {
    return relative ? sl::AddPath(tbApp, path) : path;
}

// An installation default names a folder relative to the client's folder, or in full.
bool SameProfileFolder(const std::string& tbApp, const std::string& value,
                       const std::string& fullPath) {
    if (value.empty())
        return false;
    const std::string full = sl::IsAbsolutePath(value) ? value : sl::AddPath(tbApp, value);
    return sl::SamePath(sl::ExpandPath(full), sl::ExpandPath(fullPath));
}

void WriteIniText(const std::string& path, const TIniText& ini) {
    const std::optional<std::string> bytes = EncodeIniText(ini);
    if (!bytes)
        throw EProfileError(sl::SafeFormat(
            sl::_("The new folder cannot be written into \"%s\" in its encoding"), path));
    try {
        sl::WriteFileAtomic(path, *bytes);
    } catch (const sl::Exception& e) {
        throw EProfileError(e.what());
    }
}

std::optional<int64_t> LatestPrefsTime(const std::string& tbApp) {
    TProfileList list;
    sl::TTextEncoding encoding;
    if (!ReadProfilesIni(tbApp, list, encoding))
        return std::nullopt;
    std::optional<int64_t> latest;
    for (int i = 0; i < list.Count(); ++i) {
        struct stat st {};
        const std::string prefs = sl::AddPath(list.Profile(i).FullPath, "prefs.js");
        if (::stat(prefs.c_str(), &st) != 0)
            continue;
        const int64_t time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (!latest || time > *latest)
            latest = time;
    }
    return latest ? latest : std::optional<int64_t>(INT64_MIN);
}

} // namespace

// ---- TProfileList ----------------------------------------------------------------------

int TProfileList::AddProfile(const std::string& name, const std::string& path, bool isDefault,
                             bool relative, const std::string& fullPath,
                             const std::string& section) {
    TMailProfile profile;
    profile.ProfileName = DisplayName(name);
    profile.Path = path;
    profile.FullPath = fullPath;
    profile.Default = isDefault;
    profile.Relative = relative;
    profile.Section = section;
    if (DefProfile.empty() && isDefault)
        DefProfile = name;
    FItems.emplace_back(name, std::move(profile));
    return Count() - 1;
}

int TProfileList::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (sl::SameTextUtf8(FItems[i].first, name))
            return static_cast<int>(i);
    return -1;
}

std::string TProfileList::DisplayName(std::string_view name) const {
    if (!DefProfile.empty() && sl::SameTextUtf8(name, DefProfile))
        return sl::_("Default user");
    return std::string(name);
}

std::string TProfileList::GetProfileName(std::string_view name) const {
    const int index = IndexOf(name);
    return index < 0 ? std::string(name) : Profile(index).ProfileName;
}

std::string TProfileList::GetPathName(std::string_view name) const {
    const int index = IndexOf(name);
    if (index < 0)
        return {};
    const TMailProfile& profile = Profile(index);
    return profile.Relative ? "<Thunderbird>/" + profile.Path : profile.Path;
}

std::string TProfileList::GetFullPath(std::string_view name) const {
    const int index = IndexOf(name);
    return index < 0 ? std::string() : Profile(index).FullPath;
}

void TProfileList::SetDefault(const std::string& name) {
    const int index = IndexOf(name);
    if (index >= 0) {
        for (auto& [entry, profile] : FItems) {
            profile.ProfileName = entry;
            profile.Default = false;
        }
        // Evaluated against the default before the change, as the list always did.
        Profile(index).ProfileName = DisplayName(name);
        Profile(index).Default = true;
    }
    DefProfile = name;
}

std::string TProfileList::DefaultProfile() {
    std::string result;
    if (FItems.empty())
        return result;
    if (FItems.size() == 1) {
        result = FItems[0].first;
    } else if (!DefProfile.empty()) {
        result = DefProfile;
    } else if (IsInList("default-release")) {
        result = Name(IndexOf("default-release"));
    } else if (IsInList("default")) {
        result = Name(IndexOf("default"));
    } else {
        result = FItems[0].first;
        for (const auto& [entry, profile] : FItems) {
            if (sl::SameText(sl::GetExt(profile.Path), "default-release")) {
                result = entry;
                break;
            }
        }
    }
    SetDefault(result);
    return result;
}

void TProfileList::SetDefaultFromPath(std::string_view path) {
    for (const auto& [entry, profile] : FItems) {
        if (sl::SamePath(profile.Path, path)) {
            SetDefault(entry);
            return;
        }
    }
}

// ---- reading and writing the profile list ------------------------------------------------

std::string FindThunderbirdDir(const std::string& configured, const std::string& home) {
    if (!configured.empty())
        return sl::AddTrailingDelimiter(configured);
    const std::string candidates[] = {
        sl::AddPath(home, ".thunderbird/"),
        sl::AddPath(home, ".var/app/org.mozilla.Thunderbird/.thunderbird/"),
        sl::AddPath(home, "snap/thunderbird/common/.thunderbird/"),
    };
    std::string best;
    std::optional<int64_t> bestTime;
    for (const std::string& candidate : candidates) {
        if (!sl::FileExists(sl::AddPath(candidate, ProfilesIniName)))
            continue;
        const std::optional<int64_t> time = LatestPrefsTime(candidate);
        if (best.empty() || (time && (!bestTime || *time > *bestTime))) {
            best = candidate;
            bestTime = time;
        }
    }
    return best.empty() ? candidates[0] : best;
}

bool ReadProfilesIni(const std::string& tbApp, TProfileList& list, sl::TTextEncoding& encoding) {
    list.Clear();
    list.DefProfile.clear();
    const std::optional<TIniText> ini = LoadIniText(sl::AddPath(tbApp, ProfilesIniName));
    if (!ini)
        return false;
    encoding = ini->Encoding;
    const std::vector<TSectionRange> sections = Sections(*ini);

    // The installation's default profile: installs.ini, else the Install section itself.
    std::string installDefault;
    for (const TSectionRange& section : sections) {
        if (!IsInstallSection(section.Name))
            continue;
        const std::string id = section.Name.substr(7);
        if (const std::optional<TIniText> installs =
                LoadIniText(sl::AddPath(tbApp, InstallsIniName))) {
            for (const TSectionRange& other : Sections(*installs))
                if (other.Name == id)
                    installDefault = ReadKey(*installs, other, "Default").value_or("");
        }
        if (installDefault.empty())
            installDefault = ReadKey(*ini, section, "Default").value_or("");
        break;
    }

    for (const TSectionRange& section : sections) {
        if (!IsProfileSection(section.Name))
            continue;
        const std::string name = ReadKey(*ini, section, "Name").value_or("default-release");
        const std::string path = ReadKey(*ini, section, "Path").value_or("");
        const bool relative = ReadBoolKey(*ini, section, "IsRelative", true);
        const bool isDefault = ReadBoolKey(*ini, section, "Default", false);
        // Without a Path the section names no folder (the client's own folder is none).
        if (path.empty())
            continue;
        const std::string full = FullProfilePath(tbApp, path, relative);
        std::error_code ec;
        if (!fs::is_directory(full, ec) || list.IsInList(name))
            continue;
        list.AddProfile(name, path, isDefault, relative, full, section.Name);
    }
    if (!installDefault.empty()) {
        for (int i = 0; i < list.Count(); ++i) {
            if (SameProfileFolder(tbApp, installDefault, list.Profile(i).FullPath)) {
                list.SetDefault(list.Name(i));
                break;
            }
        }
    }
    return true;
}

bool LoadMailProfiles(const std::string& tbApp, TProfileList& list, sl::TTextEncoding& encoding) {
    if (!ReadProfilesIni(tbApp, list, encoding))
        return false;
    list.DefaultProfile();
    return list.Count() > 0;
}

void UpdateProfilesIni(const std::string& tbApp, TProfileList& list, const std::string& profile,
                       const std::string& mailDir) {
    const int index = list.IndexOf(profile);
    if (index < 0)
        throw EProfileError(sl::SafeFormat(sl::_("Profile \"%s\" not found!"), profile));
    TMailProfile& entry = list.Profile(index);
    const std::string profilesName = sl::AddPath(tbApp, ProfilesIniName);
    std::optional<TIniText> ini = LoadIniText(profilesName);
    if (!ini)
        throw EProfileError(sl::SafeFormat(sl::_("Error reading \"%s\""), profilesName));

    const std::string folder = sl::RemoveTrailingChar(mailDir, '/');
    std::string relative = sl::MakeRelativePath(tbApp, folder);
    const bool isRelative = !relative.empty() && relative != folder;
    const std::string newPath = isRelative ? sl::RemoveTrailingChar(relative, '/') : folder;
    const std::string oldFull = entry.FullPath;

    std::optional<size_t> header;
    for (const TSectionRange& section : Sections(*ini))
        if (section.Name == entry.Section)
            header = section.Header;
    if (!header)
        throw EProfileError(sl::SafeFormat(sl::_("Profile \"%s\" not found!"), profile));
    // A line added goes below the one before it, with that line's end.
    const auto insertAfter = [&ini](size_t after, std::string text) {
        TLine& before = ini->Lines[after];
        const std::string end = before.End.empty() ? "\n" : before.End;
        before.End = end;
        ini->Lines.insert(ini->Lines.begin() + static_cast<long>(after) + 1,
                          {std::move(text), end});
    };
    const auto ownSection = [&ini, &header] {
        for (const TSectionRange& section : Sections(*ini))
            if (section.Header == *header)
                return section;
        return TSectionRange{};
    };
    size_t pathLine = FindKey(*ini, ownSection(), "Path");
    if (pathLine == std::string::npos) {
        insertAfter(*header, "Path=" + newPath);
        pathLine = *header + 1;
    } else {
        SetKeyLine(ini->Lines[pathLine], newPath);
    }
    const size_t relLine = FindKey(*ini, ownSection(), "IsRelative");
    if (relLine != std::string::npos)
        SetKeyLine(ini->Lines[relLine], isRelative ? "1" : "0");
    else if (!isRelative) // a missing IsRelative means relative
        insertAfter(pathLine, "IsRelative=0");
    const std::vector<TSectionRange> sections = Sections(*ini);
    // The installation opens its default profile by folder: when that was this one, it
    // must name the new folder, or the client starts with a new empty profile.
    for (const TSectionRange& section : sections) {
        if (!IsInstallSection(section.Name))
            continue;
        const size_t line = FindKey(*ini, section, "Default");
        if (line != std::string::npos &&
            SameProfileFolder(tbApp, *ReadKey(*ini, section, "Default"), oldFull))
            SetKeyLine(ini->Lines[line], newPath);
    }
    const std::string installsName = sl::AddPath(tbApp, InstallsIniName);
    std::optional<TIniText> installs;
    if (sl::FileExists(installsName)) {
        installs = LoadIniText(installsName);
        bool changed = false;
        if (installs) {
            for (const TSectionRange& section : Sections(*installs)) {
                const size_t line = FindKey(*installs, section, "Default");
                if (line != std::string::npos &&
                    SameProfileFolder(tbApp, *ReadKey(*installs, section, "Default"), oldFull)) {
                    SetKeyLine(installs->Lines[line], newPath);
                    changed = true;
                }
            }
        }
        if (!changed)
            installs.reset();
    }
    // Both encodings are checked before anything is written.
    if (installs && !EncodeIniText(*installs))
        throw EProfileError(sl::SafeFormat(
            sl::_("The new folder cannot be written into \"%s\" in its encoding"), installsName));
    WriteIniText(profilesName, *ini);
    if (installs)
        WriteIniText(installsName, *installs);

    entry.FullPath = folder;
    entry.Path = newPath;
    entry.Relative = isRelative;
}

// ---- the running client ----------------------------------------------------------------

bool IsThunderbirdRunning(const std::string& profileDir) {
    const std::string proc = sl::GetSystemRoots().Proc;
    for (const sl::TProcessInfo& process : sl::ListProcesses()) {
        if (process.Name != "thunderbird" && process.Name != "thunderbird-bin" &&
            process.Name != "thunderbird-esr")
            continue;
        struct stat st {};
        if (::stat((proc + "/" + std::to_string(process.Pid)).c_str(), &st) == 0 &&
            st.st_uid == ::geteuid())
            return true;
    }
    // The client's lock is a link whose target ends in "+<process id>".
    char target[512];
    const std::string lock = sl::AddPath(profileDir, "lock");
    const ssize_t n = ::readlink(lock.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string text(target, static_cast<size_t>(n));
    const size_t plus = text.rfind('+');
    int64_t pid = 0;
    if (plus == std::string::npos || !sl::TryStrToInt64(text.substr(plus + 1), pid) || pid <= 0 ||
        pid > INT32_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace quillsafe
