// The restore run driven by a scripted host: the overwrite rule, the password loop, the
// message boxes of a run, and pause and stop.
#include "programs/fetchback/core/RestoreRun.h"
#include "FetchbackTestSupport.h"
#include "PasswordTestSupport.h"
#include "ScriptedHost.h"
#include "foundation/AesLib.h"
#include "support/TestSupport.h"
#include "transfer/WinCopyThread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace fetchback {
namespace {

constexpr time_t kTargetTime = 1700000000;

bool Writable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

TEST(RestoreRunRules, ProgressPercent) {
    struct Case {
        int64_t Done, Total;
        int Percent;
    } cases[] = {{0, 0, 0},
                 {5, 0, 0},
                 {0, 10, 0},
                 {1, 200, 1},
                 {1, 201, 0},
                 {50, 100, 50},
                 {999, 1000, 100},
                 {10, 10, 100},
                 {30, 10, 100},
                 {-1, 10, 0},
                 {int64_t(1) << 40, int64_t(1) << 41, 50}};
    for (const Case& c : cases)
        EXPECT_EQ(ProgressPercent(c.Done, c.Total), c.Percent) << c.Done << " of " << c.Total;
}

TEST(RestoreRunRules, CanOverwrite) {
    struct Case {
        TOverwriteMode Mode;
        int Delta;
        bool Dst;
        bool TargetExists;
        int64_t SourceMinusTarget;
        bool Expected;
    } cases[] = {
        {TOverwriteMode::omAlways, 2, false, true, -100, true},
        {TOverwriteMode::omAlways, 2, false, false, 0, true},
        {TOverwriteMode::omNever, 2, false, true, 100, false},
        {TOverwriteMode::omNever, 2, false, false, 100, true},
        {TOverwriteMode::omOlder, 2, false, false, -100, true}, // target missing
        {TOverwriteMode::omOlder, 2, false, true, 2, false},    // within the tolerance
        {TOverwriteMode::omOlder, 2, false, true, 3, true},
        {TOverwriteMode::omOlder, 2, false, true, -3, false}, // the backup is older
        {TOverwriteMode::omOlder, 0, false, true, 1, true},
        {TOverwriteMode::omOlder, 2, false, true, 3600, true},
        {TOverwriteMode::omOlder, 2, true, true, 3600, false}, // one hour: the same file
        {TOverwriteMode::omOlder, 2, true, true, 3602, false},
        {TOverwriteMode::omOlder, 2, true, true, 3598, false},
        {TOverwriteMode::omOlder, 2, true, true, 3603, true},
        {TOverwriteMode::omOlder, 2, true, true, 3597, true},
        {TOverwriteMode::omOlder, 2, true, true, 3, true},
    };
    sltest::TempDir dir;
    const std::string target = dir / "t.txt";
    TScriptedHost host;
    TRestoreRun run(host, "");
    for (const Case& c : cases) {
        ::unlink(target.c_str());
        if (c.TargetExists) {
            sltest::WriteFile(target, "t");
            SetStamp(target, kTargetTime);
        }
        run.Options().Overwrite = c.Mode;
        run.Options().DeltaTime = c.Delta;
        run.Options().DstIgnore = c.Dst;
        EXPECT_EQ(run.CanOverwrite(target, kTargetTime + c.SourceMinusTarget), c.Expected)
            << int(c.Mode) << " delta " << c.Delta << " dst " << c.Dst << " exists "
            << c.TargetExists << " d " << c.SourceMinusTarget;
    }
}

// The rule only answers: the file in the target's place keeps its protection whatever
// the answer, since the restore replaces it by a rename.
TEST(RestoreRunRules, CanOverwriteLeavesWriteProtectionAlone) {
    sltest::TempDir dir;
    const std::string target = dir / "t.txt";
    sltest::WriteFile(target, "t");
    TScriptedHost host;
    TRestoreRun run(host, "");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    for (const bool readProtected : {false, true})
        for (const TOverwriteMode mode : {TOverwriteMode::omAlways, TOverwriteMode::omNever}) {
            run.Options().ReadProtected = readProtected;
            run.Options().Overwrite = mode;
            EXPECT_EQ(run.CanOverwrite(target, 0), mode == TOverwriteMode::omAlways);
            EXPECT_FALSE(Writable(target)) << readProtected << " " << int(mode);
        }
}

class RestoreRunFiles : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    const std::string Src = Dir / "src";
    const std::string Dst = Dir / "dst";
    TScriptedHost Host;

