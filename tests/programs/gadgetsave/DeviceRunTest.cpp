// A device backup run over a device folder, driven by a scripted host: the destination
// tree and its log, packing checked by gzip and python's zipfile, the overwrite rule in
// whole seconds, a copy that fails half-way, and the conversion of device times.
#include "DeviceTestSupport.h"

#include "foundation/DateTimeUtils.h"
#include "platform/PortableDevicesScripted.h"
#include "programs/gadgetsave/core/DeviceRun.h"
#include "support/FakeMountTree.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/TextFilter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace gadgetsave {
namespace {

using Texts = std::vector<std::string>;

using sltest::TScriptedHost;

constexpr int64_t kTime = 1620284889; // 2021-05-06 07:08:09 UTC

class DeviceRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = Dir / "Phone";
        sltest::MakeTree(Root, {
                                   {"device.info", "Name=Fixture Phone\n"},
                                   {"Internal/DCIM/Camera/IMG_0001.jpg", "first photo"},
                                   {"Internal/a/b/c/d/tief.txt", "deep text"},
                                   {"Internal/notes.txt", std::string(200000, 'n')},
                                   {"Karte/Müsik/Ölbild.jpg", sltest::RandomBytes(3000, 7)},
                                   {"Karte/leer/", ""},
                               });
        for (const char* file : {"Internal/DCIM/Camera/IMG_0001.jpg", "Internal/a/b/c/d/tief.txt",
                                 "Internal/notes.txt", "Karte/Müsik/Ölbild.jpg"})
            Stamp(Root + "/" + file, kTime);
        Manager = sltest::FolderDeviceManager(Dir / "run");
        Device = Manager->GetDeviceByName("Fixture Phone");
        ASSERT_NE(Device, nullptr);
        Device->Content().Refresh();
    }

    static void Stamp(const std::string& path, int64_t time) {
        const timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
    static int64_t MTime(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtime) : -1;
    }

    std::vector<int> Storages() {
        std::vector<int> list;
        for (int i = 0; i < Device->Content().RootCount(); ++i)
            list.push_back(Device->Content().RootObjects(i)->Index());
        return list;
    }
    int IndexOf(const std::string& path) { return Device->Content().GetObjectIndexByPath(path); }

    TDeviceRunResult RunOnce(TScriptedHost& host, const std::vector<int>& selection,
                             const std::string& destination) {
        TDeviceRun run(host, Device->Content(), Device->DeviceName(), Settings, Filter);
        return run.Run(selection, destination);
    }

    sltest::TempDir Dir;
    sltest::TempDir Out;
    sltest::FakeMountTree Mounts;
    std::string Root;
    sltest::EnvGuard Named{"STOWLINE_DEVICES", Dir / "Phone"};
    std::unique_ptr<sl::TPortableDeviceManager> Manager;
    sl::TPortableDevice* Device = nullptr;
    TDeviceSettings Settings;
    sl::TTextFilter Filter{true, true};
};

TEST_F(DeviceRunTest, CopiesTheTreeAndASecondRunCopiesNothing) {
    TScriptedHost host;
    const TDeviceRunResult result = RunOnce(host, Storages(), Out / "%device%");
    EXPECT_EQ(result.Copied, 4);
    EXPECT_EQ(result.Errors, 0);
    const std::string base = Out / "Fixture Phone";
    EXPECT_EQ(sltest::ReadFile(base + "/Internal/a/b/c/d/tief.txt"), "deep text");
    EXPECT_EQ(sltest::ReadFile(base + "/Internal/notes.txt"), std::string(200000, 'n'));
    EXPECT_EQ(sltest::ReadFile(base + "/Karte/Müsik/Ölbild.jpg"), sltest::RandomBytes(3000, 7));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/Karte/leer"));
    EXPECT_EQ(MTime(base + "/Internal/DCIM/Camera/IMG_0001.jpg"), kTime);

    // Subfolders come before their parent's line; each selection ends with its count.
    const auto at = [&](const std::string& line) {
        return std::find(host.Lines.begin(), host.Lines.end(), line) - host.Lines.begin();
    };
    EXPECT_LT(at("  Subdirectory: Internal\\a\\b\\c\\d"), at("  Subdirectory: Internal\\a"));
    EXPECT_LT(at("  Subdirectory: Internal\\a"), at("  Subdirectory: Internal"));
    EXPECT_LT(at("  Subdirectory: Internal"), at("    + Copied: notes.txt"));
    EXPECT_EQ(host.Lines.front(), "  Destination directory: " + base + "/Internal");
    EXPECT_EQ(host.Count("  3 files copied"), 1u);
    EXPECT_EQ(host.Count("  1 file copied"), 1u);

    TScriptedHost again;
    const TDeviceRunResult second = RunOnce(again, Storages(), Out / "%device%");
    EXPECT_EQ(second.Copied, 0);
    EXPECT_EQ(again.Count("    - Skipped: "), 4u);
    EXPECT_EQ(again.Count("  No files copied"), 2u);
}

