#pragma once
// Helpers every test program shares: private temporary folders, whole-file reads and
// writes, and running a program to its end.

#include "foundation/FileUtils.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sltest {

// A fresh folder under the system's temporary folder, removed with all its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    // Path of a name inside the folder.
    std::string operator/(std::string_view name) const { return FPath + "/" + std::string(name); }

private:
    std::string FPath;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view data);
// The names in a folder (without "." and ".."), sorted; none for a missing folder.
std::vector<std::string> FolderEntries(const std::string& folder);
// size bytes of a fixed pseudo-random sequence: the same seed gives the same bytes.
std::string RandomBytes(size_t size, unsigned seed);

struct TRunResult {
    int ExitCode = -1;  // -1 when the program did not end normally
    std::string Output; // standard output and standard error together
};

// Runs argv[0] (searched in PATH when it has no slash) with extra environment entries
// ("NAME=value"), in the given working folder (empty: ours), and waits for it.
TRunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& workDir = {});

// Injects faults into the file layer for one scope, and removes them even when the
// test fails half-way.
struct FaultGuard {
    explicit FaultGuard(sl::TFileFault fault) { sl::SetFileFault(std::move(fault)); }
    ~FaultGuard() { sl::SetFileFault(nullptr); }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};

// Sets an environment variable (or removes it, for a null value) for one scope and puts
// the old value back, also when the test fails half-way.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value);
    EnvGuard(const char* name, const std::string& value) : EnvGuard(name, value.c_str()) {}
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// The stand-in main program built with the tests.
std::string StandinPath();

} // namespace sltest
