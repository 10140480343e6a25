// xfer copy: one file with the copy thread; --acl and --xattr carry the ACL and the
// "user." extended attributes, --shell copies with the kernel.
#include "Commands.h"

namespace xfer {

int RunCopy(const std::vector<std::string>& args) {
    const char* synopsis = "copy [-o] [--acl] [--xattr] [--shell] [-b SIZE] SRC DST";
    TArgs a;
    if (!ParseArgs(args, {"--acl", "--xattr", "--shell"}, a) || a.Positional.size() != 2)
        return Usage(synopsis);
    sl::TCopyThread thread(a.Positional[0], a.Positional[1], a.BufferSize);
    thread.Overwrite = a.Overwrite();
    thread.CopyPermissions = a.Flag("--acl");
    thread.CopyAltStreams = a.Flag("--xattr");
    if (a.Flag("--shell"))
        thread.ShellCopy = sl::scmCopy;
    return RunTransfer(thread);
}

} // namespace xfer
