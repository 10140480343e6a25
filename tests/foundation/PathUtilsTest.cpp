// Path and file-name routines: the documented results as tables, and the walk to the
// nearest existing folder on a real tree.

#include "foundation/PathUtils.h"
#include "foundation/CharsetUtils.h"
#include "foundation/StringUtils.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sl;
using sltest::TempDir;

// Pins down how paths and file names are taken apart, joined, compared, checked and shortened,
// mostly as tables of input and exact result. Most cases work on the text alone, and the names in
// them need not exist. Two tests depend on the system: one changes the working directory, which
// the whole process shares, and changes it back; the other builds a folder tree to walk up.
// Besides a leading "/", a name that starts with ":" counts as absolute throughout.
TEST(PathUtils, Extensions) {
    struct Case {
        const char* name;
        const char* ext;
        const char* del;
    };
    // Only a point in the last part of the path starts an extension, so "a.b/c" has none. A point
    // at the very end gives an empty extension, yet DelExt still removes it.
    for (const Case& c : std::initializer_list<Case>{
             {"/d/x.tar.gz", "gz", "/d/x.tar"},
             {"a.b/c", "", "a.b/c"},
             {"noext", "", "noext"},
             {"x.", "", "x"},
             {"", "", ""},
         }) {
        EXPECT_EQ(GetExt(c.name), c.ext) << c.name;
        EXPECT_EQ(DelExt(c.name), c.del) << c.name;
    }
    struct NewCase {
        const char* name;
        const char* ext;
        const char* result;
    };
    // The new extension may come with or without its point, and an empty one just removes the old.
    // An empty name stays empty instead of turning into ".ini".
    for (const NewCase& c : std::initializer_list<NewCase>{
             {"a.b/c", "ini", "a.b/c.ini"},
             {"x.txt", ".ini", "x.ini"},
             {"x.txt", "", "x"},
             {"", "ini", ""},
         })
        EXPECT_EQ(NewExt(c.name, c.ext), c.result) << c.name << " " << c.ext;
}

TEST(PathUtils, AddExt) {
    struct Case {
        const char* name;
        const char* ext;
        // In these cases 0 appends unless the name already has that extension, 1 replaces the
        // present one, and 2 appends even a second time.
        int mode;
        const char* result;
    };
    // The comparison in mode 0 ignores case, also beyond ASCII: "ÄÖ" matches "äö". A point at the
    // end of the name is used, not doubled: "report." becomes "report.txt".
    for (const Case& c : std::initializer_list<Case>{
             {"report", "txt", 0, "report.txt"},
             {"report.TXT", ".txt", 0, "report.TXT"},
             {"bild.ÄÖ", "äö", 0, "bild.ÄÖ"},
             {"report.", "txt", 2, "report.txt"},
             {"a.txt", "doc", 0, "a.txt.doc"},
             {"a.txt", "txt", 2, "a.txt.txt"},
             {"a.b", ".c", 1, "a.c"},
             {"", "txt", 0, ""},
             {"name", "", 2, "name"},
         })
        EXPECT_EQ(AddExt(c.name, c.ext, c.mode), c.result) << c.name << " " << c.mode;
}

TEST(PathUtils, JoiningNames) {
    EXPECT_EQ(AddTrailingDelimiter("/a"), "/a/");
    EXPECT_EQ(AddTrailingDelimiter("/a/"), "/a/");
    // An empty path must stay empty: a delimiter added to it would turn "no folder" into the root.
    EXPECT_EQ(AddTrailingDelimiter(""), "");
    EXPECT_EQ(AddPath("/a", "b"), "/a/b");
    EXPECT_EQ(AddPath("/a/", "b"), "/a/b");
    EXPECT_EQ(AddPath("", "b"), "b");
    EXPECT_EQ(AddPath("/a", ""), "/a");

    struct Case {
        const char* folder;
        const char* name;
        const char* ext;
        const char* result;
    };
    // Folder and extension are decided separately. An absolute name ignores the folder but still
    // gets the extension, and "task.x" keeps its own extension but still gets the folder.
    for (const Case& c : std::initializer_list<Case>{
             {"/desk", "Sl-Gadsv-task", "lnk", "/desk/Sl-Gadsv-task.lnk"},
             {"/desk/", "task.x", ".lnk", "/desk/task.x"},
             {"/desk", "/abs/t", "lnk", "/abs/t.lnk"},
             {"/desk", ":Backup:/t", "lnk", ":Backup:/t.lnk"},
             {"", "t", "lnk", "t.lnk"},
             {"/desk", "t", "", "/desk/t"},
         })
        EXPECT_EQ(MakeFileName(c.folder, c.name, c.ext), c.result) << c.name;
}

