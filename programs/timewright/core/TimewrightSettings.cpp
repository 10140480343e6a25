/*
 * Turns the settings file into schedule records and back, and the argument list into options.
 * Reading goes from ReadTimewrightSettings through ReadSchedules to one ReadSchedule per section;
 * writing goes from SaveTimewrightSettings through WriteSchedule to WriteScheduleState, which can
 * also store the rotation's state alone. Two copies of a schedule are matched by name, not by
 * number, when TakeStateFromFile carries the file's state into the window's list. That merge has
 * to come before a save, because a save writes the state it is given.
 */
#include "programs/timewright/core/TimewrightSettings.h"

#include "foundation/MainProgram.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/Translate.h"

#include <algorithm>

namespace timewright {

namespace {

// At least two digits must follow the word, whose case does not matter: "Sched07" and "sched120"
// pass, "Sched7" and "Sched07b" do not. Other sections are thus never read as schedules in the
// fallback nor erased by a save.
bool IsSchedSection(const std::string& section) {
    if (section.size() < 7 || !sl::SameText(section.substr(0, 5), "Sched"))
        return false;
    for (size_t i = 5; i < section.size(); ++i)
        if (section[i] < '0' || section[i] > '9')
            return false;
    return true;
}

} // namespace

std::string SchedSection(int index) {
    return "Sched" + sl::ZeroPad(2, index);
}

// Section records where the schedule was read, which need not match its place in the list once
// ReadSchedules has skipped numbers. A section without a Name takes its own name, so ScheduleNamed
// can still find it.
TSchedTask ReadSchedule(const sl::TMemIniFile& ini, const std::string& section) {
    TSchedTask s;
    s.Section = section;
    s.SName = ini.ReadString(section, "Name", section);
    s.Task = ini.ReadString(section, "Task", "");
    s.Cycles = ini.ReadInteger(section, "Cycles", 2);
    s.Steps = ini.ReadInteger(section, "Steps", 7);
    s.FirstDay = ini.ReadInteger(section, "FirstDay", 1);
    s.Diff = ini.ReadBool(section, "Differential", true);
    s.NextCyc = ini.ReadInteger(section, "NextCycle", 0);
    s.LastFull = ini.ReadInteger(section, "LastFull", 0);
    s.LastDay = ini.ReadInteger(section, "LastDay", 0);
    s.Silent = ini.ReadBool(section, "Silent", false);
    s.Started = ini.ReadString(section, "Started", "");
    return s;
}

TSchedTask ReadSchedule(const sl::TMemIniFile& ini, int index) {
    return ReadSchedule(ini, SchedSection(index));
}

TSchedules ReadSchedules(const sl::TMemIniFile& ini, std::string* damage) {
    TSchedules schedules;
    const std::string countText = sl::Trim(ini.ReadString("Config", "Count", "0"));
    int64_t count = 0;
    const bool isCount = sl::TryStrToInt64(countText, count) && count >= 0;
    const std::vector<std::string> sections = ini.ReadSections();
    // A missing Count reads as 0 and gives an empty list without damage. The bound is the number
    // of all sections, [Config] among them, so a huge count cannot make the list longer than the
    // file warrants; a numbered section that is absent gives a schedule of defaults.
    if (isCount && static_cast<uint64_t>(count) <= sections.size()) {
        for (int i = 0; i < static_cast<int>(count); ++i)
            schedules.push_back(ReadSchedule(ini, i));
        return schedules;
    }
    // A count that is no number, or one beyond the sections the file holds (edited by
    // hand, or damaged), never sets how many schedules there are: the schedule sections
    // the file holds are read, in the order of their numbers (those below the count when
    // it is one). How far the numbers go costs nothing.
    std::vector<std::pair<int64_t, std::string>> present;
    for (const std::string& section : sections) {
        int64_t index = -1;
        // With Count = 5 in a file of [Config], Sched00 and Sched07, five exceeds the three
        // sections, so the numbers below 5 are taken and only Sched00 is read. With Count = abc
        // both are read. Digits that do not convert to a number leave the section out.
        if (IsSchedSection(section) && sl::TryStrToInt64(section.substr(5), index) && index >= 0 &&
            (!isCount || index < count))
            present.emplace_back(index, section);
    }
    // The stable sort keeps sections of equal number in the order the file gave them, which
    // decides the one that counts below.
    std::stable_sort(present.begin(), present.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < present.size(); ++i) {
        // "Sched1" and "Sched01" are one schedule's number: the first of them counts.
        if (i > 0 && present[i].first == present[i - 1].first)
            continue;
        schedules.push_back(ReadSchedule(ini, present[i].second));
    }
    // The caller may pass no damage text; the schedules read are the same either way. The number
    // reported is the length after duplicates were dropped.
    if (damage) {
        const int read = static_cast<int>(schedules.size());
        *damage = isCount ? sl::SafeFormat(sl::_("[Config] Count = %s names more schedules than "
                                                 "the file holds: %d read"),
                                           countText, read)
                          : sl::SafeFormat(sl::_("[Config] Count = \"%s\" is not a number of "
                                                 "schedules: the %d schedule sections of the file "
                                                 "were read"),
                                           countText, read);
    }
    return schedules;
}

TTimewrightSettings ReadTimewrightSettings(const std::string& iniName,
                                           const std::string& defaultJobDir) {
    TTimewrightSettings settings;
    const sl::TUnicodeIniFile ini(iniName, sl::TUnicodeIniFile::ForRead);
    settings.Top = ini.ReadInteger("Config", "Top", DesignTop);
    settings.Left = ini.ReadInteger("Config", "Left", DesignLeft);
    settings.JobDir = ini.ReadString("Config", "JobDir", defaultJobDir);
    settings.Schedules = ReadSchedules(ini, &settings.Damage);
    return settings;
}

void WriteScheduleState(sl::TMemIniFile& ini, const std::string& section, const TSchedTask& s) {
    ini.WriteInteger(section, "NextCycle", s.NextCyc);
    ini.WriteInteger(section, "LastFull", s.LastFull);
    ini.WriteInteger(section, "LastDay", s.LastDay);
    // The key exists only while there is a value, and ReadSchedule gives an empty text for a
    // missing key, so both forms read back alike.
    if (s.Started.empty())
        ini.DeleteKey(section, "Started");
    else
        ini.WriteString(section, "Started", s.Started);
}

// The section follows from the place in the list, not from s.Section. Schedules read from Sched00
// and Sched07 are therefore written as Sched00 and Sched01.
void WriteSchedule(sl::TMemIniFile& ini, int index, const TSchedTask& s) {
    const std::string section = SchedSection(index);
    ini.WriteString(section, "Name", s.SName);
    ini.WriteString(section, "Task", s.Task);
    ini.WriteInteger(section, "Cycles", s.Cycles);
    ini.WriteInteger(section, "Steps", s.Steps);
    ini.WriteInteger(section, "FirstDay", s.FirstDay);
    ini.WriteBool(section, "Differential", s.Diff);
    WriteScheduleState(ini, section, s);
    ini.WriteBool(section, "Silent", s.Silent);
}

void SaveTimewrightSettings(const std::string& iniName, const TTimewrightSettings& settings,
                            const std::string& version) {
    sl::TUnicodeIniFile ini(iniName, sl::TUnicodeIniFile::ForWrite);
    ini.WriteProgramInfo("Program", ProgramName);
    ini.WriteProgramInfo("Version", version);
    ini.WriteInteger("Config", "Top", settings.Top);
    ini.WriteInteger("Config", "Left", settings.Left);
    ini.WriteString("Config", "JobDir", settings.JobDir);
    ini.WriteInteger("Config", "Count", static_cast<int>(settings.Schedules.size()));
    // A schedule's section holds only its own keys: a removed schedule leaves none.
    const int count = static_cast<int>(settings.Schedules.size());
    for (const std::string& section : ini.ReadSections()) {
        if (!IsSchedSection(section))
            continue;
        int64_t index = -1;
        // With two schedules left, Sched02 and above go, as does a section whose digits do not
        // convert. Lower sections stay and are overwritten key by key, which keeps keys unknown
        // here.
        if (!sl::TryStrToInt64(section.substr(5), index) || index >= count)
            ini.EraseSection(section);
    }
    for (int i = 0; i < count; ++i)
        WriteSchedule(ini, i, settings.Schedules[static_cast<size_t>(i)]);
    // Until this call the changes are made to the ini object alone.
    ini.Save();
}

// The result points into the caller's list, so it holds only while that list lives and is not
// resized. Of two schedules with one name the first is found.
const TSchedTask* ScheduleNamed(const TSchedules& schedules, const std::string& name) {
    for (const TSchedTask& s : schedules)
        if (sl::SameTextUtf8(s.SName, name))
            return &s;
    return nullptr;
}

void TakeState(TSchedTask& s, const TSchedTask& from) {
    s.NextCyc = from.NextCyc;
    s.LastFull = from.LastFull;
    s.LastDay = from.LastDay;
    s.Started = from.Started;
}

void TakeStateFromFile(TSchedules& schedules, const TSchedules& fromFile) {
    // A reset schedule keeps the window's state, and so does one whose name the file lacks, such
    // as a new or renamed one.
    for (TSchedTask& s : schedules)
        if (const TSchedTask* f = s.Reset ? nullptr : ScheduleNamed(fromFile, s.SName))
            TakeState(s, *f);
}

// Arguments are taken in order and a later one overrides an earlier one of the same kind, the
// schedule's name included. The options given to the main program gather in OtherOptions instead.
TTimewrightOptions ParseTimewrightCommandLine(const std::vector<std::string>& arguments,
                                              const std::string& appPath) {
    TTimewrightOptions options;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        if (!sl::IsOptionArgument(argument)) {
            options.SchedName = argument;
            continue;
        }
        const std::string word = argument.substr(1);
        // A bare "/" would match every name; it is no option at all.
        if (word.empty())
            continue;
        // ReadOptionValue gets the whole word in value and leaves the option's value there, so
        // each further try starts again from word.
        std::string value = word;
        if (sl::ReadOptionValue(value, "ini")) {
            std::string name = sl::ReplacePathVars(value);
            // Tested after the path variables are replaced, since the replacement may bring the
            // extension. "/ini:weekly" becomes weekly.ini in appPath, whatever the current folder
            // is.
            if (sl::GetExt(name).empty())
                name += ".ini";
            options.IniName = sl::MakeAbsolutePath(appPath, name);
            options.UseAltIni = true;
        } else if (value = word; sl::ReadOptionValue(value, "delay")) {
            int64_t seconds = 5;
            // Text that is no number and values outside 0 to 3600 fall back to 5: "/delay:90"
            // gives 90, "/delay:4000" gives 5.
            if (!sl::TryStrToInt64(value, seconds) || seconds < 0 || seconds > 3600)
                seconds = 5;
            options.Wait = static_cast<int>(seconds);
        } else if (sl::CompareOption(sl::LowerCaseAscii(word), "interactive")) {
            options.IntAct = true;
        } else if (sl::CompareOption(sl::LowerCaseAscii(word), "dark")) {
            options.UseDarkMode = true;
        } else if (value = word;
                   sl::ReadOptionValue(value, "lang") || sl::SameText(word, "portable")) {
            // Read by the start-up before the settings folder is chosen.
        } else {
            // The argument is quoted whole, with its option sign, so one with blanks stays one
            // word when the text is split again.
            options.OtherOptions += " " + sl::QuoteArgument(argument);
        }
    }
    return options;
}

std::string BuildDefOptions(bool useAltIni, const std::string& iniName) {
    // Each option made here brings its own leading blank, so the parts are joined without a
    // separator.
    std::string options = sl::MakeOption(sl::MainProgram::Option::Hide) +
                          sl::MakeValueOption(sl::MainProgram::Option::LogMode, "1");
    if (useAltIni)
        options += sl::MakeValueOption(sl::MainProgram::Option::Ini, iniName);
    return options;
}

} // namespace timewright
