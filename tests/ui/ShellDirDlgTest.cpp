// The directory browser: where a start folder opens, the history, the settings section,
// deleting folder trees (links never followed, a locked file keeps its folders) and to
// the freedesktop Trash, protected folders and new-folder names, hidden folders and
// archives listed by a provider; the dialog driven through its modal loop; pictures.

#include "ui/ShellDirDlg.h"
#include "DialogDriver.h"
#include "MsgBoxDriver.h"
#include "Pictures.h"
#include "support/FakeMountTree.h"
#include "support/TestSupport.h"
#include "ui/InputString.h"
#include "ui/SelectDlg.h"

#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sl;
using sltest::WithDialog;
namespace fs = std::filesystem;

namespace {

// A home with Desktop and Documents named in user-dirs.dirs, its own data home (for the
// Trash) and an empty mount table, for one test.
struct UserHome {
    // The order of the members matters: they are initialised from top to bottom, `home` from
    // `tmp`, the two folders and the environment from `home`. Destruction runs the other way, so
    // the temporary folder is the last to go.
    sltest::TempDir tmp;
    std::string home = tmp / "home";
    std::string docs = home + "/Dokumente";
    std::string desktop = home + "/Schreibtisch";
    sltest::EnvGuard homeEnv{"HOME", home};
    sltest::EnvGuard config{"XDG_CONFIG_HOME", home + "/.config"};
    sltest::EnvGuard data{"XDG_DATA_HOME", home + "/.local/share"};
    sltest::FakeMountTree mounts;
    // When this body runs, HOME and the XDG variables already point into the temporary folder.
    UserHome() {
        fs::create_directories(docs);
        fs::create_directories(desktop);
        fs::create_directories(home + "/.config");
        // The names differ from the English "Desktop" and "Documents", so only code that reads
        // this file and replaces $HOME finds the two folders.
        sltest::WriteFile(home + "/.config/user-dirs.dirs",
                          "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                          "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    }
};

// Lists every file whose name ends in ".zip" as an archive holding the folders
// "docs/2024" and "pics", and a file at its top.
class FakeZipProvider : public TArchiveFolderProvider {
public:
    // Judged by the name alone, without looking at the file. A file called just ".zip" is four
    // characters long and does not count.
    bool IsArchive(const std::string& file) const override {
        return file.size() > 4 && file.ends_with(".zip");
    }
    // `inner` is the path inside the archive without a leading slash, and empty for its top. Any
    // other path, such as "docs/2024", gives an empty list.
    std::vector<TArchiveEntry> List(const std::string& archive,
                                    const std::string& inner) const override {
        ++Calls;
        LastArchive = archive;
        if (inner.empty())
            return {{"docs", true}, {"pics", true}, {"readme.txt", false, 12}};
        if (inner == "docs")
            return {{"2024", true}, {"plan.odt", false, 300}};
        return {};
    }
    // Mutable because List is const. The tests read them to see whether the provider was asked at
    // all, and for which archive.
    mutable int Calls = 0;
    mutable std::string LastArchive;
};

// Keeps the order of the items, so comparisons with it check the sorting as well.
std::vector<std::string> Names(const std::vector<TDirItem>& items) {
    std::vector<std::string> names;
    for (const TDirItem& item : items)
        names.push_back(item.Name);
    return names;
}

} // namespace

// ---- the logic (no display) ----

TEST(ShellDirLogic, WhereAStartFolderOpens) {
    UserHome user;
    const std::string existing = user.tmp / "data/projects";
    fs::create_directories(existing);
    const std::string share = user.mounts / "share";
    // The share is known as a network folder only by its entry in the mount table, here of the
    // type "cifs".
    user.mounts.Mount(share, "cifs", "//server/share");
    fs::create_directories(share + "/team");

    struct Case {
        std::string Dir, Home;
        TDirRoot Root;
        std::string Selected;
        bool Ok;
    };
    // In order: an existing folder opens under Computer, and a final slash is dropped; a missing
    // one falls back to the documents folder; an empty one opens the default folder; with neither,
    // the Desktop root opens with nothing selected and OK disabled; a folder on a share opens
    // under Network.
    const Case cases[] = {
        {existing, "", drComputer, existing, true},
        {existing + "/", "", drComputer, existing, true},
        {user.tmp / "missing/folder", "", drComputer, user.docs, true},
        {"", existing, drComputer, existing, true},
        {"", "", drDesktop, "", false},
        {share + "/team", "", drNetwork, share + "/team", true},
    };
    // A new object for each case, so that no root or selection is carried over from the case
    // before.
    for (const Case& c : cases) {
        TShellDirLogic logic;
        logic.DefaultDir = c.Home;
        logic.GoToDirectory(c.Dir);
        EXPECT_EQ(logic.Root(), c.Root) << c.Dir;
        EXPECT_EQ(logic.Selected(), c.Selected) << c.Dir;
        EXPECT_EQ(logic.OkEnabled(), c.Ok) << c.Dir;
    }
    // Select takes a path that does not exist, and only OK is refused for it.
    TShellDirLogic logic;
    logic.Select(user.tmp / "not/there");
    EXPECT_FALSE(logic.OkEnabled());
    // The result ends in exactly one slash, whether or not the path had one.
    EXPECT_EQ(DirResult(existing), existing + "/");
    EXPECT_EQ(DirResult(existing + "/"), existing + "/");
}

TEST(ShellDirLogic, RootsAndGoingUpAndHome) {
    UserHome user;
    const std::string usb = user.mounts / "media/anna/STICK";
    user.mounts.Mount(usb, "vfat", "/dev/sdb1");
    user.mounts.Mount(user.mounts / "nas", "nfs4", "nas:/export");
    TShellDirLogic logic;

    logic.SetRoot(drComputer);
    std::vector<std::string> paths;
    for (const TDirItem& item : logic.TopLevel())
        paths.push_back(item.Path);
    // The fake mount table's volumes are not under /media, so only / and home here; the
    // test of a real volume root needs a mount point below /media.
    ASSERT_GE(paths.size(), 2u);
    // The paths are read by index, which the size check before this allows. The root folder comes
    // first, then the home folder.
    EXPECT_EQ(paths[0], "/");
    EXPECT_EQ(paths[1], user.home);
    logic.SetRoot(drNetwork);
    // Of the two mounts only the nfs4 one belongs here; the vfat stick does not.
    ASSERT_EQ(logic.TopLevel().size(), 1u);
    EXPECT_EQ(logic.TopLevel()[0].Path, user.mounts / "nas");
    logic.SetRoot(drDocuments);
    ASSERT_EQ(logic.TopLevel().size(), 1u);
    EXPECT_EQ(logic.TopLevel()[0].Path, user.docs);

    // Up from the documents root goes to its parent under Computer.
    logic.Select(user.docs);
    // The parent of the documents root lies outside that root, so going up has to change the root
    // as well as the selection.
    EXPECT_TRUE(logic.Up());
    EXPECT_EQ(logic.Root(), drComputer);
    EXPECT_EQ(logic.Selected(), user.home);
    logic.Select("/");
    // There is nothing above "/", so Up reports false.
    EXPECT_FALSE(logic.Up());

    // Home goes to the default folder without moving the process's current folder; a
    // default folder that is gone is an error and leaves the history.
    const fs::path before = fs::current_path();
    logic.DefaultDir = user.desktop;
    // Home returns an error text, and an empty one means success.
    EXPECT_EQ(logic.Home(), "");
    EXPECT_EQ(logic.Selected(), user.desktop);
    EXPECT_EQ(fs::current_path(), before);
    logic.DefaultDir = user.tmp / "gone";
    // The missing folder is put into the history first, so that its removal can be seen. The
    // documents entry must survive, and the selection stays where the successful call left it.
    logic.History = {user.tmp / "gone", user.docs};
    EXPECT_NE(logic.Home().find("Directory not found:"), std::string::npos);
    EXPECT_EQ(logic.History, std::vector<std::string>{user.docs});
    EXPECT_EQ(logic.Selected(), user.desktop);
}

TEST(ShellDirLogic, HistoryKeepsTheNewestFifteen) {
    TShellDirLogic logic;
    // One more than fits: f1 to f16 are added, each at the front.
    for (int i = 1; i <= 16; ++i)
        logic.AddToDirHistory("/data/f" + std::to_string(i));
    ASSERT_EQ(logic.History.size(), 15u);
    EXPECT_EQ(logic.History.front(), "/data/f16");
    EXPECT_EQ(logic.History.back(), "/data/f2"); // the oldest, f1, dropped
    // The same folder again (also with its final "/") moves to the top, once.
    logic.AddToDirHistory("/data/f9/");
    // The number stays 15 because the old "/data/f9" is replaced and not joined by a second entry.
    // The new spelling with its slash is kept as given; the slash is ignored only for the
    // comparison.
    EXPECT_EQ(logic.History.size(), 15u);
    EXPECT_EQ(logic.History.front(), "/data/f9/");
    EXPECT_EQ(std::count(logic.History.begin(), logic.History.end(), "/data/f9"), 0);
    // Names differing in case are different folders here.
    logic.AddToDirHistory("/data/F10");
    // A new entry in a full list pushes out the oldest, so the size is still 15 and "/data/f10" is
    // there beside "/data/F10".
    EXPECT_EQ(logic.History.size(), 15u);
    EXPECT_NE(std::find(logic.History.begin(), logic.History.end(), "/data/f10"),
              logic.History.end());
    // An empty folder is ignored, so the front stays as it was.
    logic.AddToDirHistory("");
    EXPECT_EQ(logic.History.front(), "/data/F10");
    logic.RemoveFromDirHistory("/data/F10");
    EXPECT_EQ(logic.History.front(), "/data/f9/");
}

TEST(ShellDirLogic, SettingsSectionIsRewrittenWhole) {
    sltest::TempDir tmp;
    const std::string ini = tmp / "Fetchback.ini";
    {
        // The block ends the life of the writing object before the same file is read below.
        TUnicodeIniFile file(ini, TUnicodeIniFile::ForWrite);
        file.WriteString("DirDialog", "History0", "/a");
        file.WriteString("DirDialog", "History2", "/c"); // a gap: skipped, not the end
        // Its number lies beyond the fifteen entries of the history, so it is not loaded, and it
        // must be gone after the section is written.
        file.WriteString("DirDialog", "History20", "/far");
        file.WriteString("DirDialog", "Left", "300");
        file.WriteString("DirDialog", "Stale", "x");
        file.WriteString("Other", "Keep", "1");
    }
    TShellDirLogic logic;
    ASSERT_TRUE(logic.LoadFromIni(ini, "DirDialog"));
    // The entries close up: "/c" had the number 2 in the file and is the second one here.
    EXPECT_EQ(logic.History, (std::vector<std::string>{"/a", "/c"}));
    EXPECT_EQ(logic.Settings.Top, 0); // centred
    EXPECT_EQ(logic.Settings.Left, 300);
    EXPECT_FALSE(logic.Settings.FileView);

    // The history is now "/b", "/a", "/c", so it is written without gaps as History0 to History2.
    logic.AddToDirHistory("/b");
    // The values are given by position: as read back below, Top 120 is the first, FileWidth 410
    // the fifth and the file view the last.
    logic.Settings = {120, 80, 500, 330, 410, true};
    // Takes no file name: it writes to the file and section that LoadFromIni was given.
    logic.WriteDirSettings();
    const TUnicodeIniFile back(ini, TUnicodeIniFile::ForRead);
    EXPECT_EQ(back.ReadString("DirDialog", "History0", ""), "/b");
    EXPECT_EQ(back.ReadString("DirDialog", "History2", ""), "/c");
    // The section is replaced as a whole, so values the dialog does not know vanish from it, while
    // the other section keeps its own.
    EXPECT_FALSE(back.ValueExists("DirDialog", "Stale"));
    EXPECT_FALSE(back.ValueExists("DirDialog", "History20"));
    EXPECT_EQ(back.ReadInteger("DirDialog", "Top", 0), 120);
    EXPECT_EQ(back.ReadInteger("DirDialog", "FileWidth", 0), 410);
    EXPECT_TRUE(back.ReadBool("DirDialog", "Fileview", false));
    EXPECT_EQ(back.ReadString("Other", "Keep", ""), "1");

    TShellDirLogic none;
    // Both a missing file and an empty section name are reported as false.
    EXPECT_FALSE(none.LoadFromIni(tmp / "missing.ini", "DirDialog"));
    EXPECT_FALSE(none.LoadFromIni(ini, ""));
    none.WriteDirSettings(); // no section named: nothing written, nothing thrown
}

TEST(ShellDirLogic, DeletingATreeNeverFollowsLinks) {
    sltest::TempDir tmp;
    const std::string outside = tmp / "outside";
    // This folder is the target of the links. If the deletion went through one of them, the two
    // files in here would be lost.
    fs::create_directories(outside + "/deep");
    sltest::WriteFile(outside + "/precious.txt", "keep me");
    sltest::WriteFile(outside + "/deep/also.txt", "keep me too");
    const std::string tree = tmp / "tree";
    fs::create_directories(tree + "/a/b");
    sltest::WriteFile(tree + "/one.txt", "1");
    sltest::WriteFile(tree + "/a/two.txt", "2");
    sltest::WriteFile(tree + "/a/b/three.txt", "3");
    // Three kinds of links: to a folder, to a file, and to nothing. The first could be mistaken
    // for a folder to descend into, the last for an entry that is already gone.
    fs::create_directory_symlink(outside, tree + "/a/link-to-outside");
    fs::create_symlink(outside + "/precious.txt", tree + "/file-link");
    fs::create_symlink(tmp / "nowhere", tree + "/dangling");

    // The function reports through these three references. They are set back to 0 before each case
    // whose numbers are checked.
    int failures = 0, files = 0, dirs = 0;
    DeleteDirectoryTree(tree, "", true, failures, files, dirs);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(dirs, 3);  // tree, a, b
    // A link counts as one file, even the one to a folder: one.txt, two.txt and three.txt, and
    // then the three links.
    EXPECT_EQ(files, 6); // three files and three links
    // symlink_status looks at the entry itself. A plain exists() would follow a link and call a
    // dangling one missing although it is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(sltest::ReadFile(outside + "/precious.txt"), "keep me");
    EXPECT_EQ(sltest::ReadFile(outside + "/deep/also.txt"), "keep me too");

    // A link given as the folder itself: only the link goes.
    fs::create_directory_symlink(outside, tmp / "top-link");
    failures = files = dirs = 0;
    DeleteDirectoryTree(tmp / "top-link", "", true, failures, files, dirs);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "top-link")));
    EXPECT_TRUE(fs::exists(outside + "/deep/also.txt"));

    // A missing folder: nothing happens. Without DeleteRoot the folder itself stays.
    DeleteDirectoryTree(tmp / "missing", "", true, failures, files, dirs);
    fs::create_directories(tmp / "keep/sub");
    failures = files = dirs = 0;
    DeleteDirectoryTree(tmp / "keep", "", false, failures, files, dirs);
    // Only "sub" is counted, as the folder itself was kept.
    EXPECT_EQ(dirs, 1);
    EXPECT_TRUE(fs::is_directory(tmp / "keep"));
    EXPECT_FALSE(fs::exists(tmp / "keep/sub"));
}

