#pragma once
// The shell's services as the programs use them: special and known folders (from the
// freedesktop folders of the user), shell links (freedesktop .desktop files) and file
// operations (move, delete, delete to the freedesktop Trash).

#include <string>
#include <string_view>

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

} // namespace sl
