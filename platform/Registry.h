#pragma once
// The registry, as the suite uses it: keys ("Software\Stowline6") holding named string
// and integer values, under the current user or the machine. Each root is a small UTF-8
// settings file kept outside the suite's settings folder (which a value here may move):
//   current user  $XDG_CONFIG_HOME/stowline-registry/user.ini
//   machine       /etc/stowline-registry/machine.ini
// STOWLINE_REGISTRY_DIR, when set, holds both files instead (tests).
// A file is used only while it and its folder are the user's own or root's and no other
// account may change them; otherwise every use raises EOSError (EACCES) with the reason.
// A key is a section, a value a key=value line; the default value is named "@".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// One of the registry's files, loaded whole when opened and written back whole by
// UpdateFile. Reading and writing settings files is the foundation's work, and these
// layers stand below it, so the foundation hands its reader in: see
// UseIniFilesForRegistry in foundation/IniFileUtils.h, done before the registry is read.
class TRegistryFile {
public:
    virtual ~TRegistryFile() = default;
    virtual bool SectionExists(std::string_view section) const = 0;
    virtual bool ValueExists(std::string_view section, std::string_view key) const = 0;
    virtual std::string ReadString(std::string_view section, std::string_view key) const = 0;
    virtual std::vector<std::string> ReadSections() const = 0;
    // The key names of a section, in file order.
    virtual std::vector<std::string> ReadSection(std::string_view section) const = 0;
    virtual void WriteString(std::string_view section, std::string_view key,
                             std::string_view value) = 0;
    virtual void DeleteKey(std::string_view section, std::string_view key) = 0;
    virtual void EraseSection(std::string_view section) = 0;
    // Failures raise EWriteError.
    virtual void UpdateFile() = 0;
};

// Opens the file by its name; a missing file gives empty content.
using TRegistryFileOpener = std::unique_ptr<TRegistryFile> (*)(const std::string& fileName);
// Until an opener is set, every use of a TRegistry raises EOSError (ENOSYS).
void SetRegistryFileOpener(TRegistryFileOpener opener);

enum class TRegRoot { rrCurrentUser, rrLocalMachine };

class TRegistry {
public:
    explicit TRegistry(TRegRoot root);

    // The file behind a root.
    static std::string RootFile(TRegRoot root);
    // Why a registry file is not used ("The registry file F is not used: its folder D
    // belongs to bob, not to alice"); empty when it is used, or when it is missing.
    static std::string TrustProblem(const std::string& file);

    bool KeyExists(std::string_view key) const;
    bool ValueExists(std::string_view key, std::string_view name) const;
    // Nothing when the key or value is missing; "" names the default value.
    std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;
    std::optional<int64_t> ReadInteger(std::string_view key, std::string_view name) const;
    std::vector<std::string> GetValueNames(std::string_view key) const;
    // The direct sub-keys of a key, by their last part.
    std::vector<std::string> GetKeyNames(std::string_view key) const;

    // Writing changes the file at once; failures raise EWriteError.
    void WriteString(std::string_view key, std::string_view name, std::string_view value);
    void WriteInteger(std::string_view key, std::string_view name, int64_t value);
    bool DeleteValue(std::string_view key, std::string_view name);
    // Removes the key with its values and all keys below it.
    bool DeleteKey(std::string_view key);

private:
    std::string FFileName;
};

} // namespace sl