TEST(ShellDirLogic, AFileSystemMountedInsideTheTreeStays) {
    sltest::TempDir tmp;
    const std::string tree = tmp / "tree";
    fs::create_directories(tree + "/a/mnt");
    fs::create_directories(tree + "/b");
    sltest::WriteFile(tree + "/b/gone.txt", "x");
    // Mounting needs rights that the account running the tests may not have; then the test is
    // skipped and does not fail.
    if (sltest::Run({"mount", "-t", "tmpfs", "none", tree + "/a/mnt"}).ExitCode != 0)
        GTEST_SKIP() << "no mount here";
    // Unmounts on every way out of the test. It is declared after `tmp` and so destroyed before
    // it, which takes the mount away before the temporary folder is given up.
    struct Unmount {
        std::string Dir;
        ~Unmount() { sltest::Run({"umount", Dir}); }
    } unmount{tree + "/a/mnt"};
    // Written after the mount, so the file lies on the other file system and not in the folder
    // beneath it.
    sltest::WriteFile(tree + "/a/mnt/on-other-disk.txt", "keep");
    int failures = 0, files = 0, dirs = 0;
    DeleteDirectoryTree(tree, "", true, failures, files, dirs);
    // The mount point is the one failure. Its parents "a" and "tree" have to stay with it, but are
    // not counted as failures of their own, and the deletion still goes on to "b".
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(dirs, 1); // b
    EXPECT_EQ(sltest::ReadFile(tree + "/a/mnt/on-other-disk.txt"), "keep");
}

