// The mail client's profile list as Quillsafe reads it and writes a moved profile back,
// on profile trees made here.
#include "programs/quillsafe/core/MailProfiles.h"
#include "foundation/AtomicFile.h"
#include "platform/Processes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillsafe;
namespace fs = std::filesystem;

namespace {

// A client folder with profiles.ini and the profile folders named.
struct TTree {
    sltest::TempDir Dir;
    // Dir is declared first because this initializer uses it. The trailing "/" stays in the text,
    // since file and folder names are appended to App directly.
    std::string App = Dir / "tb/";

    // Writes the ini text byte for byte, so a case decides its own line ends and encoding. A
    // folder starting with "/" is made where it says, any other below App.
    explicit TTree(const std::string& profilesIni, const std::vector<std::string>& folders = {}) {
        fs::create_directories(App);
        sltest::WriteFile(App + "profiles.ini", profilesIni);
        for (const std::string& folder : folders)
            fs::create_directories(folder.starts_with("/") ? folder : App + folder);
    }
};

// Joins the names in list order, so one comparison checks count, order and spelling, as in
// "work,default-release".
std::string Names(const TProfileList& list) {
    std::string text;
    for (int i = 0; i < list.Count(); ++i)
        text += (i ? "," : "") + list.Name(i);
    return text;
}

} // namespace

