// The engine's write path as a hostile or unlucky user meets it: links planted in the
// target folder by another account, folders swapped for links during an extraction,
// private sources, kills in the middle of a write, archives that name themselves, pipes
// named like backups and wrong passwords watched for any file they make.
#include "foundation/AtomicFile.h"
#include "transfer/PackThreads.h"
#include "transfer/UnpackThreads.h"
#include "transfer/WinCopyThread.h"
#include "transfer/ZipRead.h"

#include "PackTestSupport.h"
#include "TransferTestSupport.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sl;
using sltest::FolderEntries;
using sltest::ReadFile;
using sltest::RunToEnd;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

constexpr char kPassword[] = "geheim 17";

// The account that plays the attacker, when the system has one.
bool HaveNobody() {
    return getpwnam("nobody") != nullptr && access("/usr/sbin/runuser", X_OK) == 0;
}

// Runs a shell command as the other account (as ourselves where there is none).
sltest::TRunResult AsNobody(const std::string& command) {
    if (HaveNobody())
        return sltest::Run({"/usr/sbin/runuser", "-u", "nobody", "--", "sh", "-c", command});
    return sltest::Run({"sh", "-c", command});
}

// A folder everybody may write to, as /tmp or a shared restore target is.
std::string SharedFolder(const TempDir& dir, const std::string& name) {
    const std::string path = dir / name;
    EXPECT_EQ(mkdir(path.c_str(), 0777), 0);
    EXPECT_EQ(chmod(path.c_str(), 0777), 0);
    EXPECT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    return path;
}

struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The packed forms of data, written by our own packing thread.
std::string Pack(const std::string& dir, const std::string& data, const std::string& name,
                 TCopyOptions options, TEncryption* crypt) {
    const std::string source = dir + "/" + name;
    WriteFile(source, data);
    // Private data: the packed file and its entry carry the mode.
    EXPECT_EQ(chmod(source.c_str(), 0600), 0);
    const std::string target = source + (options.Contains(coZipCompress)          ? ".zip"
                                         : crypt && !options.Contains(coCompress) ? ".enc"
                                         : crypt                                  ? ".gze"
                                                                                  : ".gz");
    TWinCopyThread t(source, target, crypt, options);
    EXPECT_EQ(RunToEnd(t), 0u) << t.SysErrorMsg();
    unlink(source.c_str());
    return target;
}

enum class TKind { copy, gunzip, gunzipEnc, decrypt, unzip, pack, zipEntry };

const char* KindName(TKind k) {
    switch (k) {
    case TKind::copy:
        return "copy";
    case TKind::gunzip:
        return "gunzip";
    case TKind::gunzipEnc:
        return "gunzip .gze";
    case TKind::decrypt:
        return "decrypt";
    case TKind::unzip:
        return "unzip";
    case TKind::pack:
        return "pack";
    case TKind::zipEntry:
        return "zip entry";
    }
    return "";
}

constexpr TKind kAllKinds[] = {TKind::copy,  TKind::gunzip, TKind::gunzipEnc, TKind::decrypt,
                               TKind::unzip, TKind::pack,   TKind::zipEntry};

// One transfer of each kind that writes data into target, from a source made in
// sourceDir; progress (when given) is called on the working thread.
struct TJob {
    TKind Kind;
    std::string Source;
    std::unique_ptr<TEncryption> Crypt;
    std::unique_ptr<TCopyThread> Thread;
    std::unique_ptr<TZipRead> Zip;
};

