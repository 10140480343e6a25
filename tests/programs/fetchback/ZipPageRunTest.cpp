// The zip page's run as the user meets it: Pause and Stop inside one large entry.
#include "ScriptedHost.h"
#include "ZipPageSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fetchback {
namespace {

namespace fs = std::filesystem;

// A host that presses Pause as soon as the entry's progress shows, keeps it pressed for
// a number of the run's pumps, and records the progress shown meanwhile.
class TPausingHost : public TScriptedHost {
public:
    int HoldFor = 40;     // pumps while paused
    bool StopToo = false; // press Stop instead of releasing Pause
    int PausedPumps = 0;
    int AtPause = -1;         // the percent shown when Pause was pressed
    int MostWhilePaused = -1; // the highest percent shown while paused

    void Progress(const TProgressInfo& info) override {
        TScriptedHost::Progress(info);
        if (info.Kind != TProgressInfo::pkPercent)
            return;
        if (PauseFlag)
            MostWhilePaused = std::max(MostWhilePaused, info.Percent);
        else if (AtPause < 0 && info.Percent > 0 && info.Percent < 50) {
            AtPause = info.Percent;
            PauseFlag = true;
        }
    }
};

class ZipPageRun : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    const std::string Archive = Dir / "big.zip";
    const std::string Out = Dir / "out";

    void SetUp() override {
        // 64 MiB stored: sixteen of the page's 4 MiB blocks.
        const sltest::TRunResult made =
            sltest::Run({Python(), "-c",
                         "import sys, zipfile, random\n"
                         "data = random.Random(5).randbytes(64 << 20)\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                         "    z.writestr('big.bin', data)\n",
                         Archive});
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
    }
};

TEST_F(ZipPageRun, PauseHoldsALargeEntryAndStopEndsIt) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop while paused" : "pause, then go on");
        fs::remove_all(Out);
        TPausingHost host;
        host.StopToo = stop;
        host.OnPump = [](TScriptedHost& h, int) {
            auto& self = static_cast<TPausingHost&>(h);
            if (!self.PauseFlag || ++self.PausedPumps < self.HoldFor)
                return;
            if (self.StopToo)
                self.StopFlag = true;
            self.PauseFlag = false;
        };
        TZipPage page(host);
        ASSERT_TRUE(page.LoadZipArchive(Archive, false));
        TRestoreRun run(host, "");
        TRestoreOptions options;
        options.Target = Out;
        options.Overwrite = TOverwriteMode::omAlways;
        const TRunSummary summary = page.RunZipFiles(run, options);

        ASSERT_GE(host.AtPause, 0) << "no progress was shown";
        EXPECT_GE(host.PausedPumps, host.HoldFor);
        // Held between two blocks: at most the block on its way when Pause came.
        EXPECT_LT(host.MostWhilePaused, 100);
        EXPECT_LE(host.MostWhilePaused, host.AtPause + 7);
        if (stop) {
            EXPECT_TRUE(summary.Stopped);
            EXPECT_EQ(summary.Restored, 0);
            EXPECT_FALSE(fs::exists(Out + "/big.bin"));
        } else {
            EXPECT_EQ(summary.Restored, 1);
            EXPECT_EQ(fs::file_size(Out + "/big.bin"), 64u << 20);
        }
    }
}

// Small entries are unpacked on the run's own thread: the window still gets its turn
// before each, and Stop ends the run between two of them, every file restored whole.
TEST(ZipSmallEntries, StopActsBetweenThem) {
    sltest::TempDir dir;
    std::vector<TZipSpec> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back({"d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt",
                           std::string(100 + i, char('a' + i % 26)), "2024,5,10,12,0,0",
                           i % 2 == 1});
    MakeZip(dir / "small.zip", entries);
    TScriptedHost host;
    TZipPage page(host);
    ASSERT_TRUE(page.LoadZipArchive(dir / "small.zip", false));
    // Stop while the 50th file is on its way.
    host.OnPump = [](TScriptedHost& h, int) {
        if (h.FileNames.size() >= 50)
            h.StopFlag = true;
    };
    TRestoreRun run(host, "");
    TRestoreOptions options;
    options.Target = dir / "out";
    options.Overwrite = TOverwriteMode::omAlways;
    const TRunSummary summary = page.RunZipFiles(run, options);
    EXPECT_TRUE(summary.Stopped);
    EXPECT_GE(summary.Restored, 45);
    EXPECT_LE(summary.Restored, 50);
    int found = 0;
    for (const auto& file : fs::recursive_directory_iterator(dir / "out")) {
        if (!file.is_regular_file())
            continue;
        const std::string name = file.path().filename().string();
        const int i = std::stoi(name.substr(1));
        EXPECT_EQ(sltest::ReadFile(file.path().string()), std::string(100 + i, char('a' + i % 26)));
        ++found;
    }
    EXPECT_EQ(found, summary.Restored);
}