// Each row is a small profile tree with the names expected from it and the one chosen beforehand.
// Together the rows fix the precedence: the installation's default beats Default=1, and Default=1
// beats a name or folder that merely looks like the default.
TEST(MailProfiles, ProfileTableAndPreselection) {
    struct TCase {
        const char* What;
        std::string Ini;
        std::vector<std::string> Folders;
        std::string Installs; // installs.ini, empty: none
        std::string Expected; // names in list order
        std::string Preselected;
    };
    // The section [InstallABC] here belongs to [ABC] in installs.ini. Only the row that sets
    // Default=1 against it uses this text.
    const std::string install = "[InstallABC]\nDefault=Profiles/d.default-release\n\n";
    // In the duplicate row "Mail" drops out because its folder is missing, "mail" is the first
    // with a folder, and "MAIL" is the same name in other case, so one entry remains. In the
    // numbering row Profile12 is read despite the gap after Profile0, while ProfileX has no number
    // and is passed over.
    const TCase cases[] = {
        {"only default-release",
         "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/d.default-release\n",
         {"Profiles/d.default-release"},
         "",
         "default-release",
         "default-release"},
        {"work and default-release",
         "[Profile0]\nName=work\nPath=Profiles/w.work\n\n[Profile1]\nName=default-release\n"
         "Path=Profiles/d.default-release\n",
         {"Profiles/w.work", "Profiles/d.default-release"},
         "",
         "work,default-release",
         "default-release"},
        {"Default=1 against the installation's default",
         install + "[Profile0]\nName=work\nPath=Profiles/w.work\nDefault=1\n\n[Profile1]\n"
                   "Name=default-release\nPath=Profiles/d.default-release\n",
         {"Profiles/w.work", "Profiles/d.default-release"},
         "[ABC]\nDefault=Profiles/d.default-release\nLocked=1\n",
         "work,default-release",
         "default-release"},
        {"Default=1 without an installation default",
         "[Profile0]\nName=work\nPath=Profiles/w.work\nDefault=1\n\n[Profile1]\n"
         "Name=default-release\nPath=Profiles/d.default-release\n",
         {"Profiles/w.work", "Profiles/d.default-release"},
         "",
         "work,default-release",
         "work"},
        {"a folder named .default-release",
         "[Profile0]\nName=work\nPath=Profiles/w.work\n\n[Profile1]\nName=home\n"
         "Path=Profiles/h.default-release\n",
         {"Profiles/w.work", "Profiles/h.default-release"},
         "",
         "work,home",
         "home"},
        {"a duplicate whose first folder is missing",
         "[Profile0]\nName=Mail\nPath=Profiles/gone\n\n[Profile1]\nName=mail\nPath=Profiles/m\n"
         "\n[Profile2]\nName=MAIL\nPath=Profiles/m2\n",
         {"Profiles/m", "Profiles/m2"},
         "",
         "mail",
         "mail"},
        {"no Name",
         "[Profile0]\nPath=Profiles/x\n\n[Profile1]\nName=other\nPath=Profiles/y\n",
         {"Profiles/x", "Profiles/y"},
         "",
         "default-release,other",
         "default-release"},
        {"Profile12 and a gap in the numbering",
         "[Profile0]\nName=a\nPath=Profiles/a\n\n[Profile12]\nName=default\nPath=Profiles/b\n"
         "\n[ProfileX]\nName=c\nPath=Profiles/c\n",
         {"Profiles/a", "Profiles/b", "Profiles/c"},
         "",
         "a,default",
         "default"},
        {"a section without Path names no folder",
         "[Profile0]\nName=empty\n\n[Profile1]\nName=real\nPath=Profiles/r\n",
         {"Profiles/r"},
         "",
         "real",
         "real"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTree tree(c.Ini, c.Folders);
        // The file is written only for rows that give it a text, so the other rows also cover a
        // client folder without installs.ini.
        if (!c.Installs.empty())
            sltest::WriteFile(tree.App + "installs.ini", c.Installs);
        TProfileList list;
        sl::TTextEncoding encoding;
        ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
        EXPECT_EQ(Names(list), c.Expected);
        EXPECT_EQ(list.DefaultProfile(), c.Preselected);
        // Only the preselected profile shows as "Default user".
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_EQ(list.Profile(i).ProfileName,
                      list.Name(i) == c.Preselected ? "Default user" : list.Name(i));
    }
}

TEST(MailProfiles, PathsAbsoluteAndRelative) {
    sltest::TempDir elsewhere;
    // The blank in the folder name checks that the path is taken up to the end of the line. The CR
    // of the line end must not become part of it either.
    const std::string outside = elsewhere / "mail store";
    TTree tree("[Profile0]\r\nName=abs\r\nIsRelative=0\r\nPath=" + outside +
                   "\r\n\r\n[Profile1]\r\nName=rel\r\nIsRelative=1\r\nPath=Profiles/r.rel\r\n",
               {outside, "Profiles/r.rel"});
    TProfileList list;
    sl::TTextEncoding encoding;
    ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
    // The count is asserted, not just expected, because the checks below index the list.
    ASSERT_EQ(list.Count(), 2);
    // Lookup ignores case: "ABS" finds the profile written as "abs".
    EXPECT_EQ(list.GetFullPath("ABS"), outside);
    EXPECT_EQ(list.GetPathName("abs"), outside);
    EXPECT_FALSE(list.Profile(0).Relative);
    EXPECT_EQ(list.GetFullPath("rel"), tree.App + "Profiles/r.rel");
    // The path for display replaces the client's folder by a placeholder, while GetFullPath gives
    // the real folder. A profile outside that folder shows its full path in both.
    EXPECT_EQ(list.GetPathName("rel"), "<Thunderbird>/Profiles/r.rel");
    // An unknown name is no error: its path is empty, and its profile name is the name that was
    // asked for.
    EXPECT_EQ(list.GetPathName("none"), "");
    EXPECT_EQ(list.GetProfileName("none"), "none");
    // No profiles.ini: nothing found.
    fs::remove(tree.App + "profiles.ini");
    EXPECT_FALSE(LoadMailProfiles(tree.App, list, encoding));
}

TEST(MailProfiles, NonAsciiNamesInUtf8AndWindows1252) {
    // The folder on disk is UTF-8; the file may be either.
    const std::string utf8 = "[Profile0]\nName=J\xC3\xBCrgen\nPath=Profiles/j.J\xC3\xBCrgen\n";
    // The single byte FC is the u-umlaut in Windows-1252 and can't occur in valid UTF-8, which is
    // what tells this text from the one above. A hex escape runs on over hex digits, so it ends
    // here only because "r" is none.
    const std::string cp1252 = "[Profile0]\nName=J\xFCrgen\nPath=Profiles/j.J\xFCrgen\n";
    // The first entry spells out std::pair because the element type is deduced from it; the braces
    // after it could not supply one.
    for (const auto& [ini, expected] : {std::pair{utf8, sl::TTextEncoding::teUtf8},
                                        {cp1252, sl::TTextEncoding::teCp1252},
                                        {"\xEF\xBB\xBF" + utf8, sl::TTextEncoding::teUtf8Bom}}) {
        TTree tree(ini, {"Profiles/j.J\xC3\xBCrgen"});
        TProfileList list;
        sl::TTextEncoding encoding;
        ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
        EXPECT_EQ(encoding, expected);
        // A profile whose folder is missing is left out of the list, so a count of 1 already shows
        // that the path from the file was converted to the UTF-8 name on disk.
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Name(0), "J\xC3\xBCrgen");
        EXPECT_TRUE(list.IsInList("j\xC3\x9Crgen")); // case ignored beyond ASCII too
        EXPECT_EQ(list.GetFullPath("J\xC3\xBCrgen"), tree.App + "Profiles/j.J\xC3\xBCrgen");
    }
}