    void SetUp() override {
        ASSERT_EQ(mkdir(Src.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(Dst.c_str(), 0700), 0);
    }

    // An encrypted gzip file of the engine with the password "right".
    void PackGze(const std::string& name, const std::string& content) {
        sltest::WriteFile(Dir / name, content);
        sl::TEncryption crypt("right", 0, 0x80000);
        sl::TWinCopyThread thread(Dir / name, Src + "/" + name + ".gze", &crypt,
                                  {sl::coCompress, sl::coTimeStamp});
        thread.Start();
        thread.WaitFor();
        ASSERT_EQ(thread.ErrorCode(), 0u);
    }

    // A file packed by the engine with the password "right" into Src, in the form its
    // extension says (".gze", ".enc" or ".zip"); the packed file's name.
    std::string Pack(const std::string& name, const std::string& content, const std::string& ext) {
        sltest::WriteFile(Dir / name, content);
        sl::TEncryption crypt("right", 0, 0x80000);
        const sl::TCopyOptions options =
            ext == ".gze"   ? sl::TCopyOptions{sl::coCompress, sl::coTimeStamp}
            : ext == ".zip" ? sl::TCopyOptions{sl::coZipCompress, sl::coCompress, sl::coTimeStamp}
                            : sl::TCopyOptions{sl::coTimeStamp};
        sl::TWinCopyThread thread(Dir / name, Src + "/" + name + ext, &crypt, options);
        thread.Start();
        thread.WaitFor();
        EXPECT_EQ(thread.ErrorCode(), 0u);
        return name + ext;
    }

    TRestoreOptions Options(std::vector<std::string> files) {
        TRestoreOptions options;
        options.Source = Src;
        options.Target = Dst;
        options.Files = std::move(files);
        options.Unpack = upGz | upEnc;
        options.Overwrite = TOverwriteMode::omAlways;
        return options;
    }
};

TEST_F(RestoreRunFiles, APasswordIsAskedOnlyAsOftenAsAnswered) {
    PackGze("a.txt", "alpha");
    PackGze("b.txt", "beta");
    Host.AnswerPasswords({"wrong", "also wrong", "right"});
    TRestoreRun run(Host, "");
    const TRunSummary summary = run.RunSelectedFiles(Options({"a.txt.gze", "b.txt.gze"}));
    EXPECT_EQ(summary.Restored, 2);
    EXPECT_EQ(summary.Errors, 0);
    ASSERT_EQ(Host.Prompts.size(), 3u); // the right password holds for the second file
    EXPECT_NE(Host.Prompts[0].find("requires a password"), std::string::npos);
    EXPECT_NE(Host.Prompts[1].find("is invalid"), std::string::npos);
    EXPECT_NE(Host.Prompts[2].find("is invalid"), std::string::npos);
    EXPECT_EQ(sltest::ReadFile(Dst + "/b.txt"), "beta");
    EXPECT_TRUE(run.CryptPwd().empty()); // forgotten at the end of the run
    EXPECT_EQ(Host.Infos, std::vector<std::string>{"2 of 2 files restored"});
}

// A wrong answer that passes the verifier fails the authentication code: that is asked
// again, not called damaged data. Damaged data stay damaged for the same answer twice or
// when no other answer comes, and nothing is left in the target then.
TEST_F(RestoreRunFiles, AnAnswerThatFailsTheCodeIsAskedAgain) {
    std::string gze, enc, zip;
    {
        TFixedSalt salt;
        gze = Pack("a.txt", "alpha data", ".gze");
        enc = Pack("b.txt", "beta data", ".enc");
        zip = Pack("c.txt", "gamma data", ".zip");
    }
    const struct {
        std::string Form, Packed, Restored, Content;
    } forms[] = {
        {"gze", gze, "a.txt", "alpha data"},
        {"enc", enc, "b.txt", "beta data"},
        {"zip entry", zip, "c.txt", "gamma data"},
    };
    for (const auto& form : forms)
        for (const TMismatchScenario& scenario : MismatchScenarios()) {
            SCOPED_TRACE(form.Form + " with " + scenario.Name());
            const std::string packed = Src + "/" + form.Packed;
            const std::string pristine = sltest::ReadFile(packed);
            if (scenario.Damaged) {
                const std::string damaged = DamagedRecord(pristine);
                ASSERT_FALSE(damaged.empty());
                sltest::WriteFile(packed, damaged);
            }
            TScriptedHost host;
            host.AnswerPasswords(scenario.Answers);
            TRestoreRun run(host, "");
            TRestoreOptions options = Options({form.Packed});
            if (form.Form == "zip entry") {
                options.Source = packed;
                options.Files = {form.Restored};
            }
            const TRunSummary summary = run.RunSelectedFiles(options);
            sltest::WriteFile(packed, pristine);

            ExpectMismatchOutcome(scenario, host.Prompts, summary, run.LogList(), Dst,
                                  form.Restored, form.Content);
            ::unlink((Dst + "/" + form.Restored).c_str());
        }
}

// Each ".enc" file is read with the key mode its own header gives, or the password's
// where it has none, whatever file came before it in the run.
TEST_F(RestoreRunFiles, EachEncryptedFileTakesItsOwnKeyMode) {
    // AES-256 named in the header ("right" would choose AES-128).
    sltest::WriteFile(Dir / "a.txt", "alpha");
    {
        sl::TEncryption crypt("right", 3, 0x80000);
        sl::TWinCopyThread thread(Dir / "a.txt", Src + "/a.txt.enc", &crypt, {sl::coTimeStamp});
        thread.Start();
        thread.WaitFor();
        ASSERT_EQ(thread.ErrorCode(), 0u);
    }
    // No header: the bare record, AES-128 as the password's length chooses.
    {
        sl::TEncryption crypt("right", 1, 0x1000);
        sl::TMemoryStream plain(std::string("beta")), record;
        ASSERT_TRUE(crypt.EncryptStream(plain, record, false));
        sltest::WriteFile(Src + "/b.txt.enc", record.Bytes());
    }
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"a.txt.enc", "b.txt.enc"},
          std::vector<std::string>{"b.txt.enc", "a.txt.enc"}}) {
        SCOPED_TRACE(order.front());
        TScriptedHost host;
        host.AnswerPasswords({"right"});
        TRestoreRun run(host, "");
        const TRunSummary summary = run.RunSelectedFiles(Options(order));
        EXPECT_EQ(summary.Restored, 2);
        EXPECT_EQ(summary.Errors, 0);
        EXPECT_FALSE(summary.Cancelled);
        EXPECT_EQ(host.Prompts.size(), 1u);
        EXPECT_EQ(sltest::FolderEntries(Dst), (std::vector<std::string>{"a.txt", "b.txt"}));
        for (const char* name : {"a.txt", "b.txt"})
            ::unlink((Dst + "/" + name).c_str());
    }
}

