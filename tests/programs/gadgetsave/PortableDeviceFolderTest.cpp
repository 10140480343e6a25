// The object layer over a device folder (the kind a test device or a phone mount is): the
// pre-order content list, its paths and lookups, the device's properties, and the copy of
// a file object by the engine's threads.

#include "DeviceTestSupport.h"

#include "foundation/DateTimeUtils.h"
#include "platform/PortableDevicesFolder.h"
#include "support/FakeMountTree.h"
#include "transfer/WinCopyThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sl;

namespace {

// 2021-05-06 07:08:09 UTC
constexpr int64_t kPhotoTime = 1620284889;

// Every test gets its own temporary phone folder with a manager over it. SetUp only writes the
// folder; a test lists its contents itself by calling Refresh() on what Open() returns, so files
// may still be added or changed before that call. Row numbers, sizes and names checked in the
// tests come straight from the tree written here, so a file added to SetUp shifts the expected
// indexes.
class DeviceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Must stay the same path as the first entry in Named, which was put into the environment
        // before this folder existed.
        Root = Dir / "Phone";
        // The contents double as expected sizes: "first photo" is 11 bytes, "notes" and "la la"
        // are 5 each, and a.bin is 5000. device.info lies beside the storages and does not show up
        // as an object in the list.
        sltest::MakeTree(Root, {
                                   {"device.info", "# a test phone\nName=Fixture Phone\n"
                                                   "Manufacturer=Acme\nDescription=Test rig\n"
                                                   "Firmware=1.2\nModel=FX-1\nProtocol=MTP\n"
                                                   "SerialNumber=SN42\nPowerSource=1\n"
                                                   "PowerLevel=80\nDeviceType=3\n"},
                                   {"Internal/DCIM/Camera/IMG_0001.jpg", "first photo"},
                                   {"Internal/DCIM/Camera/IMG_0002.jpg", "second photo!"},
                                   {"Internal/DCIM/notes.txt", "notes"},
                                   {"Internal/Music/song.mp3", "la la"},
                                   {"Internal/empty/", ""},
                                   {"SD card/Backup/old/a.bin", std::string(5000, 'b')},
                               });
        // utimensat takes the access time first and the modification time second. Only
        // IMG_0001.jpg gets a fixed time, so time checks have to use that file.
        const timespec times[2] = {{kPhotoTime, 0}, {kPhotoTime, 0}};
        ASSERT_EQ(
            utimensat(AT_FDCWD, (Root + "/Internal/DCIM/Camera/IMG_0001.jpg").c_str(), times, 0),
            0);
        // Created last, so that the tree and its descriptor are complete whenever the manager
        // first looks at them.
        Manager = sltest::FolderDeviceManager(Dir / "run");
    }

    // Asks for the name in another letter case than the descriptor's "Fixture Phone", so each test
    // using it also relies on names being matched without regard to case. It throws because ASSERT
    // macros return without a value and cannot be used in a function that returns a reference.
    TPortableDevice& Open() {
        TPortableDevice* device = Manager->GetDeviceByName("fixture PHONE");
        if (!device)
            throw std::runtime_error("the fixture device is not listed");
        return *device;
    }

    // Members are built in the order written and destroyed in reverse: Named reads Dir in its
    // initializer, so Dir has to come first, and the manager goes away before the folder it works
    // on.
    sltest::TempDir Dir;
    // Real mounts of this machine (a phone on a FUSE mount) stay out of the list.
    sltest::FakeMountTree Mounts;
    std::string Root;
    // The second path is never created. It is there to show that a named folder that does not
    // exist adds no device and does no harm to its neighbour in the list.
    sltest::EnvGuard Named{"STOWLINE_DEVICES", (Dir / "Phone") + ":" + (Dir / "missing")};
    std::unique_ptr<TPortableDeviceManager> Manager;
};

