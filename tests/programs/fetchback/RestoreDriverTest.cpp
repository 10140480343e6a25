// End to end: a backup folder made at test time by gzip, zip, python3 and the engine's own
// packers, restored with fetchback-restore selected and compared byte for byte.
#include "FetchbackTestSupport.h"
#include "foundation/AesLib.h"
#include "foundation/FileUtils.h"
#include "support/TestSupport.h"
#include "transfer/WinCopyThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

namespace fetchback {
namespace {

// Each test fills a temporary folder with backup files, runs the restore driver on it as a command
// line and judges the result by exit code, printed output, log file and the bytes and times in the
// target. Originals are written and stamped first, then packed into the source folder; the map of
// expected results ties each restored name to its original, so one helper can compare the whole
// target afterwards. In these tests exit code 0 means no errors, even if a file was skipped, 1
// means a file failed, and 2 means the run was refused or cancelled. Passwords reach the driver
// through a file with one answer per line.
constexpr time_t kStamp = 1700000000; // every original's last write
const std::string kPassword = "right";

// Gives the last write in whole seconds. A missing file gives -1, which can't equal kStamp, so a
// time check on it fails instead of passing by chance.
time_t Stamp(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Packs with the engine's own thread: ".gz", ".gze", ".enc" or a one-entry zip.
void EnginePack(const std::string& source, const std::string& target, sl::TCopyOptions options,
                bool encrypt) {
    sl::TEncryption crypt(kPassword, 0, 0x80000);
    // Added for every caller, because ExpectAllRestored wants kStamp on the restored file and that
    // time has to travel with the packed one.
    options += sl::coTimeStamp;
    sl::TWinCopyThread thread(source, target, encrypt ? &crypt : nullptr, options);
    thread.Start();
    // The thread holds a pointer to the local encryption object, so it must have ended before this
    // function returns. The error code is also final only then.
    thread.WaitFor();
    ASSERT_EQ(thread.ErrorCode(), 0u) << target;
}

class RestoreDriver : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    // These three paths are built from Dir, so Dir has to stay declared above them: members are
    // initialised in the order of their declaration.
    const std::string Src = Dir / "backup";
    const std::string Orig = Dir / "orig";
    const std::string Dst = Dir / "restored";
    // Restored name -> the original it must equal.
    std::map<std::string, std::string> Expected;

    void SetUp() override {
        // The driver's log is later read from below "cfg".
        for (const std::string& d : {Src, Orig, Dst, Dir / "cfg", Dir / "reg"})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    }

    // Writes a file into the folder of originals and stamps it before anything packs it, so that
    // tools which copy the source's time pick up kStamp. The returned path goes into Expected or
    // straight to a packer.
    std::string Original(const std::string& name, const std::string& content) {
        const std::string path = Orig + "/" + name;
        sltest::WriteFile(path, content);
        SetStamp(path, kStamp);
        return path;
    }

    // Adds twelve files to the source folder and twelve entries to Expected. A new kind of file
    // here also changes the "12 of 12" summaries that two tests check.
    void BuildBackup() {
        // A plain copy, and a file with a name that is not ASCII.
        Expected["plain.txt"] = Original("plain.txt", "plain text\n");
        Shell("cp -p '" + Orig + "/plain.txt' '" + Src + "/'");
        Expected["Grüße.txt"] = Original("Grüße.txt", std::string(5000, 'g'));
        // With -c gzip writes to standard output, so the shell creates the packed file with the
        // current time; touch -r then gives it the original's.
        Shell("cd '" + Orig + "' && gzip -k -c 'Grüße.txt' > '" + Src +
              "/Grüße.txt.gz' && touch -r 'Grüße.txt' '" + Src + "/Grüße.txt.gz'");
        // gzip with its stored name, and gzip -n without one.
        Expected["named.txt"] = Original("named.txt", sltest::RandomBytes(70000, 1));
        // The packed file is renamed so that its own name is no help: "named.txt" can only come
        // from the name stored in the gzip header.
        Shell("cd '" + Orig + "' && gzip -k named.txt && mv named.txt.gz '" + Src +
              "/stored-elsewhere.gz'");
        Expected["noname.txt"] = Original("noname.txt", sltest::RandomBytes(1000, 2));
        // With no name in the header, the restored name has to come from the file name less its
        // ".gz".
        Shell("cd '" + Orig + "' && gzip -k -n noname.txt && mv noname.txt.gz '" + Src + "/'");
        // python3 stores a name that tries to climb out of the target.
        Expected["climb.txt"] = Original("climb.txt", "from python\n");
        // The file is called "py.gz", so "climb.txt" must be taken from the header. An mtime of 0
        // means the header has no time, so os.utime puts kStamp on the packed file itself.
        Shell("python3 -c \"import gzip,os,sys; d=open(sys.argv[1],'rb').read(); "
              "f=open(sys.argv[2],'wb'); g=gzip.GzipFile(filename='../climb.txt', mode='wb', "
              "fileobj=f, mtime=0); g.write(d); g.close(); f.close(); os.utime(sys.argv[2], (" +
              std::to_string(kStamp) + ", " + std::to_string(kStamp) + "))\" '" + Orig +
              "/climb.txt' '" + Src + "/py.gz'");
        // A zip of several files made by zip stays as it is.
        Original("m1.txt", "one\n");
        // Neither member is entered in Expected. If the archive were unpacked, their names would
        // turn up in the target and the comparison of folder entries would fail.
        Original("m2.txt", "two\n");
        Shell("cd '" + Orig + "' && zip -q -X multi.zip m1.txt m2.txt && touch -d @" +
              std::to_string(kStamp) + " multi.zip && cp -p multi.zip '" + Src + "/'");
        Expected["multi.zip"] = Orig + "/multi.zip";
        // The engine's packers: ".gze", ".enc" with its header, a one-entry zip (plain and
        // AES), and a 3 MB ".gze" whose decryption goes through a temporary file.
        Expected["secret.pdf"] = Original("secret.pdf", sltest::RandomBytes(40000, 3));
        EnginePack(Orig + "/secret.pdf", Src + "/secret.pdf.gze", {sl::coCompress}, true);
        // 3 << 20 is 3,145,728 bytes. Random bytes hardly compress, so the packed file stays about
        // as large.
        Expected["big.bin"] = Original("big.bin", sltest::RandomBytes(3 << 20, 4));
        EnginePack(Orig + "/big.bin", Src + "/big.bin.gze", {sl::coCompress}, true);
        Expected["enc1.bin"] = Original("enc1.bin", sltest::RandomBytes(5000, 5));
        EnginePack(Orig + "/enc1.bin", Src + "/enc1.bin.enc", {}, true);
        Expected["one.txt"] = Original("one.txt", "one entry\n");
        EnginePack(Orig + "/one.txt", Src + "/one.txt.zip", {sl::coZipCompress, sl::coCompress},
                   false);
        Expected["aes.txt"] = Original("aes.txt", sltest::RandomBytes(2000, 6));
        EnginePack(Orig + "/aes.txt", Src + "/aes.txt.zip", {sl::coZipCompress, sl::coCompress},
                   true);
        // ".enc" without its header: the AES record from the first byte.
        Expected["bare.bin"] = Original("bare.bin", sltest::RandomBytes(3000, 7));
        {
            // The inner block closes both streams before the time stamp is set below; a write
            // still pending at that point would move the file's time to now.
            sl::TEncryption crypt(kPassword, 0, 0x10000);
            sl::TExtFileStream in(Orig + "/bare.bin", sl::TFileMode::fmOpenRead);
            sl::TExtFileStream out(Src + "/bare.bin.enc", sl::TFileMode::fmCreate);
            ASSERT_TRUE(crypt.EncryptStream(in, out, false));
        }
        SetStamp(Src + "/bare.bin.enc", kStamp);
    }

    // Takes the arguments by value since it may append to them. Without passwords no password file
    // is passed at all, so a question would find no answer.
    sltest::TRunResult Restore(std::vector<std::string> args,
                               const std::vector<std::string>& passwords = {}) {
        if (!passwords.empty()) {
            std::string text;
            for (const std::string& p : passwords)
                text += p + "\n";
            sltest::WriteFile(Dir / "passwords", text);
            args.push_back("--password-file");
            args.push_back(Dir / "passwords");
        }
        return RunDriver(Dir, "selected", args);
    }

    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        std::string text = sltest::ReadFile(Dir / "cfg/Stowline6/Fetchback.log");
        size_t start = 0;
        // Takes only lines that end in a newline: "a\nb" gives just "a". A last line that was cut
        // off is therefore missing, and a check of the summary fails on it.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        return lines;
    }