TEST_F(RestoreRunFiles, CancelEndsTheRunAfterThatFile) {
    PackGze("a.txt", "alpha");
    sltest::WriteFile(Src + "/z.txt", "plain");
    TRestoreRun run(Host, Dir / "Fetchback.log");
    const TRunSummary summary = run.RunSelectedFiles(Options({"a.txt.gze", "z.txt"}));
    EXPECT_TRUE(summary.Cancelled);
    EXPECT_EQ(summary.Processed, 1);
    EXPECT_EQ(Host.Prompts.size(), 1u);
    EXPECT_TRUE(sltest::FolderEntries(Dst).empty());
    // The stopped run still has its summary, in the list and in the log file.
    EXPECT_EQ(run.LogList().back(), "0 of 1 files restored (No errors)");
    EXPECT_NE(sltest::ReadFile(Dir / "Fetchback.log").find("0 of 1 files restored"),
              std::string::npos);
}

TEST_F(RestoreRunFiles, AnEmptyPasswordCopiesTheEncryptedFileAsItIs) {
    sltest::WriteFile(Dir / "e.bin", "secret bytes");
    {
        sl::TEncryption crypt("right", 0, 0x80000);
        sl::TWinCopyThread thread(Dir / "e.bin", Src + "/e.bin.enc", &crypt, {sl::coTimeStamp});
        thread.Start();
        thread.WaitFor();
        ASSERT_EQ(thread.ErrorCode(), 0u);
    }
    Host.AnswerPasswords({""});
    TRestoreRun run(Host, "");
    const TRunSummary summary = run.RunSelectedFiles(Options({"e.bin.enc"}));
    EXPECT_EQ(summary.Restored, 1);
    EXPECT_EQ(sltest::FolderEntries(Dst), std::vector<std::string>{"e.bin.enc"});
    EXPECT_EQ(sltest::ReadFile(Dst + "/e.bin.enc"), sltest::ReadFile(Src + "/e.bin.enc"));
}