TEST(ShellDirLogic, ALockedFileKeepsItsFoldersAndIsReported) {
    UserHome user;
    const std::string tree = user.tmp / "tree";
    fs::create_directories(tree + "/a/b");
    fs::create_directories(tree + "/c");
    sltest::WriteFile(tree + "/a/b/locked.db", "x");
    sltest::WriteFile(tree + "/c/free.txt", "y");
    // The hook is asked before a step with its name and path. An error number makes that step fail
    // with it, and 0 lets it go on; only the deletion of locked.db is hit.
    const sltest::FaultGuard fault([](std::string_view step, const std::string& path) {
        return step == "delete" && path.ends_with("locked.db") ? EBUSY : 0;
    });
    int failures = 0, files = 0, dirs = 0;
    DeleteDirectoryTree(tree, "", true, failures, files, dirs);
    // One failure for the file itself. The folders a/b, a and tree stay because they are not
    // empty, without being counted.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(dirs, 1); // c
    EXPECT_TRUE(fs::exists(tree + "/a/b/locked.db"));
    EXPECT_FALSE(fs::exists(tree + "/c"));

    // Through the browser: an error text, and the selection is one folder up.
    TShellDirLogic logic;
    // The fault is still in force, as its guard lives until the end of the test, so this second
    // deletion meets the same locked file.
    logic.GoToDirectory(tree + "/a");
    const TShellDirLogic::TDeleteResult r = logic.DeleteSelected(TShellDirLogic::dlDefinitely);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Message.find("Error deleting directory:"), std::string::npos) << r.Message;
    // The selection moves up although the folder still exists, as the deletion may have taken
    // parts of it.
    EXPECT_EQ(logic.Selected(), tree);
}