// Follows the descriptor's values to the device's properties, then checks how lookups by name and
// by ID behave.
TEST_F(DeviceFolder, IsListedWithItsDescriptor) {
    // Two folders are named in STOWLINE_DEVICES, but only the one that exists counts.
    ASSERT_EQ(Manager->DeviceCount(), 1u);
    EXPECT_EQ(Manager->Devices().Objects(0).FriendlyName, "Fixture Phone");
    EXPECT_EQ(Manager->Devices().Strings(0), "folder:" + Root);
    TPortableDevice& device = Open();
    // Looking a device up by name also selects it. The failed lookup further down clears that
    // selection instead of leaving the earlier device in place.
    EXPECT_EQ(Manager->SelectedDevice(), &device);
    EXPECT_EQ(device.DeviceName(), "Fixture Phone");
    EXPECT_EQ(device.Manufacturer(), "Acme");
    EXPECT_EQ(device.Description(), "Test rig");
    EXPECT_EQ(device.Firmware(), "1.2");
    EXPECT_EQ(device.Model(), "FX-1");
    EXPECT_EQ(device.Protocol(), "MTP");
    EXPECT_EQ(device.SerialNumber(), "SN42");
    // Numbers in the descriptor come back as words here: PowerSource=1 reads "External", and
    // DeviceType=3 below reads "Phone".
    EXPECT_EQ(device.PowerSourceAsString(), "External");
    EXPECT_EQ(device.PowerLevel(), 80u);
    EXPECT_EQ(device.DeviceTypeAsString(), "Phone");
    EXPECT_EQ(device.DeviceObject().ObjectType(), otDevice);
    EXPECT_EQ(Manager->GetDeviceByName("no such phone"), nullptr);
    EXPECT_EQ(Manager->SelectedDevice(), nullptr);
    // The ID was listed with a lower-case "folder:", so this lookup passes only if case is ignored
    // in IDs as well.
    EXPECT_NE(Manager->GetDeviceByID("FOLDER:" + Root), nullptr);
}

