// The object layer against a scripted device: faults on call, untrusted names, caching,
// the manager's one open device, and streams that fail or do not keep to their size.

#include "DeviceTestSupport.h"

#include "foundation/DateTimeUtils.h"
#include "platform/PortableDevicesScripted.h"
#include "transfer/WinCopyThread.h"

#include <gtest/gtest.h>

using namespace sl;

namespace {

// The common phone: with the device itself it lists eight objects, namely one storage, three
// folders and a file in each folder. Tests set faults or properties on Phone and then look at the
// result through Listed, and several of them rely on the count of eight.
class ScriptedDevice : public ::testing::Test {
protected:
    ScriptedDevice() {
        Phone = Api->Add("usb:phone", "Phone");
        Phone->AddStorage("s1", "Internal");
        Phone->AddFolder("f1", "s1", "DCIM");
        Phone->AddFile("p1", "f1", "a.jpg", "photo");
        Phone->AddFolder("f2", "s1", "Broken");
        // Lies in the folder that tests make fail, so its absence shows that the folder's contents
        // were not read.
        Phone->AddFile("p2", "f2", "hidden.jpg", "never listed");
        Phone->AddFolder("f3", "s1", "Music");
        Phone->AddFile("m1", "f3", "b.mp3", "music");
    }

    // Made on first use, so that a test can add devices or set faults before the manager first
    // asks for the list.
    TPortableDeviceManager& Manager() {
        if (!FManager)
            FManager = std::make_unique<TPortableDeviceManager>(sltest::SharedFactory(Api));
        return *FManager;
    }
    // Fetches the phone through the manager, lists it anew and checks whether the listing was
    // complete. The content belongs to the open device, so take objects from one call only and do
    // not keep them across a later call or the opening of another device.
    TPortableDeviceContent& Listed(bool expectComplete = true) {
        TPortableDevice* device = Manager().GetDeviceByID("usb:phone");
        // An exception, because the fatal ASSERT macros of gtest return without a value and cannot
        // be used in a function that returns one.
        if (!device)
            throw std::runtime_error("the scripted phone is not listed");
        EXPECT_EQ(device->Content().Refresh(), expectComplete);
        return device->Content();
    }
    std::vector<std::string> Paths(TPortableDeviceContent& content) {
        std::vector<std::string> paths;
        // Starts at 1 because row 0 is the device itself.
        for (int i = 1; i < content.ObjectCount(); ++i)
            paths.push_back(content.GetObject(i)->Path());
        return paths;
    }

