#pragma once
// Helpers of the restore tests: shell commands that build fixtures, file times, and the
// driver run in a private settings folder.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fetchback {

inline void Shell(const std::string& command) {
    const sltest::TRunResult r = sltest::Run({"/bin/sh", "-c", command});
    ASSERT_EQ(r.ExitCode, 0) << command << "\n" << r.Output;
}

inline void SetStamp(const std::string& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// fetchback-restore with the form and arguments; its settings folder (and so its log,
// "cfg/Stowline6/Fetchback.log") below dir.
inline sltest::TRunResult RunDriver(const sltest::TempDir& dir, const std::string& form,
                                    const std::vector<std::string>& args) {
    std::vector<std::string> argv{BIN_DIR "/fetchback-restore", form};
    argv.insert(argv.end(), args.begin(), args.end());
    return sltest::Run(argv, {"XDG_CONFIG_HOME=" + dir / "cfg",
                              "STOWLINE_REGISTRY_DIR=" + dir / "reg", "LANGUAGE=en"});
}

} // namespace fetchback