TEST(ShellDirLogic, DeletingToTheTrashAndForGood) {
    UserHome user;
    const std::string folder = user.docs + "/Old reports";
    fs::create_directories(folder + "/2019");
    sltest::WriteFile(folder + "/2019/q1.txt", "numbers");
    TShellDirLogic logic;
    logic.GoToDirectory(folder);
    TShellDirLogic::TDeleteResult r = logic.DeleteSelected(TShellDirLogic::dlToTrash);
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_EQ(r.Message, folder + " moved to Recycle Bin!");
    EXPECT_FALSE(fs::exists(folder));
    // The deleted folder was the selection, so its parent takes over; the next steps of the test
    // go on with the same object.
    EXPECT_EQ(logic.Selected(), user.docs);
    // The home trash lies under XDG_DATA_HOME. Each item has two parts with the same name: its
    // content in "files" and a ".trashinfo" in "info", which holds the old path and the date.
    const std::string trash = user.home + "/.local/share/Trash";
    EXPECT_EQ(sltest::ReadFile(trash + "/files/Old reports/2019/q1.txt"), "numbers");
    const std::string info = sltest::ReadFile(trash + "/info/Old reports.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path="), std::string::npos);
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);

    const std::string other = user.docs + "/scratch";
    fs::create_directories(other + "/x/y");
    sltest::WriteFile(other + "/x/y/z.txt", "z");
    sltest::WriteFile(other + "/a.txt", "a");
    logic.GoToDirectory(other);
    r = logic.DeleteSelected(TShellDirLogic::dlDefinitely);
    ASSERT_TRUE(r.Ok) << r.Message;
    // The chosen folder counts too: scratch, x and y make three directories, z.txt and a.txt two
    // files.
    EXPECT_EQ(r.Message, "3 directories with 2 files deleted!");
    EXPECT_FALSE(fs::exists(other));
}