TJob MakeJob(TKind kind, const std::string& sourceDir, const std::string& data,
             const std::string& target, size_t bufSize = 0x10000) {
    TJob job;
    job.Kind = kind;
    const auto crypt = [] { return std::make_unique<TEncryption>(kPassword, 3, 0x10000); };
    switch (kind) {
    case TKind::copy:
        job.Source = sourceDir + "/plain";
        WriteFile(job.Source, data);
        job.Thread = std::make_unique<TCopyThread>(job.Source, target, bufSize);
        break;
    case TKind::gunzip:
        job.Source = Pack(sourceDir, data, "g", {coCompress, coTimeStamp}, nullptr);
        job.Thread = std::make_unique<TGUnZipThread>(job.Source, target, nullptr, bufSize);
        break;
    case TKind::gunzipEnc: {
        auto packing = crypt();
        job.Source = Pack(sourceDir, data, "ge", {coCompress, coTimeStamp}, packing.get());
        job.Crypt = crypt();
        job.Thread = std::make_unique<TGUnZipThread>(job.Source, target, job.Crypt.get(), bufSize);
        break;
    }
    case TKind::decrypt: {
        auto packing = crypt();
        job.Source = Pack(sourceDir, data, "e", {coTimeStamp}, packing.get());
        job.Crypt = crypt();
        job.Thread = std::make_unique<TDecryptThread>(job.Source, target, job.Crypt.get(), bufSize);
        break;
    }
    case TKind::unzip:
    case TKind::zipEntry:
        job.Source = Pack(sourceDir, data, "z", {coCompress, coZipCompress, coTimeStamp}, nullptr);
        if (kind == TKind::unzip)
            job.Thread = std::make_unique<TUnZipThread>(job.Source, target, nullptr, bufSize);
        else
            job.Zip = std::make_unique<TZipRead>(job.Source, "", 0, bufSize);
        break;
    case TKind::pack:
        job.Source = sourceDir + "/topack";
        WriteFile(job.Source, data);
        job.Thread = std::make_unique<TWinCopyThread>(
            job.Source, target, nullptr, TCopyOptions{coCompress, coTimeStamp, coAttributes});
        break;
    }
    if (job.Thread)
        job.Thread->Overwrite = true;
    return job;
}

// Runs the job to its end; 0 or its result word.
TFileErrorCode RunJob(TJob& job, const std::string& target, TFileProgressEvent progress = {}) {
    if (job.Zip) {
        job.Zip->ReadDirectory();
        job.Zip->SetOnProgress(std::move(progress));
        try {
            job.Zip->ExtractToFile(0, target);
        } catch (const EZipError& e) {
            return e.ZipError();
        }
        return 0;
    }
    job.Thread->SetOnProgress(std::move(progress));
    return RunToEnd(*job.Thread);
}

// What the packing thread writes is packed: read it back as data.
std::string Written(TKind kind, const std::string& target) {
    return kind == TKind::pack ? packtest::ReadGz(target) : ReadFile(target);
}

} // namespace

// ---- links ---------------------------------------------------------------------------

// Another account plants a link in a shared target folder that points at a file of
// root's. Every kind of thread replaces the link with its file and leaves the file it
// pointed to as it was, content, mode and all.
TEST(WritePath, PlantedLinkIsReplacedNeverWrittenThrough) {
    TempDir dir;
    const std::string shared = SharedFolder(dir, "shared");
    const std::string victim = dir / "victim";
    for (const TKind kind : kAllKinds) {
        SCOPED_TRACE(KindName(kind));
        WriteFile(victim, "root's own data");
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        const std::string target = shared + "/restored";
        unlink(target.c_str());
        TJob job = MakeJob(kind, dir.Path(), "the restored data", target);
        const auto planted = AsNobody("ln -s '" + victim + "' '" + target + "'");
        ASSERT_EQ(planted.ExitCode, 0) << planted.Output;
        ASSERT_TRUE(S_ISLNK(Lstat(target).st_mode));

        ASSERT_EQ(RunJob(job, target), 0u);
        EXPECT_EQ(ReadFile(victim), "root's own data");
        EXPECT_EQ(Lstat(victim).st_mode & 07777, 0600u);
        const struct stat st = Lstat(target);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(Written(kind, target), "the restored data");
        unlink(job.Source.c_str());
    }
}

// A dangling link is no way out either: without overwrite it counts as an existing
// target, with overwrite the link goes and nothing appears where it pointed.
TEST(WritePath, DanglingLinkNeverCreatesItsTarget) {
    TempDir dir;
    const std::string shared = SharedFolder(dir, "shared");
    const std::string elsewhere = dir / "made-by-link";
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        const std::string target = shared + "/out";
        unlink(target.c_str());
        ASSERT_EQ(AsNobody("ln -s '" + elsewhere + "' '" + target + "'").ExitCode, 0);
        TJob job = MakeJob(TKind::gunzip, dir.Path(), "data", target);
        job.Thread->Overwrite = overwrite;
        const TFileErrorCode word = RunJob(job, target);
        struct stat st {};
        EXPECT_NE(lstat(elsewhere.c_str(), &st), 0);
        if (overwrite) {
            EXPECT_EQ(word, 0u);
            EXPECT_EQ(ReadFile(target), "data");
        } else {
            EXPECT_EQ(ErrorCodePart(word), errCreate);
            EXPECT_TRUE(S_ISLNK(Lstat(target).st_mode));
        }
        unlink(job.Source.c_str());
    }
}

