// Gadgetsave's destination placeholders and its task files: the expansion at a fixed
// moment, the device paths a task may name, a round trip of every key, and hand-written
// files with missing and hostile entries.
#include "programs/gadgetsave/core/DeviceTask.h"
#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/IniFileUtils.h"
#include "programs/gadgetsave/core/DeviceDestination.h"
#include "support/TestSupport.h"
#include "transfer/TextFilter.h"

#include <cerrno>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace gadgetsave {
namespace {

using Texts = std::vector<std::string>;

TEST(DeviceDestination, Placeholders) {
    // 30 December 2024 is a Monday in the ISO week that holds Thursday 2 January 2025, hence week
    // 01 of 2025. It is day 365 of a leap year, not the last.
    const sl::TDateTime monday = sl::EncodeDateTime(2024, 12, 30, 9, 5, 0);
    // The device name is cleaned before it goes in: slashes and backslashes become "_", so
    // "../../etc" gives ".._.._etc", a single folder name. A bare ".." would still mean the parent
    // folder, so it becomes "__". The slashes of the template itself stay, and tokens match in
    // upper or lower case.
    struct Case {
        std::string Text;
        std::string Device;
        sl::TDateTime Time;
        std::string Expected;
    } cases[] = {
        {"/bak/%device%/%date%", "Pixel 7", monday, "/bak/Pixel 7/2024-12-30"},
        {"/bak/%DEVICE%-%Date%", "Pixel 7", monday, "/bak/Pixel 7-2024-12-30"},
        // The name cannot leave the destination or make folders of its own.
        {"/bak/%device%", "../../etc", monday, "/bak/.._.._etc"},
        {"/bak/%device%/x", "a/b\\c", monday, "/bak/a_b_c/x"},
        {"/bak/%device%", "..", monday, "/bak/__"},
        // The week-based year: the last days of December may belong to next year's week 1,
        // the first days of January to the last week of the year before.
        {"%yaw%", "", monday, "2025-01"},
        {"%yaw%", "", sl::EncodeDate(2021, 1, 2), "2020-53"},
        {"%week% %dnw% %day% %dom% %month% %year%", "", monday, "01 1 365 30 12 2024"},
        {"%wom% %dom% %dnw%", "", sl::EncodeDate(2024, 12, 18), "3 18 3"},
        {"%dow% %ldow% %lmonth%", "", monday, "Mon Monday December"},
        // Only the device table's tokens: times and unknown words stay.
        {"/bak/%time%/%foo%/%date%", "", monday, "/bak/%time%/%foo%/2024-12-30"},
        {"/bak/no tokens", "x", monday, "/bak/no tokens"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandDestination(c.Text, c.Device, c.Time), c.Expected) << c.Text;
}

TEST(DeviceDestination, DevicePaths) {
    // A device path is a list of names joined by backslashes. Refused are empty names (a leading,
    // trailing or doubled backslash), "." and "..", a slash within a name, and the drive form
    // "C:\Windows". For a valid path the backslashes turn into slashes below the target folder; an
    // empty Target stands for a refusal.
    struct Case {
        std::string Path;
        bool Valid;
        std::string Target;
    } cases[] = {
        {"Internal storage", true, "/d/Internal storage"},
        {"Internal storage\\DCIM\\Camera", true, "/d/Internal storage/DCIM/Camera"},
        {"SD-Karte\\Müsik\\Öl", true, "/d/SD-Karte/Müsik/Öl"},
        {"Card\\..\\..\\etc", false, ""},
        {"..", false, ""},
        {"Card\\.", false, ""},
        {"C:\\Windows", false, ""},
        {"Card\\a/../b", false, ""},
        {"\\Card", false, ""},
        {"Card\\\\x", false, ""},
        {"Card\\", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // Starts empty, so for "Card\..\..\etc" the check shows that no "Card" is left behind: a
        // refused path yields no parts to go on with.
        Texts parts;
        EXPECT_EQ(SplitDevicePath(c.Path, parts), c.Valid) << c.Path;
        EXPECT_EQ(parts.empty(), !c.Valid) << c.Path;
        EXPECT_EQ(DeviceFolderTarget("/d", c.Path), c.Target) << c.Path;
    }
}

// The common starting point of tests below, with values away from the defaults (30 days against 7,
// owNone against owOlder, tmSpan against tmAll), so a key that is lost in saving or loading shows
// up.
TDeviceTask FullTask() {
    TDeviceTask task;
    task.DeviceName = "Galaxy Ä5 \"Pro\"";
    task.Destination = "/media/bak/%device%/%date%";
    task.Settings.Overwrite = owNone;
    task.Settings.ArchBit = true;
    task.Settings.Compress = true;
    task.Settings.CompressAsZip = true;
    task.Settings.NoCompTypes = {"jpg", "mp4"};
    task.Settings.TimeSlot.Mode = TTimeMode::tmSpan;
    task.Settings.TimeSlot.Days = 30;
    task.Settings.TimeSlot.DayTime = sl::EncodeTime(18, 45, 0, 0);
    task.Settings.TimeSlot.Dat1 = sl::EncodeDate(2024, 3, 1);
    task.Settings.TimeSlot.Dat2 = sl::EncodeDate(2024, 3, 3);
    // One, three and five names deep, since a folder at any depth is stored as one full path.
    task.Dirs = {"Phone", "Card\\DCIM\\Camera", "Card\\Músic\\a\\b\\c"};
    return task;
}

TEST(DeviceTask, RoundTripOfEveryKey) {
    sltest::TempDir dir;
    const std::string name = dir / "t.gsj";
    // The old content must vanish: a task file is written as a whole, unlike the settings file,
    // which is updated in place. The section list below has no Old and the Config keys have no
    // Top.
    sltest::WriteFile(name, "[Old]\nKey=1\n[Config]\nTop=5\n");
    const TDeviceTask task = FullTask();
    sl::TTextFilter filter(true, true);
    filter.SetRegular(true);
    filter.SetMode(sl::TFilterMode::fmExclude);
    filter.SetFilter("\\.(tmp|bak)$");
    SaveTaskFile(name, task, filter, "6.0.1");

    const std::string bytes = sltest::ReadFile(name);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2)); // UTF-16LE, anew
    const sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadSections(),
              (Texts{"Unicode", "Config", "FileFilter", "TimeSlot", "Directories"}));
    EXPECT_EQ(ini.ReadSection("Unicode"), (Texts{"Encoding", "Program", "Version"}));
    EXPECT_EQ(ini.ReadSection("Config"),
              (Texts{"DeviceName", "Destination", "Overwrite", "ArchBit", "Compress",
                     "CompressAsZip", "NoCompTypes", "DirCount"}));
    EXPECT_EQ(ini.ReadSection("FileFilter"), (Texts{"Regular", "FilterMode", "Filter"}));
    EXPECT_EQ(ini.ReadSection("TimeSlot"),
              (Texts{"TimeMode", "Days", "DayTime", "DateFrom", "DateTo"}));
    EXPECT_EQ(ini.ReadSection("Directories"), (Texts{"Dir00", "Dir01", "Dir02"}));
    // Keys count from 00 with at least two digits, so a DirCount of 3 goes with Dir00 to Dir02.
    EXPECT_EQ(ini.ReadString("Directories", "Dir01", ""), "Card\\DCIM\\Camera");
    EXPECT_EQ(ini.ReadString("Config", "DirCount", ""), "3");