TEST_F(RestoreRunFiles, OneFailingFileShowsItsErrorAtOnceAndCounts) {
    TRestoreRun run(Host, "");
    TRunSummary summary = run.RunSelectedFiles(Options({"missing.txt"}));
    EXPECT_EQ(summary.Errors, 1);
    EXPECT_EQ(Host.Errors.size(), 1u);
    ASSERT_FALSE(Host.Details.empty());
    EXPECT_EQ(Host.Details[0], "0 files copied - 1 errors");
    EXPECT_EQ(run.LogList().back(), "0 of 1 files restored (1 error)");

    // With two files the errors wait for the summary.
    Host.Errors.clear();
    Host.Details.clear();
    sltest::WriteFile(Src + "/ok.txt", "ok");
    summary = run.RunSelectedFiles(Options({"gone1.txt", "ok.txt"}));
    EXPECT_EQ(summary.Errors, 1);
    EXPECT_EQ(summary.Restored, 1);
    EXPECT_TRUE(Host.Errors.empty());
    ASSERT_EQ(Host.Details.size(), 2u);
    EXPECT_EQ(Host.Details[1].rfind("Error restoring file: " + Src + "/gone1.txt   ", 0), 0u)
        << Host.Details[1];
}

TEST_F(RestoreRunFiles, StopWhilePausedEndsTheRun) {
    sltest::WriteFile(Src + "/a.txt", "a");
    sltest::WriteFile(Src + "/b.txt", "b");
    Host.PauseFlag = true;
    // The user presses Stop while the run waits paused; the pause stays pressed.
    Host.OnPump = [](TScriptedHost& host, int pumps) {
        if (pumps == 5)
            host.StopFlag = true;
    };
    TRestoreRun run(Host, "");
    const TRunSummary summary = run.RunSelectedFiles(Options({"a.txt", "b.txt"}));
    EXPECT_TRUE(summary.Stopped);
    EXPECT_EQ(summary.Restored, 0);
    EXPECT_TRUE(sltest::FolderEntries(Dst).empty());
    // The run says it was stopped, and how far through the selection it got.
    const std::string stopped = "Restore stopped by user: 0 of 2 files restored (No errors)";
    EXPECT_EQ(run.LogList().back(), stopped);
    EXPECT_EQ(Host.Warnings, std::vector<std::string>{stopped});
    EXPECT_TRUE(Host.Infos.empty());
}

TEST_F(RestoreRunFiles, StopDuringACopyLeavesNoPartialFile) {
    sltest::WriteFile(Src + "/big.bin", sltest::RandomBytes(8 << 20, 9));
    sltest::WriteFile(Dst + "/big.bin", "old content");
    // Paused as soon as the copy runs; Stop comes while it is held.
    Host.OnPump = [](TScriptedHost& host, int pumps) {
        if (pumps == 1)
            host.PauseFlag = true;
        if (pumps == 20)
            host.StopFlag = true;
    };
    TRestoreRun run(Host, "");
    const TRunSummary summary = run.RunSelectedFiles(Options({"big.bin"}));
    EXPECT_TRUE(summary.Stopped);
    EXPECT_EQ(summary.Processed, 1);
    EXPECT_EQ(summary.Errors, 0); // a stopped file has no result line
    // Either the copy was complete before the pause took hold, or the old file stays.
    const std::string now = sltest::ReadFile(Dst + "/big.bin");
    EXPECT_TRUE(now == "old content" || now == sltest::ReadFile(Src + "/big.bin"));
    EXPECT_EQ(sltest::FolderEntries(Dst), std::vector<std::string>{"big.bin"});
}

