/*
 * Lists processes and finds their images by reading the per-process folders under the proc root
 * that GetSystemRoots names. ListProcesses and GetProcessExePath share one reader of the "exe"
 * link; when that link gives nothing, the listing falls back to the command line and then to the
 * kernel's short name. No state is kept between calls. A process may end between two reads, so a
 * failed read gives an empty string and not an error.
 */
#include "platform/Processes.h"

#include "platform/Mounts.h"

#include <array>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace sl {

namespace {

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    if (in)
        ss << in.rdbuf();
    return std::move(ss).str();
}

std::string ExePathIn(const std::string& procDir) {
    std::array<char, 4096> buf{};
    const ssize_t n = readlink((procDir + "/exe").c_str(), buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    // readlink adds no ending zero, so the length has to come from n; a path longer than 4095
    // bytes arrives cut.
    std::string path(buf.data(), static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

} // namespace

std::string GetProcessExePath(pid_t pid) {
    if (pid <= 0)
        return {};
    return ExePathIn(GetSystemRoots().Proc + "/" + std::to_string(pid));
}

std::vector<TProcessInfo> ListProcesses() {
    const std::string root = GetSystemRoots().Proc;
    std::vector<TProcessInfo> list;
    DIR* dir = opendir(root.c_str());
    if (!dir)
        return list;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Process folders have names made of digits alone, so entries such as "self" or "meminfo"
        // are passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        TProcessInfo info;
        info.Pid = static_cast<pid_t>(std::stol(name));
        const std::string procDir = root + "/" + name;
        info.ExePath = ExePathIn(procDir);
        if (!info.ExePath.empty()) {
            info.Name = BaseName(info.ExePath);
        } else {
            // Zero bytes separate the arguments, so "/bin/sh", zero, "-c" gives "/bin/sh" and then
            // the name "sh". A kernel thread has an empty command line and goes on to comm.
            const std::string cmdline = ReadSmallFile(procDir + "/cmdline");
            const std::string first = cmdline.substr(0, cmdline.find('\0'));
            if (!first.empty()) {
                info.Name = BaseName(first);
            } else {
                std::string comm = ReadSmallFile(procDir + "/comm");
                while (!comm.empty() && comm.back() == '\n')
                    comm.pop_back();
                info.Name = comm;
            }
            if (info.Name.empty())
                continue; // gone while we looked
        }
        list.push_back(std::move(info));
    }
    closedir(dir);
    return list;
}

} // namespace sl