TEST_F(DeviceRunTest, StopEndsTheRunAfterTheFileInProgress) {
    TScriptedHost host;
    host.StopAfter = 3; // destination, first subfolder, its first file
    const TDeviceRunResult result = RunOnce(host, Storages(), Out.Path());
    EXPECT_TRUE(result.Stopped);
    EXPECT_EQ(result.Copied, 1);
    // The selection still reports what it copied; no folder after the stop is named.
    EXPECT_EQ(host.Lines.size(), 4u) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(host.Lines.back(), "  1 file copied");
    EXPECT_FALSE(std::filesystem::exists(Out / "Karte"));
}

// Pause holds a run of small files too (they are copied on the run's own thread, with
// no copy thread to pause): nothing is copied until it is released.
TEST_F(DeviceRunTest, PauseHoldsTheRunBetweenSmallFiles) {
    TScriptedHost host;
    host.PauseFor = 5;
    const TDeviceRunResult result = RunOnce(host, Storages(), Out.Path());
    EXPECT_EQ(host.PauseFor, 0);
    EXPECT_EQ(host.CopiedWhilePaused, 0u);
    EXPECT_EQ(result.Copied, 4);
    EXPECT_FALSE(result.Stopped);
}

TEST_F(DeviceRunTest, NothingSelectedOrNoDestination) {
    TScriptedHost host;
    RunOnce(host, {}, Out.Path());
    EXPECT_EQ(host.Lines, Texts{"No directory selected"});
    TScriptedHost none;
    EXPECT_EQ(RunOnce(none, Storages(), "  ").Errors, 1);
    ASSERT_EQ(none.Lines.size(), 1u);
    EXPECT_TRUE(none.Lines[0].starts_with("  *** ")) << none.Lines[0];
    EXPECT_TRUE(sltest::FolderEntries(Out.Path()).empty());
}

