// libmtp: on a machine without a device it lists none and reports nothing wrong; its file
// and folder records (made here, no device needed) become objects with the right types,
// times and paths.

#include "DeviceTestSupport.h"

#include "platform/PortableDevicesMtp.h"
#include "transfer/WinCopyThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sl;

namespace {

// A libmtp file record as a device would send it.
LIBMTP_file_t Record(uint32_t item, uint32_t parent, uint32_t storage, const char* name,
                     LIBMTP_filetype_t type, uint64_t size = 0, time_t modified = 0) {
    LIBMTP_file_t file;
    // Zeroing first leaves every field that is not set below at zero or null, so a case differs
    // from another only by the arguments it passes.
    std::memset(&file, 0, sizeof file);
    file.item_id = item;
    file.parent_id = parent;
    file.storage_id = storage;
    // The record borrows the name and does not copy it, so the text must outlive the record; the
    // callers here pass string literals. The cast is there because libmtp declares the field as a
    // plain char pointer, and nothing may free or write through it.
    file.filename = const_cast<char*>(name);
    file.filesize = size;
    file.modificationdate = modified;
    file.filetype = type;
    return file;
}

TEST(MtpDevices, NoDeviceIsNoError) {
    TMtpDeviceApi api;
    // The stale entry proves that GetDevices replaces the caller's list, as an api that merely
    // appended would leave it there.
    std::vector<std::string> ids{"stale"};
    EXPECT_EQ(api.GetDevices(ids), dvOk);
    EXPECT_TRUE(ids.empty());
    std::unique_ptr<TDeviceConnection> device;
    // Listing nothing is dvOk, but opening an id that is not attached has a result of its own,
    // dvNotFound.
    EXPECT_EQ(api.OpenDevice("mtp:1:2", device), dvNotFound);
    TPortableDeviceManager manager([] { return std::make_unique<TMtpDeviceApi>(); });
    EXPECT_EQ(manager.DeviceCount(), 0u);
    // The whole system's list works too (whatever is mounted here).
    EXPECT_NO_THROW(TPortableDeviceManager());
}

TEST(MtpDevices, FileRecordsBecomeObjects) {
    const time_t when = 1620284889;
    // Each row pairs a record with the object expected from it. A parent of 0 or 0xFFFFFFFF means
    // the top of the storage, so the parent id becomes "s" plus the storage number in decimal
    // (0x10001 gives "s65537"); other parents give "o" plus the item number. A folder's 4096 bytes
    // become 0. For an unknown file type the name's extension decides the content, whatever its
    // case: "photo.HEIC" is an image, "blob.xyz" a generic file, and the format stays unspecified.
    const struct {
        LIBMTP_file_t file;
        const char* id;
        const char* parent;
        bool folder;
        TDeviceContent content;
        TDeviceFormat format;
        uint64_t size;
    } cases[] = {
        {Record(10, 0, 0x10001, "DCIM", LIBMTP_FILETYPE_FOLDER, 4096, when), "o10", "s65537", true,
         TDeviceContent::dcFolder, TDeviceFormat::dfUnspecified, 0},
        {Record(11, 10, 0x10001, "IMG_1.jpg", LIBMTP_FILETYPE_JPEG, 1234, when), "o11", "o10",
         false, TDeviceContent::dcImage, TDeviceFormat::dfExif, 1234},
        {Record(12, 0xFFFFFFFF, 7, "song.flac", LIBMTP_FILETYPE_FLAC, 9), "o12", "s7", false,
         TDeviceContent::dcAudio, TDeviceFormat::dfFlac, 9},
        {Record(13, 10, 7, "photo.HEIC", LIBMTP_FILETYPE_UNKNOWN, 5), "o13", "o10", false,
         TDeviceContent::dcImage, TDeviceFormat::dfUnspecified, 5},
        {Record(14, 10, 7, "blob.xyz", LIBMTP_FILETYPE_UNKNOWN, 5), "o14", "o10", false,
         TDeviceContent::dcGenericFile, TDeviceFormat::dfUnspecified, 5},
        {Record(15, 10, 7, "card.vcf", LIBMTP_FILETYPE_VCARD2), "o15", "o10", false,
         TDeviceContent::dcContact, TDeviceFormat::dfVCard2, 0},
        {Record(16, 10, 7, "Best of", LIBMTP_FILETYPE_ALBUM), "o16", "o10", false,
         TDeviceContent::dcMixedContentAlbum, TDeviceFormat::dfUnspecified, 0},
        {Record(17, 10, 7, nullptr, LIBMTP_FILETYPE_TEXT, 3), "o17", "o10", false,
         TDeviceContent::dcDocument, TDeviceFormat::dfText, 3},
    };
    for (const auto& c : cases) {
        const TMtpRecord record = MapMtpFile(c.file);
        // Names the row in a failure message, since the checks below are the same lines for each
        // row.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(record.Id, c.id);
        EXPECT_EQ(record.ParentId, c.parent);
        EXPECT_EQ(record.IsFolder, c.folder);
        EXPECT_EQ(record.Content, c.content);
        EXPECT_EQ(record.Format, c.format);
        EXPECT_EQ(record.Size, c.size);
        // A record may come without a name (item 17) and then maps to an empty one. The test
        // itself must guard here too, because comparing with a null char pointer would be
        // undefined.
        EXPECT_EQ(record.Name, c.file.filename ? c.file.filename : "");
        // A modification date of 0 means that the device gave none, so it must not turn into a
        // date in 1970.
        EXPECT_EQ(record.HasModified, c.file.modificationdate != 0);
        if (record.HasModified) {
            EXPECT_EQ(record.Modified, PropDateFromUnix(when));
        }
    }

    LIBMTP_devicestorage_t storage;
    // With everything zeroed both name pointers start as null, and the checks below can set them
    // one at a time.
    std::memset(&storage, 0, sizeof storage);
    storage.id = 0x10001;
    // Writable arrays, because libmtp's fields are plain char pointers; they live to the end of
    // the test, longer than the last use of the storage record.
    char description[] = "Internal shared storage";
    char volume[] = "vol-1";
    storage.VolumeIdentifier = volume;
    // The name is chosen in steps: the description if there is one, else the volume identifier,
    // else a name made from the id. Here the description is still null, so the volume identifier
    // wins.
    EXPECT_EQ(MapMtpStorage(storage).Name, "vol-1");
    storage.StorageDescription = description;
    EXPECT_EQ(MapMtpStorage(storage).Name, "Internal shared storage");
    EXPECT_EQ(MapMtpStorage(storage).Id, "s65537");
    storage.StorageDescription = nullptr;
    storage.VolumeIdentifier = nullptr;
    // With neither text the id itself is shown as eight hexadecimal digits, 0x10001 giving
    // "00010001", while the object id of the same storage uses decimal.
    EXPECT_EQ(MapMtpStorage(storage).Name, "Storage 00010001");
}

// A device that answers from records made here, its data in small pieces; like some
// devices it refuses a read that starts at the end of an object.
class TRecordedSource final : public TMtpSource {
public:
    std::vector<TMtpStorageRecord> StorageList;
    // A flat list; the tree exists only through the parent and storage numbers in each record. The
    // names in it are borrowed, as Record explains.
    std::vector<LIBMTP_file_t> Files;
    // The bytes by item number, kept apart from the size in Files so that a test can make the two
    // disagree.
    std::map<uint32_t, std::string> Data;
    // Chooses what a read at or past the end gives: dvReadFault when false, dvOk without any bytes
    // when true.
    bool EndQuietly = false;

