#pragma once
// The mail client's profiles as Quillsafe sees them: the client's folder (the one that
// holds "profiles.ini"), the list of profiles read from that file with its rules for the
// default profile, the writing back of a profile's new folder, and whether the client
// is running.

#include "platform/CharsetUtils.h"
#include "platform/Exceptions.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillsafe {

// A profile list that could not be written back.
class EProfileError : public sl::Exception {
public:
    using sl::Exception::Exception;
};

inline constexpr std::string_view ProfilesIniName = "profiles.ini";
inline constexpr std::string_view InstallsIniName = "installs.ini";
// The client's lists are small; a larger file is damaged and is not read at all.
inline constexpr size_t MaxProfilesIniSize = 1024 * 1024;

struct TMailProfile {
    std::string ProfileName; // the name shown to the user
    std::string Path;        // as "profiles.ini" gives it
    std::string FullPath;    // the absolute folder
    bool Default = false;
    bool Relative = true; // Path lies below the client's folder
    // The section of "profiles.ini" the profile came from: written back there and
    // nowhere else, whatever the list's order.
    std::string Section;
};

// The profiles in file order; names compare without regard to case.
class TProfileList {
public:
    std::string DefProfile; // name of the default profile

    // Appends the profile; its ProfileName is the display name of the name as it stands
    // before this call. The first default profile becomes DefProfile. Gives the index.
    int AddProfile(const std::string& name, const std::string& path, bool isDefault, bool relative,
                   const std::string& fullPath, const std::string& section = {});
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& Name(int index) const { return FItems.at(index).first; }
    TMailProfile& Profile(int index) { return FItems.at(index).second; }
    const TMailProfile& Profile(int index) const { return FItems.at(index).second; }

    int IndexOf(std::string_view name) const;
    bool IsInList(std::string_view name) const { return IndexOf(name) >= 0; }
    bool NotInList(std::string_view name) const { return IndexOf(name) < 0; }
    // "Default user" for the default profile, else the name.
    std::string DisplayName(std::string_view name) const;
    // The entry's display name; the name itself when it is no entry.
    std::string GetProfileName(std::string_view name) const;
    // The entry's Path, after "<Thunderbird>/" when it is relative; empty when no entry.
    std::string GetPathName(std::string_view name) const;
    std::string GetFullPath(std::string_view name) const;
    void SetDefault(const std::string& name);
    // The profile to preselect, made the default: the only one, DefProfile,
    // "default-release", "default", the first folder ending ".default-release", the first.
    std::string DefaultProfile();
    // SetDefault of the first profile whose Path names that folder.
    void SetDefaultFromPath(std::string_view path);

private:
    std::vector<std::pair<std::string, TMailProfile>> FItems;
};

// The client's folder with a trailing "/": the configured one when set, else the first
// of the usual places (plain, Flatpak, Snap below home) that holds "profiles.ini"; of
// several, the one whose profiles' "prefs.js" was written last. None found: the plain one.
std::string FindThunderbirdDir(const std::string& configured, const std::string& home);

// An installation of the client: its folder (with a trailing "/") and what it is.
struct TThunderbirdInstallation {
    std::string Folder;
    std::string Kind; // "Thunderbird", "Flatpak", "Snap", or "Configured"
};
// The usual places below home that hold "profiles.ini", in the order plain, Flatpak, Snap.
std::vector<TThunderbirdInstallation> FindThunderbirdInstallations(const std::string& home);

// Fills the list from tbApp's "profiles.ini" (every Profile<digits> section in file
// order; a profile whose folder is missing, or whose name is listed already, is left
// out) and applies the installation's default. The file is decoded once (byte-order
// mark, else UTF-8 when valid, else Windows-1252); the encoding found goes to encoding.
// False when the file does not exist or cannot be read; a file that exists but is not
// read (larger than MaxProfilesIniSize, unreadable) puts the reason into reason.
bool ReadProfilesIni(const std::string& tbApp, TProfileList& list, sl::TTextEncoding& encoding,
                     std::string* reason = nullptr);
// ReadProfilesIni and DefaultProfile once; true when a profile was found.
bool LoadMailProfiles(const std::string& tbApp, TProfileList& list, sl::TTextEncoding& encoding,
                      std::string* reason = nullptr);

// What pointing a profile at another folder writes: the new content of "profiles.ini"
// and, where an installation default named the old folder, of "installs.ini", already
// in the files' encodings, with the files' previous bytes kept to put back.
struct TProfilesUpdate {
    std::string Profile;
    std::string ProfilesName;
    std::string ProfilesOld, ProfilesNew;
    std::string InstallsName; // empty: installs.ini does not change
    std::string InstallsNew;
    std::string Folder; // the new folder without trailing "/"
    std::string Path;   // as written: relative to the client's folder, or in full
    bool Relative = false;
};

// Everything that can be known before the profile's data move: the files are read and
// the new lines made; the new folder must have a form in each file's encoding, and each
// file must be writable by us (a link of another account, also further along its
// chain, is refused, and so is a file without write permission or in a folder we may
// not write). Changes nothing. Raises EProfileError with the reason.
TProfilesUpdate PrepareProfilesUpdate(const std::string& tbApp, const TProfileList& list,
                                      const std::string& profile, const std::string& mailDir);
// Writes what was prepared, each file replaced whole; when "installs.ini" cannot be
// written, "profiles.ini" gets its previous bytes back. The list entry follows. Raises
// EProfileError; the files are then as they were (as far as they could be put back).
void CommitProfilesUpdate(const TProfilesUpdate& update, TProfileList& list);

// Points the profile at mailDir in "profiles.ini": only the Path and IsRelative lines
// of the profile's own section change, and the installation defaults that named the
// old folder (in "profiles.ini" and "installs.ini") follow; every other byte, the
// encoding and the line ends stay. Files are replaced whole. The list entry follows.
// Raises EProfileError when the profile is no entry, a file cannot be read, the new
// folder cannot be written in the file's encoding, or a file cannot be written.
void UpdateProfilesIni(const std::string& tbApp, TProfileList& list, const std::string& profile,
                       const std::string& mailDir);

// The folder the section of "profiles.ini" names (in full, without trailing "/"); empty
// when the file cannot be read or the section names none.
std::string SectionFolder(const std::string& tbApp, const std::string& section);

// Points the installation defaults of "installs.ini" that name oldFolder at newFolder,
// the file replaced whole (unchanged when none names it). Raises EProfileError.
void RepointInstallsIni(const std::string& tbApp, const std::string& oldFolder,
                        const std::string& newFolder);

// Whether the mail client runs: a process of this user named "thunderbird",
// "thunderbird-bin" or "thunderbird-esr", or the profile folder's "lock" link names
// such a process of this user. A lock left behind whose number now belongs to another
// program, or to another account, holds nothing.
bool IsThunderbirdRunning(const std::string& profileDir);

} // namespace quillsafe