    // Checks the lines that frame a run: title, start and, at the very end, the summary. Three
    // lines is the least a log can have with all of them.
    void ExpectFrame(const std::vector<std::string>& log, const std::string& summary) {
        ASSERT_GE(log.size(), 3u);
        // "Fetchback - 64-bit (Version 6.0.0.0)", then the start with date and time.
        const std::string& title = log[0];
        EXPECT_TRUE(title.starts_with("Fetchback - ") && title.ends_with(")")) << title;
        // "Fetchback - " is 12 characters long, so the bitness has to begin at index 12.
        EXPECT_TRUE(title.find("32-bit (Version ") == 12 || title.find("64-bit (Version ") == 12)
            << title;
        // Three dots make a version of four parts.
        EXPECT_EQ(std::count(title.begin(), title.end(), '.'), 3) << title;
        EXPECT_TRUE(log[1].starts_with("  ==> Start: ")) << log[1];
        // One colon follows "Start" and two separate hours, minutes and seconds.
        EXPECT_EQ(std::count(log[1].begin(), log[1].end(), ':'), 3) << log[1];
        EXPECT_EQ(log.back(), summary);
    }

    void ExpectAllRestored() {
        std::vector<std::string> names;
        // The map yields its names in byte order, "Grüße.txt" before "aes.txt", and the comparison
        // below relies on the folder listing having the same order.
        for (const auto& [name, original] : Expected) {
            names.push_back(name);
            EXPECT_EQ(sltest::ReadFile(Dst + "/" + name), sltest::ReadFile(original)) << name;
            EXPECT_EQ(Stamp(Dst + "/" + name), kStamp) << name;
        }
        // Nothing else, and nothing outside the target.
        EXPECT_EQ(sltest::FolderEntries(Dst), names);
        // From the target, "../climb.txt" would land exactly here.
        EXPECT_FALSE(sl::FileExists(Dir / "climb.txt"));
    }
};

TEST_F(RestoreDriver, RestoresEveryKindOfBackupFile) {
    BuildBackup();
    // One password line is enough for the five encrypted files, because an accepted password is
    // kept for the rest of the run.
    const auto r =
        Restore({"--source", Src, "--target", Dst, "--unpack", "gz,zip,enc"}, {kPassword});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    ExpectAllRestored();
    const auto log = LogLines();
    ExpectFrame(log, "12 of 12 files restored (No errors)");
    // The log lines are printed as they are written.
    for (const std::string& line : log)
        EXPECT_NE(r.Output.find(line), std::string::npos) << line;
}

TEST_F(RestoreDriver, AWrongPasswordIsAskedAgainAndIsNoError) {
    BuildBackup();
    const auto r =
        Restore({"--source", Src, "--target", Dst, "--unpack", "gz,zip,enc"}, {"wrong", kPassword});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    ExpectAllRestored();
    ExpectFrame(LogLines(), "12 of 12 files restored (No errors)");
    // The first encrypted file is asked twice; the password then holds for the run.
    size_t questions = 0;
    // Stepping one past each hit keeps the search from finding the same question again.
    for (size_t at = 0; (at = r.Output.find("password question for", at)) != std::string::npos;
         ++at)
        ++questions;
    // One question is answered "wrong" and one correctly; the other four encrypted files cause
    // none.
    EXPECT_EQ(questions, 2u) << r.Output;
}

TEST_F(RestoreDriver, ACancelledQuestionLeavesEveryTargetAsItWas) {
    BuildBackup();
    // The target already holds the user's data, some under the restored names.
    sltest::WriteFile(Dst + "/secret.pdf", "my newer notes");
    sltest::WriteFile(Dst + "/enc1.bin", "keep me");
    sltest::WriteFile(Dst + "/aes.txt", "and me");
    sltest::WriteFile(Dst + "/other.dat", "unrelated");
    std::map<std::string, std::string> before;
    for (const std::string& name : sltest::FolderEntries(Dst))
        before[name] = sltest::ReadFile(Dst + "/" + name);

    // "--overwrite always" rules out the overwrite rule as the reason why the files survive. The
    // single answer is wrong, so the second question gets none and the run is cancelled.
    const auto r = Restore({"--source", Src, "--target", Dst, "--unpack", "gz,zip,enc",
                            "--overwrite", "always", "--file", "aes.txt.zip", "--file",
                            "enc1.bin.enc", "--file", "secret.pdf.gze", "--file", "big.bin.gze"},
                           {"wrong"});
    EXPECT_EQ(r.ExitCode, 2) << r.Output;
    std::map<std::string, std::string> after;
    for (const std::string& name : sltest::FolderEntries(Dst))
        after[name] = sltest::ReadFile(Dst + "/" + name);
    // "big.bin" is not in the target beforehand, so equal maps also show that it was not created.
    EXPECT_EQ(after, before);
    const auto log = LogLines();
    // The total counts files reached, not files selected: the run ends at the first of four, and a
    // cancelled question is no error.
    ExpectFrame(log, "0 of 1 files restored (No errors)");
}

TEST_F(RestoreDriver, EveryFailureIsCountedAlsoWhenAlone) {
    sltest::WriteFile(Src + "/a.txt", "a");
    // A selected file that is gone by its turn.
    auto r = Restore({"--source", Src, "--target", Dst, "--file", "gone.txt"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    auto log = LogLines();
    ExpectFrame(log, "0 of 1 files restored (1 error)");
    // The line before the summary belongs to the last file handled.
    EXPECT_NE(log[log.size() - 2].find("  *** "), std::string::npos);
    EXPECT_NE(log[log.size() - 2].find("File not found"), std::string::npos) << log[log.size() - 2];

    // A damaged ".gz" among good files.
    sltest::WriteFile(Src + "/bad.txt.gz",
                      std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03garbage", 18));
    // Without "--file" the whole source folder is restored, here "a.txt" and the damaged file,
    // hence "1 of 2".
    r = Restore({"--source", Src, "--target", Dst, "--unpack", "gz"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    ExpectFrame(LogLines(), "1 of 2 files restored (1 error)");
    // The failed unpacking must not leave a partial "bad.txt" behind.
    EXPECT_EQ(sltest::FolderEntries(Dst), std::vector<std::string>{"a.txt"});
}

// A name that is not UTF-8 carries a raw 0x9B, the 8-bit start of a terminal sequence:
// every line printed or logged shows it escaped.
TEST_F(RestoreDriver, RawBytesOfNamesArePrintedEscaped) {
    // The literal is split because a hex escape takes every hex digit that follows; in one piece
    // the "2" would become part of the escape.
    const std::string raw = "csi\x9b"
                            "2J";
    const std::string encrypted = raw + ".txt.enc";
    EnginePack(Original(raw + ".txt", "secret"), Src + "/" + encrypted, {}, true);
    // The second name does not exist, so the raw byte also has to pass through the error message,
    // not just the password question.
    const auto r = Restore({"--source", Src, "--target", Dst, "--unpack", "enc", "--file",
                            encrypted, "--file", "gone " + raw + ".txt"},
                           {kPassword});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    // Escaping is for display only: the restored file keeps the raw byte in its name.
    EXPECT_EQ(sltest::ReadFile(Dst + "/" + raw + ".txt"), "secret");
    const std::string log = sltest::ReadFile(Dir / "cfg/Stowline6/Fetchback.log");
    for (const std::string& text : {r.Output, log}) {
        EXPECT_EQ(text.find('\x9b'), std::string::npos) << text;
        EXPECT_NE(text.find("csi\\x9B2J"), std::string::npos) << text;
    }
    EXPECT_NE(r.Output.find("password question for " + Src + "/csi\\x9B2J.txt.enc"),
              std::string::npos)
        << r.Output;
    EXPECT_NE(r.Output.find("Error restoring file: " + Src + "/gone csi\\x9B2J.txt"),
              std::string::npos)
        << r.Output;
}

TEST_F(RestoreDriver, WriteProtectedTargetsFollowTheOption) {
    sltest::WriteFile(Src + "/a.txt", "new");
    // The backup is 100 s newer, so the overwrite rule agrees and only the write protection can
    // stop the restore.
    SetStamp(Src + "/a.txt", kStamp + 100);
    sltest::WriteFile(Dst + "/a.txt", "old");
    SetStamp(Dst + "/a.txt", kStamp);
    ASSERT_EQ(chmod((Dst + "/a.txt").c_str(), 0444), 0);

    auto r = Restore({"--source", Src, "--target", Dst});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(sltest::ReadFile(Dst + "/a.txt"), "old");
    ExpectFrame(LogLines(), "0 of 1 files restored (1 error)");

    r = Restore({"--source", Src, "--target", Dst, "--read-only"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(sltest::ReadFile(Dst + "/a.txt"), "new");
}

TEST_F(RestoreDriver, AFolderIsNeverRestoredOntoItself) {
    sltest::WriteFile(Src + "/a.txt", "precious");
    const auto r = Restore({"--source", Src, "--target", Src, "--overwrite", "always"});
    // Refusing counts as an error even though overwriting was allowed, and the listing below shows
    // that no temporary file stays in the folder.
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(sltest::ReadFile(Src + "/a.txt"), "precious");
    EXPECT_EQ(sltest::FolderEntries(Src), std::vector<std::string>{"a.txt"});
}

TEST_F(RestoreDriver, OverwriteRules) {
    sltest::WriteFile(Src + "/a.txt", "backup");
    SetStamp(Src + "/a.txt", kStamp + 2); // within the tolerance of 2 s
    sltest::WriteFile(Dst + "/a.txt", "current");
    SetStamp(Dst + "/a.txt", kStamp);
    auto r = Restore({"--source", Src, "--target", Dst});
    // A file skipped by the overwrite rule is not counted as restored, but it is not an error
    // either, so the exit code stays 0.
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(sltest::ReadFile(Dst + "/a.txt"), "current");
    auto log = LogLines();
    EXPECT_EQ(log[log.size() - 2], "   => An existing file was not overwritten");
    ExpectFrame(log, "0 of 1 files restored (No errors)");

    // The backup is 2 s newer, which is more than the tolerance of 1 s now given, so the same pair
    // of files is overwritten.
    r = Restore({"--source", Src, "--target", Dst, "--timespan", "1"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(sltest::ReadFile(Dst + "/a.txt"), "backup");
    ExpectFrame(LogLines(), "1 of 1 files restored (No errors)");
}

TEST_F(RestoreDriver, ZipSourcesAndUnsupportedEntries) {
    ASSERT_EQ(mkdir((Orig + "/docs").c_str(), 0700), 0);
    sltest::WriteFile(Orig + "/docs/a.txt", "inside the archive\n");
    SetStamp(Orig + "/docs/a.txt", kStamp);
    Shell("cd '" + Orig + "' && zip -q -r '" + Src + "/set.zip' docs && zip -q -P pw '" + Src +
          "/crypt.zip' docs/a.txt");
    // The source path runs on into the archive: "docs" is a folder inside "set.zip", and "a.txt"
    // is relative to it. The archive's folder is kept below the target.
    auto r = Restore({"--source", Src + "/set.zip/docs", "--target", Dst, "--file", "a.txt"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(sltest::ReadFile(Dst + "/docs/a.txt"), "inside the archive\n");
    EXPECT_EQ(Stamp(Dst + "/docs/a.txt"), kStamp);
    auto log = LogLines();
    EXPECT_EQ(log[2], "Restore files from zip archive: " + Src + "/set.zip");
    EXPECT_EQ(log[3], "  ->  Restore: docs/a.txt to " + Dst + "/");

    // ZipCrypto cannot be read: an error, not a password question (none is on file, so a
    // question would cancel the run with 2).
    r = Restore(
        {"--source", Src + "/crypt.zip/docs", "--target", Dir / "r2", "--file", "a.txt", "--yes"});
    // "r2" does not exist beforehand; "--yes" lets the driver create it, so the run gets as far as
    // the entry instead of ending with 2 over the missing target.
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(r.Output.find("password question"), std::string::npos) << r.Output;
    EXPECT_TRUE(sltest::FolderEntries(Dir / "r2/docs").empty());
}

TEST_F(RestoreDriver, UsageAndMissingTarget) {
    // A missing source and an unknown unpack format both give 2, the code that a refused target
    // gives below.
    EXPECT_EQ(Restore({"--target", Dst}).ExitCode, 2);
    EXPECT_EQ(Restore({"--source", Src, "--target", Dst, "--unpack", "rar"}).ExitCode, 2);
    sltest::WriteFile(Src + "/a.txt", "a");
    // Without --yes the question whether to create the target is answered No.
    auto r = Restore({"--source", Src, "--target", Dir / "new/deeper"});
    EXPECT_EQ(r.ExitCode, 2) << r.Output;
    EXPECT_FALSE(sl::FileExists(Dir / "new/deeper/a.txt"));
    // Both missing levels, "new" and "deeper", are created.
    r = Restore({"--source", Src, "--target", Dir / "new/deeper", "--yes"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(sltest::ReadFile(Dir / "new/deeper/a.txt"), "a");
}

} // namespace
} // namespace fetchback