    TDevResult Storages(std::vector<TMtpStorageRecord>& storages) override {
        storages = StorageList;
        return dvOk;
    }
    TDevResult List(uint32_t storageId, uint32_t parentId,
                    std::vector<TMtpRecord>& records) override {
        // libmtp asks for the top level with its root constant, while the records made here carry
        // parent 0 there, so one is turned into the other. A record stored with parent 0xFFFFFFFF
        // would not be found by this listing.
        const uint32_t wanted = parentId == LIBMTP_FILES_AND_FOLDERS_ROOT ? 0 : parentId;
        // Storage and parent must both match, because parent 0 occurs in each storage: items 4 and
        // 5 of the content list test differ only in their storage.
        for (const auto& file : Files)
            if (file.storage_id == storageId && file.parent_id == wanted)
                records.push_back(MapMtpFile(file));
        return dvOk;
    }
    // Maps the record again at each call, so a change made to Files after a listing shows up here.
    TDevResult Metadata(uint32_t itemId, TMtpRecord& record) override {
        for (const auto& file : Files)
            if (file.item_id == itemId) {
                record = MapMtpFile(file);
                return dvOk;
            }
        return dvNotFound;
    }
    TDevResult ReadPart(uint32_t itemId, uint64_t offset, size_t count, void* buffer,
                        size_t& got) override {
        // An item without an entry gets an empty string here, so that even a read at offset 0
        // counts as a read at its end.
        const std::string& data = Data[itemId];
        // As strict devices do: no partial read may start at the end; others (and a copy
        // of the whole object) give nothing there.
        if (offset >= data.size())
            return EndQuietly ? dvOk : dvReadFault;
        // At most three bytes a call, so a reader must loop: 11 bytes arrive as 3, 3, 3 and 2. The
        // check above keeps the offset below the size, without which the unsigned subtraction
        // would wrap around.
        got = std::min<size_t>({count, 3, data.size() - offset});
        std::memcpy(buffer, data.data() + offset, got);
        return dvOk;
    }
    // Only the model is known; other keys answer dvNotSupported, as a device may do for properties
    // it lacks.
    TDevResult DeviceProperty(TDeviceProperty key, TPropValue& value) override {
        if (key != TDeviceProperty::dpModel)
            return dvNotSupported;
        value = std::string("Model X");
        return dvOk;
    }
    std::string DeviceName() override { return "Recorded phone"; }
};

// An api with one fixed device that ignores the id it is given. OpenDevice calls MakeSource each
// time and hands the new source to the connection, so MakeSource must be set before the manager
// opens the device; an empty function would throw.
class TRecordedApi final : public TDeviceApi {
public:
    std::function<std::unique_ptr<TMtpSource>()> MakeSource;
    TDevResult GetDevices(std::vector<std::string>& ids) override {
        ids = {"mtp:1:5"};
        return dvOk;
    }
    TDevResult GetDeviceFriendlyName(const std::string&, std::string& name) override {
        name = "Recorded phone";
        return dvOk;
    }
    TDevResult GetDeviceManufacturer(const std::string&, std::string& text) override {
        text.clear();
        return dvOk;
    }
    TDevResult GetDeviceDescription(const std::string&, std::string& text) override {
        text.clear();
        return dvOk;
    }
    TDevResult OpenDevice(const std::string&, std::unique_ptr<TDeviceConnection>& result) override {
        result = OpenMtpConnection(MakeSource());
        return dvOk;
    }
};

TEST(MtpDevices, RecordsMakeTheContentList) {
    const time_t when = 1600000000;
    auto api = std::make_shared<TRecordedApi>();
    api->MakeSource = [when] {
        auto source = std::make_unique<TRecordedSource>();
        source->StorageList = {{0x10001, "s65537", "Internal"}, {0x20001, "s131073", "Card"}};
        // Items 1, 2 and 3 form the chain DCIM, Camera, IMG_1.jpg; item 4 lies beside DCIM at the
        // top, and item 5 is alone in the second storage.
        source->Files = {
            Record(1, 0, 0x10001, "DCIM", LIBMTP_FILETYPE_FOLDER),
            Record(2, 1, 0x10001, "Camera", LIBMTP_FILETYPE_FOLDER),
            Record(3, 2, 0x10001, "IMG_1.jpg", LIBMTP_FILETYPE_JPEG, 11, when),
            Record(4, 0, 0x10001, "readme", LIBMTP_FILETYPE_UNKNOWN, 0),
            Record(5, 0, 0x20001, "Best of", LIBMTP_FILETYPE_ALBUM),
        };
        // Eleven bytes, the size given in record 3. A different length would make the copy below
        // fail as an object that changed size.
        source->Data[3] = "jpeg-bytes!";
        return source;
    };
    TPortableDeviceManager manager(sltest::SharedFactory(api));
    TPortableDevice* device = manager.GetDevice(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Model(), "Model X");
    TPortableDeviceContent& content = device->Content();
    ASSERT_TRUE(content.Refresh());
    // The list is depth first: a storage, then each folder followed at once by what it holds, then
    // the next storage. The path leaves out the device's name except in the device's own row, and
    // an album, being neither folder nor file, is otUnknown.
    const struct {
        const char* id;
        int level;
        TObjectType type;
        const char* path;
    } rows[] = {
        {"DEVICE", 0, otDevice, "Recorded phone"},
        {"s65537", 1, otRoot, "Internal"},
        {"o1", 2, otFolder, "Internal\\DCIM"},
        {"o2", 3, otFolder, "Internal\\DCIM\\Camera"},
        {"o3", 4, otFile, "Internal\\DCIM\\Camera\\IMG_1.jpg"},
        {"o4", 2, otFile, "Internal\\readme"},
        {"s131073", 1, otRoot, "Card"},
        {"o5", 2, otUnknown, "Card\\Best of"},
    };
    // This must stop the test when the counts differ, because the loop below indexes rows by the
    // object's position.
    ASSERT_EQ(content.ObjectCount(), int(std::size(rows)));
    for (int i = 0; i < content.ObjectCount(); ++i) {
        TPortableDeviceObject& object = *content.GetObject(i);
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(object.ObjectID(), rows[i].id);
        EXPECT_EQ(object.Level(), rows[i].level);
        EXPECT_EQ(object.ObjectType(), rows[i].type);
        EXPECT_EQ(object.Path(), rows[i].path);
    }

    TPortableDeviceObject& photo = *content.GetObjectByID("o3");
    EXPECT_EQ(photo.LastWriteTime(), PropDateFromUnix(when).Value);
    TFileData data;
    ASSERT_EQ(photo.GetFileData(data, true), dvOk);
    EXPECT_EQ(data.FileSize, 11);
    EXPECT_EQ(FileTimeToUnixTime(data.TimeStamps.LastWriteTime), when);
    sltest::TempDir target;
    TWinCopyThread copy(data, target / data.FileName, nullptr, {coOverwrite, coTimeStamp});
    // The copy runs on its own thread, so the error code and the file may be looked at only after
    // WaitFor. As the source hands out three bytes at most, equal contents also prove that the
    // parts were joined in order.
    copy.Start();
    copy.WaitFor();
    ASSERT_EQ(copy.ErrorCode(), 0u) << copy.SysErrorMsg();
    EXPECT_EQ(sltest::ReadFile(target / "IMG_1.jpg"), "jpeg-bytes!");
}

// An object that grew or shrank after it was listed: its copy is an error of that object,
// never a file cut at the listed size or ended short without a word.
TEST(MtpDevices, AnObjectThatChangedSizeIsAnError) {
    // Points into a source that the connection owns, so that the test can change the device after
    // it was opened. It is set when GetDevice opens the device and must not be used once that
    // connection is closed.
    TRecordedSource* source = nullptr;
    auto api = std::make_shared<TRecordedApi>();
    api->MakeSource = [&source] {
        auto made = std::make_unique<TRecordedSource>();
        made->StorageList = {{0x10001, "s65537", "Internal"}};
        made->Files = {Record(1, 0, 0x10001, "grew.txt", LIBMTP_FILETYPE_TEXT, 5),
                       Record(2, 0, 0x10001, "shrank.txt", LIBMTP_FILETYPE_TEXT, 8),
                       Record(3, 0, 0x10001, "same.txt", LIBMTP_FILETYPE_TEXT, 4)};
        made->Data = {{1, "12345"}, {2, "12345678"}, {3, "1234"}};
        // Without this the read at offset 4 of the shortened item would be a dvReadFault of the
        // source, and the test would not show that a quiet early end is noticed.
        made->EndQuietly = true;
        source = made.get();
        return made;
    };
    TPortableDeviceManager manager(sltest::SharedFactory(api));
    TPortableDevice* device = manager.GetDevice(0);
    ASSERT_NE(device, nullptr);
    TPortableDeviceContent& content = device->Content();
    ASSERT_TRUE(content.Refresh());
    // Pins the size as listed before the change; the messages expected below still speak of 5 and
    // 8 bytes, not of the new lengths.
    ASSERT_EQ(content.GetObjectByID("o1")->Size(), 5u);
    // Changed on the phone after the listing.
    source->Files[0].filesize = 9;
    // Nine bytes now stand against the listed 5, and in the next line four against the listed 8.
    source->Data[1] = "123456789";
    source->Data[2] = "1234";

    sltest::TempDir target;
    const struct {
        const char* id;
        TDevResult result;
        const char* message;
    } cases[] = {
        {"o1", dvInvalidData, "\"grew.txt\" has more data on the device than the 5 bytes"},
        {"o2", dvInvalidData, "\"shrank.txt\" ended on the device after 4 of the 8 bytes"},
        {"o3", dvOk, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TPortableDeviceObject& object = *content.GetObjectByID(c.id);
        // The same object is copied in two ways, first by CopyToFile and then by the copy thread,
        // and both must notice the wrong size.
        EXPECT_EQ(object.CopyToFile(target / "out"), c.result);
        // The folder must be empty exactly when the copy failed: no partial file may stay, and a
        // good copy must be there.
        EXPECT_EQ(sltest::FolderEntries(target.Path()).empty(), c.result != dvOk);
        TFileData data;
        ASSERT_EQ(object.GetFileData(data, true), dvOk);
        // For "o3" the file from CopyToFile still exists, hence the overwrite option.
        TWinCopyThread copy(data, target / "out", nullptr, {coOverwrite});
        copy.Start();
        copy.WaitFor();
        if (c.message) {
            // The mask keeps the low twelve bits, the part that is compared with errError and
            // errRead.
            EXPECT_EQ(copy.ErrorCode() & 0xFFF, errError | errRead);
            EXPECT_NE(copy.SysErrorMsg().find(c.message), std::string::npos) << copy.SysErrorMsg();
        } else {
            EXPECT_EQ(copy.ErrorCode(), 0u) << copy.SysErrorMsg();
            EXPECT_EQ(sltest::ReadFile(target / "out"), "1234");
        }
        // Each case must start with an empty folder for the check after CopyToFile to mean
        // something. Removing a file that is not there is no error.
        std::filesystem::remove(target / "out");
    }
}

// A device that cannot be opened says why: the permission on its USB node, the desktop's
// MTP service or another program holding it, or a locked phone that shows no storage.
class TFakeMtpSystem final : public TMtpSystem {
public:
    // An errno value as NodeAccess returns it, 0 when the node may be used.
    int Access = 0;
    std::vector<std::string> Holders;
    std::function<std::unique_ptr<TMtpSource>()> MakeSource;
    // Keeps the path last asked about, so that the test can check how it was built from bus and
    // device number.
    std::string AskedNode;

    TDevResult Detect(std::vector<LIBMTP_raw_device_t>& devices) override {
        LIBMTP_raw_device_t raw;
        std::memset(&raw, 0, sizeof raw);
        raw.bus_location = 3;
        raw.devnum = 14;
        raw.device_entry.vendor = const_cast<char*>("Acme");
        raw.device_entry.product = const_cast<char*>("Phone");
        devices = {raw};
        return dvOk;
    }
    std::unique_ptr<TMtpSource> Open(const LIBMTP_raw_device_t&) override {
        // Without a MakeSource the device is detected but its opening fails, which is the state in
        // which the api has to look for a reason.
        return MakeSource ? MakeSource() : nullptr;
    }
    int NodeAccess(const std::string& node) override {
        AskedNode = node;
        return Access;
    }
    std::vector<std::string> NodeHolders(const std::string&) override { return Holders; }
};

TEST(MtpDevices, ADeviceThatCannotBeOpenedSaysWhy) {
    const auto withStorage = [] {
        auto source = std::make_unique<TRecordedSource>();
        source->StorageList = {{0x10001, "s65537", "Internal"}};
        return std::unique_ptr<TMtpSource>(std::move(source));
    };
    // This source answers dvOk with an empty storage list, so the opening works and the missing
    // storages are the only sign of the lock.
    const auto locked = [] { return std::unique_ptr<TMtpSource>(new TRecordedSource()); };
    // Where the source is null the opening fails and the reason is looked for in the access to the
    // node and in its holders. Among several holders the desktop's service decides, even with
    // "bash" listed before it; another program alone gives dvBusy, and no finding at all gives
    // dvGenFailure.
    const struct {
        const char* what;
        int access;
        std::vector<std::string> holders;
        std::function<std::unique_ptr<TMtpSource>()> source;
        TDevResult result;
        const char* text;
    } cases[] = {
        {"no permission", EACCES, {}, nullptr, dvAccessDenied, "Access is denied"},
        {"desktop service",
         0,
         {"bash", "gvfsd-mtp"},
         nullptr,
         dvHeldByDesktop,
         "in use by the desktop"},
        {"another program", 0, {"mtp-detect"}, nullptr, dvBusy, "The device is busy"},
        {"no reason found", 0, {}, nullptr, dvGenFailure, "The device does not work"},
        {"locked phone", 0, {}, locked, dvDeviceLocked, "unlock it and allow file transfer"},
        {"opens", 0, {}, withStorage, dvOk, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto system = std::make_unique<TFakeMtpSystem>();
        // The system is moved into the api below, but the object stays where it is on the heap, so
        // this reference holds as long as the api does.
        TFakeMtpSystem& fake = *system;
        fake.Access = c.access;
        fake.Holders = c.holders;
        fake.MakeSource = c.source;
        auto api = std::make_shared<TMtpDeviceApi>(std::move(system));
        TPortableDeviceManager manager(sltest::SharedFactory(api));
        // A device that cannot be opened is still listed, with vendor and product as its name; the
        // reason comes only when it is opened.
        ASSERT_EQ(manager.DeviceCount(), 1u);
        EXPECT_EQ(manager.Devices().Objects(0).FriendlyName, "Acme Phone");
        try {
            TPortableDevice* device = manager.GetDevice(0);
            // Reached only when nothing was thrown, so a case that expected an error fails here.
            EXPECT_EQ(c.result, dvOk);
            EXPECT_NE(device, nullptr);
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), c.result);
            // Ends the test if the "opens" case throws, before its null text would reach find.
            ASSERT_NE(c.text, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            if (c.result != dvDeviceLocked) {
                // Bus 3 and device 14 are padded to three digits each. The locked phone is left
                // out because its opening succeeded, so its node need not have been asked about.
                EXPECT_EQ(fake.AskedNode, "/dev/bus/usb/003/014");
            }
        }
    }
}

// The holders of a device node are found among the processes of this machine: here a
// file held open by a child process stands for the node.
TEST(MtpDevices, NodeHoldersAreFoundInProc) {
    sltest::TempDir dir;
    const std::string node = dir / "node";
    sltest::WriteFile(node, "");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The descriptor stays open across the exec, as it is opened without O_CLOEXEC; this is
        // what makes "sleep" a holder of the file.
        const int fd = open(node.c_str(), O_RDONLY);
        (void)fd;
        execlp("sleep", "sleep", "600", nullptr);
        // Reached only if the exec fails. _exit, not exit, so that the child does not run the exit
        // handlers or flush the buffers it shares in copy with the test program.
        _exit(127);
    }
    TMtpSystem system;
    std::vector<std::string> holders;
    // Until the child has become "sleep" (between its fork and its exec it holds the file
    // under our own name).
    for (int i = 0; i < 3000 && holders != std::vector<std::string>{"sleep"}; ++i) {
        // At most 3000 rounds of 20 ms, about a minute, well below the child's 600 seconds.
        // Running out of rounds is no failure here; the comparison after the loop reports it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holders = system.NodeHolders(node);
    }
    // The child is ended and reaped before the checks; the holders found are already copied, so
    // its death does not change them.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(holders, std::vector<std::string>{"sleep"});
    EXPECT_TRUE(system.NodeHolders(dir / "other").empty());
}

} // namespace
