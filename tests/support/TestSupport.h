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

// Limits this process (a child the test started) to cpuSeconds of processor time and to
// extraBytes of address space beyond what it has mapped now, so the sanitizers'
// reservations made at its start stay: a reader that loops or allocates by what its input
// claims is stopped by a limit, never judged by a timing. False when a limit was refused.
bool LimitThisProcess(unsigned cpuSeconds, uint64_t extraBytes);

struct TRunResult {
    int ExitCode = -1;  // -1 when the program did not end normally
    std::string Output; // standard output and standard error together
};

// A child's argument and environment vectors, built before the child exists: between
// fork() and exec() a child of a threaded test may use only what is ready (allocating
// there can wait forever for a lock another thread held at the fork). The environment is
// ours with the extra "NAME=value" entries, a later one replacing an earlier one of its
// name.
class TChildVectors {
public:
    explicit TChildVectors(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env = {});
    TChildVectors(const TChildVectors&) = delete;
    TChildVectors& operator=(const TChildVectors&) = delete;
    char* const* Argv() const { return FArgv.data(); }
    char* const* Envp() const { return FEnvp.data(); }

private:
    std::vector<std::string> FArgs, FEnv;
    std::vector<char*> FArgv, FEnvp;
};

// Runs argv[0] (searched in PATH when it has no slash) with extra environment entries
// ("NAME=value", a later one replacing an earlier one of its name), in the given working
// folder (empty: ours), and waits for it. A program that cannot be started gives 127
// (not found) or 126.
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

// Names program as the main program (the machine's value Program) in the registry
// stand-in kept in registryDir, as STOWLINE_REGISTRY_DIR names it to the programs.
void RegisterMainProgram(const std::string& registryDir, const std::string& program);
// Copies the stand-in to path (executable) and registers it there, in registryDir or,
// when that is empty, in the folder $STOWLINE_REGISTRY_DIR names. This is how every
// program's tests give it the main program: the suite never looks in the current folder.
// Returns path.
std::string InstallStandin(const std::string& path, const std::string& registryDir = {});

// A folder every local account may write (mode 1777, like /tmp) with a planted
// ./Stowline in it that leaves a mark when it runs: a program started from here must
// never run it.
class TPlantedFolder {
public:
    TPlantedFolder();
    const std::string& Path() const { return FDir.Path(); }
    std::string Marker() const { return FDir / "planted-ran"; }
    bool PlantRan() const;

private:
    TempDir FDir;
};

} // namespace sltest
