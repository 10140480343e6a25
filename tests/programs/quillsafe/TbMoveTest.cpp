// Moving a profile's mail data: what profiles.ini will say is settled before anything
// moves, a failed update brings the data back, a move onto another file system (a small
// tmpfs mounted here) that runs out of space leaves the profile whole, a kill at any step
// leaves profiles.ini naming a whole profile and the next start cleans up, read-only
// folders move for their owner, entries no copy can take refuse the move by name, and a
// folder reached through a link is compared as the system resolves it.
#include "TbTestSupport.h"

#include "foundation/InitProg.h"
#include "programs/quillsafe/core/ProfileMove.h"
#include "programs/quillsafe/core/TbCore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillsafe;
using tbtest::TTbSetup;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Answers Yes, and the new mail folder with the one given.
struct TMoveHost : ITbHost {
    std::string MoveTo;
    std::vector<std::string> Errors;
    std::vector<std::string> Messages;
    void ReportError(const std::string& text) override { Errors.push_back(text); }
    void Information(const std::string& text) override { Messages.push_back(text); }
    bool Confirm(const std::string&) override { return true; }
    TChoiceAnswer Choose(const TChoice&) override { return {0, false}; }
    bool BrowseFolder(const std::string&, const std::string&, const std::string&,
                      std::string& folder) override {
        folder = MoveTo;
        return true;
    }
    bool ChooseProfile(const TProfileList&, std::string&) override { return false; }
    void Pump() override {}
};

// Every file, folder and link below the folder, with a file's size and a digest of its
// content, and a link's text.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> tree;
    if (!fs::is_directory(folder))
        return tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().lexically_relative(folder).string();
        if (e.is_symlink())
            tree[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            tree[name] = "/";
        else if (!e.is_regular_file())
            tree[name] = "special"; // a pipe or a socket: nothing to read
        else {
            const std::string data = sltest::ReadFile(e.path().string());
            tree[name] = std::to_string(data.size()) + " bytes, " +
                         std::to_string(std::hash<std::string>{}(data));
        }
    }
    return tree;
}

// A profile as the client leaves it: its keys, calendar, locks and two mail stores.
void FillProfile(const std::string& profile, size_t mailSize) {
    fs::create_directories(profile + "/Mail/Local Folders");
    fs::create_directories(profile + "/ImapMail/imap.example.org");
    sltest::WriteFile(profile + "/key4.db", sltest::RandomBytes(4096, 1));
    sltest::WriteFile(profile + "/calendar-data/local.sqlite", sltest::RandomBytes(8192, 2));
    sltest::WriteFile(profile + "/.parentlock", "");
    fs::create_symlink("127.0.0.1:+999999", profile + "/lock");
    sltest::WriteFile(profile + "/Mail/Local Folders/Inbox", sltest::RandomBytes(mailSize, 3));
    sltest::WriteFile(profile + "/ImapMail/imap.example.org/INBOX",
                      sltest::RandomBytes(mailSize, 4));
    ::chmod(profile.c_str(), 0700);
}

// A tmpfs of the size given, mounted for one scope.
struct TSmallDisk {
    std::string Path;
    bool Mounted = false;
    TSmallDisk(const std::string& path, const std::string& size) : Path(path) {
        fs::create_directories(path);
        Mounted =
            sltest::Run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path}).ExitCode ==
            0;
    }
    ~TSmallDisk() {
        if (Mounted)
            sltest::Run({"umount", Path});
    }
};

// The move of the setup's profile through the driver, answered with Yes and the folder.
sltest::TRunResult MoveThroughDriver(const TTbSetup& s, const std::string& to) {
    return s.Run("quillsafe-run", {"move", "--profile", "default-release", "--taskdir", s.Jobs,
                                   "--to", to, "--yes"});
}