    std::shared_ptr<TScriptedDeviceApi> Api = std::make_shared<TScriptedDeviceApi>();
    std::shared_ptr<TScriptedDevice> Phone;

private:
    // Declared last and therefore destroyed first, so the manager goes away while the api and the
    // phone behind it still exist.
    std::unique_ptr<TPortableDeviceManager> FManager;
};

TEST_F(ScriptedDevice, AFailingFolderIsInTheErrorList) {
    // The fault hits the listing of the folder's children, not the folder itself, so "Broken"
    // stays in the list and only its file is missing: seven objects instead of eight.
    Phone->Object("f2").EnumFault = dvAccessDenied;
    TPortableDeviceContent& content = Listed(false);
    EXPECT_EQ(Paths(content),
              (std::vector<std::string>{"Internal", "Internal\\DCIM", "Internal\\DCIM\\a.jpg",
                                        "Internal\\Broken", "Internal\\Music",
                                        "Internal\\Music\\b.mp3"}));
    ASSERT_EQ(content.ErrorObjects().Count(), 1);
    // The error is filed under the id of the folder that could not be listed, together with the
    // code the device gave.
    EXPECT_EQ(content.ErrorObjects().Strings(0), "f2");
    EXPECT_EQ(content.ErrorObjects().GetErrorCode(0), dvAccessDenied);
    EXPECT_EQ(content.GetObjectByID("f2")->ChildCount(), 0);

    // A second listing starts afresh.
    Phone->Object("f2").EnumFault = dvOk;
    // Refresh must drop the old error as well as add the missing file, so the count is back at
    // eight.
    EXPECT_TRUE(content.Refresh());
    EXPECT_EQ(content.ErrorObjects().Count(), 0);
    EXPECT_EQ(content.ObjectCount(), 8);
    EXPECT_EQ(content.GetObjectByID("f2")->ChildCount(), 1);
}

TEST_F(ScriptedDevice, EnumerationEndsWithoutErrors) {
    // "Nothing" from the folder, and a failing batch call after the first batch, are
    // ends of the listing, not errors.
    Phone->Object("f2").EnumNothing = true;
    // With b.mp3 the folder now has 26 children, more than two full batches of ten.
    for (int i = 0; i < 25; ++i)
        Phone->AddFile("x" + std::to_string(i), "f3", "t" + std::to_string(i) + ".txt", "t");
    // The fault applies to fetching the next batch, unlike EnumFault above, which stops the
    // listing before it starts.
    Phone->Object("f3").NextFault = dvGenFailure;
    // The listing still counts as complete, although 16 of the 26 children are missing.
    TPortableDeviceContent& content = Listed(true);
    EXPECT_EQ(content.GetObjectByID("f2")->ChildCount(), 0);
    // The first batch of ten arrived.
    EXPECT_EQ(content.GetObjectByID("f3")->ChildCount(), 10);
    EXPECT_EQ(content.ErrorObjects().Count(), 0);
}

TEST_F(ScriptedDevice, ALoopInTheDeviceTreeEnds) {
    // The storage becomes a child of its own folder, so s1 leads to f1 and back to s1; a walk
    // without a check would not end.
    Phone->Object("f1").Children.push_back("s1");
    TPortableDeviceContent& content = Listed(false);
    // The storage is listed once. Meeting it again adds no object but puts its id in the error
    // list, and the rest of the tree is still listed.
    EXPECT_EQ(content.ObjectCount(), 8);
    ASSERT_EQ(content.ErrorObjects().Count(), 1);
    EXPECT_EQ(content.ErrorObjects().Strings(0), "s1");
    // A parent chain that runs in a circle ends as well.
    Phone->Object("s1").Properties[TDeviceProperty::dpParentId] = std::string("p1");
    // The path is made by following parents, here p1, f1, s1 and p1 again. What it contains in
    // such a case is left open; it must only end and give something.
    EXPECT_FALSE(content.GetObjectByID("p1")->Path().empty());
}

TEST_F(ScriptedDevice, DisplayNamesAndUntrustedNames) {
    // Neither a name nor an original file name is set on these two, so the id has to serve as the
    // name; a file gets ".data" added, a folder does not.
    Phone->AddObject("nameless-file", "f1").Properties[TDeviceProperty::dpContentType] =
        ContentTypeGuid(TDeviceContent::dcImage);
    Phone->AddObject("nameless-folder", "f1").Properties[TDeviceProperty::dpContentType] =
        ContentTypeGuid(TDeviceContent::dcFolder);
    // Files and folders prefer different properties: this file shows its original file name with
    // the extension, while the folder "fb" below shows its object name.
    auto& both = Phone->AddFile("both", "f1", "IMG_1.jpg", "x");
    both.Properties[TDeviceProperty::dpName] = std::string("IMG_1");
    auto& folderBoth = Phone->AddFolder("fb", "f1", "Object name");
    folderBoth.Properties[TDeviceProperty::dpOriginalFileName] = std::string("Original name");
    Phone->AddFile("dup1", "f1", "same.jpg", "1");
    Phone->AddFile("dup2", "f1", "same.jpg", "2");
    Phone->AddFile("slash", "f1", "a/b\\c.jpg", "s");
    // Names that would mean the parent or the same folder in a path become "__" and "_", so a
    // device cannot lead a copy out of its target.
    Phone->AddFolder("dots", "f1", "..");
    Phone->AddFolder("dot", "f1", ".");
    // Puts an unsafe name inside a folder with an unsafe name, so both parts of one path have to
    // be replaced.
    Phone->AddFile("up", "dots", "..", "u");
    // Seven characters that file names may not hold on Windows, each replaced by one underscore,
    // which gives "what" and seven underscores before the extension.
    Phone->AddFile("odd", "f1", "what?:*|<>\".jpg", "o");
    TPortableDeviceContent& content = Listed();

    const struct {
        const char* id;
        const char* display;
        const char* path;
    } cases[] = {
        {"nameless-file", "nameless-file.data", "Internal\\DCIM\\nameless-file.data"},
        {"nameless-folder", "nameless-folder", "Internal\\DCIM\\nameless-folder"},
        {"both", "IMG_1.jpg", "Internal\\DCIM\\IMG_1.jpg"},
        {"fb", "Object name", "Internal\\DCIM\\Object name"},
        {"dup1", "same.jpg", "Internal\\DCIM\\same.jpg"},
        {"dup2", "same (2).jpg", "Internal\\DCIM\\same (2).jpg"},
        {"slash", "a_b_c.jpg", "Internal\\DCIM\\a_b_c.jpg"},
        {"dots", "__", "Internal\\DCIM\\__"},
        {"dot", "_", "Internal\\DCIM\\_"},
        {"up", "__", "Internal\\DCIM\\__\\__"},
        {"odd", "what_______.jpg", "Internal\\DCIM\\what_______.jpg"},
    };
    for (const auto& c : cases) {
        TPortableDeviceObject* object = content.GetObjectByID(c.id);
        ASSERT_NE(object, nullptr) << c.id;
        EXPECT_EQ(object->DisplayName(), c.display) << c.id;
        EXPECT_EQ(object->Path(), c.path) << c.id;
        TFileData data;
        // With false no stream is asked for; the test needs only the file name, which has to be
        // the display name.
        object->GetFileData(data, false);
        EXPECT_EQ(data.FileName, c.display) << c.id;
    }
    // Both duplicates stay in the list; the first is found by its name.
    EXPECT_EQ(content.GetObjectByPath("Internal\\DCIM\\same.jpg"), content.GetObjectByID("dup1"));
    // A path made of display names leads back to the object, also where the device's own
    // name had to be made safe.
    EXPECT_EQ(content.GetObjectByPath("Internal\\DCIM\\a_b_c.jpg"), content.GetObjectByID("slash"));
    // The lookup works with the replaced name at each level, so the path goes through "dots" to
    // "up".
    EXPECT_EQ(content.GetObjectByPath("Internal\\DCIM\\__\\__"), content.GetObjectByID("up"));
}

// Different names that become one when made safe, repeats (which devices allow) and names
// differing only in case stay apart: each display name is unique within its folder, the
// path of each object leads back to it, and messages name the object as the device does.
TEST_F(ScriptedDevice, DisplayNamesStayUniqueInTheirFolder) {
    Phone->AddFolder("u", "s1", "Same");
    // The colon and the question mark both become an underscore, so this name and the next clash
    // with each other and with the real "a_b.txt".
    Phone->AddFile("colon", "u", "a:b.txt", "colon");
    Phone->AddFile("question", "u", "a?b.txt", "question");
    Phone->AddFile("plain", "u", "a_b.txt", "plain");
    // Differs from "a_b.txt" only in case, which would be the same file on a system that ignores
    // case.
    Phone->AddFile("upper", "u", "A_B.TXT", "upper");
    // Already looks like a numbered name. The numbering has to step over it, so the first clash
    // gets (3) and not (2).
    Phone->AddFile("numbered", "u", "a_b (2).txt", "numbered");
    Phone->AddFile("repeat", "u", "a_b.txt", "repeat");
    Phone->AddFolder("d1", "u", "x:y");
    Phone->AddFolder("d2", "u", "x|y");
    // Files and folders share one set of names: "x_y" and "x_y (2)" belong to folders, so this
    // file becomes "x_y (3)", with the number at the end as there is no extension.
    Phone->AddFile("noext", "u", "x|y", "file without extension");
    // A leading dot does not start an extension, so the second of these becomes ".a_b (2)" and not
    // " (2).a_b".
    Phone->AddFile("dot", "u", ".a*b", "dot file");
    Phone->AddFile("dot2", "u", ".a?b", "dot file 2");
    // Storages are siblings below the device and follow the same rule.
    Phone->AddStorage("s2", "Inter:nal");
    Phone->AddStorage("s3", "Inter?nal");
    TPortableDeviceContent& content = Listed();

    const struct {
        const char* id;
        const char* display;
    } cases[] = {
        // Names that needed no change keep them; the others are numbered in device order.
        {"plain", "a_b.txt"},
        {"numbered", "a_b (2).txt"},
        {"colon", "a_b (3).txt"},
        {"question", "a_b (4).txt"},
        {"upper", "A_B (5).TXT"},
        {"repeat", "a_b (6).txt"},
        {"d1", "x_y"},
        {"d2", "x_y (2)"},
        {"noext", "x_y (3)"},
        {"dot", ".a_b"},
        {"dot2", ".a_b (2)"},
        {"s2", "Inter_nal"},
        {"s3", "Inter_nal (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TPortableDeviceObject& object = *content.GetObjectByID(c.id);
        EXPECT_EQ(object.DisplayName(), c.display);
        // Compares addresses, so the path has to lead to this very object and not to another one
        // with a similar name.
        EXPECT_EQ(content.GetObjectByPath(object.Path()), &object) << object.Path();
        TFileData data;
        object.GetFileData(data, false);
        EXPECT_EQ(data.FileName, c.display);
    }
    // Asked again, a name stays what it was.
    EXPECT_EQ(content.GetObjectByID("question")->DisplayName(), "a_b (4).txt");
    // The device's own name is kept beside the display name, for messages.
    EXPECT_EQ(content.GetObjectByID("question")->SourceName(), "a?b.txt");
    // The device's own name still finds the first object of that name.
    EXPECT_EQ(content.GetObjectByPath("Internal\\Same\\A_B.txt"), content.GetObjectByID("plain"));

    // Messages keep the device's name.
    auto& broken = Phone->Object("question");
    // One byte can be read and then the stream fails, so opening it succeeds and the error arises
    // in the copy.
    broken.FailAfter = 1;
    TFileData data;
    ASSERT_EQ(content.GetObjectByID("question")->GetFileData(data, true), dvOk);
    sltest::TempDir target;
    TWinCopyThread copy(data, target / data.FileName, nullptr, {coOverwrite});
    copy.Start();
    copy.WaitFor();
    EXPECT_NE(copy.SysErrorMsg().find("\"a?b.txt\""), std::string::npos) << copy.SysErrorMsg();
}

TEST_F(ScriptedDevice, PropertiesAreReadOnceAndFailuresAgain) {
    auto& photo = Phone->Object("p1");
    // Both faults are set before the listing, so no good value can have reached the cache when the
    // checks begin.
    photo.PropertyFaults[TDeviceProperty::dpName] = dvReadFault;
    photo.PropertyFaults[TDeviceProperty::dpContentType] = dvReadFault;
    TPortableDeviceContent& content = Listed();
    TPortableDeviceObject& object = *content.GetObjectByID("p1");

    // A content type that cannot be read is "unspecified" (a file), and is asked again.
    EXPECT_EQ(object.ContentType(), ctUnspecified);
    EXPECT_EQ(object.ObjectType(), otFile);
    // A baseline for the counter of property reads, taken after the content type was asked for so
    // that only the name's reads are counted.
    int reads = Phone->PropertyReads;
    EXPECT_EQ(object.ObjectName(), "");
    EXPECT_EQ(object.ObjectName(), "");
    // Two calls, two reads: a failure is not remembered, so a device that was busy for a moment
    // can still give its name later.
    EXPECT_EQ(Phone->PropertyReads, reads + 2);

    photo.PropertyFaults.clear();
    EXPECT_EQ(object.ContentType(), ctImage);
    EXPECT_EQ(object.ObjectName(), "a.jpg");
    for (int i = 0; i < 3; ++i) {
        // Taken anew in each round, so the check after the loop covers the last round alone; the
        // first may still read from the device.
        reads = Phone->PropertyReads;
        EXPECT_EQ(object.ObjectName(), "a.jpg");
        EXPECT_EQ(object.OriginalName(), "a.jpg");
        EXPECT_EQ(object.ParentID(), "f1");
        EXPECT_EQ(object.ContentType(), ctImage);
        EXPECT_EQ(object.ObjectFormat(), ofExif);
    }
    // After the first round everything came from the cache.
    EXPECT_EQ(Phone->PropertyReads, reads);

    // A content type that is no identifier, and one not in the table: no file.
    Phone->Object("m1").Properties[TDeviceProperty::dpContentType] = std::string("audio");
    // A value that is no identifier counts as unknown, not as unspecified. The difference matters,
    // since unspecified is treated as a file and unknown is not.
    EXPECT_EQ(content.GetObjectByID("m1")->ContentType(), ctUnknown);
    EXPECT_EQ(content.GetObjectByID("m1")->ObjectType(), otUnknown);
    Phone->Object("f3").Properties[TDeviceProperty::dpContentType] = TGuid{1, 2, 3, {}};
    EXPECT_EQ(content.GetObjectByID("f3")->ObjectType(), otUnknown);
    Phone->Object("f3").Properties[TDeviceProperty::dpContentType] =
        ContentTypeGuid(TDeviceContent::dcAudioAlbum);
    // An audio album is a type the table knows, yet neither a file nor a folder, so the object is
    // otUnknown although it has a child on the device.
    EXPECT_EQ(content.GetObjectByID("f3")->ObjectType(), otUnknown);
}

TEST_F(ScriptedDevice, DatesFallBackToNow) {
    // A fixed clock makes the fallback an exact value that can be compared.
    SetClock([] { return 45000.5; });
    // Resets the clock on each way out of the test, also after a failed ASSERT; otherwise later
    // tests would run with the fixed time.
    struct ClockGuard {
        ~ClockGuard() { SetClock(nullptr); }
    } guard;
    auto& photo = Phone->Object("p1");
    TPortableDeviceContent& content = Listed();
    TPortableDeviceObject& object = *content.GetObjectByID("p1");
    EXPECT_EQ(object.LastWriteTime(), 45000.5);
    EXPECT_EQ(object.CreationTime(), 45000.5);
    // The dates are set after they were first asked for and are still seen, so the fallback is not
    // kept. Nor is a date that was read: changing it below changes the result again.
    photo.Properties[TDeviceProperty::dpDateModified] = TPropDate{44000.25};
    photo.Properties[TDeviceProperty::dpDateCreated] = TPropDate{43000.75};
    EXPECT_EQ(object.LastWriteTime(), 44000.25);
    EXPECT_EQ(object.CreationTime(), 43000.75);
    // A date of the wrong type is treated like a missing one and gives the time of the clock.
    photo.Properties[TDeviceProperty::dpDateModified] = std::string("yesterday");
    EXPECT_EQ(object.LastWriteTime(), 45000.5);
    photo.Properties[TDeviceProperty::dpDateModified] = TPropDate{44000.25};
    photo.PropertyFaults[TDeviceProperty::dpDateModified] = dvBusy;
    const int reads = Phone->PropertyReads;
    EXPECT_EQ(object.LastWriteTime(), 45000.5);
    // A read that fails costs two requests within one call, while the missing property below costs
    // one.
    EXPECT_EQ(Phone->PropertyReads, reads + 2);
    // A property the object does not have is asked for once.
    photo.PropertyFaults.clear();
    photo.Properties.erase(TDeviceProperty::dpDateModified);
    const int before = Phone->PropertyReads;
    EXPECT_EQ(object.LastWriteTime(), 45000.5);
    EXPECT_EQ(Phone->PropertyReads, before + 1);
    // A size of another type is 0.
    photo.Properties[TDeviceProperty::dpSize] = uint32_t(5);
    // The size has to arrive as a 64-bit number; here it is a 32-bit 5, which is not converted.
    EXPECT_EQ(object.Size(), 0u);
}

TEST_F(ScriptedDevice, OneDeviceOpenAtATime) {
    auto camera = Api->Add("usb:camera", "Camera");
    camera->AddStorage("c1", "Card");
    TPortableDeviceContent& content = Listed();
    EXPECT_EQ(content.ObjectCount(), 8);
    EXPECT_EQ(Phone->OpenConnections, 1);
    // A new device list leaves the open device open and working.
    TPortableDevice* first = Manager().SelectedDevice();
    // Replaces the manager's device list but not the open connection, so the content taken before
    // keeps working and the selected device is the same object.
    Manager().Refresh();
    EXPECT_EQ(Manager().DeviceCount(), 2u);
    EXPECT_EQ(Manager().SelectedDevice(), first);
    EXPECT_EQ(content.GetObjectByID("p1")->Size(), 5u);
    EXPECT_EQ(first->DeviceName(), "Phone");

    // Names are compared without regard to case, as "CAMERA" finds "Camera".
    TPortableDevice* second = Manager().GetDeviceByName("CAMERA");
    ASSERT_NE(second, nullptr);
    // Opening the camera closed the phone first. The content and the device pointer taken above
    // belong to the closed phone and are not used from here on.
    EXPECT_EQ(Phone->OpenConnections, 0);
    EXPECT_EQ(Phone->CloseCount, 1);
    EXPECT_EQ(camera->OpenConnections, 1);
    EXPECT_EQ(Manager().SelectedDevice(), second);
    // A newly opened device has no objects until its content is refreshed.
    EXPECT_EQ(second->Content().ObjectCount(), 0);

    // With two devices the index 2 is out of range. The answer is null and no exception, but the
    // device that was open is closed all the same.
    EXPECT_EQ(Manager().GetDevice(2), nullptr);
    EXPECT_EQ(camera->OpenConnections, 0);
    EXPECT_EQ(Manager().GetDevice(-1), nullptr);
    EXPECT_NE(Manager().GetDevice(1), nullptr);
    EXPECT_EQ(camera->OpenConnections, 1);
}

TEST_F(ScriptedDevice, FriendlyNamesAndFailuresOfTheManager) {
    // A name that cannot be read and a name that is empty are told apart: the first shows as
    // "<Unknown device>", the second stays empty. Neither keeps the device out of the list.
    Api->Add("usb:silent", "")->NameFault = dvAccessDenied;
    Api->Add("usb:blank", "");
    ASSERT_EQ(Manager().DeviceCount(), 3u);
    EXPECT_EQ(Manager().Devices().Objects(1).FriendlyName, "<Unknown device>");
    EXPECT_EQ(Manager().Devices().Objects(2).FriendlyName, "");

    Phone->OpenFault = dvHeldByDesktop;
    try {
        Manager().GetDeviceByName("phone");
        // Ends the test if nothing was thrown, so an opening that wrongly succeeds cannot pass
        // unnoticed.
        FAIL() << "opened a device that cannot be opened";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), dvHeldByDesktop);
        // The whole text is compared: the call that failed, the readable reason and the code in
        // hexadecimal.
        EXPECT_EQ(std::string(e.what()),
                  "Error calling: TPortableDevice.Create:IPortableDevice.Open : in use by the "
                  "desktop; use its mounted folder (0xA0FD0001)");
    }
    // A failed opening leaves no half-open device selected.
    EXPECT_EQ(Manager().SelectedDevice(), nullptr);