TEST(ShellDirLogic, ProtectedFoldersAndNewFolderNames) {
    UserHome user;
    const std::string mountPoint = user.mounts / "disk";
    user.mounts.Mount(mountPoint, "ext4", "/dev/sdc1");
    // A link below the documents folder that points at a protected one, to tell a link from its
    // target.
    fs::create_directory_symlink(user.home, user.docs + "/link-to-home");
    TShellDirLogic logic;
    // Besides the plain paths there are two other spellings, one with a final slash and one
    // through "..", so a bare comparison of strings would not be enough to pass.
    for (const std::string& path : {std::string("/"), user.home, user.home + "/", user.docs,
                                    user.desktop, user.docs + "/../Dokumente", mountPoint}) {
        // The refusal is a text with the reason, and an empty one means that the folder may be
        // deleted.
        EXPECT_NE(logic.DeleteRefusal(path), "") << path;
        logic.Select(path);
        // The deletion itself refuses as well, even for the trash, so it does not depend on the
        // caller having asked DeleteRefusal.
        EXPECT_FALSE(logic.DeleteSelected(TShellDirLogic::dlToTrash).Ok) << path;
        EXPECT_TRUE(fs::is_directory(path)) << path;
    }
    // A link to the home folder may go: only the link is removed.
    EXPECT_EQ(logic.DeleteRefusal(user.docs + "/link-to-home"), "");
    logic.Select(user.docs + "/link-to-home");
    EXPECT_TRUE(logic.DeleteSelected(TShellDirLogic::dlDefinitely).Ok);
    EXPECT_FALSE(fs::exists(fs::symlink_status(user.docs + "/link-to-home")));
    // The link was below this folder and pointed at its parent; that the folder is still there
    // shows that the deletion did not go through the link.
    EXPECT_TRUE(fs::is_directory(user.docs));

    logic.GoToDirectory(user.docs);
    // A new folder must be a single name: empty names, the two dot names and anything with a slash
    // are refused, and the selection does not move.
    for (const std::string bad : {"", ".", "..", "a/b", "../escape"}) {
        EXPECT_NE(logic.NewFolder(bad).find("Could not create directory:"), std::string::npos)
            << bad;
        EXPECT_EQ(logic.Selected(), user.docs);
    }
    // From the documents folder the last bad name would have led here, one level too high.
    EXPECT_FALSE(fs::exists(user.home + "/escape"));
    // Success is an empty text, and the new folder becomes the selection.
    EXPECT_EQ(logic.NewFolder("Neuer Ordner"), "");
    EXPECT_EQ(logic.Selected(), user.docs + "/Neuer Ordner");
    EXPECT_TRUE(fs::is_directory(user.docs + "/Neuer Ordner"));
    // The same name again fails with the system's reason.
    logic.Select(user.docs);
    // NewFolder works below the selected folder. The documents folder had to be selected again, or
    // the second folder would have been made inside the first without an error.
    EXPECT_NE(logic.NewFolder("Neuer Ordner"), "");
}

// Refusing only the protected folders themselves is not enough: "Definitely" on a folder
// that holds one takes it along.
TEST(ShellDirLogic, FoldersHoldingProtectedOnesAreRefused) {
    UserHome user;
    fs::create_directories(user.home + "/Musik");
    // Appended to the file that UserHome wrote, so the desktop and documents entries stay. The
    // stream is a temporary and is closed at the end of the statement, before the file is read.
    std::ofstream(user.home + "/.config/user-dirs.dirs", std::ios::app)
        << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    sltest::WriteFile(user.home + "/Dokumente/letter.txt", "dear");
    const std::string settings = user.tmp / "conf/Stowline6";
    fs::create_directories(settings);
    // SettingsDir is global to the program and is put back in the last line. The checks in between
    // are of the EXPECT kind, which do not leave the test, so that line is reached even when one
    // fails.
    const std::string oldSettings = SettingsDir;
    SettingsDir = settings + "/";
    const std::string disks = user.mounts / "disks";
    // The mount point is one level below `disks`, which makes `disks` a plain folder that holds a
    // mounted disk.
    user.mounts.Mount(disks + "/usb", "vfat", "/dev/sdd1");

    TShellDirLogic logic;
    // Never deleted for real: these only ask. A folder of the system is named once with
    // and once without its final slash, and once through "..".
    for (const std::string& path :
         {std::string("/usr"), std::string("/var/"), std::string("/etc"), std::string("/boot"),
          std::string("/usr/../dev"), std::string("/run"), std::string("/lib"),
          user.home + "/Musik", user.home + "/.config", user.home + "/.local", user.tmp / "conf",
          settings, disks})
        EXPECT_NE(logic.DeleteRefusal(path), "") << path;
    // The parent of the home folder, deleted "definitely": refused, and all stays.
    logic.Select(user.tmp.Path());
    // The temporary folder is not protected by itself; it is refused because the home folder lies
    // in it.
    const TShellDirLogic::TDeleteResult r = logic.DeleteSelected(TShellDirLogic::dlDefinitely);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Message.find("This folder cannot be deleted."), std::string::npos) << r.Message;
    EXPECT_EQ(sltest::ReadFile(user.home + "/Dokumente/letter.txt"), "dear");
    // Folders beside and below the protected ones stay the user's to delete.
    for (const std::string& path : {std::string("/usr/local/share/nothing-here"),
                                    user.home + "/Musik/Alben", disks + "/usb/old"})
        EXPECT_EQ(logic.DeleteRefusal(path), "") << path;
    SettingsDir = oldSettings;
}

