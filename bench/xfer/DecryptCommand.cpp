// xfer decrypt SRC TARGETDIR [-p PASSWORD] [-o] [-b SIZE]: decrypts an ".enc" file into
// TARGETDIR under its name without the extension. Without a password the file is copied
// as it is under its own name, as the restore program does: ciphertext under the plain
// name would replace a plain file with data nobody can read.
#include "Commands.h"

#include "foundation/PathUtils.h"
#include "transfer/PackedFormats.h"
#include "transfer/UnpackThreads.h"

#include <memory>

namespace xfer {

int RunDecrypt(const std::vector<std::string>& args) {
    TArgs a;
    if (!ParseArgs(args, {}, a) || a.Positional.size() != 2)
        return Usage("decrypt SRC TARGETDIR [-p PASSWORD] [-o] [-b SIZE]");
    const std::string& source = a.Positional[0];
    const std::string target =
        sl::AddPath(a.Positional[1], a.HasPassword ? sl::UnpackedName(source, "")
                                                   : source.substr(source.find_last_of('/') + 1));
    std::unique_ptr<sl::TEncryption> crypt;
    if (a.HasPassword)
        crypt =
            std::make_unique<sl::TEncryption>(a.Password, 0, a.BufferSize ? a.BufferSize : 0x80000);
    sl::TDecryptThread thread(source, target, crypt.get(), a.BufferSize);
    thread.Overwrite = a.Overwrite();
    return RunTransfer(thread);
}

} // namespace xfer
