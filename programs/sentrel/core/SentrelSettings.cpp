/*
 * Moves Sentrel's settings between an ini object in memory and a TSentrelSettings record, and
 * holds the arithmetic behind the interval controls and countdown texts. Reader and writer share
 * the section and key names built by MonitorSection and FileKey, so both follow a change there.
 * The reader takes counts in the file as claims and bounds them; the writer bounds the pending
 * names by a byte budget and falls back to the Rescan mark. IntervalControls turns stored seconds
 * into a unit and value, and GetInterval turns them back.
 */
#include "programs/sentrel/core/SentrelSettings.h"

#include "foundation/BuConsts.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/sentrel/core/SentrelUtils.h"

#include <algorithm>

namespace sentrel {

namespace {
constexpr std::string_view kConfig = "Config";

// The number is padded to two digits: index 7 gives "Monitor07".
std::string MonitorSection(int i) {
    return "Monitor" + sl::ZeroPad(2, i);
}
std::string FileKey(int j) {
    return "File" + sl::ZeroPad(3, j);
}
} // namespace

void ReadSentrelSettings(const sl::TMemIniFile& ini, TSentrelSettings& s, int designHeight,
                         const TLogFunc& log) {
    s.Top = ini.ReadInteger(kConfig, "Top", s.Top);
    s.Left = ini.ReadInteger(kConfig, "Left", s.Left);
    // The default goes through the same max as a stored value, so a record whose Height is still 0
    // also comes out at designHeight.
    s.Height = std::max(ini.ReadInteger(kConfig, "Height", s.Height), designHeight);
    s.Width = ini.ReadInteger(kConfig, "Width", s.Width);
    s.JobDir = ini.ReadString(kConfig, "JobDir", s.JobDir);
    s.Interval = ini.ReadInteger(kConfig, "Interval", s.Interval);
    s.SysTray = ini.ReadBool(kConfig, "SysTray", s.SysTray);
    s.WriteLog = ini.ReadBool(kConfig, "WriteLog", s.WriteLog);
    const int claimedMonitors = ini.ReadInteger(kConfig, "Count", 0);
    // A count over MaxMonitors is cut without a message, since the writer stores the full size of
    // the list there; only a negative one is reported.
    const int count = std::clamp(claimedMonitors, 0, MaxMonitors);
    if (claimedMonitors < 0 && log)
        log(sl::SafeFormat(sl::_("Damaged value Count=%d in %s: %d entries read"), claimedMonitors,
                           std::string(kConfig), count));
    // Old entries go first, so reading twice into one record does not append the monitors again.
    s.Monitors.clear();
    for (int i = 0; i < count; ++i) {
        const std::string section = MonitorSection(i);
        // Each counted index yields an entry even when its section is missing; it then holds the
        // defaults given below.
        TMonitorEntry m;
        m.BackupTask = ini.ReadString(section, "BackupTask", "");
        m.Directory = ini.ReadString(section, "Directory", "");
        m.RetainBak = ini.ReadInteger(section, "RetainBak", 0);
        m.Enabled = ini.ReadBool(section, "Enabled", true);
        m.Rescan = ini.ReadBool(section, "Rescan", false);
        // The count is only a claim of the file: no more names are looked for than the
        // section holds keys, so that a damaged count cannot keep the start busy.
        const int claimed = ini.ReadInteger(section, "Count", 0);
        const std::vector<std::string> keys = ini.ReadSection(section);
        // Every key counts here, the fixed ones too, so this bounds the lookups loosely. With
        // Count=900, five other keys and File000 to File002, eight names are looked for, three are
        // found and the message reports 3.
        const int present = static_cast<int>(keys.size());
        const int fileKeys =
            static_cast<int>(std::count_if(keys.begin(), keys.end(), [](const std::string& key) {
                return key.size() > 4 &&
                       sl::SameTextUtf8(std::string_view(key).substr(0, 4), "File");
            }));
        const int files = std::clamp(claimed, 0, present);
        int found = 0;
        for (int j = 0; j < files; ++j) {
            // A gap in the numbering is skipped and not taken as the end of the list.
            const std::string name = ini.ReadString(section, FileKey(j), "");
            if (name.empty())
                continue;
            // Counted before the name is checked, so refused names are part of the number in the
            // message below.
            ++found;
            // A name from the file is joined below the watched folder and its copy
            // below the destination: one that could leave either is refused.
            if (!IsSafeRelativeName(name)) {
                // The name is dropped with or without a log function. Control characters are
                // escaped to keep a odd name from breaking up the log line.
                if (log)
                    log(sl::SafeFormat(sl::_("Dropped pending file \"%s\" of %s: not a name "
                                             "inside the monitored directory"),
                                       sl::EscapeControlChars(name), section));
                continue;
            }
            m.Files.push_back(name);
        }
        // The message counts the names there were, not the keys of the section.
        if ((claimed < 0 || claimed > fileKeys) && log)
            log(sl::SafeFormat(sl::_("Damaged value Count=%d in %s: %d entries read"), claimed,
                               section, found));
        s.Monitors.push_back(std::move(m));
    }
}

void WriteSentrelSettings(sl::TMemIniFile& ini, const TSentrelSettings& s,
                          std::string_view programName, std::string_view version) {
    ini.EraseSection("Global");
    ini.WriteString("Global", "Program", programName);
    ini.WriteString("Global", "Version", version);
    ini.WriteInteger(kConfig, "Top", s.Top);
    ini.WriteInteger(kConfig, "Left", s.Left);
    ini.WriteInteger(kConfig, "Height", s.Height);
    ini.WriteInteger(kConfig, "Width", s.Width);
    ini.WriteString(kConfig, "JobDir", s.JobDir);
    ini.WriteInteger(kConfig, "Interval", s.Interval);
    ini.WriteBool(kConfig, "SysTray", s.SysTray);
    ini.WriteBool(kConfig, "WriteLog", s.WriteLog);
    ini.WriteInteger(kConfig, "Count", static_cast<int>(s.Monitors.size()));
    // Clearing comes before any writing: it removes monitors no longer in the list, and also old
    // File keys or a Rescan mark in sections that are used again.
    for (int i = 0; i < MaxMonitors; ++i)
        if (ini.SectionExists(MonitorSection(i)))
            ini.EraseSection(MonitorSection(i));
    const int count = std::min(static_cast<int>(s.Monitors.size()), MaxMonitors);
    // One budget serves all monitors in list order, so earlier ones get room first.
    size_t budget = kPendingNamesBudget;
    for (int i = 0; i < count; ++i) {
        const TMonitorEntry& m = s.Monitors[static_cast<size_t>(i)];
        const std::string section = MonitorSection(i);
        ini.WriteString(section, "BackupTask", m.BackupTask);
        ini.WriteString(section, "Directory", m.Directory);
        ini.WriteInteger(section, "RetainBak", m.RetainBak);
        ini.WriteBool(section, "Enabled", m.Enabled);
        // What the lines take in the file at most: two bytes for each byte of their text
        // (a UTF-8 byte is never more than one UTF-16 unit), line end included.
        size_t cost = 0;
        // Stops once the budget is passed, so cost may be a partial sum; it is subtracted only
        // after every name was added. "a.txt" under File000 adds 2 * (7 + 1 + 5 + 2) = 30 bytes.
        for (size_t j = 0; j < m.Files.size() && cost <= budget; ++j)
            cost += 2 * (FileKey(static_cast<int>(j)).size() + 1 + m.Files[j].size() + 2);
        const bool rescan = m.Rescan || cost > budget;
        if (rescan) {
            // A settings file its own reader refuses would lose every monitor: the folder
            // is walked again at the next start instead.
            ini.WriteBool(section, "Rescan", true);
            ini.WriteInteger(section, "Count", 0);
            // The budget stays untouched, so a later monitor with fewer names can still be written
            // in full.
            continue;
        }
        // No Rescan key is written on this path: the sections were cleared above, and the reader
        // takes a missing key as false.
        budget -= cost;
        ini.WriteInteger(section, "Count", static_cast<int>(m.Files.size()));
        for (size_t j = 0; j < m.Files.size(); ++j)
            ini.WriteString(section, FileKey(static_cast<int>(j)), m.Files[j]);
    }
}

TMainDefaults ReadMainDefaults(const std::string& mainIni, const std::string& settingsDir) {
    TMainDefaults d;
    d.DriveId = sl::DrivePrefix();
    std::string protDir;
    if (sl::FileExists(mainIni)) {
        try {
            const sl::TUnicodeIniFile ini(mainIni, sl::TUnicodeIniFile::ForRead);
            d.DriveId = ini.ReadString(kConfig, "DriveId", d.DriveId);
            // The file's own list comes first because SortedCommaText keeps the first of two
            // spellings that differ only in case. When that list is empty, the leading comma makes
            // an empty item, which is dropped.
            d.NoCompress = SortedCommaText(ini.ReadString(kConfig, "NoCompress", "") + "," +
                                           std::string(sl::BuiltInNoCompress));
            protDir = ini.ReadString(kConfig, "ProtDir", "");
        } catch (const sl::Exception&) {
            // An unreadable file counts as missing: the defaults stand.
        }
    }
    // protDir is still empty when the file was missing or could not be opened, so those cases end
    // at settingsDir as well.
    d.LogDir =
        sl::AddTrailingDelimiter(!protDir.empty() && IsDirectory(protDir) ? protDir : settingsDir);
    return d;
}

TSentrelStart ParseSentrelCommandLine(const std::vector<std::string>& arguments) {
    TSentrelStart start;
    for (const std::string& argument : arguments) {
        if (argument.empty() || !sl::IsOptionArgument(argument))
            continue;
        // Only one leading character is cut off; an option that matches no word below is passed
        // over without an error.
        const std::string word = sl::LowerCaseAscii(argument.substr(1));
        if (sl::CompareOption(word, "hide"))
            start.Hide = true;
        else if (sl::CompareOption(word, "dark"))
            start.Dark = true;
        else if (sl::CompareOption(word, "force"))
            start.Force = true;
    }
    return start;
}

std::string UnitText(TIntervalUnit unit) {
    switch (unit) {
    case iuSeconds:
        return sl::_("seconds");
    case iuHours:
        return sl::_("hour(s)");
    default:
        return sl::_("minute(s)");
    }
}

TIntervalControls UnitControls(TIntervalUnit unit) {
    TIntervalControls c;
    c.Periodic = true;
    c.Unit = unit;
    // Each preset lies on a step of its range. Seconds end at 295, the last step below 300, where
    // IntervalControls changes to minutes.
    switch (unit) {
    case iuSeconds:
        c.Min = 5, c.Max = 295, c.Value = 30, c.Step = 5;
        break;
    case iuHours:
        c.Min = 1, c.Max = 12, c.Value = 1, c.Step = 1;
        break;
    default:
        c.Min = 1, c.Max = 360, c.Value = 10, c.Step = 1;
        break;
    }
    c.Hint = sl::_("Number of ") + UnitText(unit);
    return c;
}

TIntervalControls IntervalControls(int buInterval) {
    // Zero and negative values give the minutes preset with Periodic off, so the controls still
    // hold a value within their range.
    if (buInterval < 1) {
        TIntervalControls c = UnitControls(iuMinutes);
        c.Periodic = false;
        return c;
    }
    int t = buInterval;
    // The larger limit is tested first, since values above 7199 are above 299 too. 7300 becomes
    // 7200, while 7199 becomes 7140.
    if (t > 7199)
        t = t / 3600 * 3600;
    else if (t > 299)
        t = t / 60 * 60;
    TIntervalControls c;
    // Takes the largest unit that divides t evenly: 3600 gives 1 hour, 5400 gives 90 minutes, 90
    // stays 90 seconds.
    if (t % 3600 == 0) {
        c = UnitControls(iuHours);
        c.Value = t / 3600;
    } else if (t % 60 != 0) {
        c = UnitControls(iuSeconds);
        c.Value = t;
    } else {
        c = UnitControls(iuMinutes);
        c.Value = t / 60;
    }
    // The range can be narrower than the stored value: 50000 is cut to 46800, which is 13 hours,
    // and shown as 12; 3 seconds are shown as 5.
    c.Value = std::clamp(c.Value, c.Min, c.Max);
    return c;
}

// The -1 is what IntervalControls and CountdownText take as not periodic. 90 minutes give 5400,
// which IntervalControls shows as 90 minutes again.
int GetInterval(bool periodic, int value, TIntervalUnit unit) {
    if (!periodic)
        return -1;
    return value * (unit == iuHours ? 3600 : unit == iuMinutes ? 60 : 1);
}

std::string CountdownText(int buInterval, int timeCount) {
    if (buInterval < 0)
        return sl::_("on demand");
    // A count that has run below zero shows as "0 s".
    const int t = std::max(timeCount, 0);
    if (t >= 3600)
        return std::to_string(t / 3600) + " h" + std::to_string(t % 3600 / 60) + " m";
    // Seconds drop out from ten minutes on: 599 gives "9 m 59 s", 600 gives "10 m".
    if (t >= 600)
        return std::to_string(t / 60) + " m";
    if (t >= 60)
        return std::to_string(t / 60) + " m " + std::to_string(t % 60) + " s";
    return std::to_string(t) + " s";
}

std::string CountText(int fileCount) {
    // Zero and below end here, so the cast to unsigned further down sees only 2 and more.
    if (fileCount <= 0)
        return sl::_("No files");
    if (fileCount == 1)
        return sl::_("1 file");
    return sl::SafeFormat(sl::_("%u files"), static_cast<unsigned>(fileCount));
}

} // namespace sentrel