TEST(PathUtils, RelatingPaths) {
    struct Parent {
        const char* path;
        const char* parent;
    };
    // A delimiter at the end does not count as a level, so "/a/b/" gives "/a". A path with nothing
    // above it comes back unchanged, so a loop that climbs with this must stop when the result
    // equals its input.
    for (const Parent& c : std::initializer_list<Parent>{
             {"/a/b/", "/a"}, {"/a/b/c", "/a/b"}, {"/a", "/a"}, {"a/b", "a"}, {"a", "a"}})
        EXPECT_EQ(GetParentDir(c.path), c.parent) << c.path;

    struct Pair {
        const char* first;
        const char* second;
        bool sub;  // IsSubPath(first, second)
        bool same; // SamePath(first, second)
        const char* relative;
    };
    // Whole folder names are compared, not just leading text, so "/a/b" does not contain
    // "/a/bc/d". A path counts as lying below itself, with an empty relative path.
    // MakeRelativePath returns the second path unchanged when it is not below the first, and an
    // empty path contains nothing and equals nothing, not even another empty one.
    for (const Pair& c : std::initializer_list<Pair>{
             {"/Data", "/Data/x", true, false, "x"},
             {"/Data/", "/Data/x/y.txt", true, false, "x/y.txt"},
             {"/Data", "/data/x", false, false, "/data/x"}, // names are exact here
             {"/Dat", "/Data", false, false, "/Data"},
             {"/a/b", "/a/b/", true, true, ""},
             {"/a/b", "/a/bc/d", false, false, "/a/bc/d"},
             {"", "/x", false, false, "/x"},
             {"", "", false, false, ""},
         }) {
        EXPECT_EQ(IsSubPath(c.first, c.second), c.sub) << c.first << " " << c.second;
        EXPECT_EQ(SamePath(c.first, c.second), c.same) << c.first << " " << c.second;
        EXPECT_EQ(MakeRelativePath(c.first, c.second), c.relative) << c.first << " " << c.second;
    }

    for (const char* path : {"/x", ":Backup disk:/Data", ":"})
        EXPECT_TRUE(IsAbsolutePath(path)) << path;
    // In "a:b" the colon does not lead, so the name is relative.
    for (const char* path : {"x/y", "", "a:b", "./x"})
        EXPECT_FALSE(IsAbsolutePath(path)) << path;
    EXPECT_EQ(MakeAbsolutePath("/base", "x/y"), "/base/x/y");
    EXPECT_EQ(MakeAbsolutePath("/base/", "/abs"), "/abs");
    EXPECT_EQ(MakeAbsolutePath("/base", ":Vol:/x"), ":Vol:/x");
}

