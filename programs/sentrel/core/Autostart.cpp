/*
 * Keeps the logon setting in one desktop entry file and holds no copy in memory, so each call
 * works from what is on disk. Refreshing and enabling both read the old entry, change single keys
 * in it and write the whole text back in one atomic step, which is how foreign keys survive.
 * Disabling deletes the file, and those keys go with it.
 */
#include "programs/sentrel/core/Autostart.h"

#include "foundation/AtomicFile.h"
#include "platform/DesktopEntry.h"
#include "platform/StringUtils.h"
#include "platform/UserDirs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace sentrel {

namespace {

// A missing, unreadable or unparsable file all give nullopt: RefreshAutostart then leaves it
// alone, while EnableAutostart starts from an empty entry and replaces it.
std::optional<sl::TDesktopEntry> ReadEntry(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    sl::TDesktopEntry entry;
    if (!entry.Parse(text.str()))
        return std::nullopt;
    return entry;
}

// An absent key is neither true here nor false in IsFalse, so an entry with neither switch counts
// as on.
bool IsTrue(const std::optional<std::string>& value) {
    return value && sl::SameText(sl::Trim(*value), "true");
}

bool IsFalse(const std::optional<std::string>& value) {
    return value && sl::SameText(sl::Trim(*value), "false");
}

void SetProgram(sl::TDesktopEntry& entry, const std::string& exe, const std::string& comment) {
    entry.Set("Exec", sl::MakeExecLine({exe, "/hide", "/force"}));
    entry.Set("Comment", comment);
}

} // namespace

std::string AutostartPath() {
    return sl::XdgConfigHome() + "/autostart/sentrel.desktop";
}

bool AutostartEnabled(const std::string& path) {
    const std::optional<sl::TDesktopEntry> entry = ReadEntry(path);
    return entry && !IsTrue(entry->Get("Hidden")) &&
           !IsFalse(entry->Get("X-GNOME-Autostart-enabled"));
}

bool RefreshAutostart(const std::string& path, const std::string& exe, const std::string& comment) {
    std::optional<sl::TDesktopEntry> entry = ReadEntry(path);
    if (!entry)
        return true;
    SetProgram(*entry, exe, comment);
    try {
        sl::WriteFileAtomic(path, entry->Text());
        return true;
    } catch (const sl::Exception&) {
        return false;
    }
}

void EnableAutostart(const std::string& path, const std::string& exe, const std::string& comment) {
    sl::TDesktopEntry entry;
    if (std::optional<sl::TDesktopEntry> old = ReadEntry(path))
        entry = std::move(*old);
    entry.Set("Type", "Application");
    entry.Set("Name", "Sentrel");
    SetProgram(entry, exe, comment);
    entry.Set("Terminal", "false");
    entry.Remove("Hidden");
    // Only an existing switch is turned back on; the key is not added to an entry without it.
    if (entry.Get("X-GNOME-Autostart-enabled"))
        entry.Set("X-GNOME-Autostart-enabled", "true");
    std::error_code ec;
    // The folder's error is dropped on purpose: if it could not be made, the write below fails and
    // throws.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    sl::WriteFileAtomic(path, entry.Text());
}

bool DisableAutostart(const std::string& path, std::string* error) {
    // A file already gone is the wanted result, so ENOENT counts as success.
    if (std::remove(path.c_str()) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = std::strerror(errno);
    return false;
}

} // namespace sentrel
