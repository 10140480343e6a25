/*
 * Turns the program's arguments into a start state and splits paths that run through a zip
 * archive. All arguments are read first; then the first positional word, or without one the folder
 * given by path:, decides the source or archive field, so options and files may stand in either
 * order. The zip splitting works on the text alone and does not check that the archive exists.
 * Both split functions change the path passed in when they cut it, so callers that still need the
 * original pass a copy.
 */
#include "programs/fetchback/core/RestoreCmdLine.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "programs/fetchback/core/RestoreSettings.h"
#include "transfer/ExtFileUtils.h"

#include <filesystem>
#include <system_error>

namespace fetchback {

namespace {

bool EndsWithZip(std::string_view path) {
    return path.size() >= 4 && sl::SameText(path.substr(path.size() - 4), ".zip");
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

} // namespace

std::string ExpandFileArg(std::string_view base, std::string_view name) {
    if (base.empty())
        return std::string(name);
    return sl::MakeCanonicalPath(base, name);
}

TRestoreStart ParseRestoreCommandLine(const std::vector<std::string>& arguments,
                                      std::string_view currentDir) {
    TRestoreStart start;
    if (arguments.empty())
        return start;
    // Even an empty argument counts here, so a list of empty words still switches to the
    // selected-files mode.
    start.HasArguments = true;
    start.RMode = rmSelected;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        if (!sl::IsOptionArgument(argument)) {
            start.Files.push_back(argument);
            continue;
        }
        // Options are tested in this order; the first name the word begins matches.
        std::string word = argument.substr(1);
        const size_t colon = word.find(':');
        const std::string name = sl::LowerCaseAscii(word.substr(0, colon));
        // The plain switches match just without a colon, so "dir:x" sets nothing, while "path"
        // without a colon gives an empty value. Of several mode switches the last one wins.
        if (colon == std::string::npos && sl::CompareOption(name, "dir"))
            start.RMode = rmDirectory;
        else if (colon == std::string::npos && sl::CompareOption(name, "sched"))
            start.RMode = rmSchedule;
        else if (colon == std::string::npos && sl::CompareOption(name, "zip"))
            start.ZipMode = true;
        else if (sl::CompareOption(name, "path"))
            start.PathValue = colon == std::string::npos ? std::string() : word.substr(colon + 1);
        else if (colon == std::string::npos && sl::CompareOption(name, "dark"))
            start.UseDarkMode = true;
        // Anything else (/lang:, /ini:, /portable) was read at start-up.
    }
    if (!start.Files.empty()) {
        std::string entry = start.Files.front();
        // An archive as the first word settles the start: further words stay in Files but do not
        // reach FileList, and Source stays empty. A relative archive name is expanded against
        // path: alone, so without it the name is kept as typed.
        if (EndsWithZip(entry)) {
            start.ZipMode = true;
            start.SingleZip = true;
            start.ArchiveField = ExpandFileArg(start.PathValue, entry);
            return start;
        }
        if (!sl::IsAbsolutePath(entry)) {
            // Without path: a relative name is taken from the current folder, where a
            // shell that started us found it.
            std::string base = start.PathValue;
            if (base.empty())
                base = currentDir.empty() ? std::filesystem::current_path().string()
                                          : std::string(currentDir);
            entry = ExpandFileArg(base, entry);
        }
        start.Source = FolderOf(entry);
        // The first word sets Source, and the others add just their names to be preselected there.
        // "/b/x.txt" with "/b/y.txt" gives Source "/b" and the list x.txt, y.txt. The folder and
        // schedule modes take no list.
        if (start.RMode == rmSelected) {
            start.FileList.push_back(FileNameOf(entry));
            for (size_t i = 1; i < start.Files.size(); ++i)
                start.FileList.push_back(FileNameOf(start.Files[i]));
        }
    } else if (IsFolder(start.PathValue)) {
        if (start.ZipMode) {
            start.SingleZip = true;
            start.ArchiveField = sl::AddPath(start.PathValue, "*.zip");
        } else {
            start.Source = start.PathValue;
        }
    }
    return start;
}

bool SplitZipPath(std::string& path, std::string& inner) {
    std::string archive = path;
    while (archive.size() > 1 && archive.back() == '/')
        archive.pop_back();
    // Cutting from the right makes the last ".zip" component the archive. "/b/set.zip/docs/2024"
    // loses "2024", then "docs", and stops at "/b/set.zip"; the rest becomes inner "docs/2024".
    while (!archive.empty() && !EndsWithZip(archive)) {
        const size_t slash = archive.find_last_of('/');
        archive = slash == std::string::npos ? std::string() : archive.substr(0, slash);
    }
    inner.clear();
    if (archive.empty())
        return false;
    std::string rest = path.substr(archive.size());
    while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    inner = rest;
    path = archive;
    return true;
}

bool SplitAtZip(std::string& path, std::string& inner) {
    inner.clear();
    if (EndsWithZip(path))
        return true;
    const std::string lower = sl::LowerCaseAscii(path);
    // The position is found in the lowered copy but used on the original, which works because
    // ASCII lowering keeps the length. For "set.zip/docs" it is 3: the first 7 characters are the
    // archive, and inner starts at 8.
    const size_t at = lower.find(".zip/");
    if (at == std::string::npos)
        return false;
    inner = path.substr(at + 5);
    path = path.substr(0, at + 4);
    return true;
}

std::string FileNameOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string FolderOf(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    // A slash at position 0 is the root. Cutting there would leave an empty string, which callers
    // read as having no folder part.
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

bool IsInZipPath(std::string_view path) {
    std::string copy(path);
    std::string inner;
    return SplitZipPath(copy, inner);
}

} // namespace fetchback
