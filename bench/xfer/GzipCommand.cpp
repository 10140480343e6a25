// xfer gzip: packs SRC into TARGETDIR as "<name>.gz", or with a password as the
// encrypted "<name>.gze"; -v reads the target back before it takes its place.
#include "Commands.h"

#include "foundation/PathUtils.h"
#include "transfer/ParallelDeflate.h"
#include "transfer/WinCopyThread.h"

#include <memory>

namespace xfer {

namespace {

std::string NamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The packing commands share this: SRC TARGETDIR [-p PASSWORD] [-o] [-v] [-b SIZE], and
// [-l LEVEL] where the data are compressed.
int RunPack(const std::vector<std::string>& args, const char* synopsis, sl::TCopyOptions options,
            const char* extension, const char* encryptedExtension, bool needsPassword) {
    TArgs a;
    const bool compressed = options.Contains(sl::coCompress);
    if (!ParseArgs(args,
                   compressed ? std::set<std::string>{"-v", "-l", "-t"}
                              : std::set<std::string>{"-v"},
                   a) ||
        a.Positional.size() != 2 || (needsPassword && !a.HasPassword))
        return Usage(synopsis);
    const std::string& source = a.Positional[0];
    std::unique_ptr<sl::TEncryption> crypt;
    if (a.HasPassword)
        // Key mode 0: chosen by the password's length.
        crypt = std::make_unique<sl::TEncryption>(a.Password, 0, 0x80000);
    const std::string target =
        sl::AddPath(a.Positional[1], NamePart(source) + (crypt ? encryptedExtension : extension));
    options += sl::coTimeStamp;
    options += sl::coAttributes;
    if (a.Overwrite())
        options += sl::coOverwrite;
    if (a.Flag("-v"))
        options += sl::coVerify;
    sl::TWinCopyThread thread(source, target, crypt.get(), options, true,
                              a.BufferSize > 0 ? a.BufferSize : 0x80000);
    if (a.Level >= 0)
        thread.SetCompressionLevel(a.Level);
    sl::SetDeflateWorkers(a.Threads);
    return RunTransfer(thread);
}

int RunGzip(const std::vector<std::string>& args) {
    return RunPack(args,
                   "gzip SRC TARGETDIR [-p PASSWORD] [-o] [-v] [-l LEVEL] [-t THREADS] [-b SIZE]",
                   {sl::coCompress}, ".gz", ".gze", false);
}

} // namespace xfer
