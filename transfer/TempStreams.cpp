/*
 * Chooses between memory and an unlinked temporary file for scratch data. For a file, Create makes
 * the folder and file, removes both names and returns the path with the open descriptor, which the
 * private constructor hands to the base stream.
 */
#include "transfer/TempStreams.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

std::pair<std::string, int> TPrivateTempStream::Create(const std::string& tempDir) {
    std::string folder =
        AddTrailingDelimiter(tempDir.empty() ? "/tmp" : tempDir) + "stowline-XXXXXX";
    int err = 0;
    int handle = -1;
    // Names the template in the error if mkdtemp fails; on success mkdtemp has rewritten the X's
    // in folder, so the name is built again.
    std::string name = folder + "/encrypt.tmp";
    if (mkdtemp(folder.data()) == nullptr) {
        err = errno;
    } else {
        name = folder + "/encrypt.tmp";
        handle = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle < 0)
            err = errno;
        // Nothing named is left: the data live only as long as the descriptor.
        unlink(name.c_str());
        // Works only on an empty folder, hence after the unlink.
        rmdir(folder.c_str());
    }
    if (handle < 0)
        throw EExtFileStreamError(
            SafeFormat(_("Cannot create file \"%s\". %s"), name, SystemErrorMessage(err)), err);
    return {name, handle};
}

TPrivateTempStream::TPrivateTempStream(const std::string& tempDir)
    : TPrivateTempStream(Create(tempDir)) {}

TPrivateTempStream::TPrivateTempStream(std::pair<std::string, int> made)
    : TExtFileStream(std::move(made.first), made.second) {}

TPrivateTempStream::~TPrivateTempStream() = default;

std::unique_ptr<TStream> NewScratchStream(int64_t size, const std::string& tempDir) {
    // Exactly 1048576 bytes still stay in memory; one more goes to a file.
    if (size <= kMemoryScratchLimit)
        return std::make_unique<TMemoryStream>();
    return std::make_unique<TPrivateTempStream>(tempDir);
}

} // namespace sl
