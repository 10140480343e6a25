/*
 * Carries a settings record between memory and an ini object, maintains the recent-entry lists,
 * and translates two values stored in compact form: the file-name filter and the list width.
 * DefaultRestoreSettings supplies the starting record, ReadSettings lays the stored keys over it,
 * and WriteSettings puts the record back. LoadFileFilter and StoreFileFilter must agree on how one
 * number holds both mode and syntax, just as SplitToPixels and PixelsToSplit share the per-mille
 * text.
 */
#include "programs/fetchback/core/RestoreSettings.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/IniFileUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/TextFilter.h"

#include <cmath>
#include <cstdint>

namespace fetchback {

namespace {

constexpr std::string_view kPerMille = "\u2030";

} // namespace

TRestoreSettings DefaultRestoreSettings(std::string_view userPath) {
    TRestoreSettings settings;
    settings.Target = std::string(userPath);
    // The fraction of the date value is the time of day, so 45000.75 becomes day 45000.
    const int today = static_cast<int>(std::floor(sl::Now()));
    settings.BakDate = today;
    settings.RestoreDate = today;
    return settings;
}

void ReadSettings(const sl::TMemIniFile& ini, TRestoreSettings& s) {
    const std::string_view c = ConfigSection;
    // Key names and value types here must match those in WriteSettings, or a saved value is not
    // found again.
    s.Top = ini.ReadInteger(c, "Top", s.Top);
    s.Left = ini.ReadInteger(c, "Left", s.Left);
    s.Height = ini.ReadInteger(c, "Height", s.Height);
    s.Width = ini.ReadInteger(c, "Width", s.Width);
    s.PixelsPerInch = ini.ReadInteger(c, "PixelsPerInch", s.PixelsPerInch);
    s.Split = ini.ReadString(c, "Split", s.Split);
    s.Source = ini.ReadString(c, "Source", s.Source);
    s.Target = ini.ReadString(c, "Target", s.Target);
    s.Mode = ini.ReadInteger(c, "Mode", s.Mode);
    s.ReadProtected = ini.ReadBool(c, "ReadProtected", s.ReadProtected);
    s.ArchiveBit = ini.ReadBool(c, "ArchiveBit", s.ArchiveBit);
    s.Unpack = ini.ReadInteger(c, "Unpack", s.Unpack);
    s.SubDirs = ini.ReadBool(c, "SubDirs", s.SubDirs);
    s.EmptyDirs = ini.ReadBool(c, "EmptyDirs", s.EmptyDirs);
    s.Timespan = ini.ReadInteger(c, "Timespan", s.Timespan);
    s.IgnoreDst = ini.ReadBool(c, "IgnoreDst", s.IgnoreDst);
    s.BakCopies = ini.ReadInteger(c, "BakCopies", s.BakCopies);
    s.BakSuffix = ini.ReadString(c, "BakSuffix", s.BakSuffix);
    s.BakDate = ini.ReadInteger(c, "BakDate", s.BakDate);
    s.RestoreDate = ini.ReadInteger(c, "RestoreDate", s.RestoreDate);
    s.SubDirMask = ini.ReadString(c, "SubDirMask", s.SubDirMask);
    s.DriveID = ini.ReadString(c, "DriveID", s.DriveID);
    s.FilterMode = ini.ReadInteger(c, "FilterMode", s.FilterMode);
    s.Filter = ini.ReadString(c, "Filter", s.Filter);
    s.ZipDir = ini.ReadBool(c, "ZipDir", s.ZipDir);
    s.LastZipArchive = ini.ReadString(c, "LastZipArchive", s.LastZipArchive);
    // Checked as a number before the cast: a stored 7 matches no enumerator, so the record keeps
    // the mode it already had.
    const int overwrite = ini.ReadInteger(c, "Overwrite", static_cast<int>(s.Overwrite));
    if (overwrite >= 0 && overwrite <= 2)
        s.Overwrite = static_cast<TOverwriteMode>(overwrite);
    // The histories get no fallback from the record; whatever the reader returns replaces the
    // whole list.
    s.SourceHistory = sl::ReadHistoryKeys(ini, SourceSection, MaxHistory);
    s.ZipArchiveHistory = sl::ReadHistoryKeys(ini, ZipArchivesSection, MaxHistory);
    s.DestinationHistory = sl::ReadHistoryKeys(ini, DestinationSection, MaxHistory);
}

void WriteSettings(sl::TMemIniFile& ini, const TRestoreSettings& s, std::string_view programName,
                   std::string_view version) {
    ini.WriteString("Unicode", "Program", programName);
    ini.WriteString("Unicode", "Version", version);
    const std::string_view c = ConfigSection;
    ini.WriteInteger(c, "Top", s.Top);
    ini.WriteInteger(c, "Left", s.Left);
    ini.WriteInteger(c, "Height", s.Height);
    ini.WriteInteger(c, "Width", s.Width);
    ini.WriteInteger(c, "PixelsPerInch", s.PixelsPerInch);
    ini.WriteString(c, "Split", s.Split);
    ini.WriteString(c, "Source", s.Source);
    ini.WriteString(c, "Target", s.Target);
    ini.WriteInteger(c, "Mode", s.Mode);
    ini.WriteBool(c, "ReadProtected", s.ReadProtected);
    ini.WriteBool(c, "ArchiveBit", s.ArchiveBit);
    ini.WriteInteger(c, "Unpack", s.Unpack);
    ini.WriteBool(c, "SubDirs", s.SubDirs);
    ini.WriteBool(c, "EmptyDirs", s.EmptyDirs);
    ini.WriteInteger(c, "Timespan", s.Timespan);
    ini.WriteBool(c, "IgnoreDst", s.IgnoreDst);
    ini.WriteInteger(c, "BakCopies", s.BakCopies);
    ini.WriteString(c, "BakSuffix", s.BakSuffix);
    ini.WriteInteger(c, "BakDate", s.BakDate);
    ini.WriteInteger(c, "RestoreDate", s.RestoreDate);
    ini.WriteString(c, "SubDirMask", s.SubDirMask);
    ini.WriteString(c, "DriveID", s.DriveID);
    ini.WriteInteger(c, "FilterMode", s.FilterMode);
    ini.WriteString(c, "Filter", s.Filter);
    ini.WriteBool(c, "ZipDir", s.ZipDir);
    ini.WriteString(c, "LastZipArchive", s.LastZipArchive);
    ini.WriteInteger(c, "Overwrite", static_cast<int>(s.Overwrite));
    sl::WriteHistoryKeys(ini, SourceSection, s.SourceHistory, MaxHistory);
    sl::WriteHistoryKeys(ini, ZipArchivesSection, s.ZipArchiveHistory, MaxHistory);
    sl::WriteHistoryKeys(ini, DestinationSection, s.DestinationHistory, MaxHistory);
}

void AddToHistory(std::vector<std::string>& list, std::string_view text, int maxCount) {
    if (text.empty())
        return;
    // Erasing before inserting keeps entries unique and lets the new spelling win: "A" added to
    // {B, a, C} gives {A, B, C}. The text must not point into the list itself, since it is copied
    // only after the erase.
    std::erase_if(list, [&](const std::string& s) { return sl::SameTextUtf8(s, text); });
    list.insert(list.begin(), std::string(text));
    // Trimming follows the insert, so the oldest entry drops off the end. A negative maxCount
    // means no limit and is tested before the unsigned conversion, which would turn it into a huge
    // number; 0 empties the list.
    if (maxCount >= 0 && list.size() > size_t(maxCount))
        list.resize(size_t(maxCount));
}

void LoadFileFilter(const TRestoreSettings& settings, sl::TTextFilter& filter) {
    LoadFileFilter(settings.FilterMode, settings.Filter, filter);
}

void LoadFileFilter(int filterMode, std::string_view filterText, sl::TTextFilter& filter) {
    // The low three bits are the mode and bit 8 the syntax: 10 gives mode 2 with regular
    // expressions on. Modes 3 to 7 have no meaning here and switch the filter off.
    const int mode = filterMode & 7;
    filter.SetMode(mode <= 2 ? static_cast<sl::TFilterMode>(mode) : sl::TFilterMode::fmOff);
    filter.SetRegular((filterMode & 8) != 0);
    std::string text(filterText);
    if (text.empty() || text == "*.*")
        text = filter.MatchAll();
    try {
        filter.SetFilter(text);
    } catch (const sl::EFilterError&) {
        // An unusable saved filter is dropped: the filter keeps taking every name.
    }
    // Regular expressions are left out because "*" takes in every name only as a mask. A later
    // StoreFileFilter saves the switched-off mode, not the one loaded.
    if (!filter.Regular() && filter.Filter() == "*")
        filter.SetMode(sl::TFilterMode::fmOff);
}

void StoreFileFilter(const sl::TTextFilter& filter, TRestoreSettings& settings) {
    // Adding 8 works as setting a bit only while the mode stays below 8.
    settings.FilterMode = static_cast<int>(filter.Mode()) + (filter.Regular() ? 8 : 0);
    settings.Filter = filter.Filter();
}

int SplitToPixels(std::string_view split, int panelWidth, int clientWidth) {
    const std::string text = sl::Trim(split);
    // This 800 is in pixels and still passes the range check below: a panel of 1200 keeps it,
    // while one of 2000 needs at least 1000 and ends at 1600.
    int width = 800;
    if (!text.empty()) {
        const size_t mark = text.find(kPerMille);
        int64_t value = 0;
        if (mark != std::string::npos) {
            // The product is formed in 64 bits and before the division, so small shares are not
            // rounded to nothing. Text after the sign is ignored.
            if (sl::TryStrToInt64(sl::Trim(text.substr(0, mark)), value))
                width = static_cast<int>(value * panelWidth / 1000);
            else
                width = clientWidth;
        } else {
            width = sl::TryStrToInt64(text, value) ? static_cast<int>(value) : clientWidth;
        }
    }
    // Applies to every path above, including the clientWidth fallback. For a panel of 1000 the
    // accepted widths are 500 to 800.
    if (width < panelWidth / 2 || width > panelWidth * 4 / 5)
        width = panelWidth * 800 / 1000;
    return width;
}

std::string PixelsToSplit(int listWidth, int panelWidth) {
    // Half the divisor is added to round to nearest: 550 of 700 gives 786, which SplitToPixels
    // turns back into 550, whereas a truncated 785 would give 549. A panel without width yields
    // the default share.
    const int64_t perMille =
        panelWidth > 0 ? (int64_t(listWidth) * 1000 + panelWidth / 2) / panelWidth : 800;
    return std::to_string(perMille) + std::string(kPerMille);
}

} // namespace fetchback