TEST(MailProfiles, ClientFolderFlatpakSnapAndTwoTrees) {
    sltest::TempDir home;
    const std::string plain = home / ".thunderbird/";
    const std::string flatpak = home / ".var/app/org.mozilla.Thunderbird/.thunderbird/";
    const std::string snap = home / "snap/thunderbird/common/.thunderbird/";
    // Makes a client folder with one profile and sets the time of its prefs.js back by age hours.
    // Everything else in the tree carries the current time, so the order in which the trees are
    // made does not match their ages.
    const auto makeTree = [](const std::string& app, int64_t age) {
        fs::create_directories(app + "p.default-release");
        sltest::WriteFile(app + "profiles.ini",
                          "[Profile0]\nName=default-release\nPath=p.default-release\n");
        sltest::WriteFile(app + "p.default-release/prefs.js", "x");
        fs::last_write_time(app + "p.default-release/prefs.js",
                            fs::file_time_type::clock::now() - std::chrono::hours(age));
    };
    // Nothing there: the plain folder, so that messages name it.
    EXPECT_EQ(FindThunderbirdDir("", home.Path()), plain);
    makeTree(flatpak, 5);
    EXPECT_EQ(FindThunderbirdDir("", home.Path()), flatpak);
    makeTree(snap, 1);
    EXPECT_EQ(FindThunderbirdDir("", home.Path()), snap); // written last
    makeTree(plain, 10);
    // The plain folder was made last, but its prefs.js is 10 hours old against 1 hour for the
    // snap. The choice therefore follows the time of prefs.js, neither the creation of the tree
    // nor a preference for the plain folder.
    EXPECT_EQ(FindThunderbirdDir("", home.Path()), snap);
    // Only the time of this one file changes, and that alone moves the choice from the snap to the
    // plain folder.
    fs::last_write_time(plain + "p.default-release/prefs.js", fs::file_time_type::clock::now());
    EXPECT_EQ(FindThunderbirdDir("", home.Path()), plain);
    // The setting wins, with a trailing "/".
    EXPECT_EQ(FindThunderbirdDir("/opt/tb", home.Path()), "/opt/tb/");
}

namespace {

// A realistic profiles.ini with CR LF lines: the installation section first, a profile
// whose folder is gone, a gap in the numbering, and the client's other sections.
std::string RealisticIni(const std::string& name) {
    // The name goes in as raw bytes, so the caller settles the encoding of the whole file. The
    // path of Profile3 appears twice, after "Default=" in the installation section and after
    // "Path=" in its own, and a move has to change both. Profile1 stands before Profile0 so that a
    // rewrite that sorts sections would show.
    return "[Install4F96D1932A9F858E]\r\n"
           "Default=Profiles/abc.default-release\r\n"
           "Locked=1\r\n"
           "\r\n"
           "[Profile1]\r\n"
           "Name=work\r\n"
           "IsRelative=1\r\n"
           "Path=Profiles/w.work\r\n"
           "\r\n"
           "[Profile0]\r\n"
           "Name=old\r\n"
           "IsRelative=1\r\n"
           "Path=Profiles/gone\r\n"
           "\r\n"
           "[Profile3]\r\n"
           "Name=" +
           name +
           "\r\n"
           "IsRelative=1\r\n"
           "Path=Profiles/abc.default-release\r\n"
           "Default=1\r\n"
           "\r\n"
           "[General]\r\n"
           "StartWithLastProfile=1\r\n"
           "Version=2\r\n"
           "\r\n"
           "[BackgroundTasksProfiles]\r\n"
           "MozillaBackgroundTask-4F96D1932A9F858E-backgroundupdate=kq8g.bg\r\n";
}

// Replaces the first occurrence only, so from must be long enough to hit the intended section. The
// text is taken by value, which lets a test build several expectations from one original.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t pos = text.find(from);
    // A text that is not found fails the test here; otherwise an expectation left unchanged by a
    // typing error could match a file that was never updated. EXPECT does not return, hence the
    // second check before replacing.
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos)
        text.replace(pos, from.size(), to);
    return text;
}

} // namespace