    TDeviceTask back;
    sl::TTextFilter backFilter(true, true);
    Texts problems;
    ASSERT_TRUE(LoadTaskFile(name, back, backFilter, problems));
    EXPECT_EQ(problems, Texts{});
    EXPECT_EQ(back.DeviceName, task.DeviceName);
    EXPECT_EQ(back.Destination, task.Destination);
    EXPECT_EQ(back.Settings.Overwrite, owNone);
    EXPECT_TRUE(back.Settings.ArchBit);
    EXPECT_TRUE(back.Settings.Compress);
    EXPECT_TRUE(back.Settings.CompressAsZip);
    EXPECT_EQ(back.Settings.NoCompTypes, task.Settings.NoCompTypes);
    EXPECT_EQ(back.Settings.TimeSlot.Mode, TTimeMode::tmSpan);
    EXPECT_EQ(back.Settings.TimeSlot.Days, 30);
    EXPECT_DOUBLE_EQ(back.Settings.TimeSlot.DayTime, task.Settings.TimeSlot.DayTime);
    EXPECT_EQ(back.Settings.TimeSlot.Dat1, task.Settings.TimeSlot.Dat1);
    EXPECT_EQ(back.Settings.TimeSlot.Dat2, task.Settings.TimeSlot.Dat2);
    EXPECT_EQ(back.Dirs, task.Dirs);
    EXPECT_TRUE(backFilter.Regular());
    EXPECT_EQ(backFilter.Mode(), sl::TFilterMode::fmExclude);
    EXPECT_EQ(backFilter.Filter(), "\\.(tmp|bak)$");
}