TEST_F(DeviceRunTest, OverwriteRuleInWholeSeconds) {
    const std::string folder = Out / "Internal/DCIM/Camera";
    const std::string target = folder + "/IMG_0001.jpg";
    struct Case {
        int Rule;
        bool Exists;
        int64_t TargetTime;
        bool Copied;
    } cases[] = {
        {owOlder, false, 0, true},        {owOlder, true, kTime, false},
        {owOlder, true, kTime - 1, true}, {owOlder, true, kTime + 50, false},
        {owAll, true, kTime, true},       {owNone, true, kTime - 100, false},
        {owNone, false, 0, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(Out.Path() + "/Internal");
        if (c.Exists) {
            std::filesystem::create_directories(folder);
            sltest::WriteFile(target, "old");
            Stamp(target, c.TargetTime);
        }
        Settings.Overwrite = c.Rule;
        TScriptedHost host;
        RunOnce(host, {IndexOf("Internal\\DCIM\\Camera")}, Out.Path());
        EXPECT_EQ(sltest::ReadFile(target) == "first photo", c.Copied)
            << c.Rule << " " << c.TargetTime;
        EXPECT_EQ(host.Count(c.Copied ? (c.Exists ? "    + Updated: " : "    + Copied: ")
                                      : "    - Skipped: "),
                  1u)
            << c.Rule << " " << c.TargetTime;
    }
}

TEST_F(DeviceRunTest, PackingByExtension) {
    sltest::MakeTree(Root, {{"Internal/pack/text.txt", std::string(5000, 't')},
                            {"Internal/pack/photo.JPG", std::string(5000, 'p')}});
    Device->Content().Refresh();
    struct Case {
        bool AsZip;
        Texts Files;
    } cases[] = {
        {false, {"photo.JPG", "text.txt.gz"}},
        {true, {"photo.JPG.zip", "text.txt.zip"}},
    };
    for (const auto& c : cases) {
        sltest::TempDir out;
        Settings.Compress = true;
        Settings.CompressAsZip = c.AsZip;
        TScriptedHost host;
        EXPECT_EQ(RunOnce(host, {IndexOf("Internal\\pack")}, out.Path()).Errors, 0);
        const std::string folder = out / "Internal/pack";
        EXPECT_EQ(sltest::FolderEntries(folder), c.Files);
        if (!c.AsZip) {
            EXPECT_EQ(sltest::Run({"gzip", "-t", folder + "/text.txt.gz"}).ExitCode, 0);
            EXPECT_EQ(sltest::ReadFile(folder + "/photo.JPG"), std::string(5000, 'p'));
            continue;
        }
        // Stored for a listed extension in any case, deflated otherwise.
        const sltest::TRunResult zip =
            sltest::Run({"python3", "-c",
                         "import sys, zipfile\n"
                         "for n in sys.argv[1:]:\n"
                         "    z = zipfile.ZipFile(n); i = z.infolist()[0]\n"
                         "    print(i.filename, i.compress_type, len(z.read(i)))\n",
                         folder + "/photo.JPG.zip", folder + "/text.txt.zip"});
        EXPECT_EQ(zip.ExitCode, 0) << zip.Output;
        EXPECT_EQ(zip.Output, "photo.JPG 0 5000\ntext.txt 8 5000\n");
    }
}

TEST_F(DeviceRunTest, AFailedCopyLeavesTheOldTargetAndIsCopiedAgain) {
    const std::string target = Out / "Internal/notes.txt";
    std::filesystem::create_directories(Out / "Internal");
    sltest::WriteFile(target, "old notes");
    Stamp(target, kTime - 3600);
    {
        sltest::FaultGuard fault([](std::string_view step, const std::string& path) {
            return step == "write" && path.find("notes") != std::string::npos ? ENOSPC : 0;
        });
        TScriptedHost host;
        const TDeviceRunResult result = RunOnce(host, {IndexOf("Internal")}, Out.Path());
        EXPECT_EQ(result.Errors, 1);
        EXPECT_EQ(host.Count("  *** "), 1u);
    }
    EXPECT_EQ(sltest::ReadFile(target), "old notes");
    EXPECT_EQ(MTime(target), kTime - 3600);
    EXPECT_EQ(sltest::FolderEntries(Out / "Internal"), (Texts{"DCIM", "a", "notes.txt"}));
    TScriptedHost host;
    EXPECT_EQ(RunOnce(host, {IndexOf("Internal")}, Out.Path()).Errors, 0);
    EXPECT_EQ(sltest::ReadFile(target), std::string(200000, 'n'));
    EXPECT_EQ(MTime(target), kTime);
}

// Small files are finished by a helper beside the run. Whatever it still does, the log
// keeps the device's order, each failure right after its own file's line, and the
// counts are the files' own: a folder of more files than are handed on at once, with
// failures and skipped files among them.
TEST_F(DeviceRunTest, HandedOnCopiesReportInTheDevicesOrder) {
    const auto name = [](int i) { return "f" + std::to_string(100 + i).substr(1) + ".txt"; };
    const std::vector<int> failing{5, 12, 27, 39};
    const std::vector<int> current{3, 30};
    const auto in = [](const std::vector<int>& list, int i) {
        return std::find(list.begin(), list.end(), i) != list.end();
    };
    constexpr int kFiles = 70;
    for (int i = 0; i < kFiles; ++i) {
        sltest::MakeTree(Root, {{"Internal/many/" + name(i), "data of " + name(i)}});
        Stamp(Root + "/Internal/many/" + name(i), kTime);
        if (in(current, i)) {
            sltest::MakeTree(Out.Path(), {{"Internal/many/" + name(i), "current"}});
            Stamp(Out / ("Internal/many/" + name(i)), kTime);
        }
    }
    Device->Content().Refresh();
    TScriptedHost host;
    TDeviceRunResult result;
    {
        sltest::FaultGuard fault([&](std::string_view step, const std::string& path) {
            for (const int i : failing)
                if (step == "write" && path.find(name(i)) != std::string::npos)
                    return ENOSPC;
            return 0;
        });
        result = RunOnce(host, {IndexOf("Internal\\many")}, Out.Path());
    }
    EXPECT_EQ(result.Errors, int(failing.size()));
    EXPECT_EQ(result.Copied, kFiles - int(failing.size() + current.size()));

    Texts expected, lines;
    for (int i = 0; i < kFiles; ++i) {
        expected.push_back((in(current, i) ? "    - Skipped: " : "    + Copied: ") + name(i));
        if (in(failing, i))
            expected.push_back("  ***");
    }
    expected.push_back("  " + std::to_string(result.Copied) + " files copied");
    for (const std::string& line : host.Lines)
        if (line.starts_with("    ") || line.starts_with("  *** ") || line.ends_with("copied"))
            lines.push_back(line.starts_with("  *** ") ? "  ***" : line);
    EXPECT_EQ(lines, expected);

    for (int i = 0; i < kFiles; ++i) {
        const std::string target = Out / ("Internal/many/" + name(i));
        SCOPED_TRACE(target);
        if (in(failing, i)) {
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        EXPECT_EQ(sltest::ReadFile(target), in(current, i) ? "current" : "data of " + name(i));
        EXPECT_EQ(MTime(target), kTime);
    }
}

// A stop while copies are handed on: no file is handed on after it, every one handed on
// before is finished and reported, and the count closes the log.
TEST_F(DeviceRunTest, AStopReportsEveryCopyHandedOn) {
    for (int i = 0; i < 70; ++i)
        sltest::MakeTree(Root, {{"Internal/many/f" + std::to_string(1000 + i) + ".txt", "data"}});
    Device->Content().Refresh();
    TScriptedHost host;
    host.StopAfter = 4; // destination, the folder and its first two files
    const TDeviceRunResult result = RunOnce(host, {IndexOf("Internal\\many")}, Out.Path());
    EXPECT_TRUE(result.Stopped);
    const size_t announced = host.Count("    + Copied: ");
    EXPECT_GE(announced, 2u);
    EXPECT_EQ(size_t(result.Copied), announced);
    EXPECT_EQ(host.Lines.back(), "  " + std::to_string(result.Copied) + " files copied");
    const Texts written = sltest::FolderEntries(Out / "Internal/many");
    EXPECT_EQ(written.size(), announced);
    for (const std::string& file : written)
        EXPECT_EQ(sltest::ReadFile(Out / ("Internal/many/" + file)), "data") << file;
}

// A run over the storage "Internal" of the scripted phone "usb:phone", with the settings'
// defaults, into out.
TDeviceRunResult RunInternal(std::shared_ptr<sl::TScriptedDeviceApi> api, const std::string& out,
                             TScriptedHost& host) {
    sl::TPortableDeviceManager manager(sltest::SharedFactory(std::move(api)));
    sl::TPortableDevice* device = manager.GetDeviceByID("usb:phone");
    EXPECT_NE(device, nullptr);
    if (!device)
        return {};
    device->Content().Refresh();
    TDeviceSettings settings;
    sl::TTextFilter filter(true, true);
    TDeviceRun run(host, device->Content(), "Phone", settings, filter);
    return run.Run({device->Content().GetObjectIndexByPath("Internal")}, out);
}

TEST(DeviceRunScripted, FaultsAndUntrustedNames) {
    auto api = std::make_shared<sl::TScriptedDeviceApi>();
    auto phone = api->Add("usb:phone", "Phone");
    phone->AddStorage("s1", "Internal");
    phone->AddFile("ok", "s1", "ok.txt", "fine");
    phone->AddFile("closed", "s1", "closed.txt", "never read").OpenFault = sl::dvAccessDenied;
    phone->AddFile("half", "s1", "half.bin", std::string(300000, 'h')).FailAfter = 100000;
    phone->AddFile("long", "s1", "long.txt", "0123456789").Properties[sl::TDeviceProperty::dpSize] =
        uint64_t(6);
    phone->AddFile("d1", "s1", "same.jpg", "first");
    phone->AddFile("d2", "s1", "SAME.jpg", "second");
    phone->AddFile("up", "s1", "..", "dots");
    sltest::TempDir out;
    std::filesystem::create_directories(out / "Internal");
    sltest::WriteFile(out / "Internal/half.bin", "older copy");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (out / "Internal/half.bin").c_str(), old, 0), 0);

    TScriptedHost host;
    const TDeviceRunResult result = RunInternal(api, out.Path(), host);
    EXPECT_EQ(result.Errors, 3) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(host.Count("  *** "), 3u);
    EXPECT_EQ(result.Copied, 4);
    // The failed stream left the older copy as it was, with its own time.
    EXPECT_EQ(sltest::ReadFile(out / "Internal/half.bin"), "older copy");
    struct stat st {};
    ASSERT_EQ(stat((out / "Internal/half.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // Nothing half-written, nothing outside the destination, no name taken twice.
    EXPECT_EQ(sltest::FolderEntries(out / "Internal"),
              (Texts{"SAME (2).jpg", "__", "half.bin", "ok.txt", "same.jpg"}));
    EXPECT_EQ(sltest::ReadFile(out / "Internal/same.jpg"), "first");
    EXPECT_EQ(sltest::ReadFile(out / "Internal/SAME (2).jpg"), "second");
    EXPECT_EQ(sltest::FolderEntries(out.Path()), Texts{"Internal"});
}

// Under gzip packing "data.csv" is copied as "data.csv.gz": a device file of that very
// name (never packed) keeps its copy, and the packed one is an error of the run, in
// every run, so that neither overwrites the other.
TEST_F(DeviceRunTest, APackedNameThatIsAnotherFilesNameIsAnErrorNotALoss) {
    sltest::MakeTree(Root, {{"Internal/clash/data.csv", "a;b\n1;2\n"},
                            {"Internal/clash/DATA.csv.GZ", "the device's own packed file"},
                            {"Internal/clash/other.txt", "fine"}});
    Device->Content().Refresh();
    Settings.Compress = true;
    Settings.CompressAsZip = false;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TScriptedHost host;
        const TDeviceRunResult result = RunOnce(host, {IndexOf("Internal\\clash")}, Out.Path());
        EXPECT_EQ(result.Errors, 1) << ::testing::PrintToString(host.Lines);
        EXPECT_EQ(host.Count("  *** \"data.csv\" is not copied"), 1u)
            << ::testing::PrintToString(host.Lines);
        EXPECT_EQ(sltest::FolderEntries(Out / "Internal/clash"),
                  (Texts{"DATA.csv.GZ", "other.txt.gz"}));
        EXPECT_EQ(sltest::ReadFile(Out / "Internal/clash/DATA.csv.GZ"),
                  "the device's own packed file");
    }
}

// A folder of the device that could not be listed lies inside the selection: files are
// missing from the backup, and the run says so as an error.
TEST(DeviceRunScripted, AnUnreadFolderInsideTheSelectionIsAnError) {
    auto api = std::make_shared<sl::TScriptedDeviceApi>();
    auto phone = api->Add("usb:phone", "Phone");
    phone->AddStorage("s1", "Internal");
    phone->AddFile("ok", "s1", "ok.txt", "fine");
    phone->AddFolder("locked", "s1", "Locked").EnumFault = sl::dvAccessDenied;
    sltest::TempDir out;
    TScriptedHost host;
    const TDeviceRunResult result = RunInternal(api, out.Path(), host);
    EXPECT_EQ(result.Errors, 1) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(host.Count("  *** Object \"locked\""), 1u) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(sltest::ReadFile(out / "Internal/ok.txt"), "fine");
}

// Another account that can write a shared destination plants links where the run will
// make its folders, before the run and while it goes: nothing is written through them,
// and each is an error of its folder.
TEST_F(DeviceRunTest, LinksPlantedInTheDestinationAreNeverFollowed) {
    for (int i = 0; i < 40; ++i)
        sltest::MakeTree(Root, {{"Internal/many/f" + std::to_string(100 + i) + ".txt", "data"}});
    Device->Content().Refresh();
    struct Case {
        const char* Name;
        bool DuringRun;
    } cases[] = {{"planted before", false}, {"swapped during the run", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        sltest::TempDir out;
        sltest::TempDir victim;
        sltest::WriteFile(victim / ".bashrc", "the victim's own");
        TScriptedHost host;
        if (!c.DuringRun) {
            std::filesystem::create_directories(out / "Internal");
            std::filesystem::create_directory_symlink(victim.Path(), out / "Internal/DCIM");
            std::filesystem::create_directory_symlink(victim.Path(), out / "Internal/many");
        } else {
            host.OnPump = [&] {
                const std::string many = out / "Internal/many";
                if (host.Count("    + Copied: f1") == 0 || !std::filesystem::is_directory(many) ||
                    std::filesystem::is_symlink(many))
                    return;
                std::filesystem::rename(many, many + ".real");
                std::filesystem::create_directory_symlink(victim.Path(), many);
            };
        }
        const TDeviceRunResult result = RunOnce(host, Storages(), out.Path());
        EXPECT_EQ(sltest::FolderEntries(victim.Path()), Texts{".bashrc"});
        EXPECT_EQ(sltest::ReadFile(victim / ".bashrc"), "the victim's own");
        if (!c.DuringRun) {
            EXPECT_EQ(result.Errors, 2) << ::testing::PrintToString(host.Lines);
            EXPECT_EQ(host.Count("  *** Could not create directory"), 2u);
        } else {
            // The folder the run opened is where the files went, under its new name.
            EXPECT_EQ(result.Errors, 0) << ::testing::PrintToString(host.Lines);
            EXPECT_EQ(sltest::FolderEntries(out / "Internal/many.real").size(), 40u);
        }
    }
}

// No copy is more readable than its device file, plain or packed, and its time is the
// device's cut to the second, never later.
TEST_F(DeviceRunTest, CopiesKeepTheOwnerOnlyModeAndAreNeverNewer) {
    const std::string file = Root + "/Internal/private/secret.txt";
    sltest::MakeTree(Root, {{"Internal/private/secret.txt", std::string(3000, 's')},
                            {"Internal/private/shared.txt", "for the group"}});
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(chmod((Root + "/Internal/private/shared.txt").c_str(), 0640), 0);
    const timespec late[2] = {{kTime, 700000000}, {kTime, 700000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), late, 0), 0);
    Device->Content().Refresh();
    struct Case {
        bool Compress, AsZip;
        const char* Suffix;
    } cases[] = {{false, false, ""}, {true, false, ".gz"}, {true, true, ".zip"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Suffix);
        sltest::TempDir out;
        Settings.Compress = c.Compress;
        Settings.CompressAsZip = c.AsZip;
        TScriptedHost host;
        EXPECT_EQ(RunOnce(host, {IndexOf("Internal\\private")}, out.Path()).Errors, 0);
        struct stat st {};
        ASSERT_EQ(stat((out / "Internal/private/secret.txt").append(c.Suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << st.st_mode;
        EXPECT_EQ(st.st_mtim.tv_sec, kTime);
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        ASSERT_EQ(stat((out / "Internal/private/shared.txt").append(c.Suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0037, 0u) << std::oct << st.st_mode;
    }
}

// Below a destination whose path is long already, the copies lie deeper than a path can
// name: each folder is made below the one above, whatever the depth.
TEST_F(DeviceRunTest, CopiesDeeperThanAPathCanNameAreMade) {
    const std::string level(60, 'd');
    std::string deviceRel = "Internal";
    for (int i = 0; i < 40; ++i)
        deviceRel += "/" + level;
    sltest::MakeTree(Root, {{deviceRel + "/deep.txt", "at the bottom"}});
    Device->Content().Refresh();
    std::string dest = Out.Path();
    for (int i = 0; i < 40; ++i)
        dest += "/" + level;
    std::filesystem::create_directories(dest);
    TScriptedHost host;
    const TDeviceRunResult result = RunOnce(host, {IndexOf("Internal")}, dest);
    EXPECT_EQ(result.Errors, 0) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(result.Copied, 4);
    // Read back one folder at a time, as no path reaches it.
    const sltest::TRunResult read = sltest::Run({"python3", "-c",
                                                 "import os, sys\n"
                                                 "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                                 "for part in sys.argv[2].split('/'):\n"
                                                 "    fd = os.open(part, os.O_RDONLY, dir_fd=fd)\n"
                                                 "f = os.open('deep.txt', os.O_RDONLY, dir_fd=fd)\n"
                                                 "sys.stdout.write(os.read(f, 100).decode())\n",
                                                 dest, deviceRel});
    EXPECT_EQ(read.ExitCode, 0) << read.Output;
    EXPECT_EQ(read.Output, "at the bottom");
}

// A copy's time is its device file's cut to the second, whatever the nanoseconds: never the
// second after, which would make the copy newer than its source and hide a later change.
// A time in the hour repeated when summer time ends is the moment itself too, not the
// hour before it, so a second run copies nothing.
TEST_F(DeviceRunTest, CopyTimesAreTheDevicesCutToTheSecond) {
    sltest::EnvGuard zone("TZ", "Europe/Berlin");
    tzset();
    struct Case {
        int64_t Seconds;
        long Nanoseconds;
    } cases[] = {
        {kTime, 0},
        {kTime, 1},
        {kTime, 499999999},
        {kTime, 500000000},
        {kTime, 999999000},
        {kTime, 999999499},
        {kTime, 999999500},
        {kTime, 999999999},
        {1729992600, 0},         // 2024-10-27 02:30 CET, the second 02:30 of that night
        {1729992600, 999999999}, // the same, a nanosecond before 02:31
        {-1, 999999999},         // before 1970
    };
    std::vector<std::pair<std::string, Case>> files;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "t" + std::to_string(10 + i) + ".txt";
        sltest::MakeTree(Root, {{"Internal/times/" + name, "data " + name}});
        const timespec times[2] = {{cases[i].Seconds, cases[i].Nanoseconds},
                                   {cases[i].Seconds, cases[i].Nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, (Root + "/Internal/times/" + name).c_str(), times, 0), 0);
        files.emplace_back(name, cases[i]);
    }
    Device->Content().Refresh();
    TScriptedHost host;
    const TDeviceRunResult result = RunOnce(host, {IndexOf("Internal\\times")}, Out.Path());
    EXPECT_EQ(result.Errors, 0) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(result.Copied, int(files.size()));
    for (const auto& [name, c] : files) {
        struct stat st {};
        ASSERT_EQ(stat((Out / "Internal/times/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, c.Seconds) << name << " ." << c.Nanoseconds;
        EXPECT_EQ(st.st_mtim.tv_nsec, 0) << name;
    }
    TScriptedHost again;
    EXPECT_EQ(RunOnce(again, {IndexOf("Internal\\times")}, Out.Path()).Copied, 0)
        << ::testing::PrintToString(again.Lines);
    tzset();
}

// A device tree deeper than a path can name (made one folder below the other, as no path
// reaches its bottom) is copied whole: every device folder is opened below the one above.
TEST_F(DeviceRunTest, DeviceTreesDeeperThanAPathCanNameAreCopiedWhole) {
    const std::string level(120, 'd');
    constexpr int kLevels = 45; // 45 x 121 bytes: beyond the 4096 a path may have
    {
        sl::TFileHandle at(open((Root + "/Internal").c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(at.Valid());
        for (int i = 0; i < kLevels; ++i) {
            ASSERT_EQ(mkdirat(at.Get(), level.c_str(), 0755), 0) << i;
            sl::TFileHandle below(openat(at.Get(), level.c_str(), O_RDONLY | O_DIRECTORY));
            ASSERT_TRUE(below.Valid()) << i;
            at = std::move(below);
            const std::string name = "at" + std::to_string(i) + ".txt";
            sl::TFileHandle file(openat(at.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
            ASSERT_TRUE(file.Valid()) << i;
            const std::string data = "level " + std::to_string(i);
            ASSERT_EQ(write(file.Get(), data.data(), data.size()), ssize_t(data.size()));
        }
    }
    Device->Content().Refresh();
    TScriptedHost host;
    const TDeviceRunResult result = RunOnce(host, {IndexOf("Internal")}, Out.Path());
    // The error lines alone, shortened: the folders' paths are long.
    std::string errors;
    for (const std::string& line : host.Lines)
        if (line.starts_with("  *** "))
            errors += line.substr(0, 60) + "..." +
                      line.substr(std::max<size_t>(line.size(), 60) - 60) + "\n";
    EXPECT_EQ(result.Errors, 0) << errors;
    EXPECT_EQ(result.Copied, 3 + kLevels) << errors;
    // Read back one folder at a time, as no path reaches the bottom.
    const sltest::TRunResult read =
        sltest::Run({"python3", "-c",
                     "import os, sys\n"
                     "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                     "for i in range(int(sys.argv[3])):\n"
                     "    fd = os.open(sys.argv[2], os.O_RDONLY, dir_fd=fd)\n"
                     "    f = os.open('at%d.txt' % i, os.O_RDONLY, dir_fd=fd)\n"
                     "    print(os.read(f, 100).decode())\n"
                     "    os.close(f)\n",
                     Out / "Internal", level, std::to_string(kLevels)});
    ASSERT_EQ(read.ExitCode, 0) << read.Output;
    std::string expected;
    for (int i = 0; i < kLevels; ++i)
        expected += "level " + std::to_string(i) + "\n";
    EXPECT_EQ(read.Output, expected);
}

// A device folder that goes away while its files are copied is one error, not one (and
// a wait) for each of its files.
TEST_F(DeviceRunTest, AFolderThatVanishesIsOneError) {
    for (int i = 0; i < 200; ++i)
        sltest::MakeTree(Root, {{"Internal/many/f" + std::to_string(1000 + i) + ".txt", "data"}});
    Device->Content().Refresh();
    TScriptedHost host;
    host.OnPump = [&] {
        if (host.Count("    + Copied: ") > 0)
            std::filesystem::remove_all(Root + "/Internal/many");
    };
    const TDeviceRunResult result = RunOnce(host, {IndexOf("Internal\\many")}, Out.Path());
    EXPECT_EQ(result.Errors, 1) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(host.Count("  *** Folder \"Internal\\many\" can no longer be read"), 1u)
        << ::testing::PrintToString(host.Lines);
    EXPECT_LT(host.Count("    + Copied: "), 200u);
}

// Links, FIFOs and sockets in a device folder are not copied, each with its line.
TEST_F(DeviceRunTest, EntriesThatAreNoFilesAreSkippedWithALine) {
    const std::string folder = Root + "/Internal/odd";
    sltest::MakeTree(Root, {{"Internal/odd/plain.txt", "plain"}});
    ASSERT_EQ(symlink("/etc/passwd", (folder + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
    const sltest::TRunResult socket = sltest::Run(
        {"python3", "-c", "import socket, sys\nsocket.socket(socket.AF_UNIX).bind(sys.argv[1])\n",
         folder + "/sock"});
    ASSERT_EQ(socket.ExitCode, 0) << socket.Output;
    Device->Content().Refresh();
    TScriptedHost host;
    const TDeviceRunResult result = RunOnce(host, {IndexOf("Internal\\odd")}, Out.Path());
    EXPECT_EQ(result.Copied, 1);
    EXPECT_EQ(result.Errors, 0);
    for (const char* line : {"    - Skipped: link (symbolic link)", "    - Skipped: pipe (FIFO)",
                             "    - Skipped: sock (socket)"})
        EXPECT_EQ(host.Count(line), 1u) << line << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(sltest::FolderEntries(Out / "Internal/odd"), Texts{"plain.txt"});
}

TEST(DeviceTime, LocalToUtcAroundTheChanges) {
    {
        sltest::EnvGuard zone("TZ", "Europe/Berlin");
        tzset();
        struct Case {
            int Month, Day, Hour, Minute;
            int64_t Utc; // seconds since 1970
        } cases[] = {
            {1, 15, 12, 0, 1705316400},  // winter, +1
            {7, 15, 12, 0, 1721037600},  // summer, +2
            {3, 31, 2, 30, 1711848600},  // skipped hour: the offset before, +1 (01:30 UTC)
            {10, 27, 2, 30, 1729989000}, // repeated hour: summer time, +2 (00:30 UTC)
        };
        for (const auto& c : cases)
            EXPECT_EQ(
                DeviceTimeToUnix(sl::EncodeDateTime(2024, c.Month, c.Day, c.Hour, c.Minute, 0)),
                c.Utc)
                << c.Month << "-" << c.Day;
    }
    tzset();
}

} // namespace
} // namespace gadgetsave