TEST(MailProfiles, UpdateChangesOnlyTheProfilesOwnLines) {
    sltest::TempDir elsewhere;
    const std::string target = elsewhere / "moved";
    const std::string ini = RealisticIni("default-release");
    const std::string installs = "[4F96D1932A9F858E]\r\nDefault=Profiles/abc.default-release\r\n"
                                 "Locked=1\r\n\r\n[OTHER]\r\nDefault=Profiles/w.work\r\n";
    TTree tree(ini, {"Profiles/w.work", "Profiles/abc.default-release", target});
    sltest::WriteFile(tree.App + "installs.ini", installs);
    TProfileList list;
    sl::TTextEncoding encoding;
    ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
    // "old" is missing from the list because its folder is gone, yet its section must survive the
    // update. The comparison of the whole file below covers that.
    ASSERT_EQ(Names(list), "work,default-release");

    // The target is passed with a trailing "/", which must not reach the file: the expected lines
    // hold the path without it.
    UpdateProfilesIni(tree.App, list, "default-release", target + "/");
    // The folder lies outside the client's, so IsRelative turns to 0 together with the path.
    // Searching for both lines at once ties the change to Profile3, as the other sections have
    // IsRelative=1 too.
    std::string expected = Replace(ini, "IsRelative=1\r\nPath=Profiles/abc.default-release\r\n",
                                   "IsRelative=0\r\nPath=" + target + "\r\n");
    expected = Replace(expected, "Default=Profiles/abc.default-release\r\nLocked",
                       "Default=" + target + "\r\nLocked");
    EXPECT_EQ(sltest::ReadFile(tree.App + "profiles.ini"), expected);
    // Only the section whose default was the moved folder changes; [OTHER] keeps pointing to
    // Profiles/w.work.
    EXPECT_EQ(sltest::ReadFile(tree.App + "installs.ini"),
              Replace(installs, "Default=Profiles/abc.default-release", "Default=" + target));
    // The list in memory follows the move without being loaded again. Index 1 below is
    // default-release, after "work".
    EXPECT_EQ(list.GetFullPath("default-release"), target);
    EXPECT_FALSE(list.Profile(1).Relative);

    // Back below the client's folder: relative again, and the list reads it so.
    fs::create_directories(tree.App + "Profiles/back");
    UpdateProfilesIni(tree.App, list, "default-release", tree.App + "Profiles/back");
    // The expectation starts from the original text, not from the absolute one. IsRelative is back
    // at 1 there, so only the path and the installation's default differ.
    EXPECT_EQ(
        sltest::ReadFile(tree.App + "profiles.ini"),
        Replace(Replace(ini, "Path=Profiles/abc.default-release\r\n", "Path=Profiles/back\r\n"),
                "Default=Profiles/abc.default-release", "Default=Profiles/back"));
    // Loading again finds the profile only because its new folder was made before; one without a
    // folder would drop out of the list.
    ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
    EXPECT_EQ(list.GetFullPath("default-release"), tree.App + "Profiles/back");
    EXPECT_EQ(list.DefaultProfile(), "default-release");
}

