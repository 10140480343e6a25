// A device backup run over a device folder as another account and another time zone see
// it: the rights of the folders made below the destination, and the time slot's local
// calendar days on both sides of UTC.
#include "DeviceTestSupport.h"

#include "foundation/DateTimeUtils.h"
#include "programs/gadgetsave/core/DeviceRun.h"
#include "support/FakeMountTree.h"
#include "transfer/TextFilter.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace gadgetsave {
namespace {

using Texts = std::vector<std::string>;

using sltest::TScriptedHost;

class DeviceRunLocal : public ::testing::Test {
protected:
    // The device folder "Phone" with the entries given; the device read anew.
    void MakeDevice(const std::vector<std::pair<std::string, std::string>>& entries) {
        auto all = entries;
        all.push_back({"device.info", "Name=Fixture Phone\n"});
        sltest::MakeTree(Root, all);
    }
    void OpenDevice() {
        Manager = sltest::FolderDeviceManager(Dir / "run");
        Device = Manager->GetDeviceByName("Fixture Phone");
        ASSERT_NE(Device, nullptr);
        Device->Content().Refresh();
    }
    int IndexOf(const std::string& path) { return Device->Content().GetObjectIndexByPath(path); }

    TDeviceRunResult RunOnce(const std::vector<int>& selection, const std::string& destination,
                             TScriptedHost& host) {
        TDeviceRun run(host, Device->Content(), Device->DeviceName(), Settings, Filter);
        return run.Run(selection, destination);
    }

    static mode_t Mode(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    }

