/*
 * Keeps keys and values in one settings file per root, read and written through a reader that is
 * handed in as a function pointer. Each read or change loads the file anew through OpenFile, which
 * wants the opener set and the file's trust check passed before it opens anything. Keys and value
 * names are brought to one form before they reach the file. Changes are made to the loaded content
 * and reach the disk only with UpdateFile.
 */
#include "platform/Registry.h"

#include "platform/Exceptions.h"
#include "platform/FileTrust.h"
#include "platform/StringUtils.h"
#include "platform/UserDirs.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace sl {

namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees what
// was set up before it was stored.
std::atomic<TRegistryFileOpener> gOpener{nullptr};

std::unique_ptr<TRegistryFile> OpenFile(const std::string& fileName) {
    const TRegistryFileOpener open = gOpener.load(std::memory_order_acquire);
    if (!open)
        throw EOSError("No reader for the registry file " + fileName, ENOSYS);
    // What the registry says (the main program's path, the settings folder) decides what
    // runs as the user: a file another account could have written says nothing.
    if (const std::string problem = TRegistry::TrustProblem(fileName); !problem.empty())
        throw EOSError(problem, EACCES);
    return open(fileName);
}

// The default value has an empty name for callers and "@" in the file; GetValueNames turns it
// back.
std::string ValueName(std::string_view name) {
    return name.empty() ? "@" : std::string(name);
}

// Keys are paths of parts separated by backslashes; a trailing one does not count.
std::string NormalKey(std::string_view key) {
    std::string k(key);
    while (!k.empty() && k.back() == '\\')
        k.pop_back();
    // Leading backslashes go too, so "\Software\Stowline6\" and "Software\Stowline6" name the same
    // section. Letter case stays as given.
    while (!k.empty() && k.front() == '\\')
        k.erase(0, 1);
    return k;
}

void MakeFolders(const std::string& file) {
    std::string path;
    // The search starts after the first character, so the leading slash of an absolute path yields
    // no empty folder name. "/a/b/user.ini" makes "/a" and then "/a/b"; the last part is the file
    // and is left alone.
    size_t pos = 1;
    while ((pos = file.find('/', pos)) != std::string::npos) {
        path = file.substr(0, pos);
        // The result is not looked at, because a folder that already exists makes mkdir fail as
        // well.
        mkdir(path.c_str(), 0700);
        ++pos;
    }
}

} // namespace

void SetRegistryFileOpener(TRegistryFileOpener opener) {
    gOpener.store(opener, std::memory_order_release);
}

TRegistry::TRegistry(TRegRoot root) : FFileName(RootFile(root)) {}

std::string TRegistry::RootFile(TRegRoot root) {
    const char* file = root == TRegRoot::rrCurrentUser ? "user.ini" : "machine.ini";
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("STOWLINE_REGISTRY_DIR"); dir && *dir)
        return std::string(dir) + "/" + file;
    if (root == TRegRoot::rrLocalMachine)
        return std::string("/etc/stowline-registry/") + file;
    return XdgConfigHome() + "/stowline-registry/" + file;
}

std::string TRegistry::TrustProblem(const std::string& file) {
    const std::string problem = PathTrustProblem(file);
    if (problem.empty())
        return {};
    return "The registry file " + file + " is not used: " + problem;
}

bool TRegistry::KeyExists(std::string_view key) const {
    return OpenFile(FFileName)->SectionExists(NormalKey(key));
}

bool TRegistry::ValueExists(std::string_view key, std::string_view name) const {
    return OpenFile(FFileName)->ValueExists(NormalKey(key), ValueName(name));
}

std::optional<std::string> TRegistry::ReadString(std::string_view key,
                                                 std::string_view name) const {
    // The check and the read use the same loaded content, so a change on disk between them cannot
    // mix two states.
    const auto ini = OpenFile(FFileName);
    const std::string k = NormalKey(key);
    const std::string n = ValueName(name);
    if (!ini->ValueExists(k, n))
        return std::nullopt;
    return ini->ReadString(k, n);
}

std::optional<int64_t> TRegistry::ReadInteger(std::string_view key, std::string_view name) const {
    int64_t v = 0;
    const auto text = ReadString(key, name);
    // Text that is no integer gives the same answer as a missing value.
    if (!text || !TryStrToInt64(*text, v))
        return std::nullopt;
    return v;
}

std::vector<std::string> TRegistry::GetValueNames(std::string_view key) const {
    auto names = OpenFile(FFileName)->ReadSection(NormalKey(key));
    for (auto& n : names)
        if (n == "@")
            n.clear();
    return names;
}

std::vector<std::string> TRegistry::GetKeyNames(std::string_view key) const {
    const std::string prefix = NormalKey(key) + "\\";
    std::vector<std::string> names;
    for (const auto& section : OpenFile(FFileName)->ReadSections()) {
        // The prefix ends in a backslash, so "Software\Stowline60" is not taken for a sub-key of
        // "Software\Stowline6".
        if (section.size() <= prefix.size() || !SameText(section.substr(0, prefix.size()), prefix))
            continue;
        // Takes the part up to the next backslash: under "Software\Stowline6" the prefix has 19
        // characters, and "Software\Stowline6\A\B" gives "A". Without a further backslash the
        // count is huge and substr stops at the end.
        const std::string rest =
            section.substr(prefix.size(), section.find('\\', prefix.size()) - prefix.size());
        // A sub-key turns up once for each section at or below it; it is listed once, in the
        // spelling met first.
        bool seen = false;
        for (const auto& n : names)
            seen = seen || SameText(n, rest);
        if (!seen)
            names.push_back(rest);
    }
    return names;
}

void TRegistry::WriteString(std::string_view key, std::string_view name, std::string_view value) {
    // The folders come first, since the file can only be written into a folder that exists.
    MakeFolders(FFileName);
    const auto ini = OpenFile(FFileName);
    ini->WriteString(NormalKey(key), ValueName(name), value);
    ini->UpdateFile();
}

void TRegistry::WriteInteger(std::string_view key, std::string_view name, int64_t value) {
    WriteString(key, name, std::to_string(value));
}

bool TRegistry::DeleteValue(std::string_view key, std::string_view name) {
    const auto ini = OpenFile(FFileName);
    const std::string k = NormalKey(key);
    // When the value is missing the file is not rewritten.
    if (!ini->ValueExists(k, ValueName(name)))
        return false;
    ini->DeleteKey(k, ValueName(name));
    ini->UpdateFile();
    return true;
}

bool TRegistry::DeleteKey(std::string_view key) {
    const auto ini = OpenFile(FFileName);
    const std::string k = NormalKey(key);
    const std::string prefix = k + "\\";
    bool found = false;
    // ReadSections returns a list of its own, so erasing sections does not disturb the loop.
    for (const auto& section : ini->ReadSections()) {
        if (SameText(section, k) || (section.size() > prefix.size() &&
                                     SameText(section.substr(0, prefix.size()), prefix))) {
            ini->EraseSection(section);
            found = true;
        }
    }
    // All erased sections go to disk in one write, and a key that matched nothing leaves the file
    // untouched.
    if (found)
        ini->UpdateFile();
    return found;
}

} // namespace sl