// Compares the whole listing with a table, row by row, then tries the lookups at and just past
// their limits.
TEST_F(DeviceFolder, ContentIsOnePreOrderList) {
    TPortableDeviceContent& content = Open().Content();
    std::vector<std::pair<int, std::string>> found;
    // The callback is told of each object as it is listed; its records are compared later with the
    // finished list, so both must agree in number, order and ID.
    EXPECT_TRUE(content.Refresh(
        [&](int32_t index, const std::string& id) { found.emplace_back(index, id); }));
    EXPECT_EQ(content.ErrorObjects().Count(), 0);

    struct Row {
        int level;
        int parent;
        TObjectType type;
        const char* name;
        const char* path;
    };
    // A row's position is its expected index, and parent refers to another row: song.mp3 is row 8,
    // its parent is row 7 (Music), whose parent is row 1 (Internal). A parent thus comes before
    // its children, and a folder's whole subtree before its next sibling. The device's path is its
    // own name, but paths below it start at the storage.
    const Row rows[] = {
        {0, -1, otDevice, "Fixture Phone", "Fixture Phone"},
        {1, 0, otRoot, "Internal", "Internal"},
        {2, 1, otFolder, "DCIM", "Internal\\DCIM"},
        {3, 2, otFolder, "Camera", "Internal\\DCIM\\Camera"},
        {4, 3, otFile, "IMG_0001.jpg", "Internal\\DCIM\\Camera\\IMG_0001.jpg"},
        {4, 3, otFile, "IMG_0002.jpg", "Internal\\DCIM\\Camera\\IMG_0002.jpg"},
        {3, 2, otFile, "notes.txt", "Internal\\DCIM\\notes.txt"},
        {2, 1, otFolder, "Music", "Internal\\Music"},
        {3, 7, otFile, "song.mp3", "Internal\\Music\\song.mp3"},
        {2, 1, otFolder, "empty", "Internal\\empty"},
        {1, 0, otRoot, "SD card", "SD card"},
        {2, 10, otFolder, "Backup", "SD card\\Backup"},
        {3, 11, otFolder, "old", "SD card\\Backup\\old"},
        // No known type: still a file, never left out.
        {4, 12, otFile, "a.bin", "SD card\\Backup\\old\\a.bin"},
    };
    // Both counts are asserted, not just expected, because the loop below uses one index for rows,
    // found and the list.
    ASSERT_EQ(content.ObjectCount(), int(std::size(rows)));
    ASSERT_EQ(found.size(), std::size(rows));
    for (int i = 0; i < content.ObjectCount(); ++i) {
        SCOPED_TRACE(i);
        TPortableDeviceObject& object = *content.GetObject(i);
        EXPECT_EQ(found[i].first, i);
        EXPECT_EQ(found[i].second, object.ObjectID());
        EXPECT_EQ(object.Index(), i);
        EXPECT_EQ(object.Level(), rows[i].level);
        EXPECT_EQ(object.ParentIndex(), rows[i].parent);
        EXPECT_EQ(object.ObjectType(), rows[i].type);
        EXPECT_EQ(object.DisplayName(), rows[i].name);
        EXPECT_EQ(object.Path(), rows[i].path);
        // Compares addresses: a lookup by ID has to give the very object held in the list, not an
        // equal one.
        EXPECT_EQ(content.GetObjectByID(object.ObjectID()), &object);
        if (rows[i].parent >= 0) {
            // Each object is among its parent's children, in the list's order.
            const TPortableDeviceObject& parent = *content.GetObject(rows[i].parent);
            bool listed = false;
            for (int c = 0; c < parent.ChildCount(); ++c)
                listed = listed || parent.Children(c) == &object;
            EXPECT_TRUE(listed);
        }
    }
    EXPECT_EQ(content.GetObject(3)->ChildCount(), 2);
    EXPECT_EQ(content.GetObject(9)->ChildCount(), 0);
    // Camera has two children, at 0 and 1, so 2 is the first position past the end. Out-of-range
    // positions give null, here as in GetObject and RootObjects below.
    EXPECT_EQ(content.GetObject(3)->Children(2), nullptr);
    EXPECT_EQ(content.GetObject(-1), nullptr);
    EXPECT_EQ(content.GetObject(content.ObjectCount()), nullptr);
    EXPECT_EQ(content.RootCount(), 2);
    EXPECT_EQ(content.RootObjects(1)->DisplayName(), "SD card");
    EXPECT_EQ(content.RootObjects(2), nullptr);
    // The six are DCIM, Camera, Music, empty, Backup and old. The two storages have the type
    // otRoot and are not counted.
    EXPECT_EQ(content.FolderCount(), 6);
    EXPECT_EQ(content.DeviceObject(), content.GetObject(0));
    // The index is both input and output. Rows 5 and 6 are files, so the search from 5 stops at
    // Music and leaves 7 in the variable. From 13, the last row, there is no folder left to find.
    int index = 5;
    EXPECT_EQ(content.FindNextObject(otFolder, index), content.GetObject(7));
    EXPECT_EQ(index, 7);
    index = 13;
    EXPECT_EQ(content.FindNextObject(otFolder, index), nullptr);
}

// A path has to begin with a storage's name and is matched without regard to case. A leading
// backslash, a drive letter, the device's name or a missing part anywhere makes the lookup fail.
TEST_F(DeviceFolder, ObjectsFoundByPath) {
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    const struct {
        const char* path;
        int index;
    } cases[] = {
        {"Internal", 1},
        {"internal\\DCIM", 2},
        {"INTERNAL\\dcim\\camera\\img_0002.JPG", 5},
        {"SD card\\Backup\\old", 12},
        {"\\DCIM", -1},
        {"\\Internal\\DCIM", -1},
        {"C:\\Internal", -1},
        {"Internal:\\DCIM", -1},
        {"", -1},
        {"DCIM", -1},
        {"Internal\\Missing\\Camera", -1},
        {"Internal\\DCIM\\Camera\\IMG_0003.jpg", -1},
        {"Fixture Phone\\Internal", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content.GetObjectIndexByPath(c.path), c.index) << c.path;
        // One comparison serves hits and misses alike, since GetObject(-1) is null.
        EXPECT_EQ(content.GetObjectByPath(c.path), content.GetObject(c.index)) << c.path;
    }
    TPortableDeviceObject& camera = *content.GetObject(3);
    EXPECT_EQ(camera.GetChildByName("img_0001.jpg"), content.GetObject(4));
    EXPECT_EQ(camera.GetChildByOriginalName("IMG_0002.JPG"), content.GetObject(5));
    EXPECT_EQ(camera.GetChildByName("IMG_0009.jpg"), nullptr);
}

