/*
 * Loads and stores the program's settings through an ini object, and builds the list of extensions
 * exempt from compression. Values already in the record serve as the defaults of a reading, so the
 * record must be filled before it is read into. The full pair of functions calls the run-settings
 * pair for the shared keys. Extension text takes one path, from parsing through AddExtension,
 * which keeps the list sorted and free of duplicates.
 */
#include "programs/gadgetsave/core/DeviceSettings.h"

#include "foundation/BuConsts.h"
#include "foundation/IniFileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/TextFilter.h"

#include <algorithm>

namespace gadgetsave {

namespace {

bool LessNoCase(const std::string& a, const std::string& b) {
    return sl::ChangeTextCase(a, sl::TTextChange::tcLower) <
           sl::ChangeTextCase(b, sl::TTextChange::tcLower);
}

// "zip, .RAR,zip" gives RAR, zip: AddExtension trims and strips each piece, sorts it in and drops
// the repeat. The loop ends because ReadNxtStr takes each piece off rest.
TExtensionList ParseCommaText(std::string_view text) {
    TExtensionList list;
    std::string rest(text);
    while (!rest.empty())
        AddExtension(list, sl::ReadNxtStr(rest, ','));
    return list;
}

} // namespace

TExtensionList DefaultNoCompTypes() {
    return ParseCommaText(sl::BuiltInNoCompress);
}

void AddExtension(TExtensionList& list, std::string_view extension) {
    std::string ext = sl::Trim(extension);
    // One dot goes, and only after trimming: "..gz" is kept as ".gz".
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    if (ext.empty() || HasExtension(list, ext))
        return;
    // The search needs the list already sorted by LessNoCase, so entries should come in through
    // here.
    list.insert(std::upper_bound(list.begin(), list.end(), ext, LessNoCase), std::move(ext));
}

bool HasExtension(const TExtensionList& list, std::string_view extension) {
    // The extension is compared as passed, without trimming or dropping a dot: ".zip" does not
    // match "zip".
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& e) { return sl::SameTextUtf8(e, extension); });
}

std::string NoCompTypesText(const TExtensionList& list) {
    if (list.empty())
        return "#";
    std::string text;
    for (const std::string& ext : list) {
        if (!text.empty())
            text += ',';
        text += ext;
    }
    return text;
}

void ReadNoCompTypes(std::string_view value, TExtensionList& list) {
    const std::string text = sl::Trim(value);
    if (text.empty())
        return;
    // The list is replaced, not merged, so built-in types the text leaves out are gone.
    list = text == "#" ? TExtensionList{} : ParseCommaText(text);
}

std::string SettingsFileName(std::string_view settingsFolder) {
    return sl::AddPath(settingsFolder, std::string(ProgramName) + ".ini");
}

void ReadRunSettings(const sl::TMemIniFile& ini, TDeviceSettings& s) {
    const std::string_view c = ConfigSection;
    // A number outside 0 to 2 is ignored: a stored 7 leaves the earlier rule in force.
    const int overwrite = ini.ReadInteger(c, "Overwrite", s.Overwrite);
    if (overwrite >= owOlder && overwrite <= owNone)
        s.Overwrite = overwrite;
    s.ArchBit = ini.ReadBool(c, "ArchBit", s.ArchBit);
    s.Compress = ini.ReadBool(c, "Compress", s.Compress);
    // With Compress off this becomes false whatever the file or the record says, so Compress must
    // be read first.
    s.CompressAsZip = s.Compress && ini.ReadBool(c, "CompressAsZip", s.CompressAsZip);
    ReadNoCompTypes(ini.ReadString(c, "NoCompTypes", ""), s.NoCompTypes);
}

void WriteRunSettings(sl::TMemIniFile& ini, const TDeviceSettings& s) {
    const std::string_view c = ConfigSection;
    ini.WriteInteger(c, "Overwrite", s.Overwrite);
    ini.WriteBool(c, "ArchBit", s.ArchBit);
    ini.WriteBool(c, "Compress", s.Compress);
    // Applies the same rule as the reading, so a record with only CompressAsZip set is stored as
    // false.
    ini.WriteBool(c, "CompressAsZip", s.Compress && s.CompressAsZip);
    ini.WriteString(c, "NoCompTypes", NoCompTypesText(s.NoCompTypes));
}

void ReadSettings(const sl::TMemIniFile& ini, TDeviceSettings& s, sl::TTextFilter& filter) {
    s.Top = ini.ReadInteger(ConfigSection, "Top", s.Top);
    s.Left = ini.ReadInteger(ConfigSection, "Left", s.Left);
    ReadRunSettings(ini, s);
    filter.ReadFromIni(ini, FileFilterSection);
    ReadTimeSlot(ini, s.TimeSlot);
    s.DestinationHistory = sl::ReadHistoryKeys(ini, DestinationSection, MaxDestinationHistory);
}

void WriteSettings(sl::TMemIniFile& ini, const TDeviceSettings& s, const sl::TTextFilter& filter,
                   std::string_view version) {
    ini.WriteString("Unicode", "Program", ProgramName);
    ini.WriteString("Unicode", "Version", version);
    ini.WriteInteger(ConfigSection, "Top", s.Top);
    ini.WriteInteger(ConfigSection, "Left", s.Left);
    WriteRunSettings(ini, s);
    filter.WriteToIni(ini, FileFilterSection);
    WriteTimeSlot(ini, s.TimeSlot);
    sl::WriteHistoryKeys(ini, DestinationSection, s.DestinationHistory, MaxDestinationHistory);
}

} // namespace gadgetsave
