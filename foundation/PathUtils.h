#pragma once
// Paths and file names as text: joining folders and names, extensions, comparing and
// relating paths, the nearest existing folder, and checking and cleaning file names.
// Paths are native ("/" separates); comparisons of paths are exact, as file names on
// Linux are. Only GetExistingDir and ExpandPath look at the file system.

#include <string>
#include <string_view>

namespace sl {

constexpr char kPathDelimiter = '/';

// The path with a trailing "/"; an empty path stays empty.
std::string AddTrailingDelimiter(std::string_view path);

// The extension of the last component without its dot; empty when there is none.
std::string GetExt(std::string_view name);
// The name without the extension of its last component (the dot goes too).
std::string DelExt(std::string_view name);
// The extension replaced by the given one (its leading dot optional); an empty extension
// just removes the old one; an empty name stays empty.
std::string NewExt(std::string_view name, std::string_view extension);
// An empty name or extension leaves the name. Mode 1 replaces the extension (NewExt);
// mode 0 appends it unless the name already has it (compared ignoring case); any other
// mode always appends. Appending drops one trailing dot of the name first.
std::string AddExt(std::string_view name, std::string_view extension, int mode);

// The folder with a trailing "/" and the name; an empty name gives the folder, an empty
// folder the name.
std::string AddPath(std::string_view folder, std::string_view name);
// The name with the default extension when it has no dot at all, placed in the folder
// unless it is absolute or the folder is empty.
std::string MakeFileName(std::string_view folder, std::string_view name,
                         std::string_view defaultExtension);
// The path for display in at most maxLength characters: folders before the last
// component give way to "..." ("/home/one/.../file.txt"); failing that, "..." and the
// end of the path. A maximum of 3 or less leaves the path.
std::string ShortenPath(std::string_view path, size_t maxLength);

// The path without its trailing "/", cut before its last "/"; when that is the first
// character or there is none, the path (without trailing "/") itself.
std::string GetParentDir(std::string_view path);
// Whether path lies in folder (a folder lies in itself); an empty folder holds nothing.
bool IsSubPath(std::string_view folder, std::string_view path);
// Whether both name the same folder, trailing "/" or not; an empty first never does.
bool SamePath(std::string_view first, std::string_view second);
// True for "/..." and for a volume path (":label:/...").
bool IsAbsolutePath(std::string_view path);
// Empty for the same folder, the part below base for a path inside it, else the path.
std::string MakeRelativePath(std::string_view base, std::string_view path);
// The path when absolute, else base with a trailing "/" and the path.
std::string MakeAbsolutePath(std::string_view base, std::string_view path);
// The name when absolute, else the name expanded against the current folder with "."
// and ".." resolved (as text; links are not followed).
std::string ExpandPath(std::string_view name);

// The path when it is an existing folder; else its nearest existing parent folder. An
// empty or relative path gives the default, and so does a walk that reaches the mount
// point holding the path (the drive itself) or the top without finding a folder.
std::string GetExistingDir(std::string_view path, std::string_view defaultDir);

// False when the name holds a control character (0 to 31) or one of " * / : < > ? \ |,
// which the disks that backups go to (exFAT, NTFS) cannot store; an empty name is valid.
bool IsValidFileName(std::string_view name);
// Every character IsValidFileName refuses replaced by the given one.
std::string ReplaceInvalidChars(std::string_view name, char replacement);

// A folder entry other than "." and ".." that does not begin with one of the characters.
bool IsRealDirEx(std::string_view entryName, std::string_view characters);
bool IsRealDir(std::string_view entryName);

} // namespace sl
