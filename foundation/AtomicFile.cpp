#include "foundation/AtomicFile.h"

#include "foundation/Exceptions.h"

#include <cstring>

namespace sl {

namespace {

[[noreturn]] void Fail(const std::string& path, int err) {
    throw EOSError("Error writing to \"" + path + "\": " + std::strerror(err), err);
}

} // namespace

void WriteFileAtomic(const std::string& path, std::string_view data) {
    int err = 0;
    try {
        TAtomicFileStream file(path);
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
