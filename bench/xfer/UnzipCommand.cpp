// xfer unzip ARCHIVE TARGETDIR [-p PASSWORD] [-o] [ENTRY...]: extracts every entry, or
// those named (a folder with everything below it), below TARGETDIR. An entry that cannot
// be extracted (a name that would leave the folder, a method we cannot unpack, an
// existing file without -o) is reported and skipped; the exit code then says so.
#include "Commands.h"

#include "foundation/StringUtils.h"

#include "transfer/FileErrors.h"
#include "transfer/ZipRead.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace xfer {

int PrintZipError(const sl::EZipError& e);

namespace {

bool Wanted(const std::string& name, const std::vector<std::string>& wanted) {
    if (wanted.empty())
        return true;
    for (const std::string& w : wanted) {
        const std::string folder = w.empty() || w.back() == '/' ? w : w + "/";
        if (name == w || name == folder || name.starts_with(folder))
            return true;
    }
    return false;
}

} // namespace

int RunUnzip(const std::vector<std::string>& args) {
    TArgs parsed;
    if (!ParseArgs(args, {}, parsed) || parsed.Positional.size() < 2)
        return Usage("unzip ARCHIVE TARGETDIR [-p PASSWORD] [-o] [ENTRY...]");
    const std::string& target = parsed.Positional[1];
    const std::vector<std::string> wanted(parsed.Positional.begin() + 2, parsed.Positional.end());
    int result = 0;
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec) {
        std::printf("%s: %s\n", target.c_str(), ec.message().c_str());
        return 1;
    }
    try {
        sl::TZipRead zip(parsed.Positional[0], parsed.Password, 0, parsed.BufferSize);
        zip.ReadDirectory();
        for (const std::string& w : wanted)
            if (zip.IndexOf(w) < 0 && [&] {
                    for (const auto& h : zip.Directory())
                        if (Wanted(h.Name, {w}))
                            return false;
                    return true;
                }()) {
                std::printf("%s: no such entry\n", sl::EscapeControlChars(w).c_str());
                result = 1;
            }
        for (const sl::TPkHeader& header : zip.Directory()) {
            if (!Wanted(header.Name, wanted))
                continue;
            try {
                const std::string path = sl::ZipEntryTargetPath(target, header.Name);
                if (header.IsDir)
                    continue;
                struct stat st {};
                if (!parsed.Overwrite() && lstat(path.c_str(), &st) == 0) {
                    std::printf("%s: %s\n", sl::EscapeControlChars(path).c_str(),
                                sl::FormatFileError(sl::errError | sl::errFileExists).c_str());
                    result = 1;
                    continue;
                }
                zip.ExtractToFile(header, path);
            } catch (const sl::EZipError& e) {
                std::printf("%s: ", sl::EscapeControlChars(header.Name).c_str());
                // An error outweighs a warning (the data arrived, a property did not).
                const int code = PrintZipError(e);
                result = code == 1 || result == 1 ? 1 : code;
            }
        }
    } catch (const sl::EZipError& e) {
        return PrintZipError(e);
    }
    return result;
}

} // namespace xfer
