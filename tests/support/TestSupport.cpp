/*
 * Implements the helpers the tests share: temporary folders, whole-file access, environment
 * changes, process limits and child programs. Run builds a TChildVectors, which copies the
 * environment as it is at that moment, so an EnvGuard must be in place before Run is called to
 * affect the child. InstallStandin copies the program, makes it executable and passes its path to
 * RegisterMainProgram. File helpers throw on failure, while Run reports a failed start through its
 * exit code.
 */
#include "support/TestSupport.h"

#include "foundation/IniFileUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sltest {

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/sltest.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so base holds the real name only after this call.
    if (!mkdtemp(base.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = base;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing, which would end the
    // program in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                names.emplace_back(e->d_name);
        closedir(dir);
    }
    // readdir gives no particular order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string RandomBytes(size_t size, unsigned seed) {
    // The standard fixes this generator's output for a given seed, so the bytes do not depend on
    // the library.
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

bool LimitThisProcess(unsigned cpuSeconds, uint64_t extraBytes) {
    // At the soft limit the kernel sends SIGXCPU, at the hard one SIGKILL: with cpuSeconds 2, at 2
    // and 7 seconds of processor time.
    const rlimit cpu{cpuSeconds, cpuSeconds + 5};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0)
        return false;
    // What is mapped now, from the kernel's record.
    rlim_t kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmSize: %lu kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    // RLIMIT_AS counts the whole address space, so the present size is added: 20000 kB mapped and
    // 1048576 extra bytes give 21528576.
    const rlim_t space = kib * 1024 + extraBytes;
    const rlimit as{space, space};
    // A size of 0 means the record could not be read; no memory limit is set then, but the
    // processor limit above stays.
    return kib > 0 && setrlimit(RLIMIT_AS, &as) == 0;
}

EnvGuard::EnvGuard(const char* name, const char* value) : FName(name) {
    // The value is copied because the setenv below may invalidate getenv's pointer. FOld stays
    // without a value for an unset variable, which the destructor tells apart from an empty one.
    if (const char* old = std::getenv(name))
        FOld = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (FOld)
        setenv(FName.c_str(), FOld->c_str(), 1);
    else
        unsetenv(FName.c_str());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // An empty file sets the failbit of ss, since nothing was inserted, but str() still gives the
    // empty string.
    ss << in.rdbuf();
    return std::move(ss).str();
}

void WriteFile(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

TChildVectors::TChildVectors(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env)
    : FArgs(argv) {
    for (char** e = environ; *e; ++e)
        FEnv.emplace_back(*e);
    for (const std::string& entry : env) {
        // A bare name removes the variable, as putenv does.
        const size_t eq = entry.find('=');
        // The "=" stays in the prefix so that "A=1" replaces "A=0" but leaves "AB=2" alone.
        const std::string name = eq == std::string::npos ? entry + "=" : entry.substr(0, eq + 1);
        std::erase_if(FEnv, [&](const std::string& old) { return old.starts_with(name); });
        if (eq != std::string::npos)
            FEnv.push_back(entry);
    }
    // Pointers are taken only once both string lists are complete: growing a list may move its
    // strings and leave the pointers dangling.
    for (auto& a : FArgs)
        FArgv.push_back(a.data());
    // exec finds the end of each vector by its null pointer.
    FArgv.push_back(nullptr);
    for (auto& e : FEnv)
        FEnvp.push_back(e.data());
    FEnvp.push_back(nullptr);
}

TRunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& workDir) {
    if (argv.empty())
        throw std::invalid_argument("Run: no program");
    // Everything the child needs is built here, before it exists, and the start is
    // posix_spawn's: nothing of ours runs in the child.
    const TChildVectors vectors(argv, env);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copies made by dup2 as 1
    // and 2 do not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // The folder changes before the program is started, so a relative argv[0] with a slash is
    // looked up from workDir.
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = -1;
    const int failed =
        posix_spawnp(&pid, vectors.Argv()[0], &actions, nullptr, vectors.Argv(), vectors.Envp());
    posix_spawn_file_actions_destroy(&actions);
    // Our own copy of the write end must go, or the read loop below would never see the end of the
    // output.
    close(pipeFds[1]);
    TRunResult result;
    if (failed != 0) {
        close(pipeFds[0]);
        // As a shell reports it: 127 for a program it cannot find, 126 for one it cannot run.
        result.ExitCode = failed == ENOENT ? 127 : 126;
        result.Output = std::string(argv[0]) + ": " + std::strerror(failed) + "\n";
        return result;
    }
    char buf[4096];
    ssize_t n;
    // Reads to the end before waiting: a child that fills the pipe would block, and waitpid with
    // it. A background process that inherits the output keeps this loop going after the child
    // itself has ended.
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            result.Output.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string StandinPath() {
    return STANDIN_PATH;
}

void RegisterMainProgram(const std::string& registryDir, const std::string& program) {
    std::filesystem::create_directories(registryDir);
    sl::TMemIniFile machine(registryDir + "/machine.ini");
    machine.WriteString("Software\\Stowline6", "Program", program);
    machine.UpdateFile();
}

std::string InstallStandin(const std::string& path, const std::string& registryDir) {
    std::string registry = registryDir;
    if (registry.empty()) {
        const char* fromEnvironment = std::getenv("STOWLINE_REGISTRY_DIR");
        // An empty variable counts as unset. The check comes before the copy, so a failure here
        // leaves no file behind.
        if (!fromEnvironment || !*fromEnvironment)
            throw std::logic_error("InstallStandin: STOWLINE_REGISTRY_DIR is not set");
        registry = fromEnvironment;
    }
    // Overwriting lets a test install twice at the same path; the folder of path must already
    // exist.
    std::filesystem::copy_file(StandinPath(), path,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
    RegisterMainProgram(registry, path);
    return path;
}

TPlantedFolder::TPlantedFolder() {
    // mkdtemp makes the folder with mode 0700; chmod, unlike a mode given at creation, is not cut
    // down by the umask.
    chmod(FDir.Path().c_str(), 01777);
    const std::string planted = FDir / "Stowline";
    // The quotes keep a marker path with blanks in one piece for the shell.
    WriteFile(planted, "#!/bin/sh\necho planted >> '" + Marker() + "'\nexit 0\n");
    chmod(planted.c_str(), 0777);
}

bool TPlantedFolder::PlantRan() const {
    // Only the planted script creates the marker here, so its existence shows that the script ran.
    return std::filesystem::exists(Marker());
}

} // namespace sltest
