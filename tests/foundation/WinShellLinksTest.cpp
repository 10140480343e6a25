// Shell links as desktop entries: what is written reads back whole, and the desktop's
// own launcher (gio) starts the program with exactly the arguments and folder given.

#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sl;
using sltest::TempDir;

namespace {

void ExpectSame(const TShortcut& a, const TShortcut& b, const std::string& what) {
    EXPECT_EQ(a.Target, b.Target) << what;
    EXPECT_EQ(a.Arguments, b.Arguments) << what;
    EXPECT_EQ(a.WorkingDir, b.WorkingDir) << what;
    EXPECT_EQ(a.Description, b.Description) << what;
    EXPECT_EQ(a.IconFile, b.IconFile) << what;
    EXPECT_EQ(a.IconIndex, b.IconIndex) << what;
    EXPECT_EQ(a.RunAsAdmin, b.RunAsAdmin) << what;
}

} // namespace

TEST(WinShellLinks, EveryFieldReadsBack) {
    TempDir dir;
    // Arguments are compared as one raw string, not word by word, so the three blanks after 100%
    // and the doubled quotes must survive as they stand. The other fields carry what an entry file
    // has to escape or could lose: a line break, a leading blank, letters outside ASCII, an icon
    // index.
    const TShortcut cases[] = {
        {"/opt/Stowline 6/Stowline", "/prompt:wait \"/ini:/tmp/a b/\" \"say \"\"hi\"\"\"",
         "/home/u/work dir", "Backup of \"Docs\"\nsecond line", "/opt/icons/sl.png", 2, true},
        {"/usr/bin/runbell", "/group:100%   $HOME `x` \\\\server\\share ~ a;b", "", "", "", 0,
         false},
        {"/bin/true", "", "/", " leading blank", "", 0, true},
        {"/x/ä ö/prog", "\"\"", "/tmp", "Ünïcödé", "icon-name", 0, false},
    };
    int n = 0;
    for (const TShortcut& c : cases) {
        const std::string link = dir / ("link" + std::to_string(++n) + ".desktop");
        ASSERT_EQ(MakeShortcutEx(link, c.Target, c.IconFile, c.Arguments, c.WorkingDir,
                                 c.Description, c.IconIndex, c.RunAsAdmin),
                  0);
        // A new object each round, so a field the reader fails to set cannot pass with the last
        // round's value.
        TShortcut back;
        ASSERT_EQ(ReadShortcutEx(link, back), 0) << link;
        ExpectSame(back, c, link);
        struct stat st {};
        ASSERT_EQ(stat(link.c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR);
    }
    // The short forms.
    const std::string link = dir / "short.desktop";
    ASSERT_EQ(MakeShortcut(link, "/bin/prog", "-a b", "/tmp", "desc", true), 0);
    std::string target, args, work, desc;
    bool admin = false;
    EXPECT_EQ(ReadShortcutEx(link, target, args, work, desc, admin), 0);
    EXPECT_TRUE(admin);
    EXPECT_TRUE(ReadShortcut(link, target, args, work, desc));
    EXPECT_EQ(target, "/bin/prog");
    EXPECT_EQ(args, "-a b");
    // The short form takes no icon, so the entry names the program itself. The raw text is
    // searched because the short readers do not return the icon.
    EXPECT_EQ(sltest::ReadFile(link).find("Icon=/bin/prog\n") != std::string::npos, true);
}

TEST(WinShellLinks, WritingAgainKeepsTheFlagAndReplacesTheFile) {
    TempDir dir;
    const std::string link = dir / "again.desktop";
    ASSERT_EQ(MakeShortcut(link, "/bin/a", "", "", "", true), 0);
    const std::string first = sltest::ReadFile(link);
    ASSERT_EQ(MakeShortcut(link, "/bin/a", "", "", "", true), 0);
    // The same call twice must give the same bytes: nothing is appended and nothing in the file
    // depends on the time of writing. The third call then shows that the administrator flag is not
    // carried over from the old file.
    EXPECT_EQ(sltest::ReadFile(link), first);
    ASSERT_EQ(MakeShortcut(link, "/bin/b", "", "", "", false), 0);
    TShortcut back;
    ASSERT_EQ(ReadShortcutEx(link, back), 0);
    EXPECT_EQ(back.Target, "/bin/b");
    EXPECT_FALSE(back.RunAsAdmin);
}

TEST(WinShellLinks, FailuresGiveTheirCodes) {
    TempDir dir;
    TShortcut back;
    // Filled beforehand to show that a failed read clears the result instead of leaving old values
    // in it.
    back.Target = "old";
    EXPECT_EQ(ReadShortcutEx(dir / "missing.desktop", back), 2);
    EXPECT_EQ(back.Target, "");
    sltest::WriteFile(dir / "text.desktop", "just text\n");
    EXPECT_EQ(ReadShortcutEx(dir / "text.desktop", back), EINVAL);
    sltest::WriteFile(dir / "noexec.desktop", "[Desktop Entry]\nType=Application\n");
    EXPECT_EQ(ReadShortcutEx(dir / "noexec.desktop", back), EINVAL);
    // The quote opened before /bin/x is never closed, so the command has no certain end and is
    // refused.
    sltest::WriteFile(dir / "open.desktop", "[Desktop Entry]\nExec=\"/bin/x\n");
    EXPECT_EQ(ReadShortcutEx(dir / "open.desktop", back), EINVAL);
    EXPECT_EQ(MakeShortcut(dir / "no/folder/x.desktop", "/bin/a", "", "", "", false), ENOENT);
    EXPECT_EQ(MakeShortcut(dir / "x.desktop", "", "", "", "", false), EINVAL);
    std::string t, a, w, d;
    EXPECT_FALSE(ReadShortcut(dir / "missing.desktop", t, a, w, d));
}

TEST(WinShellLinks, AnEntryMadeElsewhereReads) {
    TempDir dir;
    // Four backslashes reach the file before "text"; undoing the entry's string escapes leaves
    // two. %f is a placeholder for a file and drops out, %% becomes one percent sign. In the
    // comment \s turns into a blank, while \" is no escape of the format and keeps its backslash.
    // The Exec of the action group must not replace the main one.
    sltest::WriteFile(dir / "other.desktop",
                      "# made by a desktop\n[Desktop Entry]\nName=Other\nName[de]=Andere\n"
                      "Exec=\"/opt/my prog/run\" --file %f \"50%%\" plain\\\\\\\\text\n"
                      "Path=/srv\nComment=Says \\\"hi\\\"\\s\n\n[Desktop Action new]\nExec=x\n");
    TShortcut back;
    ASSERT_EQ(ReadShortcutEx(dir / "other.desktop", back), 0);
    EXPECT_EQ(back.Target, "/opt/my prog/run");
    // Split before comparing, so the test fixes the arguments and not the way the reader quotes
    // them.
    EXPECT_EQ(SplitCommandLine(back.Arguments),
              (std::vector<std::string>{"--file", "50%", "plain\\\\text"}));
    EXPECT_EQ(back.WorkingDir, "/srv");
    EXPECT_EQ(back.Description, "Says \\\"hi\\\" ");
    EXPECT_FALSE(back.RunAsAdmin);
}

// A program's icon is the picture beside it with its name; a dot in a folder's name is no
// extension, and a missing picture (or a folder in its place) gives no icon at all.
TEST(WinShellLinks, TheProgramsIconIsThePictureBesideIt) {
    TempDir dir;
    const std::string folder = dir / "my.progs";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    sltest::WriteFile(folder + "/timewright.png", "png");
    sltest::WriteFile(folder + "/tool.png", "png");
    // A trap for the runbell case: cutting the path at its last dot, which is in the folder's
    // name, would lead to this picture.
    sltest::WriteFile(dir / "my.png", "png");
    ASSERT_EQ(mkdir((folder + "/gadgetsave.png").c_str(), 0755), 0);
    const struct {
        std::string Program, Icon;
    } cases[] = {
        {folder + "/timewright", folder + "/timewright.png"},
        {folder + "/tool.bin", folder + "/tool.png"},
        {folder + "/runbell", ""},
        {folder + "/gadgetsave", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgramIconFile(c.Program), c.Icon) << c.Program;
}

TEST(WinShellLinks, TheDesktopsLauncherStartsTheProgramAsWritten) {
    if (access("/usr/bin/gio", X_OK) != 0)
        GTEST_SKIP() << "gio is not installed";
    TempDir dir;
    const std::string work = dir / "work dir";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    const std::string record = dir / "record.txt";
    const std::string link = dir / "Stowline task.desktop";
    const std::string args =
        "/prompt:wait \"/ini:/tmp/a b/\" \"100%\" \"$HOME\" \"back\\slash\" \"say \"\"hi\"\"\"";
    ASSERT_EQ(MakeShortcut(link, sltest::StandinPath(), args, work, "A task", false), 0);
    const auto r = sltest::Run({"/usr/bin/gio", "launch", link}, {"STANDIN_RECORD=" + record});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The record holds the working folder first, then one argument per line with its quoting
    // undone: "say ""hi""" arrives as say "hi".
    const std::string expected =
        work + "\n/prompt:wait\n/ini:/tmp/a b/\n100%\n$HOME\nback\\slash\nsay \"hi\"\n";
    std::string got;
    // gio may return before the program has written its record, so the test polls, at most 1200
    // times 50 ms, about a minute. It waits for the whole text because a read can catch the file
    // half written.
    for (int i = 0; i < 1200 && got != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A read that throws, as before the record exists, counts as one more round of waiting.
        try {
            got = sltest::ReadFile(record);
        } catch (...) {
        }
    }
    EXPECT_EQ(got, expected);
}
