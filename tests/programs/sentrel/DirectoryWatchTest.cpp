// The directory watcher on real inotify: temporary trees changed by the shell's own tools,
// and what reaches the owner's thread.

#include "WatchTestSupport.h"

#include "support/FakeMountTree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

using namespace sentreltest;
using sl::TDirectoryWatch;
using sl::TWatchAction;
using sl::TWatchOption;

namespace {

// Parents are made as needed and a folder that exists is no error, so callers may list "c" and
// then "c/below".
void MakeDirs(const std::string& path) {
    std::filesystem::create_directories(path);
}

// A plain prefix comparison that keeps the order of arrival. The closing slash matters: "in/"
// leaves out the folder "in" itself, and "a/link/" does not match "a/link2".
std::vector<TChange> Below(const std::vector<TChange>& changes, const std::string& prefix) {
    std::vector<TChange> below;
    for (const TChange& change : changes)
        if (change.Name.starts_with(prefix))
            below.push_back(change);
    return below;
}

} // namespace

TEST_F(WatchTest, ChangesInASubfolderArriveInOrderWithTheirRelativeNames) {
    MakeDirs(Dir / "a/b");
    StartWatch(Dir.Path());
    // The commands are chained with &&, so each change is complete before the next begins, and
    // waiting for the last one is enough to compare the whole list.
    Shell("echo one > a/b/f && echo two >> a/b/f && mv a/b/f a/b/g && rm a/b/g");
    ASSERT_TRUE(WaitForChange(kRemoved, "a/b/g"));
    const std::vector<TChange> expected = {{kAdded, "a/b/f"},
                                           {kModified, "a/b/f"},
                                           {kRenamedOld, "a/b/f"},
                                           {kRenamedNew, "a/b/g"},
                                           {kRemoved, "a/b/g"}};
    // The file is written twice, yet the folded list holds a single kModified for it.
    EXPECT_EQ(Folded(), expected);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(WatchTest, ARenamedFolderCarriesTheNamesBelowIt) {
    MakeDirs(Dir / "a/b");
    StartWatch(Dir.Path());
    // An inotify event names just the entry inside its watched folder, so the watcher has to put
    // the path together itself. After "mv a c" the watch on the old a/b must report c/b/new, and
    // after the second move c/d/newer.
    Shell("mv a c && echo x > c/b/new && mv c/b c/d && echo y > c/d/newer");
    ASSERT_TRUE(WaitForChange(kAdded, "c/d/newer"));
    // Both halves of a rename must be neighbours, the old name directly before the new one. The
    // check against end() comes before it + 1 is read.
    const auto renameOf = [&](const std::string& from, const std::string& to) {
        const auto it = std::find(Changes.begin(), Changes.end(), TChange{kRenamedOld, from});
        return it != Changes.end() && it + 1 != Changes.end() &&
               *(it + 1) == TChange{kRenamedNew, to};
    };
    EXPECT_TRUE(renameOf("a", "c"));
    EXPECT_TRUE(renameOf("c/b", "c/d"));
    EXPECT_TRUE(Has(kAdded, "c/b/new"));
    // A path kept from before the rename would show up here as a/b/new.
    EXPECT_TRUE(Below(Changes, "a/").empty());
}

TEST_F(WatchTest, MovesOutOfTheTreeAreRemovalsAndMovesInAreAdditions) {
    sltest::TempDir outside;
    MakeDirs(Dir / "gone/inner");
    sltest::WriteFile(Dir / "leaving.txt", "x");
    MakeDirs(outside / "src/deep");
    for (int i = 0; i < 100; ++i)
        sltest::WriteFile(outside / ("src/f" + std::to_string(i)), std::to_string(i));
    sltest::WriteFile(outside / "src/deep/g", "g");
    StartWatch(Dir.Path());

    // The file "late" is written after its folder has left the tree. An inotify watch stays with a
    // folder when it moves, so one not taken off would still report it under "gone/". The folder
    // src comes in under the new name "in".
    Shell("mv leaving.txt '" + outside.Path() + "/' && mv gone '" + outside.Path() +
          "/gone' && echo late > '" + outside.Path() + "/gone/inner/late' && mv '" +
          outside.Path() + "/src' in && touch end");
    ASSERT_TRUE(WaitForChange(kAdded, "end"));

    EXPECT_TRUE(Has(kRemoved, "leaving.txt"));
    EXPECT_TRUE(Has(kRemoved, "gone"));
    EXPECT_TRUE(Below(Changes, "gone/").empty()) << "a folder moved away is no longer watched";
    // The folder that came in is read through: every file in it is new here, once.
    const auto in = Below(Changes, "in/");
    // 100 files f0 to f99, the folder in/deep and the file in/deep/g make 102. The folder "in" is
    // outside the prefix, and a name told twice would raise the count.
    EXPECT_EQ(in.size(), 102u);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(Has(kAdded, "in/f" + std::to_string(i))) << i;
    EXPECT_TRUE(Has(kAdded, "in/deep/g"));
    EXPECT_TRUE(Has(kAdded, "in"));

    // And it is watched from now on.
    Shell("echo more > in/deep/h");
    EXPECT_TRUE(WaitForChange(kAdded, "in/deep/h"));
}

// A folder moved out of the tree and straight back keeps its old watch in the kernel: it
// is still read through as a folder come in, and changes in it are still seen.
TEST_F(WatchTest, AFolderMovedOutAndStraightBackIsReadAndStaysWatched) {
    sltest::TempDir outside;
    MakeDirs(Dir / "docs/sub");
    sltest::WriteFile(Dir / "docs/a.txt", "a");
    sltest::WriteFile(Dir / "docs/sub/b.txt", "b");
    StartWatch(Dir.Path());
    Shell("mv docs '" + outside.Path() + "/docs' && mv '" + outside.Path() +
          "/docs' docs && touch end");
    ASSERT_TRUE(WaitForChange(kAdded, "end"));
    // The folder is back under its old name at the end, but the owner still hears of its removal
    // and then of the files as additions.
    EXPECT_TRUE(Has(kRemoved, "docs"));
    EXPECT_TRUE(Has(kAdded, "docs/a.txt"));
    EXPECT_TRUE(Has(kAdded, "docs/sub/b.txt"));
    Shell("echo c > docs/sub/c.txt");
    EXPECT_TRUE(WaitForChange(kAdded, "docs/sub/c.txt"));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(WatchTest, NewFoldersAreWatchedBeforeTheirFirstFile) {
    StartWatch(Dir.Path());
    // mkdir -p and touch can be done before the watcher has put a watch on the new folders. A file
    // made in that gap causes no event of its own and has to be found by reading the new folder.
    Shell("for i in $(seq 200); do mkdir -p x$i/y/z && touch x$i/y/z/f; done");
    std::vector<std::string> missing;
    // The list is built afresh at each try, and the result of the wait is not needed: on a timeout
    // the names still missing stay in the list for the check below.
    WaitFor([&] {
        missing.clear();
        for (int i = 1; i <= 200; ++i)
            if (!Has(kAdded, "x" + std::to_string(i) + "/y/z/f"))
                missing.push_back("x" + std::to_string(i));
        return missing.empty();
    });
    // The streamed part is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(missing.empty()) << missing.size() << " files never reported, first "
                                 << missing.front();
}

TEST_F(WatchTest, OnlyTheChosenActionsAndOptionsArrive) {
    MakeDirs(Dir / "a");
    StartWatch(Dir.Path(), [](TDirectoryWatch& w) {
        w.SetWatchActions(sl::WatchActionBit(TWatchAction::waAdded));
    });
    Shell("echo 1 > a/f && echo 2 >> a/f && mv a/f a/g && rm a/g && touch end");
    ASSERT_TRUE(WaitForChange(kAdded, "end"));
    // The rename to a/g is not turned into an addition of a/g; with its action switched off it is
    // left out altogether.
    EXPECT_EQ(Folded(), (std::vector<TChange>{{kAdded, "a/f"}, {kAdded, "end"}}));

    // Folder names only: files and their contents are not watched for.
    Watch->SetWatchActions(sl::AllWatchActions);
    Watch->SetWatchOptions(sl::WatchOptionBit(TWatchOption::woDirName));
    // The list is compared as a whole below, so the changes of the first part have to go.
    Changes.clear();
    ASSERT_TRUE(Ready.WaitFor(2)); // the watcher restarted with the new options
    // The first script removed a/g, so the append creates it anew, and still neither it nor d/f
    // may be told. The end marker is a folder because a file would not be reported under this
    // option.
    Shell("mkdir d && echo 1 > d/f && echo 2 >> a/g && mv d e && mkdir end-dir");
    ASSERT_TRUE(WaitForChange(kAdded, "end-dir"));
    EXPECT_EQ(Changes,
              (std::vector<TChange>{
                  {kAdded, "d"}, {kRenamedOld, "d"}, {kRenamedNew, "e"}, {kAdded, "end-dir"}}));
}

TEST_F(WatchTest, WithoutTheSubtreeOnlyTheFolderItselfIsWatched) {
    MakeDirs(Dir / "a");
    StartWatch(Dir.Path(), [](TDirectoryWatch& w) { w.SetWatchSubTree(false); });
    Shell("touch a/inner && mkdir b && touch b/inner && touch end");
    ASSERT_TRUE(WaitForChange(kAdded, "end"));
    // b is an entry of the watched folder itself and is reported; what is created inside it is
    // not, nor is a/inner.
    EXPECT_EQ(Added(), (std::vector<TChange>{{kAdded, "b"}, {kAdded, "end"}}));
}

TEST_F(WatchTest, StartRefusesWhatItCannotWatch) {
    sltest::WriteFile(Dir / "file", "x");
    // Blank names are refused with code 0, as no system call failed. The other messages end in the
    // errno value, on Linux 2 for ENOENT and 20 for ENOTDIR.
    const struct {
        std::string folder;
        int code;
        std::string message;
    } cases[] = {
        {"", 0, "Please specify a directory to watch"},
        {"   ", 0, "Please specify a directory to watch"},
        {Dir / "missing", ENOENT,
         "Error trying to create file handle for \"" + (Dir / "missing") + "\". Error code: 2"},
        {Dir / "file", ENOTDIR,
         "Error trying to create file handle for \"" + (Dir / "file") + "\". Error code: 20"},
    };
    for (const auto& c : cases) {
        TDirectoryWatch watch(1, Loop.Poster());
        int changes = 0;
        watch.SetOnChange([&](TDirectoryWatch&) { ++changes; });
        watch.SetDirectory(c.folder);
        // Setting the folder may itself count as a change, so the counter starts again here and
        // the check at the end speaks for the failed Start alone.
        changes = 0;
        try {
            watch.Start();
            ADD_FAILURE() << "started on \"" << c.folder << "\"";
        } catch (const sl::EDirectoryWatchError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
        EXPECT_FALSE(watch.Running());
        EXPECT_EQ(changes, 0);
    }
}

TEST_F(WatchTest, NetworkAndFuseFoldersAreRefusedWithTheReason) {
    sltest::FakeMountTree mounts;
    const struct {
        const char* type;
        const char* source;
        bool refused;
    } cases[] = {
        {"nfs4", "server:/export", true},
        {"cifs", "//server/share", true},
        {"fuse.sshfs", "user@host:/home", true},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", true}, // a phone: its own changes never pass here
        {"fuseblk", "/dev/sdb1", false},         // a local disk through FUSE
        {"ext4", "/dev/sda1", false},
    };
    for (const auto& c : cases) {
        // Each mount point is named after its type, so the message must hold the type twice: in
        // the quoted folder and in brackets.
        const std::string folder = mounts / c.type;
        mounts.Mount(folder, c.type, c.source);
        TDirectoryWatch watch(1, Loop.Poster());
        // The closing slash is given on purpose; the message below is expected to name the folder
        // without it.
        watch.SetDirectory(folder + "/");
        if (!c.refused) {
            EXPECT_NO_THROW(watch.Start()) << c.type;
            EXPECT_TRUE(watch.Running());
            continue;
        }
        try {
            watch.Start();
            ADD_FAILURE() << "watching " << c.type;
        } catch (const sl::EDirectoryWatchError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("\"" + folder + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("(") + c.type + ")"), std::string::npos) << message;
            EXPECT_EQ(e.ErrorCode(), EOPNOTSUPP);
        }
        EXPECT_FALSE(watch.Running());
    }
}

TEST_F(WatchTest, StartTwiceAndEqualValuesChangeNothing) {
    sltest::TempDir other;
    int changes = 0;
    StartWatch(Dir.Path(),
               [&](TDirectoryWatch& w) { w.SetOnChange([&](TDirectoryWatch&) { ++changes; }); });
    // Starting counts as one change; the calls that follow must leave it at that.
    EXPECT_EQ(changes, 1);
    Watch->Start();
    // The blanks around the name are trimmed before it is compared, so this is the same folder and
    // no reason to restart.
    Watch->SetDirectory("  " + Dir.Path() + " ");
    Watch->SetWatchSubTree(true);
    Watch->SetWatchActions(sl::AllWatchActions);
    Watch->SetWatchOptions(sl::AllWatchOptions);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Ready.Count(), 1) << "no restart";

    // Another folder restarts the watcher there.
    Watch->SetDirectory(other.Path());
    // Moving to another folder is one change for the owner, from 1 to 2, although the watcher
    // restarts for it.
    EXPECT_EQ(changes, 2);
    // Files written before the new watch stands might go unreported, so the test waits for the
    // second readiness first.
    ASSERT_TRUE(Ready.WaitFor(2));
    sltest::WriteFile(Dir / "old-folder", "x");
    sltest::WriteFile(other / "new-folder", "x");
    ASSERT_TRUE(WaitForChange(kAdded, "new-folder"));
    EXPECT_FALSE(Has(kAdded, "old-folder"));

    Watch->Stop();
    EXPECT_FALSE(Watch->Running());
    // Stopping a running watcher is a change, stopping it again is not.
    EXPECT_EQ(changes, 3);
    Watch->Stop();
    EXPECT_EQ(changes, 3);
}

TEST_F(WatchTest, ADeletedOrMovedFolderIsAnErrorTheOwnerHears) {
    for (const char* script : {"rm -r root", "mv root moved"}) {
        // The watched folder lies inside the test's own folder, so it can be deleted or moved
        // without taking the fixture's folder along.
        const std::string root = Dir / "root";
        MakeDirs(root + "/sub");
        sltest::WriteFile(root + "/sub/f", "x");
        // Left over from the first round, an error would end the wait below at once and a removal
        // of sub/f would pass for a new one.
        Changes.clear();
        Errors.clear();
        StartWatch(root);
        Shell(script);
        ASSERT_TRUE(WaitFor([&] { return !Errors.empty(); })) << script;
        EXPECT_EQ(Errors.front().first, ENOENT);
        EXPECT_EQ(Errors.front().second,
                  "The watched directory \"" + root + "\" was deleted or moved");
        // Just rm takes the files away one by one; after mv they still exist inside the moved
        // folder, so no removal is expected for them.
        if (std::string(script).starts_with("rm")) {
            EXPECT_TRUE(Has(kRemoved, "sub/f")) << "what went before the folder is still told";
        }
        EXPECT_TRUE(Watch->Running()) << "the owner stops it";
        Watch->Stop();
        EXPECT_FALSE(Watch->Running());
        // After the rm round there is no such folder, which remove_all accepts.
        std::filesystem::remove_all(Dir / "moved");
    }
}

TEST_F(WatchTest, AFolderWithoutAWatchIsReportedAndTheRestGoesOn) {
    for (const char* folder : {"a", "b", "b2", "c", "c/below"})
        MakeDirs(Dir / folder);
    // The hook gets the path relative to the watched folder and answers with the errno to fail
    // with, or 0 to go on. Two folders hit the limit so that the test can tell one report from
    // two.
    Hooks.BeforeAddWatch = [](const std::string& path) {
        if (path == "b" || path == "b2")
            return ENOSPC;
        return path == "c" ? EACCES : 0;
    };
    StartWatch(Dir.Path());
    // The folder n comes after the limit was hit and must still get its watch, which n/x shows.
    Shell("touch a/x b/x b2/x c/x c/below/x x && mkdir n && touch n/x && touch end");
    ASSERT_TRUE(WaitForChange(kAdded, "end"));

    ASSERT_EQ(Errors.size(), 2u);
    // Sorting by code, EACCES (13) before ENOSPC (28) on Linux, makes the checks independent of
    // the order of arrival.
    std::sort(Errors.begin(), Errors.end());
    EXPECT_EQ(Errors[0].first, EACCES);
    EXPECT_NE(Errors[0].second.find("\"" + (Dir / "c") + "\""), std::string::npos)
        << Errors[0].second;
    EXPECT_EQ(Errors[1].first, ENOSPC) << "the limit is told once, not for every folder";
    EXPECT_NE(Errors[1].second.find("fs.inotify.max_user_watches"), std::string::npos)
        << Errors[1].second;
    for (const char* seen : {"a/x", "x", "n/x"})
        EXPECT_TRUE(Has(kAdded, seen)) << seen;
    // The hook lets c/below pass, yet its file stays unreported too: a folder without a watch is
    // not followed further down.
    for (const char* unseen : {"b/x", "b2/x", "c/x", "c/below/x"})
        EXPECT_TRUE(Below(Changes, unseen).empty()) << unseen;
}

TEST_F(WatchTest, NoWatchForTheFolderItselfFailsTheStart) {
    // The empty path is the watched folder itself. Without that watch there is nothing to go on
    // with, so Start throws here, where a subfolder would just give an error to the owner.
    Hooks.BeforeAddWatch = [](const std::string& path) { return path.empty() ? ENOSPC : 0; };
    TDirectoryWatch watch(1, Loop.Poster());
    watch.SetTestHooks(Hooks);
    watch.SetDirectory(Dir.Path());
    try {
        watch.Start();
        ADD_FAILURE() << "started without a watch";
    } catch (const sl::EDirectoryWatchError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOSPC);
        EXPECT_NE(std::string(e.what()).find("fs.inotify.max_user_watches"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(watch.Running());
}

TEST_F(WatchTest, LinksToFoldersAreNotFollowed) {
    sltest::TempDir outside;
    MakeDirs(outside / "target");
    MakeDirs(Dir / "a");
    ASSERT_EQ(symlink((outside / "target").c_str(), (Dir / "a/link").c_str()), 0);
    // A folder that holds a link to itself would be an endless tree if followed.
    ASSERT_EQ(symlink(Dir.Path().c_str(), (Dir / "a/loop").c_str()), 0);
    StartWatch(Dir.Path());
    // The file is written by its real path behind the link; a watcher that followed a/link would
    // report it as a/link/unseen.
    sltest::WriteFile(outside / "target/unseen", "x");
    Shell("touch a/link2 && touch end");
    ASSERT_TRUE(WaitForChange(kAdded, "end"));
    EXPECT_TRUE(Below(Changes, "a/link/").empty());
    // A change right beside the links shows that a itself is watched, so the silence about a/link/
    // means something.
    EXPECT_TRUE(Has(kAdded, "a/link2"));
}

TEST_F(WatchTest, AHandlerThatThrowsLosesNoChange) {
    StartWatch(Dir.Path());
    bool thrown = false;
    Watch->SetOnNotify(
        [&](TDirectoryWatch&, int32_t, TWatchAction action, const std::string& name) {
            // The change is recorded before the throw, so "first" counts as delivered; a second
            // delivery of it would appear in the list below.
            Changes.push_back({action, name});
            if (name == "first" && !thrown) {
                thrown = true;
                throw std::runtime_error("handler failed");
            }
        });
    Shell("touch first second third");
    // The handler runs inside the wait, on the test's thread, so its exception comes out here and
    // ends the wait early. The next wait has to bring the changes that were still outstanding.
    EXPECT_THROW(WaitForChange(kAdded, "third"), std::runtime_error);
    ASSERT_TRUE(WaitForChange(kAdded, "third"));
    EXPECT_EQ(Added(),
              (std::vector<TChange>{{kAdded, "first"}, {kAdded, "second"}, {kAdded, "third"}}));
}

TEST(MatchList, SortedWithoutRegardToCaseAndEachNameOnce) {
    sl::TMatchList list;
    for (const char* name : {"sub\\B", "Ärger", "sub\\a", "SUB\\b", "ärger", "txt", "TXT"})
        list.Add(name);
    // Seven names leave four, as Ärger, sub\B and txt each come in two spellings. Case is ignored
    // for Ä and ä as well, although Ärger sorts after txt and not among the names with A.
    ASSERT_EQ(list.Count(), 4u);
    EXPECT_EQ(list[0], "sub\\a");
    EXPECT_EQ(list[1], "sub\\B") << "the first spelling stays";
    EXPECT_EQ(list[2], "txt");
    EXPECT_EQ(list[3], "Ärger");
    EXPECT_EQ(list.IndexOf("SUB\\A"), 0);
    EXPECT_EQ(list.IndexOf("äRGER"), 3);
    EXPECT_EQ(list.IndexOf("sub"), -1);
    list.Delete(1);
    EXPECT_FALSE(list.Contains("sub\\b"));
    // After the deletion three names are left, at 0 to 2, so 3 is the first index out of range.
    EXPECT_THROW(list.Delete(3), std::out_of_range);
}

TEST_F(WatchTest, AHandlerMayDestroyItsWatcher) {
    StartWatch(Dir.Path());
    Watch->SetOnNotify(
        [&](TDirectoryWatch&, int32_t, TWatchAction action, const std::string& name) {
            // The change must be recorded first: the reset destroys the watcher in the middle of
            // its own call, and nothing that belongs to it, such as name, may be used afterwards.
            Changes.push_back({action, name});
            Watch.reset();
        });
    Shell("touch one two three");
    EXPECT_TRUE(WaitFor([&] { return !Watch; }));
    // The condition is false throughout, so the loop runs for the full time and late deliveries
    // get their chance to arrive.
    Loop.RunUntil([] { return false; }, 200ms); // what was still queued finds no watcher
    EXPECT_EQ(Changes.size(), 1u);
}