    Phone->OpenFault = dvOk;
    TPortableDevice* device = Manager().GetDevice(0);
    ASSERT_NE(device, nullptr);
    // A code without a text of its own. The message then ends with "<Unknown error code>" and
    // shows no number.
    Phone->NameFault = int32_t(0x80001234);
    try {
        device->DeviceName();
        FAIL() << "a failed name read gave a name";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error calling: TPortableDevice.GetDeviceName:"
                  "IDeviceManager.GetDeviceFriendlyName : <Unknown error code>");
    }
    // Asking for the same device again closes it first, and here that closing fails. The error is
    // reported, but the connection is gone and nothing stays selected, so the manager is not stuck
    // with a broken device.
    Phone->CloseFault = dvGenFailure;
    EXPECT_THROW(Manager().GetDevice(0), EOleSysError);
    EXPECT_EQ(Phone->OpenConnections, 0);
    EXPECT_EQ(Manager().SelectedDevice(), nullptr);

    // The list is replaced only after the new one was read without error, so a failed refresh
    // costs nothing.
    Api->ListFault = dvAccessDenied;
    EXPECT_THROW(Manager().Refresh(), EOleSysError);
    // The last good list stays.
    EXPECT_EQ(Manager().DeviceCount(), 3u);
}

// Having no device is an ordinary state: the calls answer with zero or null and do not throw.
TEST(PortableDeviceManager, NoDevices) {
    auto api = std::make_shared<TScriptedDeviceApi>();
    TPortableDeviceManager manager(sltest::SharedFactory(api));
    EXPECT_EQ(manager.DeviceCount(), 0u);
    EXPECT_EQ(manager.Devices().Count(), 0);
    EXPECT_EQ(manager.GetDevice(0), nullptr);
    EXPECT_EQ(manager.SelectedDevice(), nullptr);
}