TEST(MailProfiles, UpdateKeepsWindows1252AndRefusesWhatItCannotWrite) {
    const std::string name = "J\xFCrgen"; // Windows-1252
    const std::string ini = RealisticIni(name);
    // The folder names on disk are UTF-8: the first new one ends in a u-umlaut, which Windows-1252
    // has as FC, the second is a Greek capital omega, which it lacks.
    TTree tree(ini, {"Profiles/w.work", "Profiles/abc.default-release", "Profiles/neu-\xC3\xBC",
                     "Profiles/\xCE\xA9"});
    TProfileList list;
    sl::TTextEncoding encoding;
    ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
    // The rest of the test depends on this: the update has to write in the encoding the file was
    // read in.
    ASSERT_EQ(encoding, sl::TTextEncoding::teCp1252);

    // A folder with a letter Windows-1252 lacks cannot be written: nothing changes.
    EXPECT_THROW(UpdateProfilesIni(tree.App, list, "J\xC3\xBCrgen", tree.App + "Profiles/\xCE\xA9"),
                 EProfileError);
    EXPECT_EQ(sltest::ReadFile(tree.App + "profiles.ini"), ini);

    // Callers pass name and folder in UTF-8 whatever the file uses. The C3 BC given here must
    // arrive in the file as the single byte FC, in the profile's path and in the installation's
    // default alike.
    UpdateProfilesIni(tree.App, list, "J\xC3\xBCrgen", tree.App + "Profiles/neu-\xC3\xBC");
    EXPECT_EQ(
        sltest::ReadFile(tree.App + "profiles.ini"),
        Replace(Replace(ini, "Path=Profiles/abc.default-release\r\n", "Path=Profiles/neu-\xFC\r\n"),
                "Default=Profiles/abc.default-release", "Default=Profiles/neu-\xFC"));
}

TEST(MailProfiles, UpdateThatCannotWriteLeavesTheFileAndReports) {
    const std::string ini = RealisticIni("default-release");
    TTree tree(ini, {"Profiles/w.work", "Profiles/abc.default-release", "Profiles/new"});
    TProfileList list;
    sl::TTextEncoding encoding;
    ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
    {
        // The hook is asked at the steps of writing a file and answers with an errno value: EACCES
        // makes "create" fail, 0 lets a step go on.
        sltest::FaultGuard fault([](std::string_view step, const std::string&) {
            return step == "create" ? EACCES : 0;
        });
        EXPECT_THROW(UpdateProfilesIni(tree.App, list, "work", tree.App + "Profiles/new"),
                     EProfileError);
    }
    EXPECT_EQ(sltest::ReadFile(tree.App + "profiles.ini"), ini);
    // Nothing but the original entries may remain, so a failed write leaves no temporary file
    // behind.
    EXPECT_EQ(sltest::FolderEntries(tree.App),
              (std::vector<std::string>{"Profiles", "profiles.ini"}));
    // The list keeps the old folder as well. It may change only after a successful write, or it
    // would disagree with the file.
    EXPECT_EQ(list.GetFullPath("work"), tree.App + "Profiles/w.work");
    // An unknown profile is no entry to write.
    EXPECT_THROW(UpdateProfilesIni(tree.App, list, "nobody", tree.App + "Profiles/new"),
                 EProfileError);
}

// Without IsRelative a path counts as relative, so a move to an absolute folder has to add the
// line. It goes to the end of the section, with the LF line ends the file already has.
TEST(MailProfiles, UpdateAddsIsRelativeWhereTheSectionLacksIt) {
    sltest::TempDir elsewhere;
    const std::string ini = "[Profile0]\nName=a\nPath=Profiles/a\n";
    TTree tree(ini, {"Profiles/a", elsewhere / "x"});
    TProfileList list;
    sl::TTextEncoding encoding;
    ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
    UpdateProfilesIni(tree.App, list, "a", elsewhere / "x");
    EXPECT_EQ(sltest::ReadFile(tree.App + "profiles.ini"),
              "[Profile0]\nName=a\nPath=" + (elsewhere / "x") + "\nIsRelative=0\n");
    // Reading the file back shows that the added line does its work: the absolute path is not put
    // below the client's folder.
    ASSERT_TRUE(LoadMailProfiles(tree.App, list, encoding));
    EXPECT_EQ(list.GetFullPath("a"), elsewhere / "x");
}