    sltest::TempDir Dir;
    const std::string Root = Dir / "Phone";
    sltest::FakeMountTree Mounts;
    sltest::EnvGuard Named{"STOWLINE_DEVICES", Dir / "Phone"};
    std::unique_ptr<sl::TPortableDeviceManager> Manager;
    sl::TPortableDevice* Device = nullptr;
    TDeviceSettings Settings;
    sl::TTextFilter Filter{true, true};
};

// A folder made below the destination takes no more rights for group and others than its
// device folder has, as cp -a and rsync -a keep them: a private folder stays private
// around a file that is readable by itself. The folders above a selected folder are made
// the same way; the owner always keeps every right, and an existing backup folder is left
// as it is, never widened.
TEST_F(DeviceRunLocal, FoldersMadeKeepNoMoreRightsThanTheirDeviceFolders) {
    struct Folder {
        const char* Path;
        mode_t Device;
        mode_t Made; // under the umask 022
    } folders[] = {
        {"Private", 0700, 0700},
        {"Private/inner", 0750, 0750},
        {"Private/inner/deep", 0705, 0705},
        {"Private/open", 0777, 0755},
        {"Private/readonly", 0555, 0755},
        {"Private/none", 0000, 0700},
    };
    std::vector<std::pair<std::string, std::string>> entries = {{"Internal/kept/d.txt", "kept"}};
    for (const Folder& f : folders)
        entries.push_back({std::string(f.Path) + "/f.txt", "readable by itself"});
    MakeDevice(entries);
    for (const Folder& f : folders) {
        ASSERT_EQ(chmod((Root + "/" + f.Path + "/f.txt").c_str(), 0644), 0);
        ASSERT_EQ(chmod((Root + "/" + f.Path).c_str(), f.Device), 0);
    }
    OpenDevice();
    const mode_t oldMask = umask(022);
    struct TRestoreMask {
        mode_t Mask;
        ~TRestoreMask() { umask(Mask); }
    } restore{oldMask};

    // The whole device; a backup folder made private by its owner stays so.
    sltest::TempDir out;
    std::filesystem::create_directories(out / "Internal/kept");
    ASSERT_EQ(chmod((out / "Internal/kept").c_str(), 0700), 0);
    TScriptedHost host;
    EXPECT_EQ(RunOnce({IndexOf("Internal"), IndexOf("Private")}, out.Path(), host).Errors, 0)
        << ::testing::PrintToString(host.Lines);
    for (const Folder& f : folders)
        EXPECT_EQ(Mode(out / f.Path), f.Made) << f.Path << " " << std::oct << Mode(out / f.Path);
    EXPECT_EQ(Mode(out / "Internal/kept"), 0700u);
    EXPECT_EQ(sltest::ReadFile(out / "Private/f.txt"), "readable by itself");

    // A folder selected deep down: the folders above it are made with their own rights.
    sltest::TempDir deep;
    TScriptedHost second;
    EXPECT_EQ(RunOnce({IndexOf("Private\\inner\\deep")}, deep.Path(), second).Errors, 0)
        << ::testing::PrintToString(second.Lines);
    for (const char* path : {"Private", "Private/inner", "Private/inner/deep"}) {
        const auto f = std::find_if(std::begin(folders), std::end(folders),
                                    [&](const Folder& g) { return std::string(g.Path) == path; });
        EXPECT_EQ(Mode(deep / path), f->Made) << path << " " << std::oct << Mode(deep / path);
    }
}

// The slot's dates and "today" are local calendar days: a device file's time is compared
// in local time, for every mode, in a zone east of UTC and in one west of it (with the
// start of summer time on the day taken as today).
TEST_F(DeviceRunLocal, TimeSlotsCompareLocalCalendarDays) {
    struct File {
        const char* Name;
        int Month, Day, Hour, Minute; // local time, 2024
    } files[] = {
        {"a", 3, 1, 0, 30},  {"b", 2, 29, 23, 30}, {"c", 3, 3, 23, 30}, {"d", 3, 2, 23, 30},
        {"e", 3, 10, 6, 30}, {"f", 3, 10, 5, 30},  {"g", 3, 8, 0, 30},  {"h", 3, 7, 23, 30},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const File& f : files)
        entries.push_back({std::string("Slot/") + f.Name, f.Name});
    MakeDevice(entries);
    // From 1 to 3 March, today 10 March from 06:00, two days.
    struct Case {
        TTimeMode Mode;
        Texts Taken;
    } cases[] = {
        {TTimeMode::tmNewer, {"a", "c", "d", "e", "f", "g", "h"}},
        {TTimeMode::tmOlder, {"a", "b", "d"}},
        {TTimeMode::tmSpan, {"a", "c", "d"}},
        {TTimeMode::tmToday, {"e"}},
        {TTimeMode::tmLastDays, {"e", "f", "g"}},
        {TTimeMode::tmPrevDays, {"a", "b", "c", "d", "h"}},
    };
    sl::SetClock([] { return sl::EncodeDateTime(2024, 3, 10, 14, 0, 0); });
    struct TRestoreClock {
        ~TRestoreClock() { sl::SetClock(nullptr); }
    } restoreClock;
    for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        sltest::EnvGuard tz("TZ", zone);
        tzset();
        for (const File& f : files) {
            tm local{};
            local.tm_year = 2024 - 1900;
            local.tm_mon = f.Month - 1;
            local.tm_mday = f.Day;
            local.tm_hour = f.Hour;
            local.tm_min = f.Minute;
            local.tm_isdst = -1;
            const time_t instant = mktime(&local);
            const timespec times[2] = {{instant, 0}, {instant, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (Root + "/Slot/" + f.Name).c_str(), times, 0), 0);
        }
        OpenDevice();
        Settings.TimeSlot = DefaultTimePeriod(sl::Now());
        Settings.TimeSlot.Dat1 = sl::EncodeDate(2024, 3, 1);
        Settings.TimeSlot.Dat2 = sl::EncodeDate(2024, 3, 3);
        Settings.TimeSlot.DayTime = 0.25;
        Settings.TimeSlot.Days = 2;
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.Mode));
            Settings.TimeSlot.Mode = c.Mode;
            sltest::TempDir out;
            TScriptedHost host;
            EXPECT_EQ(RunOnce({IndexOf("Slot")}, out.Path(), host).Errors, 0);
            Texts taken = std::filesystem::exists(out / "Slot")
                              ? sltest::FolderEntries(out / "Slot")
                              : Texts{};
            EXPECT_EQ(taken, c.Taken);
        }
    }
    tzset();
}

} // namespace
} // namespace gadgetsave