// ---- streams -------------------------------------------------------------------------

class ScriptedStream : public ScriptedDevice {
protected:
    // Copies the object's stream with the engine's copy thread (plain, gzip or zip).
    TFileErrorCode Copy(const std::string& id, TCopyOptions options, std::string& message) {
        TPortableDeviceContent& content = Listed();
        TFileData data;
        // Not fatal, because this function returns a value; a failure here is reported and the
        // copy is still tried.
        EXPECT_EQ(content.GetObjectByID(id)->GetFileData(data, true), dvOk);
        // Several tests copy more than once to the same name "out", so an earlier result must not
        // stop a later copy.
        options += coOverwrite;
        TWinCopyThread thread(data, Target / "out", nullptr, options);
        thread.Start();
        thread.WaitFor();
        message = thread.SysErrorMsg();
        // Gives only the low twelve bits, which the tests compare with errError and errRead; the
        // reason given by the device is checked through the message.
        return thread.ErrorCode() & 0xFFF;
    }

    sltest::TempDir Target;
};

TEST_F(ScriptedStream, AStreamThatFailsHalfwayLeavesNoFile) {
    auto& big = Phone->AddFile("big", "f1", "big.mp4", sltest::RandomBytes(100000, 7));
    // The stream gives half of its 100000 bytes before the fault, so output has probably been
    // started when the error comes and has to be removed again.
    big.FailAfter = 50000;
    big.StreamFault = dvGenFailure;
    // Plain, gzip and zip copies each have to clean up after the failure and pass on the device's
    // own message.
    for (const TCopyOptions options :
         {TCopyOptions{}, TCopyOptions{coCompress}, TCopyOptions{coZipCompress}}) {
        std::string message;
        EXPECT_EQ(Copy("big", options, message), errError | errRead) << options.Mask();
        EXPECT_NE(message.find("The device does not work (0x8007001F)"), std::string::npos)
            << message;
        EXPECT_TRUE(sltest::FolderEntries(Target.Path()).empty());
    }
}