TEST(PathUtils, ExpandPathAgainstCurrentFolder) {
    TempDir dir;
    const std::string before = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // Read back after the change of folder, because the system reports the path with symbolic
    // links resolved, which may differ from the temporary folder's own name.
    const std::string here = std::filesystem::current_path();
    EXPECT_EQ(ExpandPath("x/../y"), here + "/y");
    // The "." parts go, but the delimiter at the end stays.
    EXPECT_EQ(ExpandPath("./a/./b/"), here + "/a/b/");
    // An absolute path is returned as it is, even with ".." in it; only relative ones are worked
    // out.
    EXPECT_EQ(ExpandPath("/abs/../kept"), "/abs/../kept");
    EXPECT_EQ(ExpandPath(""), "");
    // Later tests run in the same process and would otherwise start in the temporary folder.
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(PathUtils, ExistingDirWalksUpButNotOntoTheDrive) {
    TempDir dir;
    std::filesystem::create_directories(dir / "x");
    const std::string def = "/default";
    // The walk drops z, then y, and stops at x, the first folder that exists.
    EXPECT_EQ(GetExistingDir(dir / "x/y/z", def), dir / "x");
    EXPECT_EQ(GetExistingDir(dir / "x/y/z/", def), dir / "x");
    EXPECT_EQ(GetExistingDir(dir / "x", def), dir / "x");
    EXPECT_EQ(GetExistingDir("", def), def);
    // Only paths starting with "/" are walked here; a relative one or one with a volume name gives
    // the default at once.
    EXPECT_EQ(GetExistingDir("relative/x", def), def);
    EXPECT_EQ(GetExistingDir(":Backup disk:/Data/x", def), def);
    // Nothing exists below the root, and the root itself does not count as a find, so the default
    // is returned.
    EXPECT_EQ(GetExistingDir("/no-such-top-folder-here/a/b", def), def);
    // /proc is a mount point: reaching it is reaching the drive, as with "D:" alone.
    EXPECT_EQ(GetExistingDir("/proc/no-such-entry/deeper", def), def);
}

TEST(PathUtils, FileNameCharacters) {
    for (const char* name : {"", "ok name.txt", "ü.txt", "a;b,c=d"})
        EXPECT_TRUE(IsValidFileName(name)) << name;
    for (const char* name :
         {"a:b", "a/b", "a\\b", "a*", "a?", "\"a\"", "<a", "a>", "a|b", "a\tb", "a\nb"})
        EXPECT_FALSE(IsValidFileName(name)) << name;
    // The length is given because the name holds a zero byte; without it only "a" would arrive,
    // which is a valid name.
    EXPECT_FALSE(IsValidFileName(std::string("a\0b", 3)));
    // Each forbidden character becomes one "_", so the number of characters stays the same; blanks
    // and "ü" are kept.
    EXPECT_EQ(ReplaceInvalidChars("Mail: a/b*c?ü", '_'), "Mail_ a_b_c_ü");

    EXPECT_FALSE(IsRealDir("."));
    EXPECT_FALSE(IsRealDir(".."));
    EXPECT_TRUE(IsRealDir(".hidden"));
    // The second argument is a set of characters, and a name that starts with one of them is not
    // counted as a real folder.
    EXPECT_FALSE(IsRealDirEx(".hidden", "."));
    EXPECT_FALSE(IsRealDirEx("$x", "_$"));
    EXPECT_TRUE(IsRealDirEx("x", "_$"));
}

TEST(PathUtils, ShortenPath) {
    struct Case {
        const char* path;
        size_t max;
        const char* result;
    };
    // Folders are dropped from just before the last part until the text fits. At 20,
    // "/one/two/.../file.txt" has 21 characters, so "two" goes as well. A path is left whole only
    // when it is shorter than the maximum, or when the maximum is too small, as with 3. If the
    // last part alone is too long, its end is kept: at 10, "..." and the last seven characters.
    for (const Case& c : std::initializer_list<Case>{
             {"C:/one/two/three/file.txt", 20, "C:/one/.../file.txt"},
             {"/one/two/three/file.txt", 20, "/one/.../file.txt"},
             {"/one/two/three/file.txt", 22, "/one/two/.../file.txt"},
             {"/one/two/three/file.txt", 24, "/one/two/three/file.txt"},
             {"/one/two/three/file.txt", 23, "/one/two/.../file.txt"}, // as long as the maximum
             {"/one/two/three/file.txt", 3, "/one/two/three/file.txt"},
             {"/one/two/three/dir/", 12, "/.../dir/"},
             {"averyveryverylongfilename.txt", 10, "...ame.txt"},
             {"/a/averyveryverylongfilename.txt", 12, "...ename.txt"},
         })
        EXPECT_EQ(ShortenPath(c.path, c.max), c.result) << c.path << " " << c.max;

    // Whatever the maximum, the result fits and never splits a character.
    for (const std::string path : {"/häuser/ärger/öl/überall/ßtraße.txt", "/ä/€€€€€€€€€€€€€€€",
                                   "日本語のファイル名.txt", "/a/b"}) {
        // Starts at 4, the least that holds "..." and one character, and ends one past the full
        // length, where the path is first shown whole.
        for (size_t max = 4; max <= Utf8Length(path) + 1; ++max) {
            const std::string shown = ShortenPath(path, max);
            EXPECT_LE(Utf8Length(shown), max) << path << " " << max;
            // "€" takes three bytes, so a cut counted in bytes would leave broken UTF-8 here.
            EXPECT_TRUE(IsValidUtf8(shown)) << path << " " << max;
        }
    }
}