// A large file selected inside an archive: Pause holds its entry between two blocks, so
// the file does not reach its name while paused; Stop then ends it with nothing left.
TEST_F(RestoreRunFiles, PauseHoldsAZipEntryAndStopEndsIt) {
    const std::string data = sltest::RandomBytes(32 << 20, 11);
    sltest::WriteFile(Src + "/big.bin", data);
    Shell("cd '" + Src + "' && zip -q -0 ../big.zip big.bin");
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop while paused" : "pause, then go on");
        ::unlink((Dst + "/big.bin").c_str());
        TScriptedHost host;
        int pausedPumps = 0;
        bool presentWhilePaused = false;
        // Pause as soon as the entry is on its way; hold it for many pumps of the run.
        host.OnPump = [&](TScriptedHost& h, int) {
            if (h.FileNames.empty() || h.StopFlag)
                return;
            if (!h.PauseFlag && pausedPumps == 0) {
                h.PauseFlag = true;
                return;
            }
            if (!h.PauseFlag)
                return;
            struct stat st {};
            presentWhilePaused = presentWhilePaused || stat((Dst + "/big.bin").c_str(), &st) == 0;
            if (++pausedPumps < 150)
                return;
            if (stop)
                h.StopFlag = true;
            else
                h.PauseFlag = false;
        };
        TRestoreRun run(host, "");
        TRestoreOptions options = Options({"big.bin"});
        options.Source = Dir / "big.zip";
        const TRunSummary summary = run.RunSelectedFiles(options);
        EXPECT_GE(pausedPumps, 150) << "the entry ended while paused";
        EXPECT_FALSE(presentWhilePaused);
        if (stop) {
            EXPECT_TRUE(summary.Stopped);
            EXPECT_EQ(summary.Restored, 0);
            EXPECT_TRUE(sltest::FolderEntries(Dst).empty());
        } else {
            EXPECT_EQ(summary.Restored, 1);
            EXPECT_TRUE(sltest::ReadFile(Dst + "/big.bin") == data);
        }
    }
}

// "Overwrite write-protected files" replaces the protected file by the restored one and
// does nothing to the file it replaced: a second name of it outside the target (a hard
// link planted in the target's place) keeps its data and its protection.
TEST_F(RestoreRunFiles, ReplacingAProtectedFileLeavesItsOtherNamesAlone) {
    sltest::WriteFile(Src + "/a.txt", "restored a");
    Shell("cd '" + Src + "' && zip -q ../set.zip a.txt");
    const std::string precious = Dir / "elsewhere";
    const struct {
        std::string Form;
        bool ReadProtected;
    } cases[] = {
        {"selected file", true}, {"selected file", false}, {"zip entry", true},
        {"zip entry", false},    {"whole folder", true},   {"whole folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Form + (c.ReadProtected ? " with" : " without"));
        ::unlink((Dst + "/a.txt").c_str());
        ::unlink(precious.c_str());
        sltest::WriteFile(precious, "precious");
        ASSERT_EQ(chmod(precious.c_str(), 0444), 0);
        ASSERT_EQ(link(precious.c_str(), (Dst + "/a.txt").c_str()), 0);

        TScriptedHost host;
        TRestoreRun run(host, "");
        TRestoreOptions options = Options({"a.txt"});
        options.ReadProtected = c.ReadProtected;
        if (c.Form == "zip entry")
            options.Source = Dir / "set.zip";
        const TRunSummary summary = c.Form == "whole folder" ? run.RestoreWholeDirectory(options)
                                                             : run.RunSelectedFiles(options);
        struct stat st {};
        ASSERT_EQ(stat(precious.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(sltest::ReadFile(precious), "precious");
        EXPECT_EQ(summary.Restored, c.ReadProtected ? 1 : 0);
        EXPECT_EQ(summary.Errors, c.ReadProtected ? 0 : 1);
        EXPECT_EQ(sltest::ReadFile(Dst + "/a.txt"), c.ReadProtected ? "restored a" : "precious");
        EXPECT_EQ(st.st_nlink, c.ReadProtected ? 1u : 2u);
    }
}

} // namespace
} // namespace fetchback