// A user's own link to a settings file is followed: the file it leads to gets the new
// text and the link stays. Only settings files keep this rule.
TEST(WritePath, SettingsFileLinkIsStillFollowed) {
    TempDir dir;
    WriteFile(dir / "real.ini", "old");
    ASSERT_EQ(symlink((dir / "real.ini").c_str(), (dir / "link.ini").c_str()), 0);
    WriteFileAtomic(dir / "link.ini", "new");
    EXPECT_TRUE(S_ISLNK(Lstat(dir / "link.ini").st_mode));
    EXPECT_EQ(ReadFile(dir / "real.ini"), "new");
    // Any other file made whole in place replaces the link.
    TAtomicFileStream file(dir / "link.ini");
    file.WriteBuffer("other", 5);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_TRUE(S_ISREG(Lstat(dir / "link.ini").st_mode));
    EXPECT_EQ(ReadFile(dir / "real.ini"), "new");
}

// While a zip of many entries in one folder extracts, a loop beside it swaps that folder
// for a link to a folder outside and back, as fast as it can. Nothing may arrive
// outside; what is refused is refused with an error.
TEST(WritePath, FolderSwappedForALinkDuringExtractionSendsNothingOutside) {
    TempDir dir;
    const std::string archive = dir / "many.zip";
    const auto made = sltest::Run({"python3", "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    for i in range(3000):\n"
                                   "        z.writestr('d/e/f%04d' % i, 'entry %d' % i)\n",
                                   archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string target = dir / "target";
    const std::string outside = dir / "outside";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside + "/e").c_str(), 0755), 0);

    TZipRead zip(archive);
    zip.ReadDirectory();
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread attacker([&] {
        const std::string d = target + "/d";
        const std::string aside = target + "/d.real";
        const std::string link = target + "/d.link";
        symlink(outside.c_str(), link.c_str());
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < stop) {
            // d: the real folder, then the link, then the real folder again.
            if (rename(d.c_str(), aside.c_str()) == 0) {
                rename(link.c_str(), d.c_str());
                std::this_thread::yield();
                rename(d.c_str(), link.c_str());
                rename(aside.c_str(), d.c_str());
                ++swaps;
            }
            std::this_thread::yield();
        }
    });
    int extracted = 0, refused = 0;
    for (const TPkHeader& header : zip.Directory()) {
        try {
            zip.ExtractToFile(header, ZipEntryTargetPath(target, header.Name));
            ++extracted;
        } catch (const EZipError& e) {
            EXPECT_EQ(ErrorCodePart(e.ZipError()), errCreate) << header.Name << ": " << e.what();
            ++refused;
        }
    }
    done = true;
    attacker.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(extracted + refused, 3000);
    EXPECT_EQ(FolderEntries(outside + "/e"), std::vector<std::string>{});
    EXPECT_EQ(FolderEntries(outside), std::vector<std::string>{"e"});
    std::cout << extracted << " extracted, " << refused << " refused, " << swaps << " swaps\n";
}

// ---- private temporaries and kills ---------------------------------------------------

// A source only root may read is copied into a folder everybody can write to. While the
// data are on their way, the other account tries to read whatever is in the folder, and
// the file being written is readable by its owner alone.
TEST(WritePath, PrivateSourceStaysPrivateWhileItIsWritten) {
    TempDir dir;
    const std::string shared = SharedFolder(dir, "shared");
    const std::string secret = "top secret " + packtest::Pattern(2 << 20);
    for (const TKind kind : kAllKinds) {
        SCOPED_TRACE(KindName(kind));
        const std::string target = shared + "/out";
        TJob job = MakeJob(kind, dir.Path(), secret, target, 0x8000);
        ASSERT_EQ(chmod(job.Source.c_str(), 0600), 0);
        bool looked = false;
        const auto progress = [&](TFileAction action, int64_t count, bool) {
            if (looked || count <= 0 || action == TFileAction::acVerify)
                return;
            looked = true;
            // What the other account can read of the folder right now.
            const auto tried = AsNobody("cd '" + shared + "' && cat -- * .[!.]* 2>/dev/null");
            EXPECT_EQ(tried.Output.find("top secret"), std::string::npos);
            // Every file we hold open in the folder is private.
            DIR* fds = opendir("/proc/self/fd");
            ASSERT_NE(fds, nullptr);
            int seen = 0;
            while (const dirent* e = readdir(fds)) {
                char link[4096];
                const std::string fd = std::string("/proc/self/fd/") + e->d_name;
                const ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
                if (n <= 0 || std::string(link, size_t(n)).rfind(shared + "/", 0) != 0)
                    continue;
                struct stat st {};
                if (stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    EXPECT_EQ(st.st_mode & 077, 0u) << std::string(link, size_t(n));
                    ++seen;
                }
            }
            closedir(fds);
            EXPECT_GE(seen, 1);
        };
        ASSERT_EQ(RunJob(job, target, progress), 0u);
        EXPECT_TRUE(looked);
        // The finished file keeps its source's privacy.
        EXPECT_EQ(Lstat(target).st_mode & 0777, 0600u);
        unlink(target.c_str());
        unlink(job.Source.c_str());
    }
}

