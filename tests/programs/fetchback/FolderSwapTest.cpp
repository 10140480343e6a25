// Restores into a folder another account can write to, while that account swaps a
// folder the run made for a link to a folder of its choice: nothing the run writes or
// sets (files, times, write protection) may land where the link leads.
#include "ScriptedHost.h"
#include "ZipPageSupport.h"
#include "programs/fetchback/core/RestoreRun.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace fetchback {
namespace {

namespace fs = std::filesystem;

// A host that swaps a folder for a link while the run waits for the password: the
// moment between making the folder and writing into it.
class TSwappingHost : public TScriptedHost {
public:
    std::string Folder; // swapped for a link to Elsewhere at the first question
    std::string Elsewhere;

    TPasswordAnswer AskPassword(const std::string& prompt, const std::string& name,
                                bool allowSkip) override {
        if (!Folder.empty()) {
            fs::rename(Folder, Folder + ".real");
            fs::create_directory_symlink(Elsewhere, Folder);
            Folder.clear();
        }
        return TScriptedHost::AskPassword(prompt, name, allowSkip);
    }
};

// Archives per folder: the folder "sub" is made by the run, then swapped while the
// password of its encrypted entry is asked. The entry lands in the folder the run made.
TEST(FolderSwap, ZipPerFolderWritesIntoTheFolderItMade) {
    sltest::TempDir dir;
    const std::string root = dir / "backup";
    fs::create_directories(root + "/sub");
    MakeZip(root + "/x.zip", {{"top.txt", "top"}});
    sltest::WriteFile(root + "/sub/a.txt", "secret a");
    Shell("cd '" + root + "/sub' && 7zz a -tzip -mem=AES256 -p'pw 1' x.zip a.txt >/dev/null");
    fs::remove(root + "/sub/a.txt");
    const std::string out = dir / "out";
    const std::string elsewhere = dir / "elsewhere";
    fs::create_directories(out);
    fs::create_directories(elsewhere);

    TSwappingHost host;
    host.Folder = out + "/sub";
    host.Elsewhere = elsewhere;
    host.AnswerPasswords({"pw 1"});
    TZipPage page(host);
    ASSERT_TRUE(page.LoadZipArchive(root + "/x.zip", true));
    TRestoreRun run(host, "");
    TRestoreOptions options;
    options.Target = out;
    options.Overwrite = TOverwriteMode::omAlways;
    page.RunZipFiles(run, options);

    EXPECT_TRUE(host.Folder.empty()) << "the password was never asked";
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(sltest::ReadFile(out + "/sub.real/a.txt"), "secret a");
    EXPECT_EQ(sltest::ReadFile(out + "/top.txt"), "top");
}

// The time and the write protection of a restored folder are set after its files. Just
// before, the folder is swapped for a link to a folder of the attacker's (through the
// file layer's seam, at the moment the time is set): the link's folder keeps its time
// and mode, whether the folder came from a folder or from a folder entry of a zip.
TEST(FolderSwap, FolderTimeAndProtectionNeverFollowALink) {
    for (const bool fromZip : {false, true}) {
        SCOPED_TRACE(fromZip ? "zip folder entry" : "whole folder");
        sltest::TempDir dir;
        const std::string out = dir / "out";
        const std::string elsewhere = dir / "elsewhere";
        fs::create_directories(out);
        fs::create_directories(elsewhere);
        ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
        Shell("touch -d '2001-01-01 00:00' '" + elsewhere + "'");
        std::string source;
        if (fromZip) {
            source = dir / "set.zip";
            const sltest::TRunResult made =
                sltest::Run({Python(), "-c",
                             "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    d = zipfile.ZipInfo('d/', (2020, 6, 1, 12, 0, 0))\n"
                             "    d.external_attr = (0o40555 << 16) | 0x11\n"
                             "    z.writestr(d, '')\n"
                             "    z.writestr(zipfile.ZipInfo('d/f.txt', (2020, 6, 1, 12, 0, 0)), "
                             "'f')\n",
                             source});
            ASSERT_EQ(made.ExitCode, 0) << made.Output;
        } else {
            source = dir / "src";
            fs::create_directories(source + "/d");
            sltest::WriteFile(source + "/d/f.txt", "f");
            Shell("touch -d '2020-06-01 12:00' '" + source + "/d'");
            ASSERT_EQ(chmod((source + "/d").c_str(), 0555), 0);
        }
        bool swapped = false;
        TScriptedHost host;
        TRestoreRun run(host, "");
        TRestoreOptions options;
        options.Source = source;
        options.Target = out;
        options.SubDirs = true;
        options.Overwrite = TOverwriteMode::omAlways;
        {
            const sltest::FaultGuard guard([&](std::string_view step, const std::string& path) {
                if (step == "settime" && !swapped && path.ends_with("/d")) {
                    swapped = true;
                    fs::rename(out + "/d", out + "/d.real");
                    fs::create_directory_symlink(elsewhere, out + "/d");
                }
                return 0;
            });
            run.RestoreWholeDirectory(options);
        }

        ASSERT_TRUE(swapped);
        struct stat st {};
        ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(sltest::Run({"date", "-u", "-r", elsewhere, "+%Y"}).Output, "2001\n");
        // What the run made got them.
        EXPECT_EQ(sltest::ReadFile(out + "/d.real/f.txt"), "f");
        ASSERT_EQ(stat((out + "/d.real").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0222, 0u);
        EXPECT_EQ(sltest::Run({"date", "-r", out + "/d.real", "+%Y"}).Output, "2020\n");
    }
}

} // namespace
} // namespace fetchback
