#pragma once
// Running processes as <proc> shows them (the proc root of platform/Mounts, which tests
// can move).

#include <string>
#include <sys/types.h>
#include <vector>

namespace sl {

struct TProcessInfo {
    pid_t Pid = 0;
    std::string ExePath; // the image's full path; empty where we may not read it
    std::string Name;    // the image's file name; from the command line or the kernel's
                         // short name where the image path cannot be read
};

// The full path of the process's image; empty when the process is gone or not ours to
// read. A deleted image keeps the path it had.
std::string GetProcessExePath(pid_t pid);

std::vector<TProcessInfo> ListProcesses();

} // namespace sl