// A kill -9 in the middle of the data, for every kind of thread: the folder holds the
// old target, whole, and nothing else.
TEST(WritePath, KillInTheMiddleLeavesOnlyTheOldFile) {
    TempDir dir;
    const std::string data = packtest::Pattern(4 << 20, 3);
    for (const TKind kind : kAllKinds) {
        SCOPED_TRACE(KindName(kind));
        const std::string folder = dir / (std::string("k") + std::to_string(int(kind)));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string target = folder + "/out";
        WriteFile(target, "the old file");
        TJob job = MakeJob(kind, dir.Path(), data, target, 0x4000);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            int64_t blocks = 0;
            const auto progress = [&](TFileAction, int64_t count, bool) {
                // A few blocks in: tell the parent and wait for the end.
                if (count > 0 && ++blocks == 4) {
                    (void)!write(ready[1], "x", 1);
                    for (;;)
                        pause();
                }
            };
            if (job.Zip) {
                job.Zip->ReadDirectory();
                job.Zip->SetOnProgress(progress);
                try {
                    job.Zip->ExtractToFile(0, target);
                } catch (...) {
                }
            } else {
                job.Thread->SetOnProgress(progress);
                job.Thread->RunHere();
            }
            _exit(3);
        }
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"out"});
        EXPECT_EQ(ReadFile(target), "the old file");
        unlink(job.Source.c_str());
    }
}

// ---- the source itself as target -----------------------------------------------------

// A gzip file whose stored name is its own name, restored into its own folder with
// overwrite: the archive is refused as its own target and stays whole.
TEST(WritePath, GzipNamingItselfIsNotOverwritten) {
    TempDir dir;
    const std::string archive = dir / "x.gz";
    const auto made =
        sltest::Run({"python3", "-c",
                     "import gzip, sys\n"
                     "with open(sys.argv[1], 'wb') as f:\n"
                     // python3 leaves one ".gz" out of the name it stores.
                     "    with gzip.GzipFile(filename='x.gz.gz', mode='wb', fileobj=f) as g:\n"
                     "        g.write(b'payload' * 1000)\n",
                     archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string before = ReadFile(archive);
    auto run = sltest::Run({XFER_PATH, "gunzip", "-o", archive, dir.Path()});
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("is the file being read"), std::string::npos) << run.Output;
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"x.gz"});
}