TEST_F(DeviceFolder, FileDataDescribesTheObject) {
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    TPortableDeviceObject& photo = *content.GetObjectByPath("Internal\\DCIM\\Camera\\IMG_0001.jpg");
    EXPECT_EQ(photo.ContentType(), ctImage);
    EXPECT_EQ(photo.ObjectFormat(), ofExif);
    EXPECT_EQ(photo.Size(), 11u);

    TFileData data;
    // Filled in beforehand to show that GetFileData clears the field in a record that is used
    // again.
    data.FullPath = "left over";
    // With false, only the description is filled in and no stream is opened, as the check of
    // FileStream below confirms.
    ASSERT_EQ(photo.GetFileData(data, false), dvOk);
    EXPECT_EQ(data.FileName, "IMG_0001.jpg");
    EXPECT_EQ(data.FullPath, "");
    EXPECT_EQ(data.FileSize, 11);
    EXPECT_EQ(data.FileAttr, faNormal);
    EXPECT_FALSE(data.StreamData.FileStream);
    ASSERT_TRUE(data.TimeStamps.Valid);
    // No creation time is reported, so it stays zero, while the last access time simply repeats
    // the last write time.
    EXPECT_TRUE(data.TimeStamps.CreationTime.IsZero());
    EXPECT_NEAR(double(FileTimeToUnixTime(data.TimeStamps.LastWriteTime)), double(kPhotoTime), 1);
    EXPECT_EQ(data.TimeStamps.LastAccessTime.Seconds, data.TimeStamps.LastWriteTime.Seconds);

    TFileData folder;
    // A stream is asked for here, yet a folder succeeds without one; callers have to test
    // FileStream, not just the result.
    ASSERT_EQ(content.GetObject(2)->GetFileData(folder, true), dvOk);
    EXPECT_EQ(folder.FileName, "DCIM");
    EXPECT_EQ(folder.FileAttr, faDirectory);
    EXPECT_FALSE(folder.StreamData.FileStream);
}

// Runs the device's stream through the copy thread twice, once as a plain copy that keeps the time
// and once compressed.
TEST_F(DeviceFolder, CopyThreadsReadTheStream) {
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    sltest::TempDir target;

    TFileData photo;
    ASSERT_EQ(
        content.GetObjectByPath("Internal\\DCIM\\Camera\\IMG_0001.jpg")->GetFileData(photo, true),
        dvOk);
    ASSERT_TRUE(photo.StreamData.FileStream);
    // 0x40000 is 262144 bytes, or 256 KiB.
    EXPECT_EQ(photo.StreamData.BufferSize, 0x40000);
    TWinCopyThread copy(photo, target / photo.FileName, nullptr, {coOverwrite, coTimeStamp});
    copy.Start();
    // The error code and the target are looked at only after the thread has ended.
    copy.WaitFor();
    ASSERT_EQ(copy.ErrorCode(), 0u) << copy.SysErrorMsg();
    EXPECT_EQ(sltest::ReadFile(target / "IMG_0001.jpg"), "first photo");
    struct stat st {};
    ASSERT_EQ(stat((target / "IMG_0001.jpg").c_str(), &st), 0);
    // The target was written just now, so a modification time in 2021 can only have come from the
    // source by way of coTimeStamp.
    EXPECT_NEAR(double(st.st_mtime), double(kPhotoTime), 1);

    // Packed as gzip, and unpacked by the standard tool.
    TFileData big;
    ASSERT_EQ(content.GetObjectByPath("SD card\\Backup\\old\\a.bin")->GetFileData(big, true), dvOk);
    TWinCopyThread pack(big, target / "a.bin.gz", nullptr, {coOverwrite, coCompress});
    pack.Start();
    pack.WaitFor();
    ASSERT_EQ(pack.ErrorCode(), 0u) << pack.SysErrorMsg();
    // With -dc, gzip unpacks to its standard output, so the data can be compared without a second
    // file.
    const sltest::TRunResult gunzip = sltest::Run({"gzip", "-dc", target / "a.bin.gz"});
    ASSERT_EQ(gunzip.ExitCode, 0);
    EXPECT_EQ(gunzip.Output, std::string(5000, 'b'));
}

