// Special and known folders from the freedesktop folders of a made-up home.

#include "foundation/WinApiUtils.h"
#include "foundation/WinShell.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

using namespace sl;
using sltest::EnvGuard;
using sltest::TempDir;

// Looks up folders by their Windows numbers and through the named getters, and compares them with
// what a temporary home's environment and user-dirs.dirs file call for. The guards set the
// environment for one test, so they and the config file must be in place before the first lookup.
// The tests take the sources in turn: a filled user-dirs file, the defaults when there is none,
// and variables for the program folders.
TEST(WinShellFolders, FromUserDirsAndTheBaseDirectories) {
    TempDir home;
    const std::string config = home / "cfg";
    EnvGuard h("HOME", home.Path().c_str());
    EnvGuard cfg("XDG_CONFIG_HOME", config.c_str());
    EnvGuard d("XDG_DATA_HOME", nullptr);
    // Two directories, so the common startup case shows that the first one in the list is taken.
    EnvGuard cd("XDG_CONFIG_DIRS", "/etc/xdg-one:/etc/xdg-two");
    EnvGuard pub("PUBLIC", nullptr);
    EnvGuard all("ALLUSERSPROFILE", nullptr);
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    // The values differ in form: $HOME to expand, escaped quotes with a slash at the end, an
    // absolute path, an unquoted relative one. The documents line must come out as the home plus
    // /My "Docs", without the last slash.
    sltest::WriteFile(config + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                  "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"/\"\n"
                                                  "XDG_MUSIC_DIR=\"/srv/music\"\n"
                                                  "XDG_VIDEOS_DIR=relative/not/allowed\n"
                                                  "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n");
    const std::string h0 = home.Path();
    struct {
        int csidl;
        std::string path;
    } cases[] = {
        {CSIDL_DESKTOP, h0 + "/Schreibtisch"},
        {CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE, h0 + "/Schreibtisch"},
        {CSIDL_PERSONAL, h0 + "/My \"Docs\""},
        {CSIDL_MYMUSIC, "/srv/music"},
        {CSIDL_MYVIDEO, h0}, // an unusable line counts as none
        {CSIDL_MYPICTURES, h0},
        {CSIDL_COMMON_DOCUMENTS, h0 + "/Öffentlich"},
        {CSIDL_PROFILE, h0},
        {CSIDL_APPDATA, config},
        {CSIDL_LOCAL_APPDATA, h0 + "/.local/share"},
        {CSIDL_STARTUP, config + "/autostart"},
        {CSIDL_COMMON_APPDATA, "/var/lib"},
        {CSIDL_COMMON_STARTUP, "/etc/xdg-one/autostart"},
        {CSIDL_PROGRAMS, h0 + "/.local/share/applications"},
        {CSIDL_FAVORITES, ""},
        {0x3f, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetShellFolder(c.csidl), c.path) << std::hex << c.csidl;
    EXPECT_EQ(GetPersonalDir(), h0 + "/My \"Docs\"");
    EXPECT_EQ(GetAppDataDir(), config);
    EXPECT_EQ(GetPublicDir(), h0 + "/Öffentlich");
    EXPECT_EQ(GetAllUsersDir(), "/var/lib");
    // The file has no download line, so the home itself is the answer.
    EXPECT_EQ(GetKnownFolder(TKnownFolder::Downloads), h0);
}

TEST(WinShellFolders, WithoutUserDirsTheConventionsDefaultsApply) {
    TempDir home;
    // A HOME that ends in a slash must not give a doubled one, as in home//Desktop.
    EnvGuard h("HOME", (home.Path() + "/").c_str());
    EnvGuard cfg("XDG_CONFIG_HOME", "relative/ignored");
    EnvGuard cd("XDG_CONFIG_DIRS", nullptr);
    EXPECT_EQ(GetShellFolder(CSIDL_DESKTOP), home.Path() + "/Desktop");
    // Unlike the desktop, documents have no default subfolder and fall back to the home.
    EXPECT_EQ(GetShellFolder(CSIDL_PERSONAL), home.Path());
    EXPECT_EQ(GetShellFolder(CSIDL_APPDATA), home.Path() + "/.config");
    EXPECT_EQ(GetShellFolder(CSIDL_COMMON_APPDATA), "/var/lib");
}

TEST(WinShellFolders, ProgramFilesFromTheVariablesElseTheFolder) {
    EnvGuard x86("ProgramFiles(x86)", "/opt/x86");
    EnvGuard common("CommonProgramW6432", nullptr);
    EXPECT_EQ(GetProgramFilesDir(0), "/opt");
    EXPECT_EQ(GetProgramFilesDir(1), "/usr/share");
    EXPECT_EQ(GetProgramFilesDir(2), "/opt/x86");
    EXPECT_EQ(GetProgramFilesDir(5), "/usr/share");
    EXPECT_EQ(GetProgramFilesDir(6), "");
}
