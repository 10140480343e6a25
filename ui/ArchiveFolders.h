#pragma once
// Archives shown as folders in the directory browser. The browser does not read archives
// itself: a program that can (over the engine's zip reader) hands it a provider, so that
// the user library needs no link to the engine. Paths inside an archive are the
// archive's own path, "/" and the folder's path in the archive ("a/b.zip/docs/2024").

#include <cstdint>
#include <string>
#include <vector>

namespace sl {

struct TArchiveEntry {
    std::string Name; // one name, no "/"
    bool IsFolder = false;
    int64_t Size = 0;
    int64_t ModTime = 0; // seconds since 1970, 0 when unknown
};

class TArchiveFolderProvider {
public:
    virtual ~TArchiveFolderProvider() = default;

    // Whether the file is an archive this provider lists (decided by its name or its
    // first bytes; cheap, called for every file of a listed folder).
    virtual bool IsArchive(const std::string& file) const = 0;

    // The folders and files directly inside `inner` of the archive ("" is its top, a
    // folder path with "/" between the names otherwise). Folders that the archive holds
    // only as parts of longer entry names count as folders too. Throws std::exception
    // with a text for the user when the archive cannot be read.
    virtual std::vector<TArchiveEntry> List(const std::string& archive,
                                            const std::string& inner) const = 0;
};

} // namespace sl
