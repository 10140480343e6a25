// xfer encrypt: encrypts SRC into TARGETDIR as "<name>.enc".
#include "Commands.h"

#include "transfer/WinCopyThread.h"

namespace xfer {

int RunEncrypt(const std::vector<std::string>& args) {
    return RunPack(args, "encrypt SRC TARGETDIR -p PASSWORD [-o] [-v] [-b SIZE]", {}, ".enc",
                   ".enc", true);
}

} // namespace xfer
