#pragma once
// Fetchback's command line and the path forms that name a folder inside a zip archive
// ("/backup/set.zip/docs/2024").

#include <string>
#include <string_view>
#include <vector>

namespace fetchback {

// What the command line asks for at start.
struct TRestoreStart {
    bool HasArguments = false; // any argument at all: the saved source kind is not used
    int RMode = -1;            // -1: keep the saved source kind
    bool ZipMode = false;      // start on the zip page
    bool SingleZip = false;    // choose "Single zip archive"
    bool UseDarkMode = false;
    std::string PathValue;             // the value of path:
    std::vector<std::string> Files;    // the positional words, each a whole path as given
    std::string ArchiveField;          // the zip page's archive field, when set
    std::string Source;                // the source folder, when set
    std::vector<std::string> FileList; // names to preselect in Source
};

// Reads the program's arguments (without the program itself). currentDir expands a
// relative file argument when no path: is given ("" takes the process's folder).
TRestoreStart ParseRestoreCommandLine(const std::vector<std::string>& arguments,
                                      std::string_view currentDir = {});

// The name expanded against the base folder ("." and ".." resolved) when a base is
// given, else the name unchanged.
std::string ExpandFileArg(std::string_view base, std::string_view name);

// Looks for a zip archive among the leading parts of the path: trailing "/" are
// stripped, then the path is cut at its last "/" until what is left ends with ".zip"
// (any case). Found: path becomes the archive, inner the rest after it (without the
// "/"), true. Otherwise path stays, inner is empty, false.
bool SplitZipPath(std::string& path, std::string& inner);
// For a selected item of the file list: a path ending in ".zip" is the archive itself
// (inner empty); else the first ".zip/" (any case) splits it; else false.
bool SplitAtZip(std::string& path, std::string& inner);
bool IsInZipPath(std::string_view path);

// The last component of a path ("/" or "\" separating), and the folder before it
// ("" without one, "/" for a file in the root).
std::string FileNameOf(std::string_view path);
std::string FolderOf(std::string_view path);

} // namespace fetchback