TEST_F(DeviceFolder, CopyToFileWritesTheData) {
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    sltest::TempDir target;
    EXPECT_EQ(content.GetObjectByPath("Internal\\Music\\song.mp3")->CopyToFile(target / "s.mp3"),
              dvOk);
    EXPECT_EQ(sltest::ReadFile(target / "s.mp3"), "la la");
    // A folder has no data to copy, and this is reported by an exception, not by a result code.
    // The check below shows that no file "m" is left behind.
    EXPECT_THROW(content.GetObjectByPath("Internal\\Music")->CopyToFile(target / "m"),
                 EOleSysError);
    EXPECT_EQ(sltest::FolderEntries(target.Path()), std::vector<std::string>{"s.mp3"});
}

// A tree far deeper than its IDs are long: what is kept of each object stays short, so
// that the listing's room grows with the objects, not with their depth. The deepest file
// is found by its path, its parents lead up to the storage, and its data are read.
TEST_F(DeviceFolder, ADeepTreeKeepsShortIdsAndReachesItsDeepestFile) {
    // Each level adds two characters, so the relative path grows past 1400 characters. An ID that
    // spelled out the path could not pass the limit of 300 below.
    constexpr int kDepth = 700;
    std::string relative = "Internal/deep";
    std::string path = "Internal\\deep";
    for (int i = 0; i < kDepth; ++i) {
        relative += "/d";
        path += "\\d";
    }
    sltest::MakeTree(Root, {{relative + "/bottom.txt", "at the bottom"}});
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    size_t longest = 0;
    for (int i = 0; i < content.ObjectCount(); ++i)
        longest = std::max(longest, content.GetObject(i)->ObjectID().size());
    EXPECT_LE(longest, 300u);
    TPortableDeviceObject* bottom = content.GetObjectByPath(path + "\\bottom.txt");
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->Path(), path + "\\bottom.txt");
    // Internal is level 1, deep is 2 and the first d is 3, so the 700th d is 702 and the file in
    // it is 703, which is kDepth + 3.
    EXPECT_EQ(bottom->Level(), kDepth + 3);
    EXPECT_EQ(bottom->ObjectType(), otFile);
    EXPECT_EQ(bottom->Size(), 13u);
    sltest::TempDir target;
    EXPECT_EQ(bottom->CopyToFile(target / "out"), dvOk);
    EXPECT_EQ(sltest::ReadFile(target / "out"), "at the bottom");
}

