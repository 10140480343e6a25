// Timewright.ini and the command line: every key read with its default, the whole file
// written back with keys of others kept, and the options with their abbreviations.
#include "TimewrightTestSupport.h"

#include "programs/timewright/core/TimewrightSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <unistd.h>

using namespace timewright;

// The child's part of the test below: reads the settings file under limits of processor
// time and address space, and prints what it read. A disabled test is skipped in the
// ordinary runs.
TEST(SettingsLimits, DISABLED_ReadUnderLimits) {
    // The parent test hands the path over in the environment, because the child is a fresh start
    // of the same binary and shares no variables with it. Without the variable the test ends here,
    // before the null pointer could be used as a path.
    const char* path = std::getenv("SLTEST_TIMEWRIGHT_INI");
    ASSERT_TRUE(path);
    // A reader that went by the numbers would need minutes and gigabytes.
    ASSERT_TRUE(sltest::LimitThisProcess(20, 256u << 20));
    // The limits apply to the whole process, which is why the read has a child of its own: the
    // other tests keep their time and memory.
    const TTimewrightSettings s = ReadTimewrightSettings(path, "/docs/Stowline/");
    // The marker lets the parent find this line among the output of the test framework. Each
    // schedule adds a blank, its name, an @ and its section.
    std::cout << "RESULT:";
    for (const TSchedTask& t : s.Schedules)
        std::cout << " " << t.SName << "@" << t.Section;
    std::cout << "\n" << std::flush;
}

TEST(SettingsTest, HowHighTheSectionsAreNumberedCostsNothing) {
    // 55 bytes: a count of two thousand million and the one schedule section there is,
    // numbered near it.
    sltest::TempDir dir;
    const std::string ini = dir / "Timewright.ini";
    sltest::WriteFile(ini, "[Config]\r\nCount=2000000000\r\n[Sched1999999999]\r\nName=A\r\n");
    // readlink() writes no terminating null, so the string below is built from the returned length
    // n.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // Both options are needed: the filter picks the one test, but a disabled test stays skipped
    // unless disabled ones are asked for as well.
    const sltest::TRunResult r =
        sltest::Run({std::string(self, static_cast<size_t>(n)), "--gtest_also_run_disabled_tests",
                     "--gtest_filter=SettingsLimits.DISABLED_ReadUnderLimits"},
                    {"SLTEST_TIMEWRIGHT_INI=" + ini});
    EXPECT_EQ(r.ExitCode, 0) << r.Output.substr(0, 2000);
    // An exit code of 0 alone would not show that the child read anything. The line break in the
    // wanted text matters too: it proves that no second schedule follows A.
    EXPECT_NE(r.Output.find("RESULT: A@Sched1999999999\n"), std::string::npos)
        << r.Output.substr(0, 2000);
}

TEST(SettingsTest, EveryKeyIsReadAndMissingOnesGetTheirDefaults) {
    sltest::TempDir dir;
    const std::string ini = dir / "Timewright.ini";
    {
        // The block ends the writer's life before the file is opened again for reading.
        sl::TUnicodeIniFile file(ini, sl::TUnicodeIniFile::ForWrite, true);
        file.WriteInteger("Config", "Top", 33);
        file.WriteInteger("Config", "Left", 44);
        file.WriteString("Config", "JobDir", "/jobs/");
        // The count says two but only Sched00 is written, so the second schedule has to come from
        // the defaults.
        file.WriteInteger("Config", "Count", 2);
        file.WriteString("Sched00", "Name", "Weekly A");
        file.WriteString("Sched00", "Task", "/t/a b.buj");
        file.WriteInteger("Sched00", "Cycles", 3);
        file.WriteInteger("Sched00", "Steps", 5);
        // The default is 1, as the second schedule shows, so a stored 0 must be told apart from a
        // missing key. The false for Differential does the same against a default of true.
        file.WriteInteger("Sched00", "FirstDay", 0);
        file.WriteBool("Sched00", "Differential", false);
        file.WriteInteger("Sched00", "NextCycle", 4);
        file.WriteInteger("Sched00", "LastFull", 0);
        file.WriteInteger("Sched00", "LastDay", 45001);
        file.WriteBool("Sched00", "Silent", true);
        file.Save();
    }
    const TTimewrightSettings s = ReadTimewrightSettings(ini, "/docs/Stowline/");
    EXPECT_EQ(s.Top, 33);
    EXPECT_EQ(s.Left, 44);
    EXPECT_EQ(s.JobDir, "/jobs/");
    ASSERT_EQ(s.Schedules.size(), 2u);
    const TSchedTask& a = s.Schedules[0];
    EXPECT_EQ(a.SName, "Weekly A");
    EXPECT_EQ(a.Task, "/t/a b.buj");
    // Three values are checked as one number: 3 cycles, 5 steps and first day 0 give 300 + 50 + 0
    // = 350. The defaults 2, 7 and 1 give 271 further down.
    EXPECT_EQ(a.Cycles * 100 + a.Steps * 10 + a.FirstDay, 350);
    EXPECT_FALSE(a.Diff);
    EXPECT_EQ(a.NextCyc, 4);
    EXPECT_EQ(a.LastDay, 45001);
    EXPECT_TRUE(a.Silent);
    // A section that is missing: its name is the section's, the rest the defaults.
    const TSchedTask& b = s.Schedules[1];
    EXPECT_EQ(b.SName, "Sched01");
    EXPECT_EQ(b.Task, "");
    EXPECT_EQ(b.Cycles * 100 + b.Steps * 10 + b.FirstDay, 271);
    EXPECT_TRUE(b.Diff);
    EXPECT_EQ(b.NextCyc + b.LastFull + b.LastDay, 0);
    EXPECT_FALSE(b.Silent);

    // A file that does not exist is no failure: the job folder is then the one passed as second
    // argument, and the list is empty.
    const TTimewrightSettings none = ReadTimewrightSettings(dir / "missing.ini", "/docs/Stowline/");
    EXPECT_EQ(none.JobDir, "/docs/Stowline/");
    EXPECT_EQ(none.Top, DesignTop);
    EXPECT_TRUE(none.Schedules.empty());
}

