// Devices that are folders: found without configuration (gvfs phone mounts, FUSE MTP
// mounts, removable media) or by STOWLINE_DEVICES, and read without ever leaving the
// device's folder.

#include "platform/PortableDevicesFolder.h"
#include "support/FakeMountTree.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sl;
namespace fs = std::filesystem;

namespace {

// Reads a whole object through its stream.
std::string ReadObject(TDeviceConnection& device, const std::string& id) {
    // The three-byte buffer makes even short files take several reads: "jpeg" comes as "jpe", then
    // "g", then a read of 0 bytes that ends the loop.
    std::unique_ptr<TDeviceDataStream> stream;
    uint32_t optimal = 0;
    EXPECT_EQ(device.OpenStream(id, stream, optimal), dvOk) << id;
    if (!stream)
        return {};
    std::string data;
    char buffer[3];
    for (;;) {
        // Reset before each read, so that a failing read which leaves it untouched ends the loop
        // instead of appending old bytes again.
        size_t got = 0;
        EXPECT_EQ(stream->Read(buffer, sizeof buffer, got), dvOk);
        if (got == 0)
            return data;
        data.append(buffer, got);
    }
}

// Writes a file, making its folders first.
void Put(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    sltest::WriteFile(path, data);
}

// A listing that cannot be opened gives the same empty result as an empty folder; a test that must
// tell them apart calls EnumObjects itself.
std::vector<std::string> Children(TDeviceConnection& device, const std::string& id) {
    std::unique_ptr<TDeviceObjectEnum> children;
    std::vector<std::string> ids;
    if (device.EnumObjects(id, children) != dvOk || !children)
        return ids;
    // Asks for two ids at a time. Any result but dvOk stops the loop, so an error looks like the
    // end of the list.
    while (children->Next(2, ids) == dvOk) {
    }
    return ids;
}

// Failures come back as marker texts, so a comparison in a test fails with a readable value
// instead of throwing on a wrong variant type.
std::string Text(TDeviceConnection& device, const std::string& id, TDeviceProperty key) {
    TPropValue value;
    if (device.GetProperty(id, key, value) != dvOk)
        return "<failed>";
    const std::string* text = std::get_if<std::string>(&value);
    return text ? *text : "<not a text>";
}

TEST(FolderDevices, GvfsPhoneAndCameraMounts) {
    sltest::FakeMountTree mounts;
    sltest::TempDir run;
    // RuntimeDir is not set in the roots below, so the gvfs folder has to be found through this
    // variable.
    sltest::EnvGuard xdg("XDG_RUNTIME_DIR", run.Path());
    sltest::EnvGuard named("STOWLINE_DEVICES", nullptr);
    fs::create_directories(run /
                           "gvfs/mtp:host=Google_Pixel_7_2A1B3C/Internal shared storage/DCIM");
    fs::create_directories(run / "gvfs/mtp:host=%5Busb%3A001%2C007%5D/Card");
    fs::create_directories(run /
                           "gvfs/gphoto2:host=Canon_Inc._Canon_Digital_Camera/store_00010001");
    // This share and the plain file after it must both be skipped: the first is no phone or camera
    // mount, the second has a matching name but is no folder. That leaves three devices out of
    // five entries.
    fs::create_directories(run / "gvfs/smb-share:server=nas,share=photos/x");
    sltest::WriteFile(run / "gvfs/mtp:host=not_a_folder", "");
    TFolderDeviceRoots roots;
    roots.MediaDirsSet = true;
    const auto devices = FindFolderDevices(roots);
    // Fatal, because the lines below index up to devices[2]. The order follows the folder names,
    // not the shown names: "gphoto2:" sorts before "mtp:", and "%5B" before "Google", although "["
    // sorts after "G".
    ASSERT_EQ(devices.size(), 3u);
    // Underscores in the host part become spaces, and the gphoto2 prefix gives the protocol PTP.
    EXPECT_EQ(devices[0].Name, "Canon Inc. Canon Digital Camera");
    EXPECT_EQ(devices[0].Protocol, "PTP");
    // Percent escapes are decoded: %5B is "[", %3A is ":", %2C is "," and %5D is "]".
    EXPECT_EQ(devices[1].Name, "[usb:001,007]");
    EXPECT_EQ(devices[2].Name, "Google Pixel 7 2A1B3C");
    EXPECT_EQ(devices[2].Protocol, "MTP");
    EXPECT_EQ(devices[2].Root, run / "gvfs/mtp:host=Google_Pixel_7_2A1B3C");

    // The mount's first-level folders are its storages.
    TFolderDeviceApi api(roots);
    std::vector<std::string> ids;
    ASSERT_EQ(api.GetDevices(ids), dvOk);
    ASSERT_EQ(ids.size(), 3u);
    std::string name;
    // Index 2 is the Pixel only because the API lists its ids in the same order as
    // FindFolderDevices.
    ASSERT_EQ(api.GetDeviceFriendlyName(ids[2], name), dvOk);
    EXPECT_EQ(name, "Google Pixel 7 2A1B3C");
    std::unique_ptr<TDeviceConnection> phone;
    ASSERT_EQ(api.OpenDevice(ids[2], phone), dvOk);
    // "DEVICE" is the id of the device itself; ids below it are paths from the device's folder,
    // starting with a slash.
    EXPECT_EQ(Children(*phone, "DEVICE"), std::vector<std::string>{"/Internal shared storage"});
    EXPECT_EQ(Children(*phone, "/Internal shared storage"),
              std::vector<std::string>{"/Internal shared storage/DCIM"});
    EXPECT_EQ(Text(*phone, "/Internal shared storage", TDeviceProperty::dpParentId), "DEVICE");
    EXPECT_EQ(Text(*phone, "DEVICE", TDeviceProperty::dpName), "Google Pixel 7 2A1B3C");
    EXPECT_EQ(Text(*phone, "DEVICE", TDeviceProperty::dpProtocol), "MTP");
    EXPECT_EQ(api.OpenDevice("folder:/nowhere", phone), dvNotFound);
}

TEST(FolderDevices, FuseMountsAndRemovableMedia) {
    sltest::FakeMountTree mounts;
    sltest::EnvGuard named("STOWLINE_DEVICES", nullptr);
    mounts.Mount(mounts / "media/u/CARD", "vfat", "/dev/sdb1", 8, 17);
    mounts.Mount(mounts / "mnt/phone", "fuse.jmtpfs", "jmtpfs");
    // Neither a phone mount nor below a media folder, so it must not turn up among the devices.
    mounts.Mount(mounts / "mnt/nas", "nfs", "server:/export");
    // A folder in the media directory with nothing mounted on it is not a medium and must not be
    // reported.
    fs::create_directories(mounts / "media/u/left behind");
    fs::create_directories(mounts / "mnt/phone/Internal storage");
    Put(mounts / "media/u/CARD/DCIM/a.jpg", "jpeg");
    TFolderDeviceRoots roots;
    roots.RuntimeDir = mounts / "run";
    roots.MediaDirs = {mounts / "media/u", mounts / "run/media/u"};
    const auto devices = FindFolderDevices(roots);
    ASSERT_EQ(devices.size(), 2u);
    // The FUSE phone comes before the medium, although "media" sorts before "mnt" and "CARD"
    // before "phone".
    EXPECT_EQ(devices[0].Name, "phone");
    EXPECT_TRUE(devices[0].FoldersAreStorages);
    EXPECT_EQ(devices[1].Name, "CARD");
    EXPECT_FALSE(devices[1].FoldersAreStorages);

    // A medium is one storage itself, named as the medium.
    const auto card = OpenFolderDevice(devices[1]);
    EXPECT_EQ(Children(*card, "DEVICE"), std::vector<std::string>{"/"});
    EXPECT_EQ(Text(*card, "/", TDeviceProperty::dpName), "CARD");
    EXPECT_EQ(Text(*card, "/", TDeviceProperty::dpParentId), "DEVICE");
    EXPECT_EQ(Children(*card, "/"), std::vector<std::string>{"/DCIM"});
    // On a medium the parents run from /DCIM/a.jpg to /DCIM, then to "/" and then to DEVICE. On
    // the phone above, the first-level folder has DEVICE as its parent directly.
    EXPECT_EQ(Text(*card, "/DCIM/a.jpg", TDeviceProperty::dpParentId), "/DCIM");
    EXPECT_EQ(Text(*card, "/DCIM", TDeviceProperty::dpParentId), "/");
    EXPECT_EQ(ReadObject(*card, "/DCIM/a.jpg"), "jpeg");
}

TEST(FolderDevices, NamedFoldersAndTheirDescriptors) {
    sltest::FakeMountTree mounts;
    sltest::TempDir dir;
    // The lines end in CRLF, so the values must lose the "\r". "DeviceType=x" is no number and
    // "Bogus" has no "=": both are passed over without spoiling the other entries.
    Put(dir / "one/device.info",
        "Name=First\r\nModel=M1\r\nPowerLevel=55\r\nDeviceType=x\r\nBogus\r\n");
    fs::create_directories(dir / "two/Storage");
    // Five entries give two devices: the missing folder, the empty entry and the second "one" drop
    // out.
    sltest::EnvGuard named("STOWLINE_DEVICES", (dir / "one") + ":" + (dir / "missing") +
                                                   "::" + (dir / "two/") + ":" + (dir / "one"));
    TFolderDeviceRoots roots;
    roots.RuntimeDir = dir / "run";
    roots.MediaDirsSet = true;
    const auto devices = FindFolderDevices(roots);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].Name, "First");
    EXPECT_EQ(devices[0].Model, "M1");
    EXPECT_EQ(devices[0].PowerLevel, 55u);
    EXPECT_FALSE(devices[0].DeviceType.has_value());
    EXPECT_EQ(devices[1].Name, "two");
    // The trailing slash given in the variable is not part of the id.
    EXPECT_EQ(devices[1].Id, "folder:" + (dir / "two"));

    const auto first = OpenFolderDevice(devices[0]);
    // The descriptor is no storage.
    EXPECT_TRUE(Children(*first, "DEVICE").empty());
    TPropValue value;
    ASSERT_EQ(first->GetProperty("DEVICE", TDeviceProperty::dpPowerLevel, value), dvOk);
    EXPECT_EQ(std::get<uint32_t>(value), 55u);
    // A property the descriptor did not set is reported as unsupported, not filled with a default.
    EXPECT_EQ(first->GetProperty("DEVICE", TDeviceProperty::dpDeviceType, value), dvNotSupported);
}