// The move through the driver, stopped where the seam names the step and killed there;
// false (with the output) when it never got there.
bool KillMoveAt(const TTbSetup& s, const std::string& to, const std::string& step,
                std::string& output) {
    const std::string out = s.Dir / "killed.out";
    const sltest::TChildVectors vectors({std::string(BIN_DIR) + "/quillsafe-run", "move",
                                         "--profile", "default-release", "--taskdir", s.Jobs,
                                         "--to", to, "--yes"},
                                        {"QUILLSAFE_RUN_PAUSE=" + step});
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execve(vectors.Argv()[0], vectors.Argv(), vectors.Envp());
        _exit(127);
    }
    int status = 0;
    bool stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (r == pid) {
            stopped = WIFSTOPPED(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    output = sltest::ReadFile(out);
    return stopped;
}

// The folder profiles.ini names for the setup's profile.
std::string Named(const TTbSetup& s) {
    return SectionFolder(s.App, "Profile0");
}

struct TMoveSetup : TTbSetup {
    TMoveHost Host;
    TTbCore Core{Host};
    TMoveSetup() {
        sl::InitSettingsDir(false, true);
        Core.Create({"/taskdir:" + Jobs});
        Core.SlPath = Dir / "Stowline";
        Core.UseProfile("default-release");
    }
};

} // namespace

TEST(TbMove, NothingMovesUnlessProfilesIniCanNameTheNewFolder) {
    struct TCase {
        const char* What;
        std::string Target; // below the setup's folder
        std::function<void(TMoveSetup&)> Prepare;
        std::function<int(std::string_view, const std::string&)> Fault;
        std::string Message;
        bool MovedBack; // the data went and came back: the message says so
    };
    const auto none = [](TMoveSetup&) {};
    const TCase cases[] = {
        {"a folder the file's encoding cannot hold", "\xCE\xA9-mail",
         [](TMoveSetup& s) {
             // Windows-1252: "ü" as one byte.
             sltest::WriteFile(s.App + "profiles.ini",
                               "[Profile0]\r\nName=J\xFCrgen\r\nIsRelative=1\r\n"
                               "Path=Profiles/x.default-release\r\nDefault=1\r\n");
             s.Core.LoadProfiles();
             s.Core.UseProfile("J\xC3\xBCrgen");
         },
         nullptr, "in its encoding", false},
        {"profiles.ini a link of another account", "new mail",
         [](TMoveSetup& s) {
             const std::string real = s.Dir / "real-profiles.ini";
             fs::rename(s.App + "profiles.ini", real);
             fs::create_symlink(real, s.App + "profiles.ini");
             ASSERT_EQ(::lchown((s.App + "profiles.ini").c_str(), 54321, 54321), 0);
         },
         nullptr, "Error writing to", false},
        {"the write fails all the same", "new mail", none,
         [](std::string_view step, const std::string& path) {
             return step == "rename" && Contains(path, "profiles.ini") ? EIO : 0;
         },
         "were moved back to", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TMoveSetup s;
        FillProfile(s.Profile, 1000);
        c.Prepare(s);
        const std::string ini = sltest::ReadFile(s.App + "profiles.ini");
        const auto before = Tree(s.Profile);
        const std::string target = s.Dir / c.Target;
        s.Host.MoveTo = target;
        TFlowResult result;
        if (c.Fault) {
            sltest::FaultGuard fault(c.Fault);
            result = s.Core.MoveMailData();
        } else {
            result = s.Core.MoveMailData();
        }
        EXPECT_EQ(result, frFailed);
        // The profile is whole where profiles.ini names it, and the message says so.
        EXPECT_EQ(Tree(s.Profile), before);
        EXPECT_EQ(sltest::ReadFile(s.App + "profiles.ini"), ini);
        EXPECT_EQ(s.Core.MailDir, s.Profile);
        EXPECT_FALSE(fs::exists(target));
        ASSERT_EQ(s.Host.Errors.size(), 1u);
        EXPECT_TRUE(Contains(s.Host.Errors[0], c.Message)) << s.Host.Errors[0];
        EXPECT_TRUE(Contains(s.Host.Errors[0], "\"" + s.Profile + "\"")) << s.Host.Errors[0];
        EXPECT_EQ(Contains(s.Host.Errors[0], "stay in"), !c.MovedBack) << s.Host.Errors[0];
        EXPECT_TRUE(s.Host.Messages.empty());
    }
}

TEST(TbMove, AMoveToAFullDiskLeavesTheProfileWhole) {
    TTbSetup s;
    TSmallDisk disk(s.Dir / "disk", "1m");
    if (!disk.Mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (mount needs root and CAP_SYS_ADMIN)";
    // Two mail stores of 600 KiB: the first fits, the second does not.
    FillProfile(s.Profile, 600 * 1024);
    const auto before = Tree(s.Profile);
    const std::string ini = sltest::ReadFile(s.App + "profiles.ini");
    const sltest::TRunResult r = MoveThroughDriver(s, disk.Path + "/mail");
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "Error moving mail data")) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "The mail data stay in \"" + s.Profile + "\"")) << r.Output;
    // Everything is where it was, and the new disk holds nothing of it.
    EXPECT_EQ(Tree(s.Profile), before);
    EXPECT_EQ(sltest::ReadFile(s.App + "profiles.ini"), ini);
    EXPECT_TRUE(sltest::FolderEntries(disk.Path).empty());
}

