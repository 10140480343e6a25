/*
 * Answers the programs' questions about the account, the host, folders, version records and
 * processes, and passes on requests to load a library or put the machine to sleep. The name
 * functions build on each other: AccountName asks GetExtendedUserName, which joins ComputerName
 * and UserName, and it falls back to the bare user name. ReadVersionNumber shortens what
 * ReadVersionInfo fills in. No state is kept here between calls.
 */
#include "foundation/WinApiUtils.h"

#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "platform/Power.h"
#include "platform/Processes.h"
#include "platform/VersionRecord.h"

#include <cfenv>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace sl {

namespace {

std::string EnvValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

std::string UserName() {
    // getpwuid hands out storage that a later lookup may overwrite, so the name is copied into the
    // result at once. USER and then LOGNAME count only when the account has no entry.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return pw->pw_name;
    std::string name = EnvValue("USER");
    return name.empty() ? EnvValue("LOGNAME") : name;
}

bool GetExtendedUserName(int format, std::string& name) {
    name.clear();
    switch (format) {
    case NameSamCompatible: {
        const std::string user = UserName();
        if (user.empty())
            return false;
        name = ComputerName() + "\\" + user;
        return true;
    }
    case NameDisplay: {
        const passwd* pw = getpwuid(geteuid());
        if (!pw || !pw->pw_gecos)
            return false;
        // The full name is the first field of the comment.
        name = Trim(ReadFirstStr(pw->pw_gecos, ','));
        // "Full Name,Room 5" gives "Full Name"; a blank first field gives false and an empty name.
        return !name.empty();
    }
    default:
        return false;
    }
}

std::string AccountName() {
    std::string name;
    return GetExtendedUserName(NameSamCompatible, name) ? name : UserName();
}

std::string ComputerName() {
    // The buffer is zeroed and its last byte is withheld from gethostname, so the text ends in a
    // NUL even if a long name is cut off.
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string name = buf;
    // "pc1.lan" becomes "pc1"; without a dot, find gives npos and the whole name stays.
    return name.substr(0, name.find('.'));
}

std::string GetWindowsDir() {
    return GetKnownFolder(TKnownFolder::Windows);
}

std::string GetAllUsersDir() {
    const std::string dir = EnvValue("ALLUSERSPROFILE");
    return dir.empty() ? GetKnownFolder(TKnownFolder::ProgramData) : dir;
}

std::string GetPublicDir() {
    const std::string dir = EnvValue("PUBLIC");
    return dir.empty() ? GetKnownFolder(TKnownFolder::Public) : dir;
}

bool IsWindows64() {
    utsname u{};
    if (uname(&u) != 0)
        return sizeof(void*) == 8;
    const std::string_view m = u.machine;
    // "x86_64", "aarch64" and "ppc64le" contain the digits; "s390x" is 64-bit without them, so it
    // is named.
    return m.find("64") != std::string_view::npos || m == "s390x";
}

bool IsProcess64() {
    return sizeof(void*) == 8 && IsWindows64();
}

bool ReadVersionInfo(const std::string& fileName, TFileVersionInfo& info) {
    // Cleared first, so a false result leaves no values of an earlier file behind.
    info = {};
    const auto record = ReadVersionRecord(fileName);
    if (!record)
        return false;
    auto value = [&](const char* key) {
        const auto it = record->find(key);
        return it == record->end() ? std::string() : TrimRight(it->second);
    };
    info.Company = value("CompanyName");
    info.Description = value("FileDescription");
    info.Version = value("FileVersion");
    info.InternalName = value("InternalName");
    info.Copyright = value("LegalCopyright");
    info.Comments = value("Comments");
    info.ProductName = value("ProductName");
    info.ProductVersion = value("ProductVersion");
    return true;
}

std::string ReadVersionNumber(const std::string& fileName, std::string_view defaultValue) {
    TFileVersionInfo info;
    if (!ReadVersionInfo(fileName, info) || info.Version.empty())
        return std::string(defaultValue);
    // A version without a dot is returned whole.
    const size_t dot = info.Version.rfind('.');
    return dot == std::string::npos ? info.Version : info.Version.substr(0, dot);
}

std::string GetProcessFileName(pid_t pid) {
    return GetProcessExePath(pid);
}

bool IsProcessRunning(std::string_view name, bool fullPath) {
    if (name.empty())
        return false;
    for (const TProcessInfo& p : ListProcesses()) {
        if (SameTextUtf8(fullPath ? p.ExePath : p.Name, name))
            return true;
    }
    return false;
}

void* LoadLibrarySafe(const std::string& fileName) {
    std::fenv_t saved;
    std::fegetenv(&saved);
    // RTLD_NOW makes an unresolved symbol fail here and not at the first call; RTLD_LOCAL keeps
    // the library's symbols from libraries loaded later.
    void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::fesetenv(&saved);
    return handle;
}

void FreeLibrary(void* handle) {
    if (handle)
        dlclose(handle);
}

bool SuspendSystem(bool hibernate, bool /*force*/, bool /*disableWakeEvents*/,
                   TLogindCaller& caller) {
    try {
        // The true is logind's interactive argument, which lets the user be asked for
        // authorization. Exceptions other than EPowerError pass through to the caller.
        caller.Call({hibernate ? "Hibernate" : "Suspend", {true}});
        return true;
    } catch (const EPowerError&) {
        return false;
    }
}

bool ClearShutdownBlockReason(void* /*window*/) {
    return false;
}

} // namespace sl