TEST(MailProfiles, RunningClientByProcessNameAndLock) {
    sltest::TempDir dir;
    fs::create_directories(dir / "profile");
    EXPECT_FALSE(IsThunderbirdRunning(dir / "profile"));
    // The lock link names this process, which is not the client: its number was taken
    // again after the client ended, and the lock holds nothing.
    fs::create_symlink("127.0.0.1:+" + std::to_string(::getpid()), dir / "profile/lock");
    EXPECT_FALSE(IsThunderbirdRunning(dir / "profile"));
    // A lock left by a process that has ended holds nothing.
    const pid_t child = ::fork();
    // The child leaves by _exit so that it runs none of the exit handlers and flushes none of the
    // buffers copied from the test process. The parent's waitpid then collects it, so that its
    // number no longer names even a zombie.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // create_symlink fails where an entry already exists, so the old lock has to go first. The
    // link's target is only text and need not exist.
    fs::remove(dir / "profile/lock");
    fs::create_symlink("127.0.0.1:+" + std::to_string(child), dir / "profile/lock");
    EXPECT_FALSE(IsThunderbirdRunning(dir / "profile"));
    // A process of that name runs.
    fs::copy_file("/bin/sleep", dir / "thunderbird");
    // The lock still names the ended child, so what is found from here on is found by the process
    // name alone. A copy of sleep under the client's name stands in for it, and 127 is reached
    // only if execl fails.
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::execl((dir / "thunderbird").c_str(), "thunderbird", "600", nullptr);
        ::_exit(127);
    }
    bool seen = false;
    // The name shows only after the exec, some time after fork returns. The loop allows 3000 turns
    // of 20 ms, about a minute, and ends at the first hit.
    for (int i = 0; i < 3000 && !seen; ++i) {
        seen = IsThunderbirdRunning(dir / "profile");
        if (!seen)
            ::usleep(20000);
    }
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    // Checked after the process is killed and collected, so a failure leaves no sleeper running
    // for its 600 seconds.
    EXPECT_TRUE(seen);
}

TEST(MailProfiles, ALockNamingAnotherAccountsClientHoldsNothing) {
    sltest::TempDir dir;
    fs::create_directories(dir / "profile");
    // The client's image where another account may start it.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string image = dir / "thunderbird";
    fs::copy_file("/bin/sleep", image);
    // The other account needs to read and execute the copy, and to pass through the folder that
    // holds it.
    fs::permissions(image, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const uid_t nobody = 65534;
    const pid_t client = ::fork();
    if (client == 0) {
        // The group changes first, because after setuid the process no longer has the right to
        // change it. Both calls need a privileged test process; without that the child ends with
        // 127 and the test fails at the check of started.
        if (::setgid(nobody) == 0 && ::setuid(nobody) == 0)
            ::execl(image.c_str(), "thunderbird", "600", nullptr);
        ::_exit(127);
    }
    // This must stop the test if fork failed: kill with -1 below would signal every process this
    // account may reach.
    ASSERT_GT(client, 0);
    // Its image is in place once it has started.
    bool started = false;
    // Until the exec the child still has the test program's image. Asking earlier would give "not
    // running" for the wrong reason, so the loop waits up to about a minute for the path to
    // change.
    for (int i = 0; i < 3000 && !started; ++i) {
        const std::string exe = sl::GetProcessExePath(client);
        started = exe.ends_with("/thunderbird");
        if (!started)
            ::usleep(20000);
    }
    fs::create_symlink("127.0.0.1:+" + std::to_string(client), dir / "profile/lock");
    // The answer is taken while the process lives and judged only after it is killed, since a
    // failing ASSERT returns at once and would leave it running.
    const bool running = IsThunderbirdRunning(dir / "profile");
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    ASSERT_TRUE(started) << "the other account's process did not start";
    // In the test above a process of this name counts even though the lock names another number.
    // Here the lock names the very process, and it still does not count, because it belongs to
    // another account.
    EXPECT_FALSE(running);
}
