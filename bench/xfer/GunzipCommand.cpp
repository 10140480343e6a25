// xfer gunzip SRC TARGETDIR [-p PASSWORD] [-o] [-b SIZE]: unpacks a ".gz" or ".gze" file
// into TARGETDIR under the name stored in it (its last component only), or the packed
// file's name without its extension when none is stored.
#include "Commands.h"

#include "foundation/PathUtils.h"
#include "transfer/PackedFormats.h"
#include "transfer/UnpackThreads.h"

#include <cstdio>
#include <memory>

namespace xfer {

int RunGunzip(const std::vector<std::string>& args) {
    TArgs a;
    if (!ParseArgs(args, {}, a) || a.Positional.size() != 2)
        return Usage("gunzip SRC TARGETDIR [-p PASSWORD] [-o] [-b SIZE]");
    const std::string& source = a.Positional[0];
    sl::TGzFileInfo info;
    try {
        if (!sl::GetGzFileInfo(source, info))
            info.Filename.clear(); // the thread reports the damaged header
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    const std::string target =
        sl::AddPath(a.Positional[1], sl::UnpackedName(source, info.Filename));
    std::unique_ptr<sl::TEncryption> crypt;
    if (a.HasPassword)
        crypt =
            std::make_unique<sl::TEncryption>(a.Password, 0, a.BufferSize ? a.BufferSize : 0x80000);
    sl::TGUnZipThread thread(source, target, crypt.get(), a.BufferSize);
    thread.Overwrite = a.Overwrite();
    return RunTransfer(thread);
}

} // namespace xfer
