#include "foundation/AtomicFile.h"

#include "foundation/Exceptions.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

[[noreturn]] void Fail(const std::string& path, int err) {
    throw EOSError("Error writing to \"" + path + "\": " + std::strerror(err), err);
}

} // namespace

void WriteFileAtomic(const std::string& path, std::string_view data, bool ownerOnly) {
    // A file whose write permission is off is not replaced behind the user's back (the
    // rename would not ask): its owner's missing write bit is the read-only attribute,
    // and a file another account owns may be closed to us while its folder is not.
    struct stat present {};
    if (stat(path.c_str(), &present) == 0 && S_ISREG(present.st_mode) &&
        ((present.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0))
        Fail(path, EACCES);
    int err = 0;
    try {
        // A settings file: a user's own link to it is followed.
        TAtomicFileStream file(path, true, TLinkRule::lrFollow);
        // The new file is created 0600; it keeps that instead of the old file's bits.
        if (ownerOnly)
            file.ModeSet();
        size_t written = 0;
        err = file.Write(data.data(), data.size(), written);
        if (err == 0)
            err = file.Commit();
    } catch (const EExtFileStreamError& e) {
        err = e.ErrorCode();
    }
    if (err != 0)
        Fail(path, err);
}

} // namespace sl
