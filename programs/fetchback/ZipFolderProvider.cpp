/*
 * Presents one level of a zip archive as directory entries, joining the separate folder and file
 * lists of ListArchiveLevel into one.
 */
#include "programs/fetchback/ZipFolderProvider.h"

#include "programs/fetchback/core/FolderContents.h"

namespace fetchback {

bool TZipFolderProvider::IsArchive(const std::string& file) const {
    return IsZipName(file);
}

std::vector<sl::TArchiveEntry> TZipFolderProvider::List(const std::string& archive,
                                                        const std::string& inner) const {
    std::vector<TFolderEntry> folders;
    std::vector<TFolderEntry> files;
    ListArchiveLevel(archive, inner, folders, files);
    std::vector<sl::TArchiveEntry> entries;
    // Folders come first and carry size 0; within each group the order of ListArchiveLevel is
    // kept.
    for (const TFolderEntry& f : folders)
        entries.push_back({f.Name, true, 0, static_cast<int64_t>(f.Time)});
    for (const TFolderEntry& f : files)
        entries.push_back({f.Name, false, f.Size, static_cast<int64_t>(f.Time)});
    return entries;
}

} // namespace fetchback