TEST(ShellDirLogic, HiddenFoldersAndArchivesAsFolders) {
    sltest::TempDir tmp;
    const std::string base = tmp / "base";
    fs::create_directories(base + "/visible");
    fs::create_directories(base + "/.hidden");
    // The provider below goes by the name, so the content does not matter.
    sltest::WriteFile(base + "/backup.zip", "PK");
    sltest::WriteFile(base + "/notes.txt", "n");
    sltest::WriteFile(base + "/.profile", "p");

    TShellDirLogic logic;
    EXPECT_EQ(Names(logic.SubFolders(base)), std::vector<std::string>{"visible"});
    // As long as no provider is set, the archive is an ordinary file.
    EXPECT_EQ(Names(logic.Files(base)), (std::vector<std::string>{"backup.zip", "notes.txt"}));
    // The one switch works on folders and files alike.
    logic.Hidden = true;
    EXPECT_EQ(Names(logic.SubFolders(base)), (std::vector<std::string>{".hidden", "visible"}));
    EXPECT_EQ(Names(logic.Files(base)),
              (std::vector<std::string>{".profile", "backup.zip", "notes.txt"}));
    logic.Hidden = false;

    auto provider = std::make_shared<FakeZipProvider>();
    logic.Provider = provider;
    logic.ZipAsFiles = true; // archives stay files
    EXPECT_EQ(Names(logic.SubFolders(base)), std::vector<std::string>{"visible"});
    // With ZipAsFiles the provider is not even asked for a listing.
    EXPECT_EQ(provider->Calls, 0);
    logic.ZipAsFiles = false;
    // The archive has changed sides: it is sorted in among the folders here and is missing from
    // the files below.
    EXPECT_EQ(Names(logic.SubFolders(base)), (std::vector<std::string>{"backup.zip", "visible"}));
    EXPECT_EQ(Names(logic.Files(base)), std::vector<std::string>{"notes.txt"});
    const std::string zip = base + "/backup.zip";
    EXPECT_EQ(Names(logic.SubFolders(zip)), (std::vector<std::string>{"docs", "pics"}));
    // The provider gets the path of the archive file and, apart from it, the path inside. For zip
    // + "/docs" the browser has to split the one from the other.
    EXPECT_EQ(provider->LastArchive, zip);
    EXPECT_EQ(Names(logic.SubFolders(zip + "/docs")), std::vector<std::string>{"2024"});
    EXPECT_EQ(Names(logic.Files(zip + "/docs")), std::vector<std::string>{"plan.odt"});

    // A folder inside an archive opens there, but is no folder to return.
    logic.GoToDirectory(zip + "/docs/2024");
    EXPECT_EQ(logic.Selected(), zip + "/docs/2024");
    EXPECT_FALSE(logic.OkEnabled());
    // Deleting works on real folders only, so one inside an archive is refused.
    EXPECT_NE(logic.DeleteRefusal(zip + "/docs"), "");
    // Going up works inside the archive too, one level at a time.
    EXPECT_TRUE(logic.Up());
    EXPECT_EQ(logic.Selected(), zip + "/docs");
}

// ---- the dialog ----

TEST(ShellDirDlg, OkGivesTheFolderWithItsSlashAndKeepsTheHistory) {
    UserHome user;
    const std::string ini = user.tmp / "Gadgetsave.ini";
    sltest::WriteFile(ini, "");
    const std::string target = user.docs + "/Backups/Phone";
    fs::create_directories(target);
    // Names the file and section for the shared dialog that SelectDirectory uses, and which
    // ShellDirDialog() returns afterwards.
    InitDirectoryDialog(ini, "DirDialog");

    std::string dir = target;
    // Starts as true, so the later check for false also fails if the handler did not run.
    bool enabledForMissing = true;
    QString startText;
    const bool ok = WithDialog<TShellDirDialog>(
        [&](TShellDirDialog& d) {
            startText = d.cbxSelectedDir->currentText();
            EXPECT_TRUE(d.spbComputer->isChecked());
            // A failed ASSERT leaves only this handler and not the test, but it does keep the null
            // pointer from being used in the next line.
            ASSERT_NE(d.ShellTreeView->currentItem(), nullptr);
            EXPECT_EQ(d.ShellTreeView->currentItem()->text(0), "Phone");
            EXPECT_FALSE(d.laVolHint->text().isEmpty());
            EXPECT_FALSE(d.spbHome->isVisible()); // no home folder given
            // Typing a folder that does not exist disables OK; a real one enables it.
            QTest::keyClicks(d.cbxSelectedDir->lineEdit(), "/x");
            // The keys were added to the text already there, so the box holds the target followed
            // by "/x", which does not exist.
            enabledForMissing = d.btbOK->isEnabled();
            d.cbxSelectedDir->lineEdit()->clear();
            QTest::keyClicks(d.cbxSelectedDir->lineEdit(), QString::fromStdString(target));
            d.btbOK->click();
        },
        [&] { return SelectDirectory("Backup folder", false, false, "", dir); });
    EXPECT_TRUE(ok);
    // The box shows the folder without the final slash, while the result below carries one.
    EXPECT_EQ(startText.toStdString(), target);
    EXPECT_FALSE(enabledForMissing);
    EXPECT_EQ(dir, target + "/");
    ASSERT_NE(ShellDirDialog(), nullptr);
    ASSERT_FALSE(ShellDirDialog()->Logic().History.empty());
    // The history keeps the form without the slash, both in memory and in the file.
    EXPECT_EQ(ShellDirDialog()->Logic().History.front(), target);
    {
        const TUnicodeIniFile back(ini, TUnicodeIniFile::ForRead);
        EXPECT_EQ(back.ReadString("DirDialog", "History0", ""), target);
    }

    // A missing start folder opens Documents; Cancel leaves Dir alone; Enter is OK.
    dir = user.tmp / "gone";
    // `dir` is both the start folder and the result, so it has to be unchanged after Cancel even
    // though the dialog opened somewhere else.
    const bool cancelled = WithDialog<TShellDirDialog>(
        [&](TShellDirDialog& d) {
            EXPECT_EQ(d.cbxSelectedDir->currentText().toStdString(), user.docs);
            // Only the folder confirmed in the first run is listed; the folder shown now was not
            // chosen and is not in it.
            EXPECT_EQ(d.cbxSelectedDir->count(), 1); // the history
            d.btbCancel->click();
        },
        [&] { return SelectDirectory("Backup folder", false, false, "", dir); });
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(dir, user.tmp / "gone");
    dir = target;
    const bool entered = WithDialog<TShellDirDialog>(
        [&](TShellDirDialog& d) {
            // Ctrl+U goes up, Enter chooses.
            EXPECT_EQ(d.focusWidget(), d.ShellTreeView);
            // From Phone to its parent Backups. The return key then confirms that folder from the
            // tree, without a click on OK.
            QTest::keyClick(d.ShellTreeView, Qt::Key_U, Qt::ControlModifier);
            EXPECT_EQ(d.cbxSelectedDir->currentText().toStdString(), user.docs + "/Backups");
            QTest::keyClick(d.ShellTreeView, Qt::Key_Return);
        },
        [&] { return SelectDirectory("Backup folder", false, false, user.home, dir); });
    EXPECT_TRUE(entered);
    EXPECT_EQ(dir, user.docs + "/Backups/");
    // The dialog and its settings are shared by the whole program. Both are reset here because the
    // settings file lies in the temporary folder of this test.
    FreeShellDirDialog();
    InitDirectoryDialog("", "");
}

