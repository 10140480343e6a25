#pragma once
// Fixtures of the whole-folder and schedule tests: files written at a given time, the
// files of a folder tree, and the files a preview lists.

#include "FetchbackTestSupport.h"
#include "programs/fetchback/core/RestoreRun.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <set>
#include <string>

namespace fetchback {

// A file with content, written at a time "touch -d" understands.
inline void MakeFile(const std::string& path, const std::string& content, const std::string& when) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sltest::WriteFile(path, content);
    Shell("touch -d '" + when + "' '" + path + "'");
}

// Every file below the folder, as paths relative to it.
inline std::set<std::string> FilesBelow(const std::string& folder) {
    namespace fs = std::filesystem;
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.insert(fs::relative(it->path(), folder).string());
    return files;
}

// The files of preview lines as paths relative to the target: folder lines "*./sub"
// followed by file lines " name|time|size".
template <class TLines> std::set<std::string> PreviewFileSet(const TLines& lines) {
    std::set<std::string> files;
    std::string folder;
    for (const std::string& line : lines) {
        if (line.starts_with("*./"))
            folder = line.substr(3);
        else if (line.starts_with(" ") && line.find('|') != std::string::npos)
            files.insert((folder.empty() ? "" : folder + "/") + line.substr(1, line.find('|') - 1));
    }
    return files;
}

} // namespace fetchback
