/*
 * Reads and edits the mail client's "profiles.ini" and "installs.ini" and finds out whether the
 * client is running. A file is loaded whole, decoded to text and split into lines; sections are
 * ranges of line numbers over those lines, and a changed file is joined and encoded again in the
 * encoding found on reading. ReadProfilesIni fills a TProfileList, and DefaultProfile then settles
 * which entry is preselected. Moving a profile has two stages: PrepareProfilesUpdate builds the
 * new bytes and checks that they can be written, and CommitProfilesUpdate writes them and then
 * updates the list entry. Failures in that second path are raised as EProfileError, which the
 * commit relies on to put the first file back.
 */
#include "programs/quillsafe/core/MailProfiles.h"

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/Mounts.h"
#include "platform/Processes.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace quillsafe {

namespace fs = std::filesystem;

namespace {

// ---- the client's settings files as lines ----------------------------------------------
// The client's files are edited as text lines, so that whatever this program does not
// know about them (comments, unknown sections, the order, the line ends) stays as it is.

struct TLine {
    // Without its line end. Text and End of the lines joined in order give the decoded file again,
    // so an edit must not put a line break in here.
    std::string Text;
    std::string End; // "\r\n", "\n" or "" for a last line without one
};

// Lines are what gets edited; Bytes stays untouched, so that a failed update can put back exactly
// what was on the disk without encoding it anew.
struct TIniText {
    std::vector<TLine> Lines;
    sl::TTextEncoding Encoding = sl::TTextEncoding::teUtf8;
    std::string Bytes; // as read
};

// Header and End are indexes into TIniText::Lines, and End is exclusive. They go stale as soon as
// a line is inserted, so the ranges must be taken again with Sections after an insertion;
// replacing a line's text leaves them valid.
struct TSectionRange {
    std::string Name;
    size_t Header = 0; // line of "[Name]"
    size_t End = 0;    // one past its last line
};

// The whole file, at most MaxProfilesIniSize bytes: 0, the errno value, or EFBIG for a
// larger file, which is not read at all.
int ReadWholeFile(const std::string& path, std::string& data) {
    try {
        sl::TExtFileStream file(path, sl::TFileMode::fmOpenReadFile);
        // Turns a large file away by its size before the buffer is filled.
        if (static_cast<uint64_t>(file.OpenedStatus().st_size) > MaxProfilesIniSize)
            return EFBIG;
        // Up to one byte beyond the bound: a file that grows meanwhile is held to it too.
        data.assign(MaxProfilesIniSize + 1, '\0');
        size_t read = 0;
        if (const int error = file.Read(data.data(), data.size(), read))
            return error;
        // The buffer holds one byte more than the bound, so a full read of 1048577 bytes shows
        // that the file is too large, while exactly 1048576 bytes still pass.
        if (read > MaxProfilesIniSize)
            return EFBIG;
        // Cuts off the zero bytes that filled the rest of the buffer; left in place they would be
        // decoded as part of the file.
        data.resize(read);
        return 0;
    } catch (const sl::EExtFileStreamError& e) {
        // An exception without an error number becomes EIO, since 0 would tell the caller that the
        // read succeeded.
        return e.ErrorCode() != 0 ? e.ErrorCode() : EIO;
    }
}

// Why a file that is there was not read.
std::string ReadFailure(const std::string& path, int error) {
    if (error == EFBIG)
        return sl::SafeFormat(sl::_("\"%s\" is larger than %s and is not read"), path,
                              std::string("1 MiB"));
    return sl::SafeFormat(sl::_("Error reading \"%s\""), path) + ": " + std::strerror(error);
}

// Gives nothing on a failed read, with the errno value in error when the caller asks for it; an
// empty file is a success with no lines. Callers use the number to tell a missing file from an
// unreadable one.
std::optional<TIniText> LoadIniText(const std::string& path, int* error = nullptr) {
    std::string bytes;
    const int result = ReadWholeFile(path, bytes);
    if (error)
        *error = result;
    if (result != 0)
        return std::nullopt;
    TIniText ini;
    ini.Bytes = bytes;
    const std::string text = sl::DecodeText(bytes, &ini.Encoding);
    size_t pos = 0;
    // Text after the last "\n" becomes a line with an empty End, and a file that ends in "\n" gets
    // no extra empty line. Either way the joined lines equal the text that was split.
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
        // Moves the "\r" from the text to the line end: "Path=a\r\n" is kept as "Path=a" and
        // "\r\n". Otherwise replacing a value would lose the "\r". A "\r" in a last line without
        // "\n" stays part of the text.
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
        // Turns little-endian into big-endian by swapping the two bytes of each unit: "A" goes
        // from 41 00 to 00 41.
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

// The name between "[" and the first "]", trimmed; what follows the bracket is ignored, so " [
// Profile0 ] x" gives "Profile0". A line without a closing bracket is no header and stays an
// ordinary line of the section above it.
std::optional<std::string> SectionName(const std::string& line) {
    const std::string trimmed = sl::Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[')
        return std::nullopt;
    const size_t close = trimmed.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return sl::Trim(trimmed.substr(1, close - 1));
}

// A section ends where the next header stands, and the last one at the end of the file. Lines
// above the first header belong to no section, so the key look-ups do not see them.
std::vector<TSectionRange> Sections(const TIniText& ini) {
    std::vector<TSectionRange> result;
    for (size_t i = 0; i < ini.Lines.size(); ++i) {
        if (std::optional<std::string> name = SectionName(ini.Lines[i].Text)) {
            if (!result.empty())
                result.back().End = i;
            // The end of the file is a provisional End; the next header found corrects it.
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
        // The key is what stands before the first "=", trimmed and compared without regard to
        // case, and the first match in the section wins. A line ";Path=x" has the key ";Path" and
        // so does not match "Path".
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
    // Cuts at the first "=", so a value may itself contain one: "Path=a=b" gives "a=b". An empty
    // value is returned as an empty string, which differs from the missing key above.
    return sl::Trim(text.substr(text.find('=') + 1));
}

// A number counts as true unless it is 0, and "true" and "false" are taken in either case.
// Anything else, such as "yes" or an empty value, gives the default just as a missing key does.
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
    // The line must contain "=", which holds for a line that FindKey returned; without one the
    // whole line would be replaced by the value. Blanks after the "=" go with the old value: "path
    // = x" set to "y" becomes "path =y".
    const size_t eq = line.Text.find('=');
    line.Text = line.Text.substr(0, eq + 1) + value;
}

// "Profile" has 7 characters, so the least size of 8 demands at least one digit: "Profile0"
// passes, while "Profile" and "Profiles" do not.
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
    // An empty default has to be refused here, because joined to the client's folder it would
    // stand for that folder itself.
    if (value.empty())
        return false;
    const std::string full = sl::IsAbsolutePath(value) ? value : sl::AddPath(tbApp, value);
    // Both sides are expanded before they are compared, so that two spellings of one folder can
    // match.
    return sl::SamePath(sl::ExpandPath(full), sl::ExpandPath(fullPath));
}

std::string ErrorWriting(const std::string& path, int error) {
    return sl::SafeFormat(sl::_("Error writing to \"%s\""), path) + ": " + std::strerror(error);
}

// Whether the file can be replaced as WriteFileAtomic replaces it: links followed only
// when they are ours (or root's), the final file with its write permission on, and its
// folder open to us for the new file beside it.
void CheckWritable(const std::string& path) {
    std::string final;
    if (const int error = sl::ResolveLinkChain(path, final); error != 0)
        throw EProfileError(ErrorWriting(path, error));
    struct stat st {};
    // A file that does not exist passes this test and is left to the folder check below. The
    // owner's write bit is looked at besides access(), because access() grants root the write
    // whatever the mode says.
    if (::stat(final.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ((st.st_mode & S_IWUSR) == 0 || ::access(final.c_str(), W_OK) != 0))
        throw EProfileError(ErrorWriting(path, EACCES));
    const std::string folder = sl::GetParentDir(final);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw EProfileError(ErrorWriting(path, errno));
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    try {
        sl::WriteFileAtomic(path, bytes);
    } catch (const sl::Exception& e) {
        // Recast so that CommitProfilesUpdate, which catches EProfileError, notices the failure
        // and puts the first file back.
        throw EProfileError(e.what());
    }
}

// The key of a name in a set: names that differ in case alone get the same key.
std::string NameKey(std::string_view name) {
    // Passing through upper case first brings together letters that share one capital but have
    // different small forms.
    return sl::ChangeTextCase(sl::ChangeTextCase(name, sl::TTextChange::tcUpper),
                              sl::TTextChange::tcLower);
}

// The newest "prefs.js" time among the listed profiles, in nanoseconds, for FindThunderbirdDir to
// rank the client's folders. A profile without that file is passed over.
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
    // A list that could be read but has no "prefs.js" gets the lowest possible time: it loses to a
    // folder with a real time, yet still beats one whose "profiles.ini" could not be read, which
    // gives no value at all.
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
    // A later profile marked as default keeps its own flag but does not displace the first.
    // DefProfile must therefore be empty before a list is filled, and Clear does not empty it.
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

// Depends on DefProfile at the moment of the call, so ProfileName is a stored result that
// SetDefault has to renew when the default changes.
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

// Moves the Default flag to the named entry and resets the display names. A name that is no entry
// leaves the entries as they are but still becomes DefProfile.
void TProfileList::SetDefault(const std::string& name) {
    const int index = IndexOf(name);
    if (index >= 0) {
        for (auto& [entry, profile] : FItems) {
            profile.ProfileName = entry;
            profile.Default = false;
        }
        // Evaluated against the default before the change, as the list always did.
        Profile(index).ProfileName = DisplayName(name);
        // With "a" as the default, SetDefault("b") still shows "b" under its own name; a second
        // SetDefault("b") finds DefProfile already equal to "b" and shows "Default user".
        // LoadMailProfiles makes such a second call through DefaultProfile.
        Profile(index).Default = true;
    }
    DefProfile = name;
}

// Not a mere query: it ends in SetDefault and so changes the flags, display names and DefProfile.
// An empty list returns an empty name and changes nothing.
std::string TProfileList::DefaultProfile() {
    std::string result;
    if (FItems.empty())
        return result;
    // A single entry wins even over a DefProfile that names something else.
    if (FItems.size() == 1) {
        result = FItems[0].first;
    } else if (!DefProfile.empty()) {
        result = DefProfile;
    } else if (IsInList("default-release")) {
        // Returns the entry's own spelling, which may differ in case from the literal that was
        // looked for.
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
    // Called even when DefProfile already holds this name, since this is the call that gives the
    // entry its "Default user" display name.
    SetDefault(result);
    return result;
}

void TProfileList::SetDefaultFromPath(std::string_view path) {
    for (const auto& [entry, profile] : FItems) {
        // Compares with Path as the file gives it, not with FullPath, so a relative profile is
        // found by its relative path.
        if (sl::SamePath(profile.Path, path)) {
            SetDefault(entry);
            return;
        }
    }
}

// ---- reading and writing the profile list ------------------------------------------------

std::vector<TThunderbirdInstallation> FindThunderbirdInstallations(const std::string& home) {
    // The order matters: FindThunderbirdDir keeps the earlier place when two have the same time.
    const TThunderbirdInstallation places[] = {
        {sl::AddPath(home, ".thunderbird/"), "Thunderbird"},
        {sl::AddPath(home, ".var/app/org.mozilla.Thunderbird/.thunderbird/"), "Flatpak"},
        {sl::AddPath(home, "snap/thunderbird/common/.thunderbird/"), "Snap"},
    };
    std::vector<TThunderbirdInstallation> found;
    for (const TThunderbirdInstallation& place : places)
        if (sl::FileExists(sl::AddPath(place.Folder, ProfilesIniName)))
            found.push_back(place);
    return found;
}

std::string FindThunderbirdDir(const std::string& configured, const std::string& home) {
    // A configured folder is taken without a check that it holds "profiles.ini"; a wrong one shows
    // when the list is read.
    if (!configured.empty())
        return sl::AddTrailingDelimiter(configured);
    std::string best;
    std::optional<int64_t> bestTime;
    for (const TThunderbirdInstallation& candidate : FindThunderbirdInstallations(home)) {
        const std::optional<int64_t> time = LatestPrefsTime(candidate.Folder);
        // The first candidate is taken whatever its time, so that a place with "profiles.ini" is
        // preferred to the fallback even if the file cannot be read. Later ones need a strictly
        // newer time: with no value, then INT64_MIN, then a real time, the third place wins.
        if (best.empty() || (time && (!bestTime || *time > *bestTime))) {
            best = candidate.Folder;
            bestTime = time;
        }
    }
    return best.empty() ? sl::AddPath(home, ".thunderbird/") : best;
}

bool ReadProfilesIni(const std::string& tbApp, TProfileList& list, sl::TTextEncoding& encoding,
                     std::string* reason) {
    list.Clear();
    // An old default left here would keep AddProfile from taking the first default of this file,
    // and would colour the display names.
    list.DefProfile.clear();
    const std::string profilesName = sl::AddPath(tbApp, ProfilesIniName);
    int error = 0;
    const std::optional<TIniText> ini = LoadIniText(profilesName, &error);
    if (!ini) {
        // A missing file is the normal case of a client that is not set up, so it returns false
        // without a reason.
        if (reason && error != ENOENT)
            *reason = ReadFailure(profilesName, error);
        return false;
    }
    encoding = ini->Encoding;
    const std::vector<TSectionRange> sections = Sections(*ini);

    // The installation's default profile: installs.ini, else the Install section itself.
    std::string installDefault;
    for (const TSectionRange& section : sections) {
        if (!IsInstallSection(section.Name))
            continue;
        // In "installs.ini" the section carries the bare identifier: "[InstallAB12]" here belongs
        // to "[AB12]" there. The comparison of the two is exact, case included.
        const std::string id = section.Name.substr(7);
        if (const std::optional<TIniText> installs =
                LoadIniText(sl::AddPath(tbApp, InstallsIniName))) {
            for (const TSectionRange& other : Sections(*installs))
                if (other.Name == id)
                    installDefault = ReadKey(*installs, other, "Default").value_or("");
        }
        // Also reached when "installs.ini" is missing or unreadable, or has no such section or an
        // empty Default in it.
        if (installDefault.empty())
            installDefault = ReadKey(*ini, section, "Default").value_or("");
        // The first Install section alone decides; further installations in the same file are not
        // looked at.
        break;
    }

    // The names listed so far, so that each duplicate check is one look-up.
    std::unordered_set<std::string> listed;
    for (const TSectionRange& section : sections) {
        if (!IsProfileSection(section.Name))
            continue;
        // A section without a Name is listed as "default-release"; a second one would then count
        // as a duplicate and be left out.
        const std::string name = ReadKey(*ini, section, "Name").value_or("default-release");
        const std::string path = ReadKey(*ini, section, "Path").value_or("");
        const bool relative = ReadBoolKey(*ini, section, "IsRelative", true);
        const bool isDefault = ReadBoolKey(*ini, section, "Default", false);
        // Without a Path the section names no folder (the client's own folder is none).
        if (path.empty())
            continue;
        const std::string full = FullProfilePath(tbApp, path, relative);
        std::error_code ec;
        // The error code overload makes a folder that cannot be examined count as missing instead
        // of throwing.
        if (!fs::is_directory(full, ec) || listed.contains(NameKey(name)))
            continue;
        // Entered after the folder check, so a section whose folder is gone does not block a later
        // section of the same name.
        listed.insert(NameKey(name));
        list.AddProfile(name, path, isDefault, relative, full, section.Name);
    }
    // Runs after the list is complete and overrides the Default keys of the profile sections, as
    // SetDefault clears the other flags. When no listed folder matches, the defaults from those
    // keys stand.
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

bool LoadMailProfiles(const std::string& tbApp, TProfileList& list, sl::TTextEncoding& encoding,
                      std::string* reason) {
    if (!ReadProfilesIni(tbApp, list, encoding, reason))
        return false;
    // Needed after the reading even when a default is already known: it picks one where the file
    // names none and settles the display names.
    list.DefaultProfile();
    return list.Count() > 0;
}

namespace {

// "installs.ini" with every installation default that named the old folder naming
// newPath; none when it names none (or cannot be read: then it cannot name the old folder
// either in a way the client reads, and is left alone).
std::optional<TIniText> RepointedInstalls(const std::string& tbApp, const std::string& oldFull,
                                          const std::string& newPath) {
    const std::string installsName = sl::AddPath(tbApp, InstallsIniName);
    if (!sl::FileExists(installsName))
        return std::nullopt;
    int error = 0;
    std::optional<TIniText> installs = LoadIniText(installsName, &error);
    bool changed = false;
    if (installs) {
        for (const TSectionRange& section : Sections(*installs)) {
            const size_t line = FindKey(*installs, section, "Default");
            // ReadKey finds the same line as FindKey just did, so its result is present and may be
            // dereferenced.
            if (line != std::string::npos &&
                SameProfileFolder(tbApp, *ReadKey(*installs, section, "Default"), oldFull)) {
                SetKeyLine(installs->Lines[line], newPath);
                changed = true;
            }
        }
    }
    // Giving nothing when no line changed lets the callers skip the write, so an unaffected file
    // keeps its time stamp as well as its bytes.
    if (!changed)
        installs.reset();
    return installs;
}

// Turns a character that the file's encoding lacks into an error before anything is written, as
// when a folder name does not fit a Windows-1252 file.
std::string EncodeOrThrow(const TIniText& text, const std::string& name) {
    std::optional<std::string> bytes = EncodeIniText(text);
    if (!bytes)
        throw EProfileError(sl::SafeFormat(
            sl::_("The new folder cannot be written into \"%s\" in its encoding"), name));
    return *bytes;
}

// The folder as a profile list writes it: relative to the client's folder when it lies
// inside it (with "/"), else in full; whether it is relative.
std::pair<std::string, bool> ListedPath(const std::string& tbApp, const std::string& folder) {
    const std::string relative = sl::MakeRelativePath(tbApp, folder);
    // An empty result, or the folder handed back unchanged, means that it has no path below the
    // client's folder. With the client in "/h/tb/", "/h/tb/Profiles/x" is listed as "Profiles/x",
    // and "/mnt/x" in full.
    const bool isRelative = !relative.empty() && relative != folder;
    return {isRelative ? sl::RemoveTrailingChar(relative, '/') : folder, isRelative};
}

} // namespace

// Reads the file afresh instead of asking a TProfileList, so the answer is what the disk says now.
// The section name must match exactly, as TMailProfile::Section keeps it.
std::string SectionFolder(const std::string& tbApp, const std::string& section) {
    int error = 0;
    const std::optional<TIniText> ini = LoadIniText(sl::AddPath(tbApp, ProfilesIniName), &error);
    if (!ini)
        return {};
    for (const TSectionRange& range : Sections(*ini)) {
        if (range.Name != section)
            continue;
        const std::string path = ReadKey(*ini, range, "Path").value_or("");
        if (path.empty())
            return {};
        return sl::RemoveTrailingChar(
            FullProfilePath(tbApp, path, ReadBoolKey(*ini, range, "IsRelative", true)), '/');
    }
    return {};
}

// Touches "installs.ini" alone; neither "profiles.ini" nor a loaded list changes. The new folder
// is written in the same form, relative or full, as a Path would be.
void RepointInstallsIni(const std::string& tbApp, const std::string& oldFolder,
                        const std::string& newFolder) {
    const std::string name = sl::AddPath(tbApp, InstallsIniName);
    const std::optional<TIniText> installs =
        RepointedInstalls(tbApp, oldFolder, ListedPath(tbApp, newFolder).first);
    if (installs)
        WriteBytes(name, EncodeOrThrow(*installs, name));
}

TProfilesUpdate PrepareProfilesUpdate(const std::string& tbApp, const TProfileList& list,
                                      const std::string& profile, const std::string& mailDir) {
    const int index = list.IndexOf(profile);
    if (index < 0)
        throw EProfileError(sl::SafeFormat(sl::_("Profile \"%s\" not found!"), profile));
    // The entry supplies the section name and the old folder, so the list must still match the
    // file; a section that has since gone from the file is reported as a profile not found.
    const TMailProfile& entry = list.Profile(index);
    TProfilesUpdate update;
    update.Profile = list.Name(index);
    update.ProfilesName = sl::AddPath(tbApp, ProfilesIniName);
    int error = 0;
    std::optional<TIniText> ini = LoadIniText(update.ProfilesName, &error);
    if (!ini)
        throw EProfileError(ReadFailure(update.ProfilesName, error));
    // Kept as raw bytes for the way back in CommitProfilesUpdate.
    update.ProfilesOld = ini->Bytes;

    const std::string folder = sl::RemoveTrailingChar(mailDir, '/');
    const auto [newPath, isRelative] = ListedPath(tbApp, folder);
    // The old folder is what the installation defaults are compared with below, both here and in
    // "installs.ini".
    const std::string oldFull = entry.FullPath;

    std::optional<size_t> header;
    // Sections are matched by name, not by position, because the list leaves out some sections and
    // its indexes do not follow the file's numbering.
    for (const TSectionRange& section : Sections(*ini))
        if (section.Name == entry.Section)
            header = section.Header;
    if (!header)
        throw EProfileError(sl::SafeFormat(sl::_("Profile \"%s\" not found!"), profile));
    // A line added goes below the one before it, with that line's end.
    const auto insertAfter = [&ini](size_t after, std::string text) {
        TLine& before = ini->Lines[after];
        // A last line without an end gets "\n", or the new text would run on in the same line.
        // Below "[Profile0]\r\n" the added line ends in "\r\n" too. The end is copied first
        // because the insertion may move the lines and leave the reference dangling.
        const std::string end = before.End.empty() ? "\n" : before.End;
        before.End = end;
        ini->Lines.insert(ini->Lines.begin() + static_cast<long>(after) + 1,
                          {std::move(text), end});
    };
    // Finds the section again by its header line after an insertion. That index stays right
    // because lines are added below the header, whereas End has moved.
    const auto ownSection = [&ini, &header] {
        for (const TSectionRange& section : Sections(*ini))
            if (section.Header == *header)
                return section;
        return TSectionRange{};
    };
    size_t pathLine = FindKey(*ini, ownSection(), "Path");
    if (pathLine == std::string::npos) {
        insertAfter(*header, "Path=" + newPath);
        // The new line stands directly below the header, and pathLine must point at it for the
        // IsRelative line that may follow.
        pathLine = *header + 1;
    } else {
        SetKeyLine(ini->Lines[pathLine], newPath);
    }
    const size_t relLine = FindKey(*ini, ownSection(), "IsRelative");
    // An existing line is set either way. With no such line, a relative path needs none, since
    // ReadBoolKey assumes true, but a full path does, or it would be joined to the client's folder
    // on reading.
    if (relLine != std::string::npos)
        SetKeyLine(ini->Lines[relLine], isRelative ? "1" : "0");
    else if (!isRelative) // a missing IsRelative means relative
        insertAfter(pathLine, "IsRelative=0");
    // Taken anew, as up to two lines may have been inserted above. The loop below replaces text
    // without adding lines, so these ranges hold to its end.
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
    const std::optional<TIniText> installs = RepointedInstalls(tbApp, oldFull, newPath);
    // The remaining steps can fail but write nothing: both files are encoded and checked here, so
    // that such an error comes before the profile's data are moved.
    update.ProfilesNew = EncodeOrThrow(*ini, update.ProfilesName);
    CheckWritable(update.ProfilesName);
    if (installs) {
        // Set only when a default really changes; CommitProfilesUpdate takes an empty name as
        // nothing to write.
        update.InstallsName = installsName;
        update.InstallsNew = EncodeOrThrow(*installs, installsName);
        CheckWritable(installsName);
    }
    update.Folder = folder;
    update.Path = newPath;
    update.Relative = isRelative;
    return update;
}

// Writes "profiles.ini" first. If that fails, the exception leaves "installs.ini" and the list
// untouched.
void CommitProfilesUpdate(const TProfilesUpdate& update, TProfileList& list) {
    WriteBytes(update.ProfilesName, update.ProfilesNew);
    if (!update.InstallsName.empty()) {
        try {
            WriteBytes(update.InstallsName, update.InstallsNew);
        } catch (const EProfileError& e) {
            // Both lists name one folder, or neither does.
            std::string text = e.what();
            try {
                WriteBytes(update.ProfilesName, update.ProfilesOld);
            } catch (const EProfileError& back) {
                // Both messages are passed on when the way back fails too, because "profiles.ini"
                // may then hold the new folder while "installs.ini" still names the old one.
                text += "\r\n" + std::string(back.what());
            }
            throw EProfileError(text);
        }
    }
    // Reached after the writes have succeeded, so the list does not run ahead of the files. A
    // profile no longer in the list is no error; the files are already right.
    const int index = list.IndexOf(update.Profile);
    if (index < 0)
        return;
    TMailProfile& entry = list.Profile(index);
    entry.FullPath = update.Folder;
    entry.Path = update.Path;
    entry.Relative = update.Relative;
}

// Both stages in one call, for a caller with nothing to do between them. One that moves the data
// itself calls them separately, so that errors known beforehand come before the move.
void UpdateProfilesIni(const std::string& tbApp, TProfileList& list, const std::string& profile,
                       const std::string& mailDir) {
    CommitProfilesUpdate(PrepareProfilesUpdate(tbApp, list, profile, mailDir), list);
}

// ---- the running client ----------------------------------------------------------------

namespace {

bool IsClientName(const std::string& name) {
    return name == "thunderbird" || name == "thunderbird-bin" || name == "thunderbird-esr";
}

// Whether the process runs under our account.
bool IsOwnProcess(pid_t pid) {
    struct stat st {};
    // The owner of a process's folder under Proc tells whose process it is. A process that has
    // ended has no such folder, so the answer is false.
    return ::stat((sl::GetSystemRoots().Proc + "/" + std::to_string(pid)).c_str(), &st) == 0 &&
           st.st_uid == ::geteuid();
}

} // namespace

bool IsThunderbirdRunning(const std::string& profileDir) {
    // Any client process of ours counts, whichever profile it has open; profileDir matters for the
    // lock check alone.
    for (const sl::TProcessInfo& process : sl::ListProcesses())
        if (IsClientName(process.Name) && IsOwnProcess(process.Pid))
            return true;
    // The client's lock is a link whose target ends in "+<process id>". The number may
    // have gone to another program since, of ours or of another account: only the
    // client itself, running as us, holds the profile.
    char target[512];
    const std::string lock = sl::AddPath(profileDir, "lock");
    // readlink adds no terminating zero, so the text is built from the count it returns. A missing
    // lock, or one that is no link, gives -1 and means that nothing is held.
    const ssize_t n = ::readlink(lock.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string text(target, static_cast<size_t>(n));
    const size_t plus = text.rfind('+');
    int64_t pid = 0;
    // A target ending in "+4321" gives 4321. The range is checked before the cast to pid_t, where
    // a larger number could turn into a different process id.
    if (plus == std::string::npos || !sl::TryStrToInt64(text.substr(plus + 1), pid) || pid <= 0 ||
        pid > INT32_MAX)
        return false;
    if (!IsOwnProcess(static_cast<pid_t>(pid)))
        return false;
    const std::string exe = sl::GetProcessExePath(static_cast<pid_t>(pid));
    // Judges by the program file and not by the process name, which the scan above has already
    // tried. Without a "/", rfind gives npos, and adding 1 wraps to 0, so the whole text is
    // compared. An unreadable path counts as not running.
    return !exe.empty() && IsClientName(exe.substr(exe.rfind('/') + 1));
}

} // namespace quillsafe