TEST(DeviceTask, NothingSelectedAndZipWithoutCompression) {
    sltest::TempDir dir;
    const std::string name = dir / "empty.gsj";
    // Starts with CompressAsZip still true; SaveTaskFile has to write 0 for it once Compress is
    // off, whatever the record says.
    TDeviceTask task = FullTask();
    task.Dirs.clear();
    task.Settings.Compress = false; // "as zip" is kept only together with "Compress"
    // An empty list becomes "#": with an empty value, loading would give the 36 default extensions
    // instead of none.
    task.Settings.NoCompTypes.clear();
    SaveTaskFile(name, task, sl::TTextFilter(true, true), "1");
    const sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForRead);
    EXPECT_FALSE(ini.SectionExists("Directories"));
    EXPECT_EQ(ini.ReadString("Config", "DirCount", ""), "0");
    EXPECT_EQ(ini.ReadString("Config", "CompressAsZip", ""), "0");
    EXPECT_EQ(ini.ReadString("Config", "NoCompTypes", ""), "#");
    EXPECT_EQ(ini.ReadSection("Config").back(), "DirCount");
}

TEST(DeviceTask, HandWrittenFiles) {
    sltest::TempDir dir;
    const std::string head = "[Config]\nDeviceName=Pixel\nDestination=/bak\n";
    // Problems counts messages, not folders. Missing keys share one: with DirCount=101 and Dir100
    // alone, 100 are missing and one message results, and a count of 2147483647 must not lead to a
    // message per number. Refused paths get one each, so four of the five hostile entries give 4.
    // Without DirCount the Dir keys are ignored silently. A missing device name makes the whole
    // load fail.
    struct Case {
        std::string Name;
        std::string Text;
        bool Loads;
        Texts Dirs;
        size_t Problems;
    } cases[] = {
        {"missing middle folder",
         head + "DirCount=3\n[Directories]\nDir00=Card\\A\nDir02=Card\\C\\D\\E\\F\n",
         true,
         {"Card\\A", "Card\\C\\D\\E\\F"},
         1},
        {"count beyond the keys",
         head + "DirCount=2147483647\n[Directories]\nDir00=Card\n",
         true,
         {"Card"},
         1},
        {"negative count", head + "DirCount=-4\n[Directories]\nDir00=Card\n", true, {}, 1},
        {"no count", head + "[Directories]\nDir00=Card\n", true, {}, 0},
        {"hostile paths",
         head + "DirCount=5\n[Directories]\nDir00=Card\\..\\..\\etc\nDir01=C:\\x\nDir02=/etc\n"
                "Dir03=Card\\ok\nDir04=\\Card\n",
         true,
         {"Card\\ok"},
         4},
        {"three-digit keys",
         head + "DirCount=101\n[Directories]\nDir100=Card\\X\n",
         true,
         {"Card\\X"},
         1},
        {"no device name", "[Config]\nDestination=/bak\nDirCount=0\n", false, {}, 1},
        {"no config section", "[Directories]\nDir00=Card\n", false, {}, 1},
        {"not a settings file", std::string("\x00\x01garbage", 9), false, {}, 1},
    };
    for (const auto& c : cases) {
        const std::string name = dir / "hand.gsj";
        sltest::WriteFile(name, c.Text);
        TDeviceTask task;
        // Old values, to show both sides: a load that succeeds replaces them, a load that fails
        // leaves them untouched, so a caller can keep working with its former task.
        task.DeviceName = "previous";
        task.Dirs = {"Old"};
        sl::TTextFilter filter(true, true);
        Texts problems;
        EXPECT_EQ(LoadTaskFile(name, task, filter, problems), c.Loads) << c.Name;
        EXPECT_EQ(problems.size(), c.Problems) << c.Name;
        if (c.Loads) {
            EXPECT_EQ(task.DeviceName, "Pixel") << c.Name;
            EXPECT_EQ(task.Dirs, c.Dirs) << c.Name;
        } else {
            EXPECT_EQ(task.DeviceName, "previous") << c.Name;
            EXPECT_EQ(task.Dirs, Texts{"Old"}) << c.Name;
        }
    }
    TDeviceTask task;
    sl::TTextFilter filter(true, true);
    Texts problems;
    // A file that does not exist fails like a damaged one, with one message that names the file;
    // the size is asserted before problems[0] is used.
    EXPECT_FALSE(LoadTaskFile(dir / "none.gsj", task, filter, problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("none.gsj"), std::string::npos);
}

// A task file is read on its own: what it lacks takes the task default, never what the
// record and the filter held from the task or the window before; each case leaves out
// one key or section of a complete task.
TEST(DeviceTask, EveryKeyATaskLacksTakesTheTaskDefault) {
    sltest::TempDir dir;
    const std::string name = dir / "own.gsj";
    // LoadTaskFile takes no date, so the expected slot is worked out from the current day; floor
    // removes the time of day.
    const sl::TDateTime today = std::floor(sl::Now());
    const TTimePeriod slot = DefaultTimePeriod(today);
    struct Case {
        const char* Left; // the section or key the file lacks
        std::function<void(const TDeviceTask&, const sl::TTextFilter&)> Check;
    } cases[] = {
        {"FileFilter",
         [](const TDeviceTask&, const sl::TTextFilter& f) {
             EXPECT_EQ(f.Mode(), sl::TFilterMode::fmOff);
             // "a.txt" would be refused by the include mask *.jpg that the filter held before, so
             // a match shows that it was really reset.
             EXPECT_TRUE(f.MatchesFilter("a.txt"));
         }},
        {"Config/Destination", [](const TDeviceTask& t, auto&) { EXPECT_EQ(t.Destination, ""); }},
        {"Config/Overwrite",
         [](const TDeviceTask& t, auto&) { EXPECT_EQ(t.Settings.Overwrite, owOlder); }},
        {"Config/ArchBit", [](const TDeviceTask& t, auto&) { EXPECT_FALSE(t.Settings.ArchBit); }},
        {"Config/Compress",
         [](const TDeviceTask& t, auto&) {
             // The file still says CompressAsZip=1, but the zip flag counts only together with
             // Compress, whose default is off.
             EXPECT_FALSE(t.Settings.Compress);
             EXPECT_FALSE(t.Settings.CompressAsZip);
         }},
        {"Config/CompressAsZip",
         [](const TDeviceTask& t, auto&) {
             EXPECT_TRUE(t.Settings.Compress);
             EXPECT_FALSE(t.Settings.CompressAsZip);
         }},
        {"Config/NoCompTypes",
         [](const TDeviceTask& t, auto&) {
             EXPECT_EQ(t.Settings.NoCompTypes, DefaultNoCompTypes());
         }},
        {"TimeSlot",
         [&](const TDeviceTask& t, auto&) {
             EXPECT_EQ(t.Settings.TimeSlot.Mode, TTimeMode::tmAll);
             EXPECT_EQ(t.Settings.TimeSlot.Days, slot.Days);
             EXPECT_DOUBLE_EQ(t.Settings.TimeSlot.DayTime, slot.DayTime);
             EXPECT_EQ(t.Settings.TimeSlot.Dat1, slot.Dat1);
             EXPECT_EQ(t.Settings.TimeSlot.Dat2, slot.Dat2);
         }},
        {"TimeSlot/Days",
         [&](const TDeviceTask& t, auto&) {
             // The rest of the section is still read: tmSpan comes from the file, while Days takes
             // the default 7, neither the 30 of the saved task nor the 1 held before.
             EXPECT_EQ(t.Settings.TimeSlot.Mode, TTimeMode::tmSpan);
             EXPECT_EQ(t.Settings.TimeSlot.Days, slot.Days);
         }},
    };
    // What the task or the window before left: every setting away from its default.
    TDeviceTask before = FullTask();
    // Different from both the file (tmSpan, 30 days) and the default (tmAll, 7 days), so a value
    // left over cannot pass for either.
    before.Settings.TimeSlot.Mode = TTimeMode::tmLastDays;
    before.Settings.TimeSlot.Days = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Left);
        TDeviceTask full = FullTask();
        SaveTaskFile(name, full, sl::TTextFilter(true, true), "1");
        {
            sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForWrite);
            const std::string left = c.Left;
            // "Config/Overwrite" deletes the key Overwrite in Config; a name without a slash, such
            // as "TimeSlot", erases the whole section.
            const size_t slash = left.find('/');
            if (slash == std::string::npos)
                ini.EraseSection(left);
            else
                ini.DeleteKey(left.substr(0, slash), left.substr(slash + 1));
            ini.Save();
        }
        TDeviceTask task = before;
        sl::TTextFilter filter(true, true);
        filter.SetMode(sl::TFilterMode::fmInclude);
        filter.SetFilter("*.jpg");
        Texts problems;
        ASSERT_TRUE(LoadTaskFile(name, task, filter, problems));
        EXPECT_EQ(problems, Texts{});
        c.Check(task, filter);
        EXPECT_EQ(task.Dirs, full.Dirs);
    }
}

