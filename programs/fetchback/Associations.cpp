/*
 * Makes the program a handler for the backup file types of one user, and takes that back. Register
 * and Unregister work on three files below the folders in TXdgDirs: a MIME package, a desktop
 * entry and the user's mimeapps.list. The first two belong to the program and are written or
 * removed whole, while the list is shared with other programs and goes through EditMimeAppsList
 * line by line. The MIME database is updated last, from the packages then on disk. A failed step
 * adds a text to the returned errors and the remaining steps still run.
 */
#include "programs/fetchback/Associations.h"

#include "foundation/AtomicFile.h"
#include "foundation/Exceptions.h"
#include "platform/DesktopEntry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fetchback {

namespace {

namespace fs = std::filesystem;

const char* const OurTypes[] = {GzMimeType, GzeMimeType, EncMimeType};
const char* const ListGroups[] = {"[Default Applications]", "[Added Associations]"};

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// Writes only a changed content, so that a second registration touches nothing.
void WriteIfChanged(const std::string& path, const std::string& text,
                    std::vector<std::string>& errors) {
    std::string old;
    if (ReadText(path, old) && old == text)
        return;
    // The error code is not looked at: a folder that could not be made shows up when the write
    // below throws.
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    try {
        sl::WriteFileAtomic(path, text);
    } catch (const std::exception& e) {
        errors.push_back(path + ": " + e.what());
    }
}

void RemoveFile(const std::string& path, std::vector<std::string>& errors) {
    std::error_code ec;
    // A file that is already gone is no error, so unregistering twice reports nothing for it.
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
        errors.push_back(path + ": " + ec.message());
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool IsOurType(const std::string& key) {
    for (const char* type : OurTypes)
        if (key == type)
            return true;
    return false;
}

// Empty items are dropped, so "a.desktop;;b.desktop;" gives two items; JoinList writes them back
// as "a.desktop;b.desktop;".
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(value);
    while (std::getline(in, item, ';'))
        if (!Trim(item).empty())
            items.push_back(Trim(item));
    return items;
}

std::string JoinList(const std::vector<std::string>& items) {
    std::string value;
    for (const std::string& item : items)
        value += item + ";";
    return value;
}

} // namespace

TXdgDirs TXdgDirs::FromEnvironment() {
    TXdgDirs dirs;
    const std::string home = Env("HOME");
    dirs.DataHome = Env("XDG_DATA_HOME");
    // Unset and empty look the same here, as Env returns an empty string for both; a relative path
    // is ignored too.
    if (dirs.DataHome.empty() || dirs.DataHome.front() != '/')
        dirs.DataHome = home + "/.local/share";
    dirs.ConfigHome = Env("XDG_CONFIG_HOME");
    if (dirs.ConfigHome.empty() || dirs.ConfigHome.front() != '/')
        dirs.ConfigHome = home + "/.config";
    return dirs;
}

// Returns the list's text with our desktop file put first for each of our types, or taken out of
// them, in both groups. Other keys, groups and comments keep their text and order. Adding to a
// result of adding gives the same text again, which is what lets WriteIfChanged skip the second
// write. Each line of the result ends in a newline, even if the last one of the input did not.
std::string EditMimeAppsList(const std::string& text, bool add) {
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    for (const char* group : ListGroups) {
        // Where the group is, and which of our types it lists.
        int start = -1;
        // end is one past the group's last line and stays at the line count when no other group
        // follows. Only the first group of this name is edited.
        int end = static_cast<int>(lines.size());
        for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
            const std::string t = Trim(lines[i]);
            if (start < 0 && t == group)
                start = i;
            else if (start >= 0 && t.starts_with('[')) {
                end = i;
                break;
            }
        }
        if (start < 0) {
            if (!add)
                continue;
            // A blank line sets the new group off from what precedes it, but an empty file starts
            // with the group itself.
            if (!lines.empty() && !Trim(lines.back()).empty())
                lines.push_back("");
            lines.push_back(group);
            start = static_cast<int>(lines.size()) - 1;
            end = static_cast<int>(lines.size());
        }
        std::vector<bool> seen(std::size(OurTypes), false);
        bool removed = false;
        for (int i = start + 1; i < end; ++i) {
            const size_t eq = lines[i].find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = Trim(lines[i].substr(0, eq));
            if (!IsOurType(key))
                continue;
            for (size_t t = 0; t < std::size(OurTypes); ++t)
                if (key == OurTypes[t])
                    seen[t] = true;
            std::vector<std::string> items = SplitList(lines[i].substr(eq + 1));
            // Taking our entry out before inserting it moves an existing one to the front instead
            // of doubling it: "x.desktop;" becomes our file followed by "x.desktop;". Other
            // programs' entries stay behind it in their order.
            std::erase(items, std::string(DesktopFileName));
            if (add)
                items.insert(items.begin(), DesktopFileName);
            // Reached only when removing, since adding has just put in an item. Both i and end
            // step back because the following lines moved up by one; otherwise the next line would
            // be skipped and the loop would run into the next group.
            if (items.empty()) {
                lines.erase(lines.begin() + i);
                --i;
                --end;
                removed = true;
            } else {
                lines[i] = key + "=" + JoinList(items);
            }
        }
        // Without a removed line the group is left alone, even if it is empty. A comment or
        // another program's key also keeps it.
        if (!add && removed) {
            // A group that held only our entries goes with them.
            bool empty = true;
            for (int i = start + 1; i < end && empty; ++i)
                empty = Trim(lines[i]).empty();
            if (empty) {
                lines.erase(lines.begin() + start, lines.begin() + end);
                // start now points at what followed the group. Blank lines before it are dropped
                // while the text ends there or goes on with a blank line or another group, so the
                // separator added at registration does not pile up.
                while (start > 0 && start <= static_cast<int>(lines.size()) &&
                       Trim(lines[start - 1]).empty() &&
                       (start == static_cast<int>(lines.size()) || Trim(lines[start]).empty() ||
                        Trim(lines[start]).starts_with('[')))
                    lines.erase(lines.begin() + --start);
            }
        }
        if (add) {
            // Stopping at start + 1 keeps the insertion below the group's header. at moves on with
            // each insertion, so new keys appear in the order of OurTypes.
            int at = end;
            // New keys go after the group's last non-empty line.
            while (at > start + 1 && Trim(lines[at - 1]).empty())
                --at;
            for (size_t t = 0; t < std::size(OurTypes); ++t)
                if (!seen[t])
                    lines.insert(lines.begin() + at++,
                                 std::string(OurTypes[t]) + "=" + DesktopFileName + ";");
        }
    }
    std::string result;
    for (const std::string& line : lines)
        result += line + "\n";
    return result;
}

