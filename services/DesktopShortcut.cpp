/*
 * Writes one desktop entry to two places, the desktop folder and the applications menu.
 * WriteDesktopShortcut checks the name, builds the text once with EntryText, passes it to
 * WriteEntry for each file and lastly has gio mark the desktop copy. Failed writes end in
 * EDesktopShortcutError through Fail, while trouble with the working folder or with gio is only
 * reported on standard error.
 */
#include "services/DesktopShortcut.h"

#include "foundation/AtomicFile.h"
#include "platform/DesktopEntry.h"
#include "platform/StringUtils.h"
#include "platform/UserDirs.h"
#include "platform/WinExecute.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

constexpr std::string_view MenuPrefix = "stowline-";
// Read back by ReadShortcutEx, which gives the caller's argument text from it.
constexpr std::string_view ArgumentsKey = "X-Stowline-Arguments";
// gio answers at once or not at all (no session bus): it must not hold up the caller.
constexpr uint32_t TrustTimeoutMs = 5000;

std::string EntryText(const TDesktopShortcut& shortcut) {
    TDesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Version", "1.0");
    entry.Set("Name", shortcut.Name);
    std::vector<std::string> words{shortcut.Program};
    // The argument string is split into words first, so that MakeExecLine can quote each one by
    // the entry format's own rules; the unsplit text is kept beside it under ArgumentsKey.
    const std::vector<std::string> args = SplitCommandLine(shortcut.Arguments);
    words.insert(words.end(), args.begin(), args.end());
    entry.Set("Exec", MakeExecLine(words));
    if (!shortcut.Arguments.empty())
        entry.Set(ArgumentsKey, shortcut.Arguments);
    if (!shortcut.Description.empty())
        entry.Set("Comment", shortcut.Description);
    if (!shortcut.Icon.empty())
        entry.Set("Icon", shortcut.Icon);
    if (!shortcut.WorkingFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(shortcut.WorkingFolder, ec);
        // The error of the creation is not looked at: what counts is whether a folder is there
        // now. A plain file of that name also leaves "Path" out.
        if (std::filesystem::is_directory(shortcut.WorkingFolder, ec))
            entry.Set("Path", shortcut.WorkingFolder);
        else
            std::fprintf(stderr, "Desktop shortcut %s starts without a working folder: %s\n",
                         shortcut.Name.c_str(), EscapeControlChars(shortcut.WorkingFolder).c_str());
    }
    entry.Set("Terminal", "false");
    return entry.Text();
}

[[noreturn]] void Fail(const std::string& path, int error) {
    throw EDesktopShortcutError("Could not write " + path + ": " + std::strerror(error));
}

void WriteEntry(const std::string& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec)
        Fail(path, ec.value());
    // The atomic write would follow a link and replace a file outside our folders.
    struct stat st {};
    // lstat looks at the link itself, so a link to a missing file is found too, and unlink removes
    // the link without touching its target. When nothing is there yet, the test stops at lstat.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink(path.c_str()) != 0)
        Fail(path, errno);
    try {
        WriteFileAtomic(path, text);
    } catch (const EOSError& e) {
        // An exception without a system code is reported as an input/output error, since the text
        // for code 0 would speak of success.
        Fail(path, e.ErrorCode() ? e.ErrorCode() : EIO);
    }
    // Desktops start only entries that are executable; and what the entry starts is
    // the user's to change alone, whatever the umask or an earlier file's bits were.
    if (chmod(path.c_str(), 0755) != 0)
        Fail(path, errno);
}

void MarkTrusted(const std::string& path) {
    try {
        TProcess gio =
            StartProcess(JoinCommandLine({"gio", "set", path, "metadata::trusted", "true"}));
        // A result of 0 means gio succeeded. Otherwise the flag bit is masked out, so that an exit
        // code of 1 is printed as 1.
        const uint32_t result = WaitForProcess(gio, TrustTimeoutMs, true);
        if (result != 0)
            std::fprintf(stderr, "Desktop shortcut %s not marked trusted (gio: %u)\n", path.c_str(),
                         result & ~ExitCodeFlag);
    } catch (const EProcessError& e) {
        // No gio: the desktop asks once before it starts the shortcut.
        std::fprintf(stderr, "Desktop shortcut %s not marked trusted: %s\n", path.c_str(),
                     e.what());
    }
}

void CheckName(std::string_view name) {
    if (!IsValidShortcutName(name))
        throw EDesktopShortcutError("Invalid shortcut name: " + std::string(name));
}

} // namespace

bool IsValidShortcutName(std::string_view name) {
    // The test for emptiness comes first because front() must not be called on an empty name.
    // Names made of blanks alone are refused as well.
    if (Trim(name).empty() || name.front() == '.')
        return false;
    for (const char ch : name)
        if (ch == '/' || static_cast<unsigned char>(ch) < 32 || ch == 127)
            return false;
    return true;
}

std::string DesktopShortcutFile(std::string_view name) {
    return XdgUserDir("DESKTOP") + "/" + std::string(name) + ".desktop";
}

std::string MenuShortcutFile(std::string_view name) {
    return XdgDataHome() + "/applications/" + std::string(MenuPrefix) + std::string(name) +
           ".desktop";
}

bool DesktopShortcutExists(std::string_view name) {
    // No file is written under a refused name, so the answer is no, and no path is built from a
    // name holding "/".
    if (!IsValidShortcutName(name))
        return false;
    struct stat st {};
    return lstat(DesktopShortcutFile(name).c_str(), &st) == 0 ||
           lstat(MenuShortcutFile(name).c_str(), &st) == 0;
}

void WriteDesktopShortcut(const TDesktopShortcut& shortcut) {
    // Both checks come before EntryText, which may already create the working folder.
    CheckName(shortcut.Name);
    if (shortcut.Program.empty())
        throw EDesktopShortcutError("No program for the shortcut " + shortcut.Name);
    const std::string text = EntryText(shortcut);
    const std::string desktop = DesktopShortcutFile(shortcut.Name);
    WriteEntry(desktop, text);
    // When this second write fails, the desktop file written before it stays in place.
    WriteEntry(MenuShortcutFile(shortcut.Name), text);
    MarkTrusted(desktop);
}

} // namespace sl