// A stored filter that does not compile takes every file and says so, a mask list as a
// regular expression; one that is off takes every file anyway and is no problem.
TEST(DeviceTask, AStoredFilterThatDoesNotCompileIsAProblem) {
    sltest::TempDir dir;
    const std::string name = dir / "filter.gsj";
    // In the mask list "*.txt|[z-a]" the first mask is good, but the reversed range of the second
    // spoils the whole list. As expressions, "(unclosed" lacks its closing bracket and "a{2,1}"
    // has a minimum above its maximum. With mode 0 the bad text does not matter. Mode 2 excludes,
    // so there taking every file means that nothing is left out.
    struct Case {
        const char* Regular;
        const char* Mode;
        const char* Filter;
        size_t Problems;
    } cases[] = {
        {"0", "1", "[a*.jpg", 1}, {"0", "2", "*.txt|[z-a]", 1}, {"1", "1", "(unclosed", 1},
        {"1", "2", "a{2,1}", 1},  {"0", "0", "[a*.jpg", 0},     {"0", "1", "*.jpg|*.png", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Filter);
        // There is no DirCount, which by itself is no problem, so what is counted below comes from
        // the filter.
        sltest::WriteFile(name, std::string("[Config]\nDeviceName=Pixel\nDestination=/bak\n"
                                            "[FileFilter]\nRegular=") +
                                    c.Regular + "\nFilterMode=" + c.Mode + "\nFilter=" + c.Filter +
                                    "\n");
        TDeviceTask task;
        sl::TTextFilter filter(true, true);
        Texts problems;
        ASSERT_TRUE(LoadTaskFile(name, task, filter, problems));
        ASSERT_EQ(problems.size(), c.Problems) << ::testing::PrintToString(problems);
        if (c.Problems > 0) {
            EXPECT_NE(problems[0].find(c.Filter), std::string::npos) << problems[0];
            // In the include rows this name would be refused if a filter that does not compile
            // simply matched nothing.
            EXPECT_TRUE(filter.MatchesFilter("anything.doc"));
        }
    }
}

TEST(DeviceTask, AFailedSaveKeepsTheOldFile) {
    sltest::TempDir dir;
    const std::string name = dir / "keep.gsj";
    SaveTaskFile(name, FullTask(), sl::TTextFilter(true, true), "1");
    // Raw bytes, so a truncated or partly written file would show as well as a changed value.
    const std::string before = sltest::ReadFile(name);
    TDeviceTask changed = FullTask();
    changed.DeviceName = "Other";
    {
        // Makes the "write" step report a full disk; returning 0 lets the other steps go on. The
        // guard sits in its own block so that the fault is gone when the file is read again.
        sltest::FaultGuard fault(
            [](std::string_view step, const std::string&) { return step == "write" ? ENOSPC : 0; });
        EXPECT_THROW(SaveTaskFile(name, changed, sl::TTextFilter(true, true), "1"),
                     sl::EWriteError);
    }
    EXPECT_EQ(sltest::ReadFile(name), before);
}

} // namespace
} // namespace gadgetsave