TEST_F(ScriptedStream, SizesThatDoNotMatchAreErrors) {
    // Longer than announced: an error, not a file cut at the announced size.
    auto& longer = Phone->AddFile("long", "f1", "long.txt", "0123456789");
    // Ten bytes are there but six are announced. A copy that trusted the size would end without an
    // error and lose four bytes.
    longer.Properties[TDeviceProperty::dpSize] = uint64_t(6);
    // Shorter than announced.
    auto& shorter = Phone->AddFile("short", "f1", "short.txt", "0123");
    // Four bytes are there but eight are announced, so the stream ends early without any fault
    // from the device.
    shorter.Properties[TDeviceProperty::dpSize] = uint64_t(8);
    for (const char* id : {"long", "short"}) {
        for (const TCopyOptions options : {TCopyOptions{}, TCopyOptions{coCompress}}) {
            std::string message;
            EXPECT_EQ(Copy(id, options, message), errError | errRead) << id;
            EXPECT_TRUE(sltest::FolderEntries(Target.Path()).empty()) << id;
        }
    }
    std::string message;
    Copy("long", {}, message);
    EXPECT_EQ(message, "\"long.txt\" has more data on the device than the 6 bytes it announced");
    // No size at all, but data: no stream is handed out, as the copy would stop at 0.
    auto& unsized = Phone->AddFile("unsized", "f1", "unsized.txt", "data");
    // Leaves the data but takes away the size, the one case here that is refused before a copy can
    // start.
    unsized.Properties.erase(TDeviceProperty::dpSize);
    TFileData data;
    EXPECT_EQ(Listed().GetObjectByID("unsized")->GetFileData(data, true), dvInvalidData);
    EXPECT_FALSE(data.StreamData.FileStream);
    // An empty file is fine.
    Phone->AddFile("empty", "f1", "empty.txt", "");
    // Zero bytes announced and zero found agree, so this is a good copy and has to leave an empty
    // file.
    EXPECT_EQ(Copy("empty", {}, message), 0u) << message;
    EXPECT_EQ(sltest::ReadFile(Target / "out"), "");
    // The exact size copies.
    EXPECT_EQ(Copy("p1", {}, message), 0u) << message;
    EXPECT_EQ(sltest::ReadFile(Target / "out"), "photo");
}