// A folder swapped for a link after the listing leads nowhere: the data are read below the
// device's folder only, never through a link.
TEST_F(DeviceFolder, AFolderSwappedForALinkAfterListingIsNotFollowed) {
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    sltest::TempDir outside;
    // The outside folder has files under the same names, so following the link would succeed and
    // yield "secret". Without them, a missing file would pass for a refused link.
    sltest::MakeTree(outside.Path(), {{"Camera/IMG_0001.jpg", "secret"}, {"notes.txt", "secret"}});
    std::filesystem::rename(Root + "/Internal/DCIM", Root + "/Internal/DCIM.real");
    std::filesystem::create_directory_symlink(outside.Path(), Root + "/Internal/DCIM");
    sltest::TempDir target;
    // One file lies directly in the swapped folder and the other a level deeper, where the link is
    // only a step in the middle of the path.
    for (const char* path : {"Internal\\DCIM\\notes.txt", "Internal\\DCIM\\Camera\\IMG_0001.jpg"}) {
        SCOPED_TRACE(path);
        // The object still comes from the earlier listing, which knows nothing of the swap; it is
        // the reading that has to notice.
        TPortableDeviceObject& file = *content.GetObjectByPath(path);
        TFileData data;
        EXPECT_FALSE(DevSucceeded(file.GetFileData(data, true)));
        EXPECT_FALSE(data.StreamData.FileStream);
        EXPECT_THROW(file.CopyToFile(target / "out"), EOleSysError);
    }
    // Listed again, the link is no folder of the device.
    ASSERT_TRUE(content.Refresh());
    EXPECT_EQ(content.GetObjectByPath("Internal\\DCIM"), nullptr);
    EXPECT_NE(content.GetObjectByPath("Internal\\DCIM.real\\notes.txt"), nullptr);
    EXPECT_TRUE(sltest::FolderEntries(target.Path()).empty());
}

