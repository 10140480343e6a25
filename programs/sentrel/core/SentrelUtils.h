#pragma once
// Small routines only Sentrel has: comma lists, version names, paths without their drive,
// the files of a backup pass (with a fault seam for tests) and volume labels.

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace sentrel {

// The comma list sorted ignoring case, duplicates (ignoring case) and empty items
// removed, again as comma text.
std::string SortedCommaText(std::string_view text);
// The items of a comma list, trimmed, empty ones dropped.
std::vector<std::string> SplitComma(std::string_view text);

// The extension of the name's last component without its dot, empty when it has none;
// a dot file (".bashrc") has none.
std::string NameExtension(std::string_view name);
// Name without its extension + suffix + "." + extension (a dot is added before a non-
// empty extension that lacks one); without an extension name + suffix.
std::string InsertNameSuffix(std::string_view name, std::string_view suffix,
                             std::string_view extension);
// InsertNameSuffix with the name's own extension: "report.doc" and ".bak-1" give
// "report.bak-1.doc"; ".bashrc" gives ".bashrc.bak-1".
std::string AddNameSuffix(std::string_view name, std::string_view suffix);
// The path relative to its drive root: "C:\Data\a" gives "\Data\a", "\\srv\share\a"
// gives "\a"; a native path is its own root ("/home/u" stays).
std::string PathWithoutDrive(std::string_view path);

// Creates (overwriting) the file with only the UTF-8 signature: 0 or the errno value.
int CreateBomFile(const std::string& name);
bool IsDirectory(const std::string& path);
// With clearReadOnly the owner's write bit is given back first; 0 or the errno value.
// The file layer's fault seam (steps "delete" and "rename") is asked first.
int DeleteFileXL(const std::string& name, bool clearReadOnly);
// DeleteFileXL when the file exists, else 0.
int DeleteIfExistsXL(const std::string& name, bool clearReadOnly);
// Renames over an existing target; 0 or the errno value.
int RenameFileXL(const std::string& oldName, const std::string& newName);
// For a volume path (":" + label + ":" + rest) the label; false for any other path.
bool VolumeLabelOf(std::string_view path, std::string& label);

// The path made absolute against the current folder, with empty and "." parts dropped
// ("//t.buj" gives "/t.buj", "/data/./src/" "/data/src"). A ".." climbs out of the
// current folder; after a part of the path itself it stays, since that part may be a
// link and dropping both would name another folder.
std::string AbsolutePath(std::string_view path);
// Whether both paths name the same file or folder: the same device and inode where both
// are there (a link, another spelling), else the same absolute path.
bool SameFile(const std::string& first, const std::string& second);

// stat (follow) or lstat of a path of any length: one longer than the system takes in one
// call is reached through folder handles, a part at a time. 0 or the errno value.
int StatAnyLength(const std::string& path, struct stat& st, bool follow);
// Opens the folder at a path of any length (flags added to O_DIRECTORY | O_CLOEXEC); the
// descriptor or -errno.
int OpenFolderAnyLength(const std::string& path, int flags = O_RDONLY);

// True when a relative name is safe to join below a folder: not empty, not absolute, and
// no empty, "." or ".." part.
bool IsSafeRelativeName(std::string_view name);

} // namespace sentrel
