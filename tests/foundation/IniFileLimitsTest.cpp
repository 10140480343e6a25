// Settings files that could stall or exhaust a program: many sections, a large section,
// a file far beyond any settings file's size, a device that never ends, a count that
// the file cannot hold. Each is read in a child process of this test program under
// limits on its CPU time and address space (not timings): a reader that is quadratic in
// its input, or that allocates by what a damaged file claims, is stopped by the limit
// and the case fails.
#include "foundation/Exceptions.h"
#include "foundation/IniFileUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace sl;

namespace {

// CPU seconds for one case: a linear reader needs well under one even with the
// sanitizers; a quadratic one needs minutes for these sizes.
constexpr rlim_t kCpuSeconds = 20;
// Address space beyond what the child has mapped when it starts reading.
constexpr rlim_t kExtraBytes = 256u << 20;

struct TCase {
    const char* Name;
    // "ok ..." for what was read, or "damaged" for EReadError.
    const char* Expected;
};

const TCase kCases[] = {
    {"sections", "ok 100000"}, // 100,000 sections, each looked up by name
    {"keys", "ok 200000"},     // one section of 200,000 keys, each looked up
    {"written", "ok 100000"},  // 100,000 sections made by writing
    {"limit", "ok 0"},         // exactly 16 MiB: read
    {"oversize", "damaged"},   // 1 GiB (sparse): refused before reading
    {"device", "damaged"},     // /dev/zero: no size, never ends
    {"count", "damaged"},      // a count of 2,147,483,647 items in a small file
    {"negative", "ok 0"},      // a negative count is none
};

std::string MakeFile(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name + ".ini";
    std::string text;
    if (name == "sections") {
        for (int i = 0; i < 100000; ++i)
            text += "[Task" + std::to_string(i) + "]\r\nFile=f" + std::to_string(i) + "\r\n";
    } else if (name == "keys") {
        text = "[Files]\r\n";
        for (int i = 0; i < 200000; ++i)
            text += "File" + std::to_string(i) + "=f" + std::to_string(i) + "\r\n";
    } else if (name == "limit" || name == "oversize") {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const off_t size = name == "limit" ? TMemIniFile::MaxFileSize : off_t{1} << 30;
        if (fd < 0 || ftruncate(fd, size) != 0)
            throw std::runtime_error("cannot make " + path);
        close(fd);
        return path;
    } else if (name == "device") {
        return "/dev/zero";
    } else if (name == "count") {
        text = "[Config]\r\nCount=2147483647\r\n[Sched00]\r\nName=a\r\n";
    } else if (name == "negative") {
        text = "[Config]\r\nCount=-5\r\n";
    }
    sltest::WriteFile(path, text);
    return path;
}

std::string ReadCase(const std::string& name, const std::string& path) {
    if (name == "written") {
        TMemIniFile ini(path);
        for (int i = 0; i < 100000; ++i)
            ini.WriteString("Task" + std::to_string(i), "File", "f");
        int found = 0;
        for (int i = 0; i < 100000; ++i)
            found += ini.ReadString("TASK" + std::to_string(i), "file", "") == "f";
        return "ok " + std::to_string(found);
    }
    const TUnicodeIniFile ini(path, TUnicodeIniFile::ForRead);
    if (name == "sections") {
        int found = 0;
        for (int i = 0; i < 100000; ++i)
            found +=
                ini.ReadString("task" + std::to_string(i), "FILE", "") == "f" + std::to_string(i);
        return "ok " + std::to_string(found);
    }
    if (name == "keys") {
        int found = 0;
        for (int i = 0; i < 200000; ++i)
            found +=
                ini.ReadString("Files", "file" + std::to_string(i), "") == "f" + std::to_string(i);
        return "ok " + std::to_string(found);
    }
    if (name == "count" || name == "negative")
        return "ok " + std::to_string(ini.ReadCount("Config", "Count"));
    return "ok " + std::to_string(ini.ReadSections().size());
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

// The child's part: reads one case under the limits and prints what it read. Run only
// by the test below (a disabled test is skipped in the ordinary runs).
TEST(IniFileLimits, DISABLED_ReadOneCase) {
    const char* name = std::getenv("SLTEST_INI_CASE");
    const char* path = std::getenv("SLTEST_INI_FILE");
    ASSERT_TRUE(name && path);
    ASSERT_TRUE(sltest::LimitThisProcess(kCpuSeconds, kExtraBytes));
    std::string result;
    try {
        result = ReadCase(name, path);
    } catch (const EReadError& e) {
        result = std::string("damaged ") + e.what();
    }
    std::cout << "RESULT: " << result << "\n" << std::flush;
}

TEST(IniFileLimits, DamagedAndLargeFilesReadWithinLimits) {
    sltest::TempDir dir;
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::string file = MakeFile(dir.Path(), c.Name);
        const sltest::TRunResult r =
            sltest::Run({self, "--gtest_also_run_disabled_tests",
                         "--gtest_filter=IniFileLimits.DISABLED_ReadOneCase"},
                        {std::string("SLTEST_INI_CASE=") + c.Name, "SLTEST_INI_FILE=" + file});
        EXPECT_EQ(r.ExitCode, 0) << r.Output.substr(0, 2000);
        const size_t at = r.Output.find("RESULT: ");
        ASSERT_NE(at, std::string::npos) << r.Output.substr(0, 2000);
        const std::string result = r.Output.substr(at + 8, r.Output.find('\n', at) - at - 8);
        EXPECT_EQ(result.rfind(c.Expected, 0), 0u) << result;
        if (std::string(c.Expected) == "damaged") {
            EXPECT_NE(result.find(file), std::string::npos) << result;
        }
        if (std::string(c.Name) != "device")
            std::remove(file.c_str());
    }
}