TEST_F(ScriptedStream, StreamOpeningFailures) {
    Phone->Object("p1").OpenFault = dvAccessDenied;
    TPortableDeviceContent& content = Listed();
    TFileData data;
    EXPECT_EQ(content.GetObjectByID("p1")->GetFileData(data, true), dvAccessDenied);
    // The file data is filled in even though the stream could not be opened, so the caller can
    // still name the object in its message.
    EXPECT_EQ(data.FileName, "a.jpg");
    EXPECT_FALSE(data.StreamData.FileStream);
    try {
        // CopyToFile reports in two ways: it throws when the stream cannot be opened, and it
        // returns the code when the stream fails later, as with "m1" below.
        content.GetObjectByID("p1")->CopyToFile(Target / "x");
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error calling: TPortableDeviceObject.CopyToFile:"
                  "IPortableDeviceResources.GetStream : Access is denied (0x80070005)");
    }
    // CopyToFile of a stream that fails leaves nothing behind either.
    Phone->Object("m1").FailAfter = 2;
    // Two of the five bytes arrive, then the read fails. No StreamFault is set, so the code is the
    // scripted device's default, dvReadFault.
    EXPECT_EQ(content.GetObjectByID("m1")->CopyToFile(Target / "m"), dvReadFault);
    EXPECT_TRUE(sltest::FolderEntries(Target.Path()).empty());
}

