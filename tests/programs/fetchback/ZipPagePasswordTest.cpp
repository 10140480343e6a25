// The zip page's password loop against a wrong password that passes the two-byte
// verifier, and against damaged data.
#include "PasswordTestSupport.h"
#include "ScriptedHost.h"
#include "ZipPageSupport.h"
#include "support/TestSupport.h"
#include "transfer/WinCopyThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace fetchback {
namespace {

// The source packed as a one-entry AES zip with the password "right"; the thread's word.
sl::TFileErrorCode PackAes(const std::string& source, const std::string& archive, int keyMode) {
    sl::TEncryption crypt("right", keyMode, 0x80000);
    sl::TWinCopyThread thread(source, archive, &crypt,
                              {sl::coZipCompress, sl::coCompress, sl::coTimeStamp});
    thread.Start();
    thread.WaitFor();
    return thread.ErrorCode();
}

// A wrong answer that passes the verifier is asked again, not called damaged data;
// damaged data stay damaged for the same answer twice or when no other answer comes.
TEST(ZipPagePasswords, AnAnswerThatFailsTheCodeIsAskedAgain) {
    sltest::TempDir dir;
    const std::string archive = dir / "m.zip";
    sltest::WriteFile(dir / "c.txt", "gamma data");
    {
        TFixedSalt salt;
        ASSERT_EQ(PackAes(dir / "c.txt", archive, 0), 0u);
    }
    const std::string pristine = sltest::ReadFile(archive);
    int run = 0;
    for (const TMismatchScenario& scenario : MismatchScenarios()) {
        SCOPED_TRACE(scenario.Name());
        sltest::WriteFile(archive, scenario.Damaged ? DamagedRecord(pristine) : pristine);
        TScriptedHost host;
        // The load asks first (the archive's first entry is encrypted); the run uses that
        // answer until it fails.
        host.AnswerPasswords(scenario.Answers);
        TZipPage page{host};
        ASSERT_TRUE(page.LoadZipArchive(archive, false));
        TRestoreRun restore(host, "");
        TRestoreOptions options;
        options.Target = dir / ("out" + std::to_string(++run));
        options.Overwrite = TOverwriteMode::omAlways;
        const TRunSummary summary = page.RunZipFiles(restore, options);

        ExpectMismatchOutcome(scenario, host.Prompts, summary, restore.LogList(), options.Target,
                              "c.txt", "gamma data");
    }
}

// The numbers of wrong answers before the right one in the tests below.
constexpr int kWrongCounts[] = {1, 2, 40};

// A host answering wrong passwords, then the right one.
void AnswerWrongFirst(TScriptedHost& host, int wrong, const std::string& right) {
    std::vector<std::string> answers;
    for (int i = 0; i < wrong; ++i)
        answers.push_back("wrong " + std::to_string(i));
    answers.push_back(right);
    host.AnswerPasswords(answers);
}

// How often the file layer reads the archive while body runs (its seam counts them).
template <typename F> int ArchiveReads(const std::string& archive, F&& body) {
    std::atomic<int> count{0};
    sltest::FaultGuard seam([&](std::string_view step, const std::string& path) {
        if (step == "read" && path == archive)
            ++count;
        return 0;
    });
    body();
    return count.load();
}

// A wrong answer costs its key derivation alone: the archive is not read again for it (no
// worker, no entry read, no directory), however many wrong answers come before the right
// one. Counted through the file layer's seam: the reads of the archive during the run.
TEST(ZipPagePasswords, WrongAnswersDoNotReadTheArchiveAgain) {
    sltest::TempDir dir;
    const std::string archive = dir / "big.zip";
    // Large enough to be unpacked by a worker of its own.
    const std::string data = sltest::RandomBytes(300000, 52);
    sltest::WriteFile(dir / "big.bin", data);
    ASSERT_EQ(PackAes(dir / "big.bin", archive, 3), 0u);
    std::vector<int> reads;
    for (const int wrong : kWrongCounts) {
        SCOPED_TRACE(wrong);
        TScriptedHost host;
        AnswerWrongFirst(host, wrong, "right");
        TZipPage page{host};
        ASSERT_TRUE(page.LoadZipArchive(archive, false));
        TRestoreRun restore(host, "");
        TRestoreOptions options;
        options.Target = dir / ("out" + std::to_string(wrong));
        options.Overwrite = TOverwriteMode::omAlways;
        TRunSummary summary;
        reads.push_back(
            ArchiveReads(archive, [&] { summary = page.RunZipFiles(restore, options); }));
        EXPECT_EQ(summary.Restored, 1);
        EXPECT_EQ(summary.Errors, 0);
        EXPECT_EQ(host.Prompts.size(), size_t(wrong + 1));
        EXPECT_EQ(sltest::ReadFile(options.Target + "/big.bin"), data);
    }
    EXPECT_GT(reads[0], 0);
    EXPECT_EQ(reads[1], reads[0]);
    EXPECT_EQ(reads[2], reads[0]);
}

// The same for the question before the listing of encrypted names: a wrong answer does not
// read the directory again.
TEST(ZipPagePasswords, WrongAnswersForNamesDoNotReadTheDirectoryAgain) {
    sltest::TempDir dir;
    const std::string archive = dir / "e.zip";
    const auto made =
        sltest::Run({Python(), std::string(FIXTURES_DIR) + "/zip/make_encname_zip.py", archive,
                     "pass word", "3", "docs/report.txt=the report", "b.txt=b", "c.txt=c"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    std::vector<int> reads;
    for (const int wrong : kWrongCounts) {
        SCOPED_TRACE(wrong);
        TScriptedHost host;
        AnswerWrongFirst(host, wrong, "pass word");
        TZipPage page{host};
        bool loaded = false;
        reads.push_back(
            ArchiveReads(archive, [&] { loaded = page.LoadZipArchive(archive, false); }));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(host.Prompts.size(), size_t(wrong + 1));
        EXPECT_EQ(page.RowCount(), 2);
    }
    EXPECT_GT(reads[0], 0);
    EXPECT_EQ(reads[1], reads[0]);
    EXPECT_EQ(reads[2], reads[0]);
}

} // namespace
} // namespace fetchback
