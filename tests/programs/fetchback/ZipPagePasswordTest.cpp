// The zip page's password loop against a wrong password that passes the two-byte
// verifier, and against damaged data.
#include "PasswordTestSupport.h"
#include "ScriptedHost.h"
#include "ZipPageSupport.h"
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

} // namespace
} // namespace fetchback