TEST(ShellDirDlg, RootButtonsTreeAndFileList) {
    UserHome user;
    fs::create_directories(user.docs + "/Letters/2026");
    sltest::WriteFile(user.docs + "/Letters/bank.txt", "b");
    sltest::WriteFile(user.docs + "/Letters/archive.zip", "PK");
    TShellDirDialog d;
    d.SetArchiveProvider(std::make_shared<FakeZipProvider>());
    // Ticked before Prepare, which is told by its third argument that the file view is offered.
    d.cbxFiles->setChecked(true);
    d.Prepare("Choose", false, true, false, user.home, user.docs + "/Letters");
    // The dialog is not shown in this test, so isVisible() would be false for each of its parts.
    // isVisibleTo asks whether the part would appear together with the dialog.
    EXPECT_TRUE(d.spbHome->isVisibleTo(&d));
    EXPECT_EQ(d.spbHome->toolTip().toStdString(), "Default: " + user.home);
    // The archive is a folder of the tree, not a file of the list.
    QTreeWidgetItem* letters = d.ShellTreeView->currentItem();
    ASSERT_NE(letters, nullptr);
    QStringList children;
    for (int i = 0; i < letters->childCount(); ++i)
        children << letters->child(i)->text(0);
    // The tree lists the archive after the folder, so child 0 is "2026" and child 1 the archive;
    // the selections below rely on that.
    EXPECT_EQ(children, QStringList({"2026", "archive.zip"}));
    ASSERT_EQ(d.ShellListView->topLevelItemCount(), 1);
    EXPECT_EQ(d.ShellListView->topLevelItem(0)->text(0), "bank.txt");

    // Selecting the archive's folder in the tree disables OK.
    d.ShellTreeView->setCurrentItem(letters->child(1));
    EXPECT_FALSE(d.btbOK->isEnabled());
    d.ShellTreeView->setCurrentItem(letters->child(0));
    EXPECT_TRUE(d.btbOK->isEnabled());
    // The result follows the selection in the tree and carries the final slash.
    EXPECT_EQ(d.ResultDir(), user.docs + "/Letters/2026/");

    d.spbMyFiles->click();
    ASSERT_EQ(d.ShellTreeView->topLevelItemCount(), 1);
    // The text of an item is only the folder's name; its full path is kept under Qt::UserRole.
    // Each root button fills the tree with its own top folder.
    EXPECT_EQ(d.ShellTreeView->topLevelItem(0)->data(0, Qt::UserRole).toString().toStdString(),
              user.docs);
    d.spbDesktop->click();
    EXPECT_EQ(d.ShellTreeView->topLevelItem(0)->data(0, Qt::UserRole).toString().toStdString(),
              user.desktop);

    // Without the file view offered, the box and the list are hidden.
    d.Prepare("Choose", false, false, true, "", user.docs);
    EXPECT_FALSE(d.cbxFiles->isVisibleTo(&d));
    EXPECT_FALSE(d.PanelRight->isVisibleTo(&d));
    EXPECT_FALSE(d.spbHome->isVisibleTo(&d));
}

TEST(ShellDirDlg, NewFolderAndDeleteToTheTrashThroughTheirDialogs) {
    UserHome user;
    TShellDirDialog d;
    d.Prepare("Choose", false, false, true, "", user.docs);
    // Collects the messages that would otherwise be shown to the user; they are read back after
    // the deletion.
    const sltest::MessageLog messages;

    std::string caption;
    // NewFolderClick returns only after its input box is closed, so the answer has to be prepared
    // before the call. The same holds for the question of DeleteFolderClick below.
    WithDialog<TInputStringDialog>(
        [&](TInputStringDialog& input) {
            caption = input.windowTitle().toStdString();
            EXPECT_EQ(input.Descriptor->text(), "New subdirectory:");
            input.TextFeld->setText("Tax 2026");
            input.OKBtn->click();
        },
        [&] {
            d.NewFolderClick();
            return 0;
        });
    // The title of the input box names the folder in which the new one is made.
    EXPECT_EQ(caption, user.docs);
    const std::string made = user.docs + "/Tax 2026";
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(d.cbxSelectedDir->currentText().toStdString(), made);
    ASSERT_NE(d.ShellTreeView->currentItem(), nullptr);
    EXPECT_EQ(d.ShellTreeView->currentItem()->text(0), "Tax 2026");

    std::string question;
    WithDialog<TSelectDialog>(
        [&](TSelectDialog& select) {
            question = select.stCaption->text().toStdString();
            // Two choices and the cancel button, which the box adds as the last one.
            ASSERT_EQ(select.Buttons().size(), 3u);
            EXPECT_EQ(select.Buttons()[1]->text(), "To recycle bin");
            select.Buttons()[1]->click();
        },
        [&] {
            d.DeleteFolderClick();
            return 0;
        });
    EXPECT_EQ(question, "Delete \"" + made + "\"");
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_directory(user.home + "/.local/share/Trash/files/Tax 2026"));
    EXPECT_TRUE(fs::exists(user.home + "/.local/share/Trash/info/Tax 2026.trashinfo"));
    // The deletion reports itself exactly once. The line is searched and not compared, as it may
    // hold more than the message.
    ASSERT_EQ(messages.Lines.size(), 1u);
    EXPECT_NE(messages.Lines[0].find(made + " moved to Recycle Bin!"), std::string::npos);
    // After the deletion the dialog shows the parent again, as the logic does on its own.
    EXPECT_EQ(d.cbxSelectedDir->currentText().toStdString(), user.docs);
}

