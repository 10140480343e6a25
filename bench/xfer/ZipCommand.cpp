// xfer zip: packs SRC into TARGETDIR as the one-entry archive "<name>.zip", with a
// password as a WinZip AES entry; --store keeps the data uncompressed, -l sets the
// deflate level.
#include "Commands.h"

#include "transfer/WinCopyThread.h"

#include <algorithm>

namespace xfer {

int RunZip(const std::vector<std::string>& args) {
    const char* synopsis =
        "zip SRC TARGETDIR [-p PASSWORD] [-o] [-v] [-l LEVEL] [-t THREADS] [--store] [-b SIZE]";
    const bool store = std::find(args.begin(), args.end(), "--store") != args.end();
    std::vector<std::string> rest;
    std::copy_if(args.begin(), args.end(), std::back_inserter(rest),
                 [](const std::string& a) { return a != "--store"; });
    sl::TCopyOptions options{sl::coZipCompress};
    if (!store)
        options += sl::coCompress;
    return RunPack(rest, synopsis, options, ".zip", ".zip", false);
}

} // namespace xfer
