#pragma once
// The system as the programs ask about it: the user and the computer, whether the
// system and the process are 64-bit, the version record of the suite's programs, running
// processes, loading a library, and stand-by.

#include "platform/Power.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace sl {

// The user's login name (of the effective user); $USER when the account has no entry.
std::string UserName();

// Name formats of GetExtendedUserName (the numbers the programs pass).
enum : int {
    NameSamCompatible = 2, // computer, a backslash and the user
    NameDisplay = 3,       // the full name of the account
};
// The user name in the format; false for a format there is no value for.
bool GetExtendedUserName(int format, std::string& name);
// "computer\user", else UserName.
std::string AccountName();
// The computer's host name without its domain.
std::string ComputerName();

// The system folder; see WinShell for where the folders are here.
std::string GetWindowsDir();
// $ALLUSERSPROFILE when set, else the folder of data for all users (program data).
std::string GetAllUsersDir();
// $PUBLIC when set, else the user's public folder.
std::string GetPublicDir();

// Every version test of the programs passes here: the system has what they asked for.
inline bool IsWinNT() {
    return true;
}
inline bool IsWin2000() {
    return true;
}
inline bool IsWinVista() {
    return true;
}

// The running kernel is a 64-bit one.
bool IsWindows64();
// 64-bit system and a 64-bit process.
bool IsProcess64();

struct TFileVersionInfo {
    std::string Company;
    std::string Description;
    std::string Version;
    std::string InternalName;
    std::string Copyright;
    std::string Comments;
    std::string ProductName;
    std::string ProductVersion;
};

// Fills the record from the file's version record (keys "CompanyName",
// "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "Comments",
// "ProductName", "ProductVersion"), each value trimmed on the right; false when the file
// has none (every file the suite did not build).
bool ReadVersionInfo(const std::string& fileName, TFileVersionInfo& info);
// The file version without its last part ("6.0.3" of "6.0.3.12"), or the default.
std::string ReadVersionNumber(const std::string& fileName, std::string_view defaultValue);

// The full path of the process's image; empty when it cannot be read.
std::string GetProcessFileName(pid_t pid);
// A running process's image name (with fullPath, its full path) equals the name,
// ignoring case.
bool IsProcessRunning(std::string_view name, bool fullPath);

// Loads a shared library, keeping the caller's floating-point environment whatever the
// library's start-up code does to it; nullptr when it cannot be loaded. Release the
// handle with FreeLibrary.
void* LoadLibrarySafe(const std::string& fileName);
void FreeLibrary(void* handle);

// Stand-by (or hibernation) through the session manager; false when it refused or
// cannot be reached. Forcing and wake events are the system's own settings here.
bool SuspendSystem(bool hibernate, bool force, bool disableWakeEvents,
                   TLogindCaller& caller = DefaultLogindCaller());
// There is no shutdown-block reason to clear here: always false ("not available").
bool ClearShutdownBlockReason(void* window);

} // namespace sl
