// The zip page's password loop against a wrong password that passes the two-byte
// verifier, and against damaged data.
#include "PasswordTestSupport.h"
#include "ScriptedHost.h"
#include "ZipPageSupport.h"
#include "foundation/FileUtils.h"
#include "support/TestSupport.h"
#include "transfer/WinCopyThread.h"

#include <gtest/gtest.h>

namespace fetchback {
namespace {

// A wrong answer that passes the verifier is asked again, not called damaged data;
// damaged data stay damaged for the same answer twice or when no other answer comes.
TEST(ZipPagePasswords, AnAnswerThatFailsTheCodeIsAskedAgain) {
    sltest::TempDir dir;
    const std::string archive = dir / "m.zip";
    sltest::WriteFile(dir / "c.txt", "gamma data");
    {
        TFixedSalt salt;
        sl::TEncryption crypt("right", 0, 0x80000);
        sl::TWinCopyThread thread(dir / "c.txt", archive, &crypt,
                                  {sl::coZipCompress, sl::coCompress, sl::coTimeStamp});
        thread.Start();
        thread.WaitFor();
        ASSERT_EQ(thread.ErrorCode(), 0u);
    }
    const std::string pristine = sltest::ReadFile(archive);
    const struct {
        std::vector<std::string> Answers;
        bool Damaged;
    } scenarios[] = {
        {{kVerifierTwin, "right"}, false},
        {{"right"}, true},          // then Cancel: no other answer
        {{"right", "right"}, true}, // an answer that already opened the entry
    };
    int run = 0;
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.Answers.front() + (scenario.Damaged ? ", damaged" : ""));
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

        EXPECT_EQ(host.Prompts.size(), 2u);
        if (host.Prompts.size() > 1) {
            EXPECT_NE(host.Prompts[1].find("is invalid"), std::string::npos);
        }
        EXPECT_FALSE(summary.Cancelled);
        if (scenario.Damaged) {
            EXPECT_EQ(summary.Errors, 1);
            EXPECT_EQ(summary.Restored, 0);
            EXPECT_FALSE(sl::FileExists(options.Target + "/c.txt"));
            bool corrupt = false;
            for (const std::string& line : restore.LogList())
                corrupt = corrupt || line.find("Corrupt file") != std::string::npos;
            EXPECT_TRUE(corrupt);
        } else {
            EXPECT_EQ(summary.Errors, 0);
            EXPECT_EQ(summary.Restored, 1);
            if (sl::FileExists(options.Target + "/c.txt")) {
                EXPECT_EQ(sltest::ReadFile(options.Target + "/c.txt"), "gamma data");
            }
        }
    }
}

} // namespace
} // namespace fetchback
