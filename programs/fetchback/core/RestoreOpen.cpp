/*
 * Restores one file into a folder for viewing and returns a result code with the target path. A
 * path that leads into a zip is split into archive and entry name, and that entry alone is
 * restored; other paths go to the run's plain file restore.
 */
#include "programs/fetchback/core/RestoreOpen.h"

#include "foundation/PathUtils.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "transfer/ZipRead.h"

#include <vector>

namespace fetchback {

TOpenResult RestoreForViewing(TRestoreRun& run, const std::string& path,
                              const std::string& folder) {
    TOpenResult result;
    const std::string target = sl::AddTrailingDelimiter(folder);
    std::string archive = path;
    std::string inner;
    try {
        if (!SplitAtZip(archive, inner)) {
            result.Result = run.RestoreFile(path, target, true, result.Target);
            return result;
        }
        sl::TZipRead zip(archive);
        zip.ReadDirectory();
        const std::vector<sl::TPkHeader>& directory = zip.Directory();
        int index = -1;
        // With no entry named, the choice is clear only for a single-entry archive; one with 3
        // entries returns rsNotOneEntry and Entries = 3.
        if (inner.empty()) {
            if (directory.size() != 1) {
                result.Result = rsNotOneEntry;
                result.Entries = static_cast<int>(directory.size());
                return result;
            }
            index = 0;
        } else {
            // The index < 0 test ends the search at the first exact match, so a duplicate name
            // later in the directory is ignored.
            for (size_t i = 0; i < directory.size() && index < 0; ++i)
                if (directory[i].Name == inner)
                    index = static_cast<int>(i);
            if (index < 0)
                return result; // the entry is not there (any more)
        }
        const std::string& name = directory[static_cast<size_t>(index)].Name;
        result.Target = target + FileNameOf(name);
        result.Result = run.RestoreZipEntry(zip, index, name, true, result.Target);
    } catch (const sl::EZipError& e) {
        // Zip error codes share the int Result with the run's own codes; Target stays filled if
        // the entry restore threw.
        result.Result = static_cast<int>(e.ZipError());
    }
    return result;
}

} // namespace fetchback