// The folder of the files being read is kept open for the next of them: whatever takes a
// file's or the folder's place after the first file was read is not followed, and a FIFO
// does not hold the run.
TEST_F(DeviceFolder, NothingSwappedInAfterAFileOfTheFolderWasReadIsFollowed) {
    sltest::TempDir outside;
    sltest::MakeTree(outside.Path(), {{"IMG_0002.jpg", "secret"}, {"notes.txt", "secret"}});
    // Each Swap runs between reading the first file and asking for the second, and changes either
    // the second file or the folder around both.
    struct Case {
        const char* Name;
        std::function<void()> Swap;
    } cases[] = {
        {"file to link",
         [&] {
             std::filesystem::remove(Root + "/Internal/DCIM/Camera/IMG_0002.jpg");
             std::filesystem::create_symlink(outside / "IMG_0002.jpg",
                                             Root + "/Internal/DCIM/Camera/IMG_0002.jpg");
         }},
        {"file to fifo",
         [&] {
             std::filesystem::remove(Root + "/Internal/DCIM/Camera/IMG_0002.jpg");
             ASSERT_EQ(mkfifo((Root + "/Internal/DCIM/Camera/IMG_0002.jpg").c_str(), 0600), 0);
         }},
        {"folder to link",
         [&] {
             std::filesystem::rename(Root + "/Internal/DCIM/Camera",
                                     Root + "/Internal/Camera.real");
             std::filesystem::create_directory_symlink(outside.Path(),
                                                       Root + "/Internal/DCIM/Camera");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Puts the tree back after the previous case. When Camera is a link by now, remove_all
        // deletes the link itself and leaves the outside folder as it was, ready for use.
        std::filesystem::remove_all(Root + "/Internal/DCIM/Camera");
        std::filesystem::remove_all(Root + "/Internal/Camera.real");
        sltest::MakeTree(Root, {{"Internal/DCIM/Camera/IMG_0001.jpg", "first photo"},
                                {"Internal/DCIM/Camera/IMG_0002.jpg", "second photo!"}});
        TPortableDeviceContent& content = Open().Content();
        ASSERT_TRUE(content.Refresh());
        TPortableDeviceObject& first =
            *content.GetObjectByPath("Internal\\DCIM\\Camera\\IMG_0001.jpg");
        TPortableDeviceObject& second =
            *content.GetObjectByPath("Internal\\DCIM\\Camera\\IMG_0002.jpg");
        TFileData data;
        // Reading the first file is what gets the folder opened and kept. Its record stays in
        // scope, so its stream is still open during the swap.
        ASSERT_EQ(first.GetFileData(data, true), dvOk);
        c.Swap();
        TFileData next;
        // Two outcomes are accepted: a failure that leaves no stream, or a stream on the file that
        // was listed. The second can happen when the folder was renamed, as an open folder stays
        // the same folder under its new name.
        const TDevResult code = second.GetFileData(next, true);
        if (!DevSucceeded(code)) {
            EXPECT_FALSE(next.StreamData.FileStream);
            continue;
        }
        // Still the folder that was listed: its own file, never the one outside.
        ASSERT_TRUE(next.StreamData.FileStream);
        // At 64 bytes the buffer is larger than the 13 of "second photo!", so extra or different
        // data would show in the comparison.
        std::string text(64, '\0');
        text.resize(next.StreamData.FileStream->Read(text.data(), text.size()));
        EXPECT_EQ(text, "second photo!");
    }
}

// A file that shrinks while it is read: the stream says so, whoever reads it.
TEST_F(DeviceFolder, AFileThatShrankIsNoSilentEnd) {
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    TFileData song;
    // The size of 5 bytes is taken now, while the file is whole, and is what the stream later
    // measures itself against.
    ASSERT_EQ(content.GetObjectByPath("Internal\\Music\\song.mp3")->GetFileData(song, true), dvOk);
    ASSERT_TRUE(song.StreamData.FileStream);
    // Truncating changes the same file in place, so the stream that is already open sees it end
    // after 2 bytes.
    ASSERT_EQ(truncate((Root + "/Internal/Music/song.mp3").c_str(), 2), 0);
    char buffer[16];
    try {
        size_t total = 0;
        // A Read that returns 0 would end the loop like a normal end of file and lead to FAIL. The
        // missing 3 bytes must arrive as an exception instead.
        while (const size_t got = song.StreamData.FileStream->Read(buffer, sizeof buffer))
            total += got;
        FAIL() << "ended quietly after " << total << " bytes";
    } catch (const EDeviceReadError& e) {
        EXPECT_EQ(e.Result(), dvInvalidData);
        EXPECT_EQ(std::string(e.what()),
                  "\"song.mp3\" ended on the device after 2 of the 5 bytes it announced");
    }
}

// Files whose names this system allows but a backup disk does not: copied by their display
// names, each keeps its own data.
TEST_F(DeviceFolder, NamesMadeSafeDoNotOverwriteEachOther) {
    // All three names come down to "a_b.txt" once the colon and the question mark are replaced, so
    // two of them need a number to stay apart.
    sltest::MakeTree(Root, {{"Internal/Odd/a:b.txt", "colon"},
                            {"Internal/Odd/a?b.txt", "question"},
                            {"Internal/Odd/a_b.txt", "plain"}});
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    TPortableDeviceObject& folder = *content.GetObjectByPath("Internal\\Odd");
    sltest::TempDir target;
    for (int i = 0; i < folder.ChildCount(); ++i) {
        TPortableDeviceObject& file = *folder.Children(i);
        EXPECT_EQ(file.CopyToFile(target / file.DisplayName()), dvOk) << file.SourceName();
    }
    EXPECT_EQ(sltest::FolderEntries(target.Path()),
              (std::vector<std::string>{"a_b (2).txt", "a_b (3).txt", "a_b.txt"}));
    // The file that needed no change keeps its name, although it sorts after the other two:
    // numbers go only to names that had to be altered.
    EXPECT_EQ(sltest::ReadFile(target / "a_b.txt"), "plain");
    // The others in the folder's (sorted) order: "a:b.txt", then "a?b.txt".
    EXPECT_EQ(sltest::ReadFile(target / "a_b (2).txt"), "colon");
    EXPECT_EQ(sltest::ReadFile(target / "a_b (3).txt"), "question");
}

TEST_F(DeviceFolder, AFileChangedAfterListingIsNoSilentCut) {
    TPortableDeviceContent& content = Open().Content();
    ASSERT_TRUE(content.Refresh());
    TFileData notes;
    // The size is read when the record is filled; the file grows before the copy.
    ASSERT_EQ(content.GetObjectByPath("Internal\\DCIM\\notes.txt")->GetFileData(notes, true), dvOk);
    // Grows the file from 5 bytes to 20 while the record still says 5. Copying just the first 5
    // would look like a success, so the thread has to report the surplus.
    sltest::WriteFile(Root + "/Internal/DCIM/notes.txt", "notes and more notes");
    sltest::TempDir target;
    TWinCopyThread copy(notes, target / "notes.txt", nullptr, {coOverwrite});
    copy.Start();
    copy.WaitFor();
    // The error type is taken from the thread itself; what is pinned down here is that the error
    // and read flags are set.
    EXPECT_EQ(copy.ErrorCode(), copy.ErrorType() | errError | errRead);
    EXPECT_NE(copy.SysErrorMsg().find("more data"), std::string::npos) << copy.SysErrorMsg();
    // A failed copy must not leave a partial file under the target's name.
    EXPECT_TRUE(sltest::FolderEntries(target.Path()).empty());
}

} // namespace

// A descriptor is read only from a regular file, at most 64 KiB of it: a FIFO planted
// there (no writer) must not hold the listing, and a link (to /dev/zero or to a file
// elsewhere) is not followed.
TEST(DeviceDescriptor, OnlyARegularFileOfBoundedSizeIsRead) {
    // Works without the fixture, since it needs several device folders, each with a different
    // thing planted as its descriptor.
    sltest::TempDir dir;
    sltest::FakeMountTree mounts;
    const std::string elsewhere = dir / "elsewhere.info";
    sltest::WriteFile(elsewhere, "Name=Followed a link\n");
    // In "late" the 65536 padding bytes come first, which puts the Name line beyond the limit. In
    // "plain" the name comes first and the padding follows, so a file that is too long is still
    // read up to the limit, not rejected.
    const std::string padding(64 * 1024, '#');
    // When no name can be read from the descriptor, the device goes by its folder's name. That is
    // why "plain" expects a capital P: it tells the descriptor's name from the folder's.
    const struct {
        const char* folder;
        std::function<void(const std::string&)> plant;
        const char* name;
    } cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "fifo"},
        {"zero", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         "zero"},
        {"link",
         [&](const std::string& path) { ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0); },
         "link"},
        {"late",
         [&](const std::string& path) { sltest::WriteFile(path, padding + "\nName=Late\n"); },
         "late"},
        {"plain",
         [&](const std::string& path) { sltest::WriteFile(path, "Name=Plain\n" + padding); },
         "Plain"},
    };
    std::string named;
    for (const auto& c : cases) {
        const std::string root = dir / c.folder;
        std::filesystem::create_directories(root + "/Storage");
        c.plant(root + "/" + kDeviceDescriptorName);
        // The folders are joined with colons in the order of the cases, and the results are
        // compared by position at the end, so the listing has to keep that order.
        named += (named.empty() ? "" : ":") + root;
    }
    // Should the reader wait on the FIFO after all, a writer comes along after a minute
    // and lets it go, so the test fails instead of hanging.
    std::atomic<bool> listed{false};
    std::atomic<bool> letGo{false};
    std::thread unblock([&] {
        // 600 turns of 100 milliseconds make up the minute; once listed is set, the thread ends
        // within about one turn.
        for (int i = 0; i < 600 && !listed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!listed) {
            letGo = true;
            // A reader waiting to open the FIFO is released by this open, and closing it gives
            // that reader an end of file. With O_NONBLOCK the open fails at once if nobody is
            // reading, so the helper cannot get stuck itself. The path spells out the descriptor's
            // name and has to match kDeviceDescriptorName.
            const int fd = open((dir / "fifo/device.info").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
    });
    sltest::EnvGuard devices("STOWLINE_DEVICES", named);
    TFolderDeviceRoots roots;
    roots.RuntimeDir = dir / "run";
    roots.MediaDirsSet = true;
    const std::vector<TFolderDevice> found = FindFolderDevices(roots);
    // Set before the join, or the helper would wait out its full minute and report a blocked
    // listing.
    listed = true;
    unblock.join();
    EXPECT_FALSE(letGo) << "waited on the FIFO";
    // Asserted first, because the loop uses each index for both found and cases.
    ASSERT_EQ(found.size(), std::size(cases));
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].Name, cases[i].name) << cases[i].folder;
}