TEST(TbMove, AMoveToAnotherDiskTakesTheWholeProfile) {
    TTbSetup s;
    TSmallDisk disk(s.Dir / "disk", "8m");
    if (!disk.Mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (mount needs root and CAP_SYS_ADMIN)";
    FillProfile(s.Profile, 600 * 1024);
    const auto before = Tree(s.Profile);
    const std::string to = disk.Path + "/mail";
    const sltest::TRunResult r = MoveThroughDriver(s, to);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(Tree(to), before);
    // The copy is as closed as the profile was; the old folder is there again, empty.
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(sltest::FolderEntries(s.Profile).empty());
    EXPECT_TRUE(Contains(sltest::ReadFile(s.App + "profiles.ini"), "Path=" + to + "\r\n"));
}

TEST(TbMove, AFolderOnAnotherDiskThatHoldsFilesIsNeverTheTarget) {
    TTbSetup s;
    TSmallDisk disk(s.Dir / "disk", "1m");
    if (!disk.Mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (mount needs root and CAP_SYS_ADMIN)";
    FillProfile(s.Profile, 600 * 1024);
    const auto before = Tree(s.Profile);
    // A copy that failed would empty its target again, with whatever stood there.
    const std::string to = disk.Path + "/mail";
    fs::create_directories(to);
    sltest::WriteFile(to + "/keep.txt", "the user's own");
    const TProfileMoveResult moved = MoveProfileFolder({s.Profile, to});
    EXPECT_EQ(moved.Error, ENOTEMPTY);
    EXPECT_EQ(Tree(s.Profile), before);
    EXPECT_EQ(sltest::ReadFile(to + "/keep.txt"), "the user's own");
    EXPECT_EQ(sltest::FolderEntries(to).size(), 1u);
}

TEST(TbMove, AFolderThroughALinkIsComparedAsResolved) {
    TTbSetup s;
    const std::string link = s.Dir / "link";
    fs::create_symlink(s.Profile, link);
    const std::string ini = sltest::ReadFile(s.App + "profiles.ini");
    const auto before = Tree(s.Profile);
    struct TCase {
        std::string To;
        std::string Message;
    };
    for (const TCase& c :
         {TCase{link + "/inner", "lies inside the profile's folder!"},
          TCase{link + "/inner/deeper", "lies inside the profile's folder!"},
          TCase{link, "The source directory is the same as the destination directory"}}) {
        SCOPED_TRACE(c.To);
        const sltest::TRunResult r = MoveThroughDriver(s, c.To);
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_TRUE(Contains(r.Output, c.Message)) << r.Output;
        // Nothing was made inside the profile.
        EXPECT_EQ(Tree(s.Profile), before);
        EXPECT_EQ(sltest::ReadFile(s.App + "profiles.ini"), ini);
    }
}

// A kill at any step of a move leaves profiles.ini naming a whole profile; the next start
// says what happened and removes what is left of the other folder, so that a later move
// to the same folder is not refused.
TEST(TbMove, AKillAtAnyStepLeavesTheListNamingAWholeProfile) {
    struct TCase {
        const char* What;
        bool OtherDisk;
        std::string Step;
        bool Listed;         // profiles.ini names the new folder after the kill
        std::string Message; // of the next start
    };
    const TCase cases[] = {
        {"during the copy", true, "create:3", false, "the incomplete copy in"},
        {"with the copy complete, before profiles.ini names it", true, "copied", false,
         "the incomplete copy in"},
        {"while the old folder is removed", true, "remove:3", true,
         "the rest of the old folder was removed"},
        {"renamed, before profiles.ini names it", false, "renamed", true,
         "profiles.ini names that folder now"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTbSetup s;
        TSmallDisk disk(s.Dir / "disk", "8m");
        if (c.OtherDisk && !disk.Mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here (mount needs root and CAP_SYS_ADMIN)";
        FillProfile(s.Profile, 100 * 1024);
        const auto before = Tree(s.Profile);
        const std::string to = c.OtherDisk ? disk.Path + "/mail" : s.Dir / "new mail";
        std::string output;
        ASSERT_TRUE(KillMoveAt(s, to, c.Step, output)) << output;
        if (!c.Listed) {
            // The kill came before profiles.ini named the copy: it names the profile,
            // whole, where it was.
            EXPECT_EQ(Named(s), s.Profile);
            EXPECT_EQ(Tree(s.Profile), before);
        } else if (c.OtherDisk) {
            EXPECT_EQ(Named(s), to);
            EXPECT_EQ(Tree(to), before);
        }

        // The next start.
        const sltest::TRunResult next = s.Run("quillsafe-run", {"profiles"});
        EXPECT_EQ(next.ExitCode, 0) << next.Output;
        EXPECT_TRUE(Contains(next.Output, "was interrupted")) << next.Output;
        EXPECT_TRUE(Contains(next.Output, c.Message)) << next.Output;
        const std::string whole = c.Listed ? to : s.Profile;
        const std::string other = c.Listed ? s.Profile : to;
        EXPECT_EQ(Named(s), whole);
        EXPECT_EQ(Tree(whole), before);
        EXPECT_TRUE(sltest::FolderEntries(other).empty()) << other;
        // Once told, never again.
        const sltest::TRunResult again = s.Run("quillsafe-run", {"profiles"});
        EXPECT_FALSE(Contains(again.Output, "was interrupted")) << again.Output;
        if (!c.Listed) {
            // The folder the copy went to takes the profile now.
            const sltest::TRunResult r = MoveThroughDriver(s, to);
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_EQ(Named(s), to);
            EXPECT_EQ(Tree(to), before);
        }
    }
}

// A kill between the writes of the two lists leaves profiles.ini naming the complete copy
// and installs.ini the old folder. The next start points installs.ini at the copy; when
// that fails, its message says so, also where the old folder stays for other files it
// holds (else the client's default would be a folder the message calls removable).
TEST(TbMove, AnInstallsListThatCannotFollowAfterAKillIsNamed) {
    struct TCase {
        const char* What;
        bool OtherFile;      // the old folder holds a file that is no part of the profile
        std::string Message; // besides the failure of installs.ini
    };
    const TCase cases[] = {
        {"the old folder holds other files", true, "holds other files as well"},
        {"the old folder holds parts of the profile only", false,
         "the rest of the old folder was removed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTbSetup s;
        FillProfile(s.Profile, 1000);
        const std::string to = s.Dir / "new mail";
        fs::copy(s.Profile, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (c.OtherFile)
            sltest::WriteFile(s.Profile + "/notes.txt", "mine");
        sltest::WriteFile(s.App + "profiles.ini",
                          "[Profile0]\r\nName=default-release\r\nIsRelative=0\r\nPath=" + to +
                              "\r\nDefault=1\r\n");
        const std::string installs =
            "[8D3E0F1A2B3C4D5E]\r\nDefault=Profiles/x.default-release\r\nLocked=1\r\n";
        sltest::WriteFile(s.App + "installs.ini", installs);
        // The record the killed move left.
        const std::string record = s.Dir / "Quillsafe.move";
        sltest::WriteFile(record, "TbApp=" + s.App + "\nSection=Profile0\nSource=" + s.Profile +
                                      "\nDestination=" + to + "\nMade=1\nMode=700\n");
        ASSERT_EQ(::chmod(record.c_str(), 0600), 0);

        TInterruptedMove told;
        {
            sltest::FaultGuard fault([](std::string_view step, const std::string& path) {
                return step == "rename" && Contains(path, "installs.ini") ? EIO : 0;
            });
            told = ResolveInterruptedMove(record);
        }
        EXPECT_TRUE(told.Error);
        EXPECT_TRUE(Contains(told.Text, c.Message)) << told.Text;
        EXPECT_TRUE(Contains(told.Text, s.App + "installs.ini")) << told.Text;
        EXPECT_EQ(sltest::ReadFile(s.App + "installs.ini"), installs);
        EXPECT_EQ(Named(s), to);
    }
}

// The owner moves a profile with read-only folders to another file system: each folder
// is his to fill while it is made and gets its mode after its contents; the old one goes
// too. Run as an account of no privileges, which permissions bind.
TEST(TbMove, ReadOnlyFoldersMoveForTheirOwner) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "running as another account needs root and setpriv";
    TTbSetup s;
    TSmallDisk disk(s.Dir / "disk", "8m");
    if (!disk.Mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (mount needs root and CAP_SYS_ADMIN)";
    FillProfile(s.Profile, 1000);
    fs::create_directories(s.Profile + "/extensions/addon");
    sltest::WriteFile(s.Profile + "/extensions/addon/manifest.json", "{}");
    sltest::WriteFile(s.Profile + "/extensions/list.json", "[]");
    ::chmod((s.Profile + "/extensions/addon").c_str(), 0500);
    ::chmod((s.Profile + "/extensions").c_str(), 0555);
    const auto before = Tree(s.Profile);
    const std::string driver = s.Dir / "quillsafe-run";
    fs::copy_file(std::string(BIN_DIR) + "/quillsafe-run", driver);
    const std::string to = disk.Path + "/mail";
    const std::string owner = "54321";
    for (const std::string& path : {s.Dir.Path(), disk.Path})
        ASSERT_EQ(sltest::Run({"chown", "-R", owner + ":" + owner, path}).ExitCode, 0);
    const sltest::TRunResult r = sltest::Run(
        {"/usr/bin/setpriv", "--reuid=" + owner, "--regid=" + owner, "--clear-groups", driver,
         "move", "--profile", "default-release", "--taskdir", s.Jobs, "--to", to, "--yes"},
        {}, s.Dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(Tree(to), before);
    for (const auto& [folder, mode] :
         {std::pair{"/extensions", 0555u}, {"/extensions/addon", 0500u}}) {
        struct stat st {};
        ASSERT_EQ(::stat((to + folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << folder;
    }
    EXPECT_EQ(Named(s), to);
    EXPECT_TRUE(sltest::FolderEntries(s.Profile).empty());
    EXPECT_FALSE(Contains(r.Output, "could not be removed")) << r.Output;
}

// A pipe or a socket in the profile cannot go to another file system: the move is
// refused before anything is copied, and the message names each such entry.
TEST(TbMove, EntriesNoCopyCanTakeRefuseTheMoveByName) {
    TTbSetup s;
    TSmallDisk disk(s.Dir / "disk", "8m");
    if (!disk.Mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (mount needs root and CAP_SYS_ADMIN)";
    FillProfile(s.Profile, 1000);
    const std::string fifo = s.Profile + "/Mail/events.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketName = s.Profile + "/ImapMail/control.sock";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketName.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketName.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    const auto before = Tree(s.Profile);
    const std::string ini = sltest::ReadFile(s.App + "profiles.ini");
    const sltest::TRunResult r = MoveThroughDriver(s, disk.Path + "/mail");
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "cannot be copied to another file system")) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "\"" + fifo + "\"")) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "\"" + socketName + "\"")) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "The mail data stay in \"" + s.Profile + "\"")) << r.Output;
    EXPECT_EQ(Tree(s.Profile), before);
    EXPECT_EQ(sltest::ReadFile(s.App + "profiles.ini"), ini);
    EXPECT_TRUE(sltest::FolderEntries(disk.Path).empty());
}
