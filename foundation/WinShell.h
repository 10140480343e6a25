#pragma once
// The shell's services as the programs use them: special and known folders (from the
// freedesktop folders of the user), shell links (freedesktop .desktop files) and file
// operations (move, delete, delete to the freedesktop Trash).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// ---- special and known folders -------------------------------------------------------

// Special folders by the numbers the programs kept in their settings and code.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_MYMUSIC = 0x000d;
inline constexpr int CSIDL_MYVIDEO = 0x000e;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_TEMPLATES = 0x0015;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x002a;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002b;
inline constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002c;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002e;
// Or'ed into a number by some callers; ignored (nothing is created).
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

enum class TKnownFolder {
    Desktop,
    Documents,
    Downloads,
    Music,
    Pictures,
    Videos,
    Templates,
    Public,
    Profile,
    Favorites, // none here: always empty
    RoamingAppData,
    LocalAppData,
    ProgramData,
    ProgramFiles,
    ProgramFilesX86,
    ProgramFilesCommon,
    ProgramFilesCommonX86,
    Startup,
    CommonStartup,
    Programs,
    Windows,
    System,
};

// Where the folders are here:
//   profile          $HOME
//   desktop, documents, downloads, music, pictures, videos, templates, public
//                    user-dirs.dirs (desktop ~/Desktop, the others the home folder when
//                    it names none)
//   roaming / local application data   $XDG_CONFIG_HOME / $XDG_DATA_HOME
//   program data     the first of $XDG_CONFIG_DIRS (/etc/xdg)
//   startup          $XDG_CONFIG_HOME/autostart; for all users <program data>/autostart
//   programs (menu)  $XDG_DATA_HOME/applications
//   program files    /opt; common files /usr/share (the native and 32-bit ones are one)
//   system folders   /usr and /usr/bin
// Paths come without a trailing "/".
std::string GetKnownFolder(TKnownFolder folder);
// The path of a special folder, empty for a number without one.
std::string GetShellFolder(int csidl);

// kind 0: program files; 1: common files; 2: program files (x86) from
// "ProgramFiles(x86)"; 3: common files (x86) from "CommonProgramFiles(x86)"; 4: the native
// program files from "ProgramW6432"; 5: the native common files from
// "CommonProgramW6432". A variable that is not set gives the known folder.
std::string GetProgramFilesDir(int kind);
std::string GetPersonalDir();
std::string GetAppDataDir();

// Nothing to tell here: file managers watch the folders they show themselves.
inline void NotifyShellChanges() {}

// ---- shell links ---------------------------------------------------------------------

// A link is a freedesktop desktop entry ("Type=Application"), written executable so that
// the desktop starts it. The program and its arguments make its Exec line; the
// run-as-administrator flag is kept in the file and read back, never acted on.
struct TShortcut {
    std::string Target;
    std::string Arguments; // a command line kept as one string (SplitCommandLine's rule)
    std::string WorkingDir;
    std::string Description;
    std::string IconFile;
    int IconIndex = 0;
    bool RunAsAdmin = false;
};

// Writes the link file (replacing it whole, or not at all); 0 or the errno value of the
// failure. An empty target is refused (EINVAL).
int MakeShortcutEx(const std::string& linkFile, const std::string& target,
                   const std::string& iconFile, const std::string& arguments,
                   const std::string& workingDir, const std::string& description, int iconIndex,
                   bool runAsAdmin);
// MakeShortcutEx with the target as icon file and icon index 0.
int MakeShortcut(const std::string& linkFile, const std::string& target,
                 const std::string& arguments, const std::string& workingDir,
                 const std::string& description, bool runAsAdmin);

// Reads a link: 0, 2 (ENOENT) when the file does not exist, EINVAL when it is no link
// with a program, or another errno value.
int ReadShortcutEx(const std::string& linkFile, TShortcut& shortcut);
int ReadShortcutEx(const std::string& linkFile, std::string& target, std::string& arguments,
                   std::string& workingDir, std::string& description, bool& runAsAdmin);
bool ReadShortcut(const std::string& linkFile, std::string& target, std::string& arguments,
                  std::string& workingDir, std::string& description);

// The icon of a program's window and shortcuts: the picture the build draws beside the
// program, named as the program with ".png" for its extension. Empty when there is none,
// so that no shortcut names a missing icon.
std::string ProgramIconFile(std::string_view programPath);

// ---- file operations -----------------------------------------------------------------

// Operations and flags by the numbers the programs use. There is no user interface
// here, so the confirmation, progress and error-display flags change nothing; what
// counts is ALLOWUNDO (a delete goes to the Trash) and MULTIDESTFILES (one destination
// per source).
enum : int { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };
inline constexpr uint32_t FOF_MULTIDESTFILES = 0x0001;
inline constexpr uint32_t FOF_SILENT = 0x0004;
inline constexpr uint32_t FOF_NOCONFIRMATION = 0x0010;
inline constexpr uint32_t FOF_ALLOWUNDO = 0x0040;
inline constexpr uint32_t FOF_FILESONLY = 0x0080;
inline constexpr uint32_t FOF_SIMPLEPROGRESS = 0x0100;
inline constexpr uint32_t FOF_NOCONFIRMMKDIR = 0x0200;
inline constexpr uint32_t FOF_NOERRORUI = 0x0400;
inline constexpr uint32_t FOF_NO_CONNECTED_ELEMENTS = 0x2000;
inline constexpr uint32_t FOFX_EARLYFAILURE = 0x00100000;

// One move, copy, rename or delete of a single file or folder. A move or copy takes the
// destination as the item's new full name, in a folder that must exist; a move between
// file systems copies (keeping times and permissions, each file replaced whole) and
// deletes each source file only after its copy is complete, and a folder moved onto an
// existing one is merged into it. Stops at the first failure: 0 or its errno value.
int ShellItemOperation(const std::string& source, const std::string& destination, uint32_t flags,
                       int operation);
int ShellMoveItem(const std::string& source, const std::string& destination, bool silent);
// Deletes a folder with all it holds, or moves it to the Trash.
int ShellDeleteDir(const std::string& folder, bool toRecycleBin, bool silent);

// The classic operation on lists: each source is moved or copied into the destination
// folder (made when missing), or with FOF_MULTIDESTFILES to its own destination name; a
// single source onto a name that is no folder takes that name. Stops at the first
// failure: 0 or its errno value.
int ShellFileOperation(const std::vector<std::string>& sources,
                       const std::vector<std::string>& destinations, uint32_t flags, int operation);
int ShellMove(const std::vector<std::string>& sources, const std::string& destination, bool silent);
int ShellDelete(const std::vector<std::string>& files, bool silent, bool toRecycleBin);

} // namespace sl
