// Desktop shortcuts written into temporary XDG folders: the desktop copy where
// user-dirs.dirs puts the desktop, the menu copy under the data home, both executable and
// starting the program with the caller's words; the trust step through a stand-in gio.
#include "services/DesktopShortcut.h"

#include "foundation/FileUtils.h"
#include "platform/DesktopEntry.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace sl;
using sltest::EnvGuard;
using sltest::ReadFile;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

// A home whose user-dirs.dirs names another desktop folder (not yet there), a data home,
// and a PATH holding only a gio that records its arguments and exits with `gioExit`.
struct TShortcutHome {
    // Must stay the first member. Members are initialised in the order they are declared, and
    // everything below takes its value from this folder; destruction runs in reverse, so the
    // guards go before the folder does.
    TempDir Dir;
    EnvGuard Home{"HOME", Dir.Path()};
    EnvGuard Config{"XDG_CONFIG_HOME", Dir / "config"};
    EnvGuard Data{"XDG_DATA_HOME", Dir / "data"};
    EnvGuard Path{"PATH", Dir / "bin"};
    // Only a path, not yet a folder. A test that needs something on the desktop beforehand has to
    // create the folder itself.
    std::string Desktop = Dir / "Schreibtisch";

    explicit TShortcutHome(int gioExit = 0, bool withGio = true) {
        mkdir((Dir / "config").c_str(), 0700);
        mkdir((Dir / "bin").c_str(), 0700);
        // `$HOME` goes into the file as written, so the expected desktop path comes out only if
        // the reader expands it to the guarded home. The documents line is there to be passed
        // over.
        WriteFile(Dir / "config/user-dirs.dirs", "# made by the test\n"
                                                 "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                 "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        if (withGio) {
            // Each argument is appended on a line of its own, so a call with four arguments leaves
            // four lines. The script needs no program from the narrowed PATH, because printf and
            // exit are built into the shell.
            WriteFile(Dir / "bin/gio", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + Dir.Path() +
                                           "/gio.log'\nexit " + std::to_string(gioExit) + "\n");
            chmod((Dir / "bin/gio").c_str(), 0755);
        }
    }
    // The menu copy carries a prefix in its file name and the desktop copy does not, so one
    // shortcut name leads to two different file names.
    std::string MenuFile(const std::string& name) const {
        return Dir / ("data/applications/stowline-" + name + ".desktop");
    }
    std::string DesktopFile(const std::string& name) const {
        return Desktop + "/" + name + ".desktop";
    }
};

TDesktopEntry ReadEntry(const std::string& path) {
    TDesktopEntry entry;
    EXPECT_TRUE(entry.Parse(ReadFile(path))) << path;
    return entry;
}

// Uses lstat, so a symbolic link gives false even when its target is executable. The link test
// depends on this to tell a replaced link from one that was written through.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) &&
           (st.st_mode & S_IXOTH);
}

// The arguments mix quoted words with blanks, bare words and a percent sign, which begins a field
// code in an Exec line and so needs escaping there. Tests that need other values change a copy.
const TDesktopShortcut Sample{"Daily backup", "Backs up my documents", "/opt/stowline/Stowline",
                              "\"/home/u/My Jobs/a b.buj\" c.buj /prompt:silent /hide "
                              "\"/ini:/home/u/100% sure.ini\""};

} // namespace