TEST(ShellDirDlg, SettingsPlaceTheDialog) {
    sltest::TempDir tmp;
    const std::string ini = tmp / "Runbell.ini";
    // Both passes use the same file. Closing the dialog writes its own position there, so the
    // values are set anew at the start of each pass.
    for (const bool centred : {true, false}) {
        {
            TUnicodeIniFile file(ini, TUnicodeIniFile::ForWrite);
            // A Top of 0 stands for "centred", and then the 300 for Left has no effect.
            file.WriteInteger("Dirs", "Top", centred ? 0 : 120);
            file.WriteInteger("Dirs", "Left", 300);
            file.WriteInteger("Dirs", "Height", 480);
        }
        TShellDirDialog d;
        d.LoadFromIni(ini, "Dirs");
        d.Prepare("Choose", false, false, true, "", tmp.Path());
        d.show();
        // The window gets its final size and place only when its events have been handled.
        QApplication::processEvents();
        EXPECT_EQ(d.height(), 480);
        if (centred)
            EXPECT_NEAR(d.frameGeometry().center().x(), 960, 2);
        else
            EXPECT_EQ(d.pos(), QPoint(300, 120));
        // Closing saves the settings even when the dialog is cancelled.
        d.done(TShellDirDialog::Rejected);
        const TUnicodeIniFile back(ini, TUnicodeIniFile::ForRead);
        EXPECT_EQ(back.ReadInteger("Dirs", "Height", 0), 480);
        // What is saved is where the dialog really stood: in the centred pass that replaces the
        // 300 from the file.
        EXPECT_EQ(back.ReadInteger("Dirs", "Left", 0), d.x());
    }
}

TEST(ShellDirDlg, Pictures) {
    UserHome user;
    const std::string photos = user.docs + "/Photos";
    fs::create_directories(photos + "/2025 Summer");
    fs::create_directories(photos + "/2026 Winter");
    fs::create_directories(user.docs + "/Invoices");
    fs::create_directories(user.docs + "/Letters");
    // Files of very different sizes give the size column texts of different widths, which the
    // column check below measures.
    sltest::WriteFile(photos + "/beach.jpg", std::string(240000, 'j'));
    sltest::WriteFile(photos + "/family.png", std::string(1200000, 'p'));
    sltest::WriteFile(photos + "/notes.txt", "n");
    sltest::WriteFile(photos + "/album.zip", "PK");
    // The whole body runs again for each look, with new dialogs, and `dark` goes into the name or
    // choice of the picture.
    sltest::InBothStylesAndFonts([&](bool dark) {
        TShellDirDialog d;
        d.Logic().History = {photos, user.docs + "/Invoices"};
        d.cbxFiles->setChecked(true);
        d.Prepare("Select backup folder", false, true, true, user.home, photos);
        d.show();
        QApplication::processEvents();
        d.GoToDirectory(photos);
        QApplication::processEvents();
        sltest::SavePicture(d, "shelldir", dark);
        for (QToolButton* root : {d.spbDesktop, d.spbMyFiles, d.spbComputer, d.spbNetwork})
            EXPECT_GE(root->width(), root->sizeHint().width()) << root->text().toStdString();
        // Each column's texts keep a clear gap to the next column's (a right-aligned size
        // beside a left-aligned type) and to the list's frame.
        QTreeWidget* list = d.ShellListView;
        // Without any rows the loops below would find nothing too narrow and pass.
        ASSERT_GT(list->topLevelItemCount(), 0);
        // Starts at 1: the column of the names is left out of this check.
        for (int column = 1; column < list->columnCount(); ++column) {
            int widest = 0;
            for (int row = 0; row < list->topLevelItemCount(); ++row)
                widest = std::max(widest, list->fontMetrics().horizontalAdvance(
                                              list->topLevelItem(row)->text(column)));
            // A widest text of 60 pixels, for example, needs a column of at least 72.
            EXPECT_GE(list->columnWidth(column), widest + 12) << column;
        }
        // Every column in view: the last one does not run under the list's frame.
        EXPECT_LE(list->header()->length(), list->viewport()->width());
        d.hide();
        // Without the file view: the tree alone, under the Documents root.
        TShellDirDialog tree;
        tree.Prepare("Select folder", false, false, true, "", user.docs + "/Letters");
        tree.spbMyFiles->click();
        tree.GoToDirectory(user.docs + "/Letters");
        tree.show();
        QApplication::processEvents();
        sltest::SavePicture(tree, "shelldir-tree", dark);
    });
}