// A zip with an entry named like the archive: that entry is refused, the archive stays,
// and the entries after it still come out.
TEST(WritePath, ZipEntryNamedLikeTheArchiveIsRefused) {
    TempDir dir;
    const std::string archive = dir / "a.zip";
    const auto made = sltest::Run({"python3", "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    z.writestr('first.txt', 'one')\n"
                                   "    z.writestr('a.zip', 'not the archive')\n"
                                   "    z.writestr('last.txt', 'three')\n",
                                   archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string before = ReadFile(archive);
    TZipRead zip(archive);
    zip.ReadDirectory();
    std::vector<std::string> refused;
    for (const TPkHeader& header : zip.Directory()) {
        try {
            zip.ExtractToFile(header, ZipEntryTargetPath(dir.Path(), header.Name));
        } catch (const EZipError& e) {
            EXPECT_EQ(ErrorCodePart(e.ZipError()), errCreate);
            EXPECT_NE(e.SysErrorMsg().find("is the file being read"), std::string::npos);
            refused.push_back(header.Name);
        }
    }
    EXPECT_EQ(refused, std::vector<std::string>{"a.zip"});
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(ReadFile(dir / "first.txt"), "one");
    EXPECT_EQ(ReadFile(dir / "last.txt"), "three");
}

// ---- pipes ---------------------------------------------------------------------------

// Pipes named like backups: every command ends at once with an error instead of waiting
// for a writer that never comes.
TEST(WritePath, PipesNamedLikeBackupsAreRefusedAtOnce) {
    TempDir dir;
    for (const char* name : {"x.gz", "x.zip", "x.enc", "x.gze"})
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"gunzip", dir / "x.gz", dir / "out"},   {"gunzip", dir / "x.gze", dir / "out"},
        {"unzip", dir / "x.zip", dir / "out"},   {"list", dir / "x.zip"},
        {"decrypt", dir / "x.enc", dir / "out"}, {"copy", dir / "x.gz", dir / "out/c"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        std::vector<std::string> argv = {"timeout", "120", XFER_PATH};
        argv.insert(argv.end(), command.begin(), command.end());
        const auto run = sltest::Run(argv);
        EXPECT_NE(run.ExitCode, 124) << "blocked";
        EXPECT_NE(run.ExitCode, 0) << run.Output;
    }
    EXPECT_EQ(FolderEntries(dir / "out"), std::vector<std::string>{});
    // The threads themselves say what the source is.
    TGUnZipThread t(dir / "x.gz", dir / "out/x", nullptr);
    EXPECT_EQ(RunToEnd(t), errGUnzip | errError | errOpen);
    EXPECT_NE(t.SysErrorMsg().find("not a regular file"), std::string::npos) << t.SysErrorMsg();
}

// ---- passwords -----------------------------------------------------------------------

// A wrong password for an AES entry is found before anything is made: the target
// folder sees no file created, not even for a moment.
TEST(WritePath, WrongAesPasswordCreatesNothing) {
    TempDir dir;
    TEncryption packing(kPassword, 3, 0x10000);
    const std::string archive = Pack(dir.Path(), packtest::Pattern(300000), "z",
                                     {coCompress, coZipCompress, coTimeStamp}, &packing);
    const std::string folder = dir / "out";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY), 0);

    TZipRead zip(archive, "wrong password", 3);
    zip.ReadDirectory();
    try {
        zip.ExtractToFile(0, ZipEntryTargetPath(folder, zip.Filename(0)));
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const EZipError& e) {
        EXPECT_EQ(ErrorCodePart(e.ZipError()), errDecrypt);
    }
    alignas(inotify_event) char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << "a file was made";
    close(watch);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{});
}

