// Gadgetsave's settings file and its time slot: the reading rules of every key, a round
// trip through a real file, and the test a run applies to a file's time.
#include "programs/gadgetsave/core/DeviceSettings.h"
#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/IniFileUtils.h"
#include "support/TestSupport.h"
#include "transfer/TextFilter.h"

#include <gtest/gtest.h>

namespace gadgetsave {
namespace {

using Texts = std::vector<std::string>;

// A locale with day-first dates in dots, and the text formats that follow from it, for
// one scope.
class DayFirstLocale {
public:
    // Both globals are copied in the initialiser list, before the body changes them.
    // InitDateTimeFormats has to come after SetUserFormatSettings, since the text formats are
    // derived from the settings in force at that moment.
    DayFirstLocale() : FOldSettings(sl::UserFormatSettings()), FOldFormats(sl::DateTimeFormats) {
        sl::TFormatSettings german;
        german.LocaleName = "de_DE.UTF-8";
        german.DateOrder = sl::doDMY;
        german.DateSeparator = '.';
        sl::SetUserFormatSettings(german);
        sl::InitDateTimeFormats();
    }
    // Puts the saved formats back instead of deriving them anew, so the state from before returns
    // exactly, also when a failed ASSERT leaves the scope early.
    ~DayFirstLocale() {
        sl::SetUserFormatSettings(FOldSettings);
        sl::DateTimeFormats = FOldFormats;
    }

private:
    sl::TFormatSettings FOldSettings;
    sl::TDateTimeFormats FOldFormats;
};

// Reads from text in memory, so no file is involved. The time slot is filled first because reading
// can leave its dates as they were passed in; the fixed date keeps them independent of the clock.
TDeviceSettings ReadFrom(const std::string& text, sl::TTextFilter& filter) {
    sl::TMemIniFile ini("");
    ini.SetText(text);
    TDeviceSettings s;
    s.TimeSlot = DefaultTimePeriod(sl::EncodeDate(2024, 5, 10));
    ReadSettings(ini, s, filter);
    return s;
}

TEST(DeviceSettings, NoCompressionList) {
    EXPECT_EQ(DefaultNoCompTypes().size(), 36u);
    EXPECT_EQ(NoCompTypesText(DefaultNoCompTypes()),
              "7z,ace,arc,arj,bz2,cab,docx,epub,gif,gz,gze,jpeg,jpg,lha,lzh,mp3,mp4,mpg,odg,odp,"
              "ods,odt,otp,ots,ott,pdf,png,pptx,rar,webm,webp,xlsm,xlsx,xpi,zip,zipx");
    // An empty value keeps the list passed in, "#" clears it. These rows start from an empty list
    // and cannot show the difference; the check on kept below and the counts 36 and 0 in
    // ReadingRules do.
    struct Case {
        std::string Value;
        Texts Expected;
    } cases[] = {
        {"#", {}},      {"", {}}, // unchanged: the list passed in is empty here
        {"  ", {}},     {"png,JPG, .tif ,jpg,,Png", {"JPG", "png", "tif"}},
        {"zz", {"zz"}},
    };
    // For "png,JPG, .tif ,jpg,,Png" the blanks and the leading dot go, the empty entry is dropped,
    // and jpg and Png fall out as repeats of JPG and png, whatever their case. The first spelling
    // stays, and the result is sorted: JPG, png, tif.
    for (const auto& c : cases) {
        TExtensionList list;
        ReadNoCompTypes(c.Value, list);
        EXPECT_EQ(list, c.Expected) << c.Value;
    }
    TExtensionList kept = DefaultNoCompTypes();
    ReadNoCompTypes("", kept);
    EXPECT_EQ(kept, DefaultNoCompTypes());
    EXPECT_TRUE(HasExtension(kept, "JPG"));
    EXPECT_FALSE(HasExtension(kept, "txt"));
    // An empty list is written as "#" because an empty value would be read back as "keep the
    // list", which would bring the default extensions back.
    EXPECT_EQ(NoCompTypesText({}), "#");
}

TEST(DeviceSettings, ReadingRules) {
    // Each row gives the full outcome, so a bad key must also leave the others at their defaults.
    // Overwrite=7 falls back to owOlder while 2 is owNone; TimeMode 9 and -1 fall back to tmAll
    // while 5 is tmLastDays. An unreadable time, or a date such as 30 February, also turns the
    // mode to tmAll. Including *.* takes all files, so it is read as fmOff.
    struct Case {
        std::string Name;
        std::string Text;
        bool Compress;
        bool AsZip;
        int Overwrite;
        TTimeMode Mode;
        sl::TFilterMode FilterMode;
        size_t NoComp;
    } cases[] = {
        {"empty file keeps defaults", "", false, false, owOlder, TTimeMode::tmAll,
         sl::TFilterMode::fmOff, 36},
        {"zip without compress", "[Config]\nCompress=0\nCompressAsZip=1\n", false, false, owOlder,
         TTimeMode::tmAll, sl::TFilterMode::fmOff, 36},
        {"zip with compress", "[Config]\nCompress=1\nCompressAsZip=1\nNoCompTypes=#\n", true, true,
         owOlder, TTimeMode::tmAll, sl::TFilterMode::fmOff, 0},
        {"overwrite out of range", "[Config]\nOverwrite=7\nNoCompTypes=\n", false, false, owOlder,
         TTimeMode::tmAll, sl::TFilterMode::fmOff, 36},
        {"overwrite none", "[Config]\nOverwrite=2\nNoCompTypes=pdf\n", false, false, owNone,
         TTimeMode::tmAll, sl::TFilterMode::fmOff, 1},
        {"mode above the device modes", "[TimeSlot]\nTimeMode=9\n", false, false, owOlder,
         TTimeMode::tmAll, sl::TFilterMode::fmOff, 36},
        {"negative mode", "[TimeSlot]\nTimeMode=-1\n", false, false, owOlder, TTimeMode::tmAll,
         sl::TFilterMode::fmOff, 36},
        {"valid mode", "[TimeSlot]\nTimeMode=5\nDays=3\n", false, false, owOlder,
         TTimeMode::tmLastDays, sl::TFilterMode::fmOff, 36},
        {"unreadable time", "[TimeSlot]\nTimeMode=4\nDayTime=late\n", false, false, owOlder,
         TTimeMode::tmAll, sl::TFilterMode::fmOff, 36},
        {"unreadable date", "[TimeSlot]\nTimeMode=3\nDateFrom=2024-02-30\n", false, false, owOlder,
         TTimeMode::tmAll, sl::TFilterMode::fmOff, 36},
        {"star dot star includes all", "[FileFilter]\nRegular=0\nFilterMode=1\nFilter=*.*\n", false,
         false, owOlder, TTimeMode::tmAll, sl::TFilterMode::fmOff, 36},
        {"a real mask stays", "[FileFilter]\nRegular=0\nFilterMode=2\nFilter=*.tmp\n", false, false,
         owOlder, TTimeMode::tmAll, sl::TFilterMode::fmExclude, 36},
    };
    for (const auto& c : cases) {
        sl::TTextFilter filter(true, true);
        const TDeviceSettings s = ReadFrom(c.Text, filter);
        EXPECT_EQ(s.Compress, c.Compress) << c.Name;
        EXPECT_EQ(s.CompressAsZip, c.AsZip) << c.Name;
        EXPECT_EQ(s.Overwrite, c.Overwrite) << c.Name;
        EXPECT_EQ(s.TimeSlot.Mode, c.Mode) << c.Name;
        EXPECT_EQ(filter.Mode(), c.FilterMode) << c.Name;
        EXPECT_EQ(s.NoCompTypes.size(), c.NoComp) << c.Name;
    }
}

TEST(DeviceSettings, TimeSlotTextsUnderTwoLocales) {
    // Written under a day-first locale, read back there; ISO texts are read under any.
    TTimePeriod period;
    period.Mode = TTimeMode::tmSpan;
    period.Days = 12;
    period.DayTime = sl::EncodeTime(7, 30, 0, 0);
    // Day and month are chosen so that a mixed-up order shows: 01.03. read month first would be 3
    // January, and 12.11. would be 11 December.
    period.Dat1 = sl::EncodeDate(2024, 3, 1);
    period.Dat2 = sl::EncodeDate(2024, 11, 12);
    {
        DayFirstLocale locale;
        sl::TMemIniFile ini("");
        WriteTimeSlot(ini, period);
        EXPECT_EQ(ini.ReadString("TimeSlot", "DateFrom", ""), "01.03.2024");
        TTimePeriod back;
        ReadTimeSlot(ini, back);
        EXPECT_EQ(back.Mode, TTimeMode::tmSpan);
        EXPECT_EQ(back.Days, 12);
        EXPECT_DOUBLE_EQ(back.DayTime, period.DayTime);
        EXPECT_EQ(back.Dat1, period.Dat1);
        EXPECT_EQ(back.Dat2, period.Dat2);

        // back still holds the first slot. Its mode and DateFrom equal the new ones, so it is
        // DayTime, going from 0.3125 to 0.25 (06:00 is 6/24 of a day), and DateTo, going from 12
        // November to 3 March, that show the ISO texts were read.
        ini.SetText(
            "[TimeSlot]\nTimeMode=3\nDayTime=06:00\nDateFrom=2024-03-01\nDateTo=2024-03-03\n");
        ReadTimeSlot(ini, back);
        EXPECT_EQ(back.Mode, TTimeMode::tmSpan);
        EXPECT_DOUBLE_EQ(back.DayTime, 0.25);
        EXPECT_EQ(back.Dat1, sl::EncodeDate(2024, 3, 1));
        EXPECT_EQ(back.Dat2, sl::EncodeDate(2024, 3, 3));
    }
    // A bad text stops the reading: the dates after it keep the values passed in.
    sl::TMemIniFile ini("");
    // DateTo is a readable ISO date, yet it is not taken because reading ends at "soon". The mode
    // becomes tmAll instead of the tmSpan passed in, so a slot read halfway leaves no files out.
    ini.SetText("[TimeSlot]\nTimeMode=1\nDateFrom=soon\nDateTo=2020-01-01\n");
    TTimePeriod back = period;
    ReadTimeSlot(ini, back);
    EXPECT_EQ(back.Mode, TTimeMode::tmAll);
    EXPECT_EQ(back.Dat1, period.Dat1);
    EXPECT_EQ(back.Dat2, period.Dat2);
}

TEST(DeviceSettings, DefaultTimePeriodGoesBackTwelveMonths) {
    // The time of day, 15:00, is cut off. Twelve months before 29 February 2024 there is no such
    // day, so the start falls on 28 February 2023.
    const TTimePeriod p = DefaultTimePeriod(sl::EncodeDateTime(2024, 2, 29, 15, 0, 0));
    EXPECT_EQ(p.Mode, TTimeMode::tmAll);
    EXPECT_EQ(p.Days, 7);
    EXPECT_DOUBLE_EQ(p.DayTime, 0.25);
    EXPECT_EQ(p.Dat2, sl::EncodeDate(2024, 2, 29));
    EXPECT_EQ(p.Dat1, sl::EncodeDate(2023, 2, 28));
}

TEST(DeviceSettings, FileRoundTripKeepsTheFilterDialogsHistory) {
    sltest::TempDir dir;
    const std::string name = SettingsFileName(dir.Path());
    EXPECT_EQ(name, dir.Path() + "/Gadgetsave.ini");
    {
        // The filter dialog wrote its history before the window closes.
        sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForWrite);
        ini.WriteString("FileFilter", "History0", "*.jpg");
        ini.WriteString("FileFilter", "History1", "*.mp4");
        ini.WriteString("Destination", "History5", "/stale");
    }
    TDeviceSettings s;
    s.Top = 40;
    s.Left = 60;
    s.Overwrite = owAll;
    s.ArchBit = true;
    s.Compress = true;
    s.CompressAsZip = true;
    // Listed in sorted order, because reading sorts the list and the comparison below is exact.
    // The Ö and its capital test the encoding and that the spelling is kept.
    s.NoCompTypes = {"jpg", "Ödt"};
    s.TimeSlot = DefaultTimePeriod(sl::EncodeDate(2024, 5, 10));
    s.TimeSlot.Mode = TTimeMode::tmToday;
    s.TimeSlot.DayTime = sl::EncodeTime(22, 15, 0, 0);
    // Twenty entries against a limit of fifteen: History0 to History14 are kept, so History15 must
    // be absent and the list read back has size 15.
    for (int i = 0; i < 20; ++i)
        s.DestinationHistory.push_back("/media/backup/" + std::to_string(i) + "/%device%");
    sl::TTextFilter filter(true, true);
    filter.SetMode(sl::TFilterMode::fmInclude);
    filter.SetFilter("*.jpg;*.png");
    {
        // Opened on the existing file, so keys that WriteSettings does not write, such as the
        // filter history, stay. The block ends before the file is opened again for reading.
        sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForWrite);
        WriteSettings(ini, s, filter, "6.0.1");
        ini.Save();
    }
    const sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadString("Unicode", "Program", ""), "Gadgetsave");
    EXPECT_EQ(ini.ReadString("Unicode", "Version", ""), "6.0.1");
    EXPECT_EQ(ini.ReadSection("Config"), (Texts{"Top", "Left", "Overwrite", "ArchBit", "Compress",
                                                "CompressAsZip", "NoCompTypes"}));
    EXPECT_EQ(ini.ReadString("FileFilter", "History1", ""), "*.mp4");
    EXPECT_FALSE(ini.ValueExists("Destination", "History15"));

    TDeviceSettings back;
    sl::TTextFilter backFilter(true, true);
    ReadSettings(ini, back, backFilter);
    EXPECT_EQ(back.Top, 40);
    EXPECT_EQ(back.Left, 60);
    EXPECT_EQ(back.Overwrite, owAll);
    EXPECT_TRUE(back.ArchBit);
    EXPECT_TRUE(back.Compress);
    EXPECT_TRUE(back.CompressAsZip);
    EXPECT_EQ(back.NoCompTypes, s.NoCompTypes);
    EXPECT_EQ(back.TimeSlot.Mode, TTimeMode::tmToday);
    EXPECT_DOUBLE_EQ(back.TimeSlot.DayTime, s.TimeSlot.DayTime);
    EXPECT_EQ(back.TimeSlot.Dat1, s.TimeSlot.Dat1);
    EXPECT_EQ(back.TimeSlot.Dat2, s.TimeSlot.Dat2);
    ASSERT_EQ(back.DestinationHistory.size(), 15u);
    EXPECT_EQ(back.DestinationHistory.front(), s.DestinationHistory.front());
    EXPECT_EQ(backFilter.Mode(), sl::TFilterMode::fmInclude);
    EXPECT_EQ(backFilter.Filter(), "*.jpg;*.png");
}

