#pragma once
// Zip archives as folders for the directory browser, read by the engine's zip reader.

#include "ui/ArchiveFolders.h"

namespace fetchback {

class TZipFolderProvider final : public sl::TArchiveFolderProvider {
public:
    bool IsArchive(const std::string& file) const override;
    std::vector<sl::TArchiveEntry> List(const std::string& archive,
                                        const std::string& inner) const override;
};

} // namespace fetchback