TAssociations::TAssociations(TXdgDirs dirs, std::string programPath)
    : FDirs(std::move(dirs)), FProgram(std::move(programPath)) {}

std::string TAssociations::PackageFile() const {
    return FDirs.DataHome + "/mime/packages/stowline-fetchback.xml";
}

// The file's name has to equal the entry written to mimeapps.list, because that list refers to
// desktop files by this name.
std::string TAssociations::DesktopFile() const {
    return FDirs.DataHome + "/applications/" + DesktopFileName;
}

std::string TAssociations::MimeAppsFile() const {
    return FDirs.ConfigHome + "/mimeapps.list";
}

// Defines two types only; GzMimeType is claimed in the desktop entry and the list but not
// described here.
std::string TAssociations::PackageText() const {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"") +
           GzeMimeType +
           "\">\n"
           "    <comment>Packed and encrypted Stowline backup file</comment>\n"
           "    <glob pattern=\"*.gze\"/>\n"
           "  </mime-type>\n"
           "  <mime-type type=\"" +
           EncMimeType +
           "\">\n"
           "    <comment>Encrypted Stowline backup file</comment>\n"
           "    <glob pattern=\"*.enc\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string TAssociations::DesktopText() const {
    sl::TDesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Name", "Fetchback");
    entry.Set("Comment", "Restore files from backup");
    // The program's path always in quotes, so that a folder with blanks works too.
    std::string exec = sl::MakeExecLine({FProgram});
    // MakeExecLine may have quoted the path already, and a second pair would break it. The field
    // code is appended outside the quotes, where it is replaced by the chosen file.
    if (!exec.starts_with('"'))
        exec = "\"" + exec + "\"";
    entry.Set("Exec", exec + " %f");
    entry.Set("Terminal", "false");
    // Keeps the entry out of the menus while it can still open files.
    entry.Set("NoDisplay", "true");
    entry.Set("MimeType", std::string(GzMimeType) + ";" + GzeMimeType + ";" + EncMimeType + ";");
    return entry.Text();
}

std::vector<std::string> TAssociations::Register() {
    std::vector<std::string> errors;
    WriteIfChanged(PackageFile(), PackageText(), errors);
    WriteIfChanged(DesktopFile(), DesktopText(), errors);
    std::string list;
    // For a missing list the text stays empty, and the edit builds both groups from nothing.
    ReadText(MimeAppsFile(), list);
    WriteIfChanged(MimeAppsFile(), EditMimeAppsList(list, true), errors);
    UpdateMimeDatabase(errors);
    return errors;
}

std::vector<std::string> TAssociations::Unregister() {
    std::vector<std::string> errors;
    RemoveFile(PackageFile(), errors);
    RemoveFile(DesktopFile(), errors);
    std::string list;
    // Unlike Register, this does not create a list that is missing. If our entries were all it
    // held, the file stays, empty.
    if (ReadText(MimeAppsFile(), list))
        WriteIfChanged(MimeAppsFile(), EditMimeAppsList(list, false), errors);
    UpdateMimeDatabase(errors);
    return errors;
}

// The tool takes the folder above "packages" and rebuilds its database from the package files, so
// callers must write or remove theirs first. Without a packages folder there is nothing to build.
void TAssociations::UpdateMimeDatabase(std::vector<std::string>& errors) const {
    const std::string folder = FDirs.DataHome + "/mime";
    std::error_code ec;
    if (!fs::is_directory(folder + "/packages", ec))
        return;
    std::string tool = "update-mime-database";
    char* argv[] = {tool.data(), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, tool.c_str(), nullptr, nullptr, argv, environ);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) < 0) {
        // posix_spawnp returns its error number instead of setting errno, whereas waitpid sets
        // errno, so the text comes from whichever of them failed.
        errors.push_back(tool + ": " + std::strerror(failed ? failed : errno));
        return;
    }
    // Exit code 127 is how a child reports that the program could not be executed, in case the
    // spawn itself returned success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        errors.push_back("update-mime-database " + folder + ": not found or failed");
    else if (WEXITSTATUS(status) != 0)
        errors.push_back("update-mime-database " + folder + ": exit code " +
                         std::to_string(WEXITSTATUS(status)));
}

} // namespace fetchback