TEST(FolderDevices, NothingOutsideTheDeviceIsReached) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "secret.txt", "secret");
    Put(dir / "dev/Store/ok.txt", "ok");
    // Both links must really exist, or the refusals below would prove nothing about links. One
    // leads to a file outside the device, the other to the folder above it.
    ASSERT_EQ(symlink((dir / "secret.txt").c_str(), (dir / "dev/Store/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "dev/Store/up").c_str()), 0);
    TFolderDevice spec;
    spec.Root = dir / "dev";
    spec.Name = "dev";
    const auto device = OpenFolderDevice(spec);
    // Links are left out of listings as well, so neither link.txt nor up appears.
    EXPECT_EQ(Children(*device, "/Store"), std::vector<std::string>{"/Store/ok.txt"});
    std::unique_ptr<TDeviceDataStream> stream;
    uint32_t optimal = 0;
    // Besides ".." and links, other spellings of the existing ok.txt are refused: no leading
    // slash, a doubled slash, a "." part. An object thus has one valid id, the one that listings
    // give.
    for (const char* id :
         {"/Store/../secret.txt", "/../secret.txt", "/Store/link.txt", "/Store/up/secret.txt",
          "Store/ok.txt", "/Store//ok.txt", "/", "/Store/./ok.txt"}) {
        // Errors are negative results; which one comes back is left open here.
        EXPECT_LT(device->OpenStream(id, stream, optimal), 0) << id;
        TPropValue value;
        EXPECT_LT(device->GetProperty(id, TDeviceProperty::dpSize, value), 0) << id;
    }
    EXPECT_FALSE(stream);
    // Shows that the refusals above are not just a device on which nothing can be read.
    EXPECT_EQ(ReadObject(*device, "/Store/ok.txt"), "ok");
    // A folder has no data; a missing folder cannot be listed.
    EXPECT_EQ(device->OpenStream("/Store", stream, optimal), dvNotSupported);
    std::unique_ptr<TDeviceObjectEnum> children;
    // The errno travels inside the result, so the caller can still tell why the listing failed.
    EXPECT_EQ(device->EnumObjects("/Gone", children), DevResultFromErrno(ENOENT));
}

TEST(FolderDevices, FileKindsByName) {
    // The part after the last dot decides, whatever its case: "a.b.mp3" is audio and "IMG.JPG" an
    // image. The leading dot of ".hidden" starts no extension.
    const struct {
        const char* name;
        TDeviceContent content;
        TDeviceFormat format;
    } cases[] = {
        {"IMG.JPG", TDeviceContent::dcImage, TDeviceFormat::dfExif},
        {"a.b.mp3", TDeviceContent::dcAudio, TDeviceFormat::dfMp3},
        {"clip.3gp", TDeviceContent::dcVideo, TDeviceFormat::df3Gp},
        {"card.vcf", TDeviceContent::dcContact, TDeviceFormat::dfVCard3},
        {"data.bin", TDeviceContent::dcGenericFile, TDeviceFormat::dfUnspecified},
        {".hidden", TDeviceContent::dcGenericFile, TDeviceFormat::dfUnspecified},
        {"noext", TDeviceContent::dcGenericFile, TDeviceFormat::dfUnspecified},
    };
    for (const auto& c : cases) {
        const TFileKind kind = FileKindOfName(c.name);
        EXPECT_EQ(kind.Content, c.content) << c.name;
        EXPECT_EQ(kind.Format, c.format) << c.name;
    }
    EXPECT_EQ(DevResultErrno(DevResultFromErrno(EACCES)), EACCES);
    // A result that was not made from an errno gives 0, not a made-up error number.
    EXPECT_EQ(DevResultErrno(dvAccessDenied), 0);
    EXPECT_FALSE(DevErrnoText(DevResultFromErrno(ENOENT)).empty());
}

} // namespace