TEST(DesktopShortcut, BothFilesLandExecutableAndStartTheProgram) {
    TShortcutHome home;
    EXPECT_EQ(DesktopShortcutFile(Sample.Name), home.DesktopFile(Sample.Name));
    EXPECT_EQ(MenuShortcutFile(Sample.Name), home.MenuFile(Sample.Name));
    EXPECT_FALSE(DesktopShortcutExists(Sample.Name));

    WriteDesktopShortcut(Sample);

    EXPECT_TRUE(DesktopShortcutExists(Sample.Name));
    for (const auto& file : {home.DesktopFile(Sample.Name), home.MenuFile(Sample.Name)}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(IsExecutableFile(file));
        const TDesktopEntry entry = ReadEntry(file);
        EXPECT_EQ(entry.Get("Type"), "Application");
        EXPECT_EQ(entry.Get("Name"), Sample.Name);
        EXPECT_EQ(entry.Get("Comment"), Sample.Description);
        // A missing Exec key becomes an empty string here. The split result is an optional, so it
        // has to be asserted before it is dereferenced.
        const auto words = SplitExecLine(entry.Get("Exec").value_or(""));
        ASSERT_TRUE(words);
        // The program comes first, then the five words of the sample: quotes removed, inner blanks
        // kept, and the percent sign single again.
        EXPECT_EQ(*words, (std::vector<std::string>{
                              "/opt/stowline/Stowline", "/home/u/My Jobs/a b.buj", "c.buj",
                              "/prompt:silent", "/hide", "/ini:/home/u/100% sure.ini"}));
    }
    // Only the desktop copy is marked trusted.
    EXPECT_EQ(ReadFile(home.Dir / "gio.log"),
              "set\n" + home.DesktopFile(Sample.Name) + "\nmetadata::trusted\ntrue\n");

    // Replacing replaces both.
    TDesktopShortcut changed = Sample;
    // The name stays the same, so both paths do too and the second write meets existing files.
    changed.Description = "Now weekly";
    changed.Arguments = "w.buj";
    WriteDesktopShortcut(changed);
    for (const auto& file : {home.DesktopFile(Sample.Name), home.MenuFile(Sample.Name)}) {
        const TDesktopEntry entry = ReadEntry(file);
        EXPECT_EQ(entry.Get("Comment"), "Now weekly") << file;
        EXPECT_EQ(SplitExecLine(entry.Get("Exec").value_or("")),
                  (std::vector<std::string>{"/opt/stowline/Stowline", "w.buj"}))
            << file;
    }
}

TEST(DesktopShortcut, TrustStepFailingIsNoError) {
    struct Case {
        int GioExit;
        bool WithGio;
    };
    // In the second case the exit code has no effect, since no script is written at all.
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(c.WithGio ? "gio fails" : "no gio");
        TShortcutHome home(c.GioExit, c.WithGio);
        EXPECT_NO_THROW(WriteDesktopShortcut(Sample));
        EXPECT_TRUE(IsExecutableFile(home.DesktopFile(Sample.Name)));
        EXPECT_TRUE(IsExecutableFile(home.MenuFile(Sample.Name)));
    }
}

TEST(DesktopShortcut, InvalidNamesWriteNothing) {
    for (const char* good : {"Backup", "My backup: daily", "Sicherung ä", "a.b"})
        EXPECT_TRUE(IsValidShortcutName(good)) << good;
    TShortcutHome home;
    // Covers empty and blank-only names, a slash, a leading dot and control characters. A dot
    // inside a name is fine, as "a.b" above shows.
    for (const char* bad : {"", "  ", "a/b", "../up", ".hidden", "tab\there", "line\nbreak"}) {
        EXPECT_FALSE(IsValidShortcutName(bad)) << bad;
        TDesktopShortcut s = Sample;
        s.Name = bad;
        EXPECT_THROW(WriteDesktopShortcut(s), EDesktopShortcutError) << bad;
    }
    // The home still holds only what its constructor made: no desktop folder, no data folder and
    // no gio.log. The name is therefore judged before any folder is made or gio is started.
    EXPECT_TRUE(sltest::FolderEntries(home.Dir.Path()) ==
                (std::vector<std::string>{"bin", "config"}));
}