// ---- tables --------------------------------------------------------------------------

TEST(PortableDeviceTypes, TablesAndNames) {
    // The identifier for all types is meant for queries and is no type of an object, so it maps to
    // unknown, while the one for unspecified has a value of its own.
    EXPECT_EQ(ContentTypeOfGuid(ContentTypeGuid(TDeviceContent::dcAll)), ctUnknown);
    EXPECT_EQ(ContentTypeOfGuid(ContentTypeGuid(TDeviceContent::dcUnspecified)), ctUnspecified);
    EXPECT_EQ(ContentTypeOfGuid(TGuid{}), ctUnknown);
    // Walks all content types up to ctUnspecified and counts those treated as files. Whoever adds
    // a type or changes its kind has to adjust the number below knowingly.
    int files = 0;
    for (int i = 0; i <= ctUnspecified; ++i)
        files += IsFileContentType(TContentType(i)) ? 1 : 0;
    EXPECT_EQ(files, 16);
    EXPECT_FALSE(IsFileContentType(ctAudioAlbum));
    EXPECT_TRUE(IsFileContentType(ctTypeCertificate));
    EXPECT_EQ(ObjectFormatOfGuid(FormatGuid(TDeviceFormat::dfPropsOnly)), ofPropsOnly);
    EXPECT_EQ(ObjectFormatOfGuid(TGuid{7, 7, 7, {}}), ofUnknown);
    const struct {
        TObjectFormat format;
        const char* extension;
    } extensions[] = {{ofUnknown, ""},   {ofScript, "txt"},       {ofExif, "jpg"},
                      {ofMSExel, "xls"}, {ofMSPowerpoint, "pps"}, {of3Gpa, "gpa"},
                      {ofVCard2, "vcf"}, {ofPropsOnly, ""}};
    for (const auto& e : extensions)
        EXPECT_EQ(ObjectFormatExtension(e.format), e.extension) << e.format;
    EXPECT_EQ(PowerSourceText(0), "Battery");
    // A number past the end of the table gives an empty text, not an error; the same holds for the
    // device types below.
    EXPECT_EQ(PowerSourceText(2), "");
    EXPECT_EQ(DeviceTypeText(6), "Audio Recorder");
    EXPECT_EQ(DeviceTypeText(7), "");
    // An empty name becomes an underscore, so a path does not get an empty part. Three dots stay
    // as they are, since only one or two dots have a meaning in a path.
    EXPECT_EQ(SafeNamePart(""), "_");
    EXPECT_EQ(SafeNamePart("..."), "...");
    EXPECT_EQ(DeviceCallMessage("X.Y:Z", dvInvalidArg),
              "Error calling: X.Y:Z : The parameter is incorrect (0x80070057)");
}

TEST_F(ScriptedDevice, NamesGetTheFormatsExtension) {
    // Set before the listing, so the object sees PNG although its own name ends in .jpg; the
    // extension added below comes from the format.
    Phone->Object("p1").Properties[TDeviceProperty::dpFormat] = FormatGuid(TDeviceFormat::dfPng);
    TPortableDeviceObject& object = *Listed().GetObjectByID("p1");
    EXPECT_EQ(object.AddNameExtension("IMG_7"), "IMG_7.png");
    // An extension that is already there is kept, even though .jpeg does not fit the PNG format.
    EXPECT_EQ(object.AddNameExtension("IMG_7.jpeg"), "IMG_7.jpeg");
    // Lists the phone a second time, so the object taken from the first listing is no longer used
    // below.
    TPortableDeviceObject& folder = *Listed().GetObjectByID("f1");
    // A folder gets no extension, and its time of last change is reported as not writable.
    EXPECT_EQ(folder.AddNameExtension("DCIM"), "DCIM");
    EXPECT_FALSE(folder.CanWriteProperty(opLastWriteTime));
}

} // namespace