TEST(SettingsTest, ACountBeyondTheFileOrNoCountReadsTheSchedulesThereAndSaysSo) {
    sltest::TempDir dir;
    const std::string ini = dir / "Timewright.ini";
    struct TCase {
        const char* Count;
        const char* Damage;
    };
    // The sections are numbered 0, 7 and 19999999. The first count lies above all three, so all
    // are read; 5000000 lies below the last, so two are. A count that is negative or no number
    // sets no bound, and all three are read.
    const TCase cases[] = {
        {"2000000000", "Count = 2000000000 names more schedules than the file holds: 3 read"},
        {"5000000", "Count = 5000000 names more schedules than the file holds: 2 read"},
        {"-3", "Count = \"-3\" is not a number of schedules"},
        {"abc", "Count = \"abc\" is not a number of schedules"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Count);
        {
            sl::TUnicodeIniFile file(ini, sl::TUnicodeIniFile::ForWrite, true);
            // The count is written as text because the cases include one that is no number.
            file.WriteString("Config", "Count", c.Count);
            file.WriteString("Sched00", "Name", "A");
            // Numbers with gaps, far apart, and written in the order of neither.
            file.WriteString("Sched19999999", "Name", "C");
            file.WriteString("Sched07", "Name", "B");
            file.Save();
        }
        const TTimewrightSettings s = ReadTimewrightSettings(ini, "/docs/Stowline/");
        std::vector<std::string> read;
        for (const TSchedTask& t : s.Schedules)
            read.push_back(t.SName + " " + t.Section);
        // A count below a section's number leaves that section out.
        EXPECT_EQ(read,
                  std::string(c.Count) == "5000000"
                      ? (std::vector<std::string>{"A Sched00", "B Sched07"})
                      : (std::vector<std::string>{"A Sched00", "B Sched07", "C Sched19999999"}));
        // Only a part is searched for, since the message has more around it, such as the section's
        // name.
        EXPECT_NE(s.Damage.find(c.Damage), std::string::npos) << s.Damage;

        // The program reports it.
        twtest::ScriptedHost host;
        TTimewright core(host);
        core.IniName = ini;
        // Damage is reported in a single box, yet reading still succeeds, so the schedules that
        // were found stay usable.
        EXPECT_TRUE(core.ReadSettings());
        ASSERT_EQ(host.Calls.size(), 1u);
        EXPECT_NE(host.Calls[0].find("is damaged"), std::string::npos) << host.Calls[0];
    }
}