TEST(TimeSlot, Match) {
    // The 14:00 must not count: with Days = 2 the limit is 8 March 00:00, so a file of 8 March
    // 00:00:01 is within tmLastDays. Measured from 14:00 it would fall outside.
    const sl::TDateTime today = sl::EncodeDateTime(2024, 3, 10, 14, 0, 0);
    TTimePeriod p = DefaultTimePeriod(today);
    p.Dat1 = sl::EncodeDate(2024, 3, 1);
    p.Dat2 = sl::EncodeDate(2024, 3, 3);
    p.Days = 2;
    p.DayTime = 0.25;
    // The rows sit on both sides of the limits. tmNewer takes Dat1 itself, tmOlder stops before
    // Dat2, and tmSpan takes the whole day of Dat2, so 3 March 23:59 matches and 4 March 00:00
    // does not. tmToday begins at DayTime, 0.25 or 06:00, of the current day; tmPrevDays takes
    // what lies before the limit of tmLastDays.
    struct Case {
        TTimeMode Mode;
        sl::TDateTime Time;
        bool Expected;
    } cases[] = {
        {TTimeMode::tmAll, 0, true},
        {TTimeMode::tmNewer, sl::EncodeDate(2024, 3, 1), true},
        {TTimeMode::tmNewer, sl::EncodeDateTime(2024, 2, 29, 23, 59, 59), false},
        {TTimeMode::tmOlder, sl::EncodeDateTime(2024, 3, 2, 23, 59, 59), true},
        {TTimeMode::tmOlder, sl::EncodeDate(2024, 3, 3), false},
        {TTimeMode::tmSpan, sl::EncodeDate(2024, 3, 1), true},
        {TTimeMode::tmSpan, sl::EncodeDateTime(2024, 3, 3, 23, 59, 0), true},
        {TTimeMode::tmSpan, sl::EncodeDate(2024, 3, 4), false},
        {TTimeMode::tmSpan, sl::EncodeDateTime(2024, 2, 29, 23, 59, 0), false},
        {TTimeMode::tmToday, sl::EncodeDateTime(2024, 3, 10, 6, 0, 0), true},
        {TTimeMode::tmToday, sl::EncodeDateTime(2024, 3, 10, 5, 59, 0), false},
        {TTimeMode::tmToday, sl::EncodeDateTime(2024, 3, 9, 23, 0, 0), false},
        {TTimeMode::tmLastDays, sl::EncodeDateTime(2024, 3, 8, 0, 0, 1), true},
        {TTimeMode::tmLastDays, sl::EncodeDateTime(2024, 3, 7, 23, 59, 0), false},
        {TTimeMode::tmPrevDays, sl::EncodeDateTime(2024, 3, 7, 23, 59, 0), true},
        {TTimeMode::tmPrevDays, sl::EncodeDate(2024, 3, 8), false},
    };
    for (const auto& c : cases) {
        p.Mode = c.Mode;
        EXPECT_EQ(TimeSlotMatch(p, c.Time, today), c.Expected)
            << static_cast<int>(c.Mode) << " " << sl::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.Time);
    }
}

} // namespace
} // namespace gadgetsave
