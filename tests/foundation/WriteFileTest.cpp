// Files written where they stand (logs, journals, locks): another account's link or file
// in a shared folder is never written through, a FIFO never holds the open, and private
// files stay private.

#include "foundation/FileUtils.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sl;
using sltest::ReadFile;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

// Opens files through OpenWriteFile with different rules and checks the error code, the contents
// and the mode that result. Most tests go through Open, which joins opening and writing into one
// result; the lock test keeps the handle to look at its access mode. Checks that need a second
// account use this id and run only as root, because only root can give files away or change its
// identity. Without root those parts are skipped and the rest still runs.
constexpr uid_t kOtherAccount = 65534; // nobody

// Returns the error of the open or, if that succeeds, of the write, so a test sees one code for
// both. The handle lives only for the call, so repeated calls open the file anew.
int Open(const std::string& path, const TWriteOpen& how, std::string_view data = "line\n",
         bool* created = nullptr) {
    TFileHandle handle;
    if (const int err = OpenWriteFile(path, how, handle, created))
        return err;
    return WriteAll(handle.Get(), data, path);
}

// Follows links and gives 0 for a file that cannot be looked up, which no test here expects as a
// mode.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(WriteFile, AppendsTruncatesAndUpdatesAsAsked) {
    TempDir dir;
    const std::string log = dir / "Prog.log";
    bool created = false;
    ASSERT_EQ(Open(log, {}, "one\n", &created), 0);
    EXPECT_TRUE(created);
    // created is still true from the first call, so the check below shows that it is set to false
    // and not merely left alone.
    ASSERT_EQ(Open(log, {}, "two\n", &created), 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(ReadFile(log), "one\ntwo\n");

    TWriteOpen truncate;
    truncate.Kind = TWriteKind::wkTruncate;
    ASSERT_EQ(Open(log, truncate, "new\n"), 0);
    EXPECT_EQ(ReadFile(log), "new\n");

    TWriteOpen update;
    update.Kind = TWriteKind::wkUpdate;
    // One byte over "new\n" gives "New\n": the update starts at the beginning and keeps the rest.
    ASSERT_EQ(Open(log, update, "N"), 0);
    EXPECT_EQ(ReadFile(log), "New\n");

    TWriteOpen existing;
    existing.Create = false;
    EXPECT_EQ(Open(dir / "missing.log", existing), ENOENT);
    EXPECT_NE(access((dir / "missing.log").c_str(), F_OK), 0);
}

TEST(WriteFile, NothingButARegularFileIsOpenedAndNoOpenWaits) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir / "folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const TWriteKind kind :
         {TWriteKind::wkAppend, TWriteKind::wkTruncate, TWriteKind::wkUpdate, TWriteKind::wkLock}) {
        TWriteOpen how;
        how.Kind = kind;
        // Without a reader, a blocking open of the FIFO would never return.
        EXPECT_EQ(Open(fifo, how), EINVAL);
        // Only a failure is asked for, not a certain code, as a folder may be turned down by the
        // open itself or by the check after it.
        EXPECT_NE(Open(folder, how), 0);
        // Opening the null device would succeed, so the refusal must come from the check of the
        // file's type.
        EXPECT_EQ(Open("/dev/null", how), EINVAL);
    }
}

TEST(WriteFile, LinksAreFollowedOnlyWhenTheyAreOurs) {
    TempDir dir;
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask; chmod sets the exact bits of a shared folder like /tmp,
    // open to everyone and with the sticky bit.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir / "victim.txt";
    const bool root = geteuid() == 0;
    const struct {
        const char* Name;
        TWriteLinks Links;
        bool OthersLink;
        int Result;
    } cases[] = {
        {"our own link, links allowed", TWriteLinks::wlOwnLinks, false, 0},
        {"another account's link", TWriteLinks::wlOwnLinks, true, EACCES},
        {"our own link where none belongs", TWriteLinks::wlNoLink, false, ELOOP},
        {"another account's link where none belongs", TWriteLinks::wlNoLink, true, ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.OthersLink && !root)
            continue; // giving a link to another account needs root
        // Written afresh each round, so a line appended through the allowed link does not show up
        // in the next case.
        WriteFile(victim, "victim's notes\n");
        const std::string link = shared + "/Prog.log";
        // Removes the last round's link, not its target. In the first round there is none and the
        // failure does not matter.
        unlink(link.c_str());
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        if (c.OthersLink) {
            // lchown changes the owner of the link itself; chown would follow it and give away the
            // victim file instead.
            ASSERT_EQ(lchown(link.c_str(), kOtherAccount, kOtherAccount), 0);
        }
        TWriteOpen how;
        how.Links = c.Links;
        EXPECT_EQ(Open(link, how), c.Result);
        // The contents are checked as well as the code, because a refusal that came after writing
        // would still have done harm.
        EXPECT_EQ(ReadFile(victim), c.Result == 0 ? "victim's notes\nline\n" : "victim's notes\n");
    }
}