TEST(SettingsTest, WritingKeepsEverySchedulesAndOthersKeys) {
    sltest::TempDir dir;
    const std::string ini = dir / "Timewright.ini";
    {
        sl::TUnicodeIniFile file(ini, sl::TUnicodeIniFile::ForWrite, true);
        file.WriteString("Other", "Key", "kept");
        file.WriteString("Sched00", "Comment", "stale");
        // This number lies beyond the 120 schedules saved below, so the section must be gone
        // afterwards, while the key in Other must stay.
        file.WriteString("Sched150", "Name", "gone");
        file.Save();
    }
    TTimewrightSettings s;
    s.JobDir = "/jobs/";
    // With 120 schedules the section names grow from two digits to three, Sched99 to Sched100. The
    // values vary with i so that a mix-up shows: number 119 has 7 steps, next cycle 9 and last day
    // 45119.
    for (int i = 0; i < 120; ++i) {
        TSchedTask t;
        t.SName = "S" + std::to_string(i);
        t.Task = "/t/" + std::to_string(i) + ".buj";
        t.Steps = 5 + i % 3;
        t.NextCyc = i % 10;
        t.LastDay = 45000 + i;
        s.Schedules.push_back(t);
    }
    SaveTimewrightSettings(ini, s, "6.0.1");
    const TTimewrightSettings back = ReadTimewrightSettings(ini, "");
    ASSERT_EQ(back.Schedules.size(), 120u);
    // The first and last schedules, and those on both sides of the change to three digits.
    for (int i : {0, 98, 99, 100, 119}) {
        const TSchedTask& t = back.Schedules[static_cast<size_t>(i)];
        EXPECT_EQ(t.SName, "S" + std::to_string(i));
        EXPECT_EQ(t.Steps, 5 + i % 3);
        EXPECT_EQ(t.NextCyc, i % 10);
        EXPECT_EQ(t.LastDay, 45000 + i);
    }
    EXPECT_EQ(twtest::ReadKey(ini, "Other", "Key"), "kept");
    // ReadKey() gives this marker for a key that is not there, which keeps it apart from an empty
    // value.
    EXPECT_EQ(twtest::ReadKey(ini, "Sched150", "Name"), "<missing>");
    EXPECT_EQ(twtest::ReadKey(ini, "Sched119", "Name"), "S119");
    EXPECT_EQ(twtest::ReadKey(ini, "Unicode", "Program"), "Timewright");
    EXPECT_EQ(twtest::ReadKey(ini, "Unicode", "Version"), "6.0.1");
}

TEST(SettingsTest, TheWindowTakesTheStateOfSchedulesItDidNotReset) {
    TSchedules window(3), file(3);
    const char* names[] = {"A", "b", "C"};
    for (int i = 0; i < 3; ++i) {
        window[i].SName = names[i];
        file[2 - i].SName = i == 1 ? "B" : names[i]; // another order, another case
        // The file's list runs backwards: A is at index 2 with 10, B at 1 with 11, C at 0 with 12.
        // Matching by position would give window[0] the 12 of C.
        file[2 - i].NextCyc = 10 + i;
        file[2 - i].LastFull = 8;
        file[2 - i].LastDay = 45000 + i;
    }
    window[2].Reset = true; // replaced in the window: its rotation starts anew
    TakeStateFromFile(window, file);
    EXPECT_EQ(window[0].NextCyc, 10);
    // "b" in the window finds "B" in the file, so names are compared without regard to case.
    EXPECT_EQ(window[1].LastDay, 45001);
    EXPECT_EQ(window[1].LastFull, 8);
    // Without Reset the sum would be 12 + 8 + 45002 = 45022.
    EXPECT_EQ(window[2].NextCyc + window[2].LastFull + window[2].LastDay, 0);
}

TEST(SettingsTest, CommandLine) {
    struct TCase {
        std::vector<std::string> Args;
        std::string SchedName, Other, IniName;
        int Wait;
        bool IntAct, Dark;
    };
    // Options begin with / or - and may be shortened, as in /inter, /de and /i. Of two names or
    // two delays the later one holds, and the wait is 5 if none is given. A bare settings name
    // such as mine gets the folder passed in and .ini; a full path stays as it is.
    const TCase cases[] = {
        {{"Weekly A"}, "Weekly A", "", "", 5, false, false},
        {{"one", "-delay:9", "two", "/inter", "-dark"}, "two", "", "", 9, true, true},
        {{"/delay:x", "/de:12"}, "", "", "", 12, false, false},
        {{"/ini:mine", "S"}, "S", "", "/app/mine.ini", 5, false, false},
        {{"/i:/etc/x.cfg"}, "", "", "/etc/x.cfg", 5, false, false},
        // Other options go on one word each; the language and portable ones are read
        // by the start-up.
        {{"/logdir:/var/my logs", "/lang:de", "/portable", "/hide", "S"},
         "S",
         " \"/logdir:/var/my logs\" /hide",
         "",
         5,
         false,
         false},
    };
    for (const TCase& c : cases) {
        // The first word labels the case, so a case needs at least one argument.
        SCOPED_TRACE(c.Args[0]);
        const TTimewrightOptions o = ParseTimewrightCommandLine(c.Args, "/app/");
        EXPECT_EQ(o.SchedName, c.SchedName);
        // Each word passed on has a blank before it, and one that contains a blank is quoted as a
        // whole.
        EXPECT_EQ(o.OtherOptions, c.Other);
        EXPECT_EQ(o.UseAltIni, !c.IniName.empty());
        EXPECT_EQ(o.IniName, c.IniName);
        EXPECT_EQ(o.Wait, c.Wait);
        EXPECT_EQ(o.IntAct, c.IntAct);
        EXPECT_EQ(o.UseDarkMode, c.Dark);
    }
    // With false the path is left out of the result. With true it is added as an /ini: option, its
    // quotes around the whole word because the path has a blank.
    EXPECT_EQ(BuildDefOptions(false, "/x.ini"), " /hide /logmode:1");
    EXPECT_EQ(BuildDefOptions(true, "/my dir/t.ini"), " /hide /logmode:1 \"/ini:/my dir/t.ini\"");
}