// Without a password an ".enc" file is copied as it is under its own name; the plain
// file of the same name stays.
TEST(WritePath, DecryptWithoutPasswordKeepsTheEncName) {
    TempDir dir;
    TEncryption packing(kPassword, 3, 0x10000);
    const std::string enc = Pack(dir.Path(), "plain text", "notes", {coTimeStamp}, &packing);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    WriteFile(dir / "out/notes", "the plain file");
    const auto run = sltest::Run({XFER_PATH, "decrypt", "-o", enc, dir / "out"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(ReadFile(dir / "out/notes"), "the plain file");
    EXPECT_EQ(ReadFile(dir / "out/notes.enc"), ReadFile(enc));
}

// ---- owner and mode ------------------------------------------------------------------

// A file planted by another account where root restores: the restored file is root's
// (its source's), not the planter's, and the planter cannot read it.
TEST(WritePath, PlantedFileDoesNotHandOverTheRestoredData) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TempDir dir;
    const std::string shared = SharedFolder(dir, "shared");
    for (const TKind kind : kAllKinds) {
        SCOPED_TRACE(KindName(kind));
        const std::string target = shared + "/restored";
        unlink(target.c_str());
        TJob job = MakeJob(kind, dir.Path(), "root's secret", target);
        ASSERT_EQ(chmod(job.Source.c_str(), 0600), 0);
        const auto planted =
            AsNobody("echo planted > '" + target + "' && chmod 666 '" + target + "'");
        ASSERT_EQ(planted.ExitCode, 0) << planted.Output;
        ASSERT_EQ(RunJob(job, target), 0u);
        const struct stat st = Lstat(target);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(AsNobody("cat '" + target + "'").Output.find("secret"), std::string::npos);
        unlink(job.Source.c_str());
    }
}

// A copy of many files into one folder gives each file's thread the folder's handle, and
// the thread works out the new file's owner from that folder instead of asking: the
// owner and group still come from the source, also in a folder whose set-group bit
// hands new files the folder's group, and a planted link is still replaced.
TEST(WritePath, CopyIntoAHeldFolderTakesTheSourcesOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TempDir dir;
    const std::string plain = SharedFolder(dir, "plain");
    const std::string grouped = SharedFolder(dir, "grouped");
    ASSERT_EQ(chown(grouped.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(grouped.c_str(), 02777), 0);
    WriteFile(dir / "outside", "keep");
    struct TCase {
        const char* Name;
        const std::string& Folder;
        uid_t Uid;
        gid_t Gid;
        bool PlantLink;
    } cases[] = {
        {"root's file, plain folder", plain, 0, 0, false},
        {"root's file, set-group folder", grouped, 0, 0, false},
        {"another's file, set-group folder", grouped, 65534, 65534, false},
        {"another's file, plain folder, link planted", plain, 65534, 65534, true},
        {"root's file, set-group folder, link planted", grouped, 0, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string source = dir / "source";
        const std::string target = c.Folder + "/copied";
        unlink(target.c_str());
        WriteFile(source, "the data");
        ASSERT_EQ(chown(source.c_str(), c.Uid, c.Gid), 0);
        ASSERT_EQ(chmod(source.c_str(), 0640), 0);
        if (c.PlantLink) {
            ASSERT_EQ(symlink((dir / "outside").c_str(), target.c_str()), 0);
        }
        TFileHandle folder(open(c.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.Valid());
        struct stat status {};
        ASSERT_EQ(fstat(folder.Get(), &status), 0);
        {
            TCopyThread thread(source, target);
            thread.Overwrite = true;
            thread.SetDestFolder(folder.Get(), status);
            thread.RunHere();
            ASSERT_EQ(thread.ErrorCode(), 0u) << thread.SysErrorMsg();
        }
        const struct stat st = Lstat(target);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, c.Uid);
        EXPECT_EQ(st.st_gid, c.Gid);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(ReadFile(target), "the data");
        EXPECT_EQ(ReadFile(dir / "outside"), "keep");
        // The folder stays the owner's: the thread lent it and left it open.
        EXPECT_EQ(fstat(folder.Get(), &status), 0);
        unlink(source.c_str());
    }
}

// Modes from the archive: a private entry stays private, set-user-ID and writable for
// everyone never come out, and a link entry becomes a plain file with an ordinary mode.
TEST(WritePath, ZipEntryModesAreTamed) {
    TempDir dir;
    const std::string archive = dir / "modes.zip";
    const auto made = sltest::Run({"python3", "-c",
                                   "import sys, zipfile\n"
                                   "def add(z, name, mode, data=b'x'):\n"
                                   "    i = zipfile.ZipInfo(name)\n"
                                   "    i.create_system = 3\n"
                                   "    i.external_attr = mode << 16\n"
                                   "    z.writestr(i, data)\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    add(z, 'private', 0o100600)\n"
                                   "    add(z, 'setuid', 0o104755)\n"
                                   "    add(z, 'everyone', 0o100666)\n"
                                   "    add(z, 'link', 0o120777, b'/etc/passwd')\n",
                                   archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    TZipRead zip(archive);
    zip.ReadDirectory();
    for (const TPkHeader& header : zip.Directory())
        zip.ExtractToFile(header, ZipEntryTargetPath(dir / "", header.Name));
    EXPECT_EQ(Lstat(dir / "private").st_mode & 07777, 0600u);
    EXPECT_EQ(Lstat(dir / "setuid").st_mode & 07777, 0755u);
    EXPECT_EQ(Lstat(dir / "everyone").st_mode & 07777, 0664u);
    const struct stat link = Lstat(dir / "link");
    EXPECT_TRUE(S_ISREG(link.st_mode));
    EXPECT_EQ(link.st_mode & 0022, 0u);
    EXPECT_EQ(ReadFile(dir / "link"), "/etc/passwd");
}

// ---- messages ------------------------------------------------------------------------

// A target that fails its check is named in the message, not its hidden temporary file.
TEST(WritePath, VerificationFailureNamesTheTarget) {
    TempDir dir;
    WriteFile(dir / "src", packtest::Pattern(100000));
    sltest::FaultGuard fault([](std::string_view step, const std::string& path) {
        return step == "read" && path.find("/.dst") != std::string::npos ? EIO : 0;
    });
    TWinCopyThread t(dir / "src", dir / "dst", nullptr, {coVerify, coOverwrite, coTimeStamp});
    EXPECT_EQ(ErrorCodePart(RunToEnd(t)), errVerify);
    EXPECT_NE(t.SysErrorMsg().find(dir / "dst\""), std::string::npos) << t.SysErrorMsg();
    EXPECT_EQ(t.SysErrorMsg().find(".tmp"), std::string::npos) << t.SysErrorMsg();
}

// Names with escape sequences and line breaks are listed escaped: one line per entry,
// nothing for the terminal to obey.
TEST(WritePath, ListShowsControlCharactersEscaped) {
    TempDir dir;
    const std::string archive = dir / "names.zip";
    const auto made = sltest::Run({"python3", "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    z.writestr('red\\x1b[31mtext', 'a')\n"
                                   "    z.writestr('two\\nlines 0\\nforged', 'b')\n",
                                   archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const auto run = sltest::Run({XFER_PATH, "list", archive});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "red\\x1B[31mtext 1\ntwo\\x0Alines 0\\x0Aforged 1\n");
    // The error line for a name that would leave the folder shows it escaped too.
    try {
        ZipEntryTargetPath(dir.Path(), "../\x1b[2J\nforged line");
        ADD_FAILURE() << "the name was taken";
    } catch (const EZipError& e) {
        EXPECT_NE(std::string(e.what()).find("../\\x1B[2J\\x0Aforged line"), std::string::npos)
            << e.what();
    }
}

// The 65,535 entries python3 writes without a Zip64 record are all read.
TEST(WritePath, ZipOf65535EntriesWithoutZip64IsRead) {
    TempDir dir;
    const std::string archive = dir / "full.zip";
    const auto made = sltest::Run({"python3", "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    for i in range(65535):\n"
                                   "        z.writestr('e%05d' % i, '')\n",
                                   archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    TZipRead zip(archive);
    ASSERT_NO_THROW(zip.ReadDirectory());
    EXPECT_EQ(zip.Count(), 65535);
    EXPECT_EQ(zip.Filename(65534), "e65534");
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    zip.ExtractToFile(65534, ZipEntryTargetPath(dir / "out", "e65534"));
    EXPECT_EQ(FolderEntries(dir / "out"), std::vector<std::string>{"e65534"});
}

// A file system without unnamed files: the data go to a named file beside the target
// that only its owner can read, which replaces the target when complete and is gone
// after an error or a cancel.
TEST(WritePath, NamedTemporaryWhereThereAreNoUnnamedFiles) {
    TempDir dir;
    const std::string shared = SharedFolder(dir, "shared");
    sltest::FaultGuard noUnnamed([](std::string_view step, const std::string&) {
        return step == "tmpfile" ? EOPNOTSUPP : 0;
    });
    const std::string target = shared + "/out";
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        WriteFile(target, "old");
        TJob job = MakeJob(TKind::gunzip, dir.Path(), "top secret " + packtest::Pattern(1 << 20),
                           target, 0x8000);
        bool looked = false;
        const auto progress = [&](TFileAction, int64_t count, bool) {
            if (looked || count <= 0)
                return;
            looked = true;
            const std::vector<std::string> names = FolderEntries(shared);
            ASSERT_EQ(names.size(), 2u);
            EXPECT_TRUE(names[0].starts_with(".out.") && names[0].ends_with(".tmp")) << names[0];
            EXPECT_EQ(Lstat(shared + "/" + names[0]).st_mode & 0777, 0600u);
            const auto tried = AsNobody("cat '" + shared + "/" + names[0] + "' 2>/dev/null");
            EXPECT_EQ(tried.Output.find("top secret"), std::string::npos);
            if (cancel)
                job.Thread->CancelThread();
        };
        const TFileErrorCode word = RunJob(job, target, progress);
        EXPECT_TRUE(looked);
        EXPECT_EQ(FolderEntries(shared), std::vector<std::string>{"out"});
        if (cancel) {
            EXPECT_EQ(word & errUserBreak, errUserBreak);
            EXPECT_EQ(ReadFile(target), "old");
        } else {
            EXPECT_EQ(word, 0u);
            EXPECT_EQ(ReadFile(target).substr(0, 10), "top secret");
        }
        unlink(job.Source.c_str());
    }
}