// Small entries are written by helpers beside the run, yet the run reads as if they took
// turns: the log names the files in the list's order with a damaged file's error right
// under its name, a later entry of the same name replaces the earlier one, and a large
// entry among them waits for those before it.
TEST(ZipSmallEntries, WrittenBesideTheRunAsIfInTurn) {
    sltest::TempDir dir;
    const std::string archive = dir / "mixed.zip";
    const sltest::TRunResult made = sltest::Run(
        {Python(), "-c",
         "import sys, zipfile, random\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    for i in range(400):\n"
         "        method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED\n"
         "        z.writestr(f'd{i % 4}/f{i:03d}.txt', f'entry {i} ' * (i % 40 + 1), method)\n"
         "        if i == 100: z.writestr('d1/dup.txt', 'first')\n"
         "        if i == 200: z.writestr('d0/big.bin', random.Random(1).randbytes(300000))\n"
         "        if i == 250: z.writestr('d2/bad.txt', 'intact ' * 20)\n"
         "        if i == 300: z.writestr('d1/dup.txt', 'second')\n"
         "data = bytearray(open(sys.argv[1], 'rb').read())\n"
         "with zipfile.ZipFile(sys.argv[1]) as z:\n"
         "    info = z.getinfo('d2/bad.txt')\n"
         "start = info.header_offset + 30 + len(info.filename) + len(info.extra)\n"
         "data[start + 3] ^= 0xFF\n"
         "open(sys.argv[1], 'wb').write(data)\n",
         archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    TScriptedHost host;
    TZipPage page(host);
    ASSERT_TRUE(page.LoadZipArchive(archive, false));
    TRestoreRun run(host, "");
    TRestoreOptions options;
    options.Target = dir / "out";
    options.Overwrite = TOverwriteMode::omAlways;
    const TRunSummary summary = page.RunZipFiles(run, options);
    EXPECT_EQ(summary.Restored, 403);
    EXPECT_EQ(summary.Errors, 1);

    const std::string restore = "  ->  Restore: ";
    std::vector<std::string> logged;
    const std::vector<std::string>& log = run.LogList();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind(restore, 0) != 0)
            continue;
        const std::string name =
            log[i].substr(restore.size(), log[i].find(" to ") - restore.size());
        logged.push_back(name);
        const bool next = i + 1 < log.size() && log[i + 1].rfind("  *** ", 0) == 0;
        EXPECT_EQ(next, name == "d2/bad.txt") << name;
    }
    EXPECT_EQ(logged, host.FileNames);
    EXPECT_EQ(logged.size(), 404u);

    for (int i = 0; i < 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%d/f%03d.txt", i % 4, i);
        std::string data;
        for (int k = 0; k < i % 40 + 1; ++k)
            data += "entry " + std::to_string(i) + " ";
        EXPECT_EQ(sltest::ReadFile(dir / ("out/" + std::string(name))), data) << name;
    }
    EXPECT_EQ(sltest::ReadFile(dir / "out/d1/dup.txt"), "second");
    EXPECT_EQ(fs::file_size(dir / "out/d0/big.bin"), 300000u);
    EXPECT_FALSE(fs::exists(dir / "out/d2/bad.txt"));
}

// Entries encrypted with the old zip method cannot be read: each says so, and no folder
// is left behind for them, from the zip page and from the whole-folder restore.
TEST(ZipCryptoEntries, SayWhyAndLeaveNoEmptyFolder) {
    sltest::TempDir dir;
    fs::create_directories(dir / "src/docs");
    sltest::WriteFile(dir / "src/docs/a.txt", "a");
    sltest::WriteFile(dir / "src/top.txt", "top");
    // Without folder entries: the folder exists only through its file.
    Shell("cd '" + dir / "src" + "' && zip -q -D -P pw ../crypt.zip docs/a.txt top.txt");
    for (const bool page : {true, false}) {
        SCOPED_TRACE(page ? "zip page" : "whole folder");
        const std::string out = dir / (page ? "out-page" : "out-dir");
        fs::create_directories(out);
        TScriptedHost host;
        host.AnswerPasswords({"pw"});
        TRestoreRun run(host, "");
        TRestoreOptions options;
        options.Target = out;
        options.Overwrite = TOverwriteMode::omAlways;
        TRunSummary summary;
        if (page) {
            TZipPage zipPage(host);
            ASSERT_TRUE(zipPage.LoadZipArchive(dir / "crypt.zip", false));
            summary = zipPage.RunZipFiles(run, options);
        } else {
            options.Source = dir / "crypt.zip";
            options.SubDirs = true;
            summary = run.RestoreWholeDirectory(options);
        }
        EXPECT_EQ(summary.Errors, 2);
        EXPECT_EQ(summary.Restored, 0);
        EXPECT_TRUE(host.Prompts.empty()) << host.Prompts.front();
        int told = 0;
        for (const std::string& line : host.Lines)
            told += line.find("encrypted with the old zip method, which is not supported") !=
                    std::string::npos;
        EXPECT_EQ(told, 2) << ::testing::PrintToString(host.Lines);
        EXPECT_TRUE(fs::is_empty(out)) << sltest::Run({"find", out}).Output;
    }
}

} // namespace
} // namespace fetchback