TEST(WriteFile, PrivateFilesAndFilesOfOthers) {
    TempDir dir;
    const std::string secret = dir / "Smtp.log";
    TWriteOpen priv;
    priv.Private = true;
    ASSERT_EQ(Open(secret, priv), 0);
    EXPECT_EQ(ModeOf(secret), 0600u);
    // An existing file of ours that others could read is narrowed before anything is written.
    ASSERT_EQ(chmod(secret.c_str(), 0644), 0);
    ASSERT_EQ(Open(secret, priv), 0);
    EXPECT_EQ(ModeOf(secret), 0600u);

    // The checks above have run by now; a failure among them still counts although the rest is
    // skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    const std::string theirs = dir / "theirs.log";
    WriteFile(theirs, "theirs\n");
    ASSERT_EQ(chown(theirs.c_str(), kOtherAccount, kOtherAccount), 0);
    TWriteOpen own;
    own.OwnFileOnly = true;
    EXPECT_EQ(Open(theirs, own), EACCES);
    // A private file must also be our own: its owner could open it up again whatever mode we ask
    // for.
    EXPECT_EQ(Open(theirs, priv), EACCES);
    EXPECT_EQ(ReadFile(theirs), "theirs\n");
    // Without either rule a shared log of another member is appended to.
    EXPECT_EQ(Open(theirs, {}), 0);
    EXPECT_EQ(ReadFile(theirs), "theirs\nline\n");
}

TEST(WriteFile, ALockFileIsOpenedToReadWhereItCannotBeWritten) {
    TempDir dir;
    const std::string lock = dir / "Prog.ini.lock";
    TWriteOpen how;
    how.Kind = TWriteKind::wkLock;
    {
        TFileHandle ours;
        ASSERT_EQ(OpenWriteFile(lock, how, ours), 0);
        // Where the file can be written, the lock kind opens it for both reading and writing.
        EXPECT_EQ(fcntl(ours.Get(), F_GETFL) & O_ACCMODE, O_RDWR);
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "opening a file as another account needs root";
    // The lock file is ours (made 0644); another account on the shared folder cannot
    // write it, and still gets a descriptor it can lock.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    TWriteOpen update;
    update.Kind = TWriteKind::wkUpdate;
    // With no creation allowed, the error the child gets can only concern the existing file.
    update.Create = false;
    // The child only calls what is ready before the fork; it reports through its exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first and the user id last: once that is given up, the process may no longer
        // change its groups.
        if (setgroups(0, nullptr) != 0 ||
            setresgid(kOtherAccount, kOtherAccount, kOtherAccount) != 0 ||
            setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0)
            _exit(10);
        TFileHandle theirs;
        // Proves that this account really cannot write the file; otherwise the lock open below
        // would show nothing about the fallback to reading.
        if (OpenWriteFile(lock, update, theirs) != EACCES)
            _exit(11);
        if (OpenWriteFile(lock, how, theirs) != 0)
            _exit(12);
        if ((fcntl(theirs.Get(), F_GETFL) & O_ACCMODE) != O_RDONLY)
            _exit(13);
        // flock needs no write access, so even the read-only descriptor takes an exclusive lock.
        // LOCK_NB makes a held lock a failure instead of a wait, and _exit keeps the child from
        // running the test program's own exit steps. The codes 10 to 14 tell which step failed.
        _exit(flock(theirs.Get(), LOCK_EX | LOCK_NB) == 0 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WriteFile, TheFaultSeamSeesTheOpenAndTheWrite) {
    TempDir dir;
    const std::string log = dir / "Prog.log";
    // The two steps fail in different places, the open and the write inside Open, and both must
    // hand the same code back.
    for (const char* step : {"create", "write"}) {
        SCOPED_TRACE(step);
        SetFileFault([&](std::string_view s, const std::string& path) {
            // Matching the path as well keeps the fault away from other files.
            return s == step && path == log ? ENOSPC : 0;
        });
        EXPECT_EQ(Open(log, {}), ENOSPC);
        // The fault function is shared state and refers to this round's variables, so it must go
        // before they do. The check above is an EXPECT, which lets the test reach this line even
        // when it fails.
        SetFileFault(nullptr);
    }
    TempDir other;
    // The throwing form turns the error code, here for a missing parent folder, into an exception.
    EXPECT_THROW(OpenWriteFileOrThrow(other / "no/such/folder.log", {}), EExtFileStreamError);
}
