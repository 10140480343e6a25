// xfer list ARCHIVE [-p PASSWORD]: one line per entry, its path ("/" separating) and its
// size.
#include "Commands.h"

#include "foundation/StringUtils.h"
#include "transfer/FileErrors.h"
#include "transfer/ZipRead.h"

#include <cinttypes>
#include <cstdio>

namespace xfer {

// Prints an archive's directory without extracting any entry. RunList lets a TZipRead failure end
// the listing and hands it to PrintZipError, which the unzip command shares. That prints the
// exception's text, the formatted code and any system message, then returns 2 for a warning and 1
// otherwise.
int PrintZipError(const sl::EZipError& e) {
    std::printf("%s\n%s\n", sl::EscapeControlChars(e.what()).c_str(),
                sl::FormatFileError(e.ZipError()).c_str());
    if (!e.SysErrorMsg().empty())
        std::printf("%s\n", sl::EscapeControlChars(e.SysErrorMsg()).c_str());
    return sl::SeverityPart(e.ZipError()) == sl::errWarning ? 2 : 1;
}

int RunList(const std::vector<std::string>& args) {
    TArgs parsed;
    if (!ParseArgs(args, {}, parsed) || parsed.Positional.size() != 1)
        return Usage("list ARCHIVE [-p PASSWORD]");
    try {
        sl::TZipRead zip(parsed.Positional[0], parsed.Password, 0, parsed.BufferSize);
        zip.ReadDirectory();
        // Entry names come from the archive, so control characters are escaped before they reach
        // the terminal.
        for (const sl::TPkHeader& header : zip.Directory())
            std::printf("%s %" PRIu64 "\n", sl::EscapeControlChars(header.Name).c_str(),
                        header.USize);
    } catch (const sl::EZipError& e) {
        return PrintZipError(e);
    }
    return 0;
}

} // namespace xfer
