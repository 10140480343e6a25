#pragma once
// What the directory page lists (and what fetchback-restore takes as all files of a
// folder), without Qt: the subfolders of a folder for the tree and
// its files for the list. A zip archive can be a folder of its own ("/b/set.zip/docs"):
// then its directory, read by the engine's zip reader, gives the folders and files. With
// zip archives as folders they are subfolders of the tree; without, they are files of
// the list.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace fetchback {

struct TFolderEntry {
    std::string Name;
    int64_t Size = 0;
    time_t Time = 0; // last write, Unix seconds
    bool IsArchive = false;
};

// The subfolders of path (a folder or a place in an archive), sorted by name ignoring
// case; archives among them when zipAsFolders. Hidden folders (".name") are left out.
// An archive whose directory cannot be read has no subfolders.
std::vector<TFolderEntry> SubFolders(const std::string& path, bool zipAsFolders);
// The files of path, sorted by name ignoring case; archives among them unless
// zipAsFolders.
std::vector<TFolderEntry> FolderFiles(const std::string& path, bool zipAsFolders);
// Whether the tree should offer to open the folder: it holds a subfolder (or, with
// zipAsFolders, an archive) among its first entries; a place in an archive always may.
bool MayHaveSubFolders(const std::string& path, bool zipAsFolders);
// Whether path is an existing folder or a place inside an existing archive.
bool IsBrowsable(const std::string& path);
// Whether the folder holds a file with one of the extensions (".gz", any case).
bool FileTypeExists(const std::string& folder, const std::vector<std::string>& extensions);
// Whether the name ends in ".zip" (any case).
bool IsZipName(const std::string& name);
// One level of an archive (inner "" is its top): its folders and its files, each sorted
// by name. Throws the reader's EZipError for an archive that cannot be read.
void ListArchiveLevel(const std::string& archive, const std::string& inner,
                      std::vector<TFolderEntry>& folders, std::vector<TFolderEntry>& files);

} // namespace fetchback