TEST(DesktopShortcut, LinkInPlaceIsReplacedNotFollowed) {
    TShortcutHome home;
    TempDir elsewhere;
    WriteFile(elsewhere / "other.desktop", "[Desktop Entry]\nName=Other\n");
    mkdir(home.Desktop.c_str(), 0700);
    ASSERT_EQ(symlink((elsewhere / "other.desktop").c_str(), home.DesktopFile("Link").c_str()), 0);
    TDesktopShortcut s = Sample;
    s.Name = "Link";
    WriteDesktopShortcut(s);
    EXPECT_EQ(ReadFile(elsewhere / "other.desktop"), "[Desktop Entry]\nName=Other\n");
    EXPECT_TRUE(IsExecutableFile(home.DesktopFile("Link")));
    EXPECT_EQ(ReadEntry(home.DesktopFile("Link")).Get("Name"), "Link");
}

TEST(DesktopShortcut, WriteFailureIsReported) {
    TShortcutHome home;
    // Only the step called "rename" fails, with EIO; zero lets every other step go on.
    sltest::FaultGuard fault(
        [](std::string_view step, const std::string&) { return step == "rename" ? EIO : 0; });
    try {
        WriteDesktopShortcut(Sample);
        FAIL() << "no error";
    } catch (const EDesktopShortcutError& e) {
        EXPECT_NE(std::string(e.what()).find(home.DesktopFile(Sample.Name)), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(DesktopShortcutExists(Sample.Name));
}

// The working folder is made when missing and named in the entry; one that cannot be
// made is left out (a launcher refuses an entry whose folder is absent). The icon is
// named as given.
TEST(DesktopShortcut, WorkingFolderAndIcon) {
    TShortcutHome home;
    // A plain file where a parent folder would have to be makes creating "plain file/sub"
    // impossible.
    WriteFile(home.Dir / "plain file", "x");
    struct Case {
        std::string Folder;
        bool Made;
    };
    const Case cases[] = {
        {home.Dir / "jobs/my tasks", true},
        {home.Dir / "plain file/sub", false},
        {"", false},
    };
    // All cases write the same two files, so a Path left over from the first case would show up in
    // the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder);
        TDesktopShortcut s = Sample;
        s.WorkingFolder = c.Folder;
        s.Icon = "/opt/stowline/run bell.png";
        WriteDesktopShortcut(s);
        for (const auto& file : {home.DesktopFile(s.Name), home.MenuFile(s.Name)}) {
            const TDesktopEntry entry = ReadEntry(file);
            EXPECT_EQ(entry.Get("Icon"), s.Icon) << file;
            if (c.Made) {
                EXPECT_EQ(entry.Get("Path"), c.Folder) << file;
            } else {
                EXPECT_FALSE(entry.Get("Path")) << file;
            }
        }
        if (c.Made) {
            EXPECT_TRUE(std::filesystem::is_directory(c.Folder));
        }
    }
    // No icon given: no Icon= line.
    WriteDesktopShortcut(Sample);
    EXPECT_FALSE(ReadEntry(home.DesktopFile(Sample.Name)).Get("Icon"));
}

// Both files are 0755 whatever the umask and an earlier file's bits: nobody else may
// change what the shortcut starts.
TEST(DesktopShortcut, FilesAreTheUsersToChangeAlone) {
    TShortcutHome home;
    // Without a mask, a file created with wide permissions would keep them. The mask belongs to
    // the whole process, so it is put back straight after the write.
    const mode_t old = umask(0);
    WriteDesktopShortcut(Sample);
    umask(old);
    for (const auto& file : {home.DesktopFile(Sample.Name), home.MenuFile(Sample.Name)}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << file;
        // Adds write access for everybody and the set-user and set-group bits, none of which the
        // next write may carry over. The 07777 mask in the checks makes those special bits
        // visible.
        ASSERT_EQ(chmod(file.c_str(), 06777), 0);
    }
    WriteDesktopShortcut(Sample);
    for (const auto& file : {home.DesktopFile(Sample.Name), home.MenuFile(Sample.Name)}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << file;
    }
}
