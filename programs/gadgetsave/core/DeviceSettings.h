#pragma once
// Gadgetsave's own settings file ("Gadgetsave.ini" in the settings folder): the window's
// place, the run settings, the time slot, the file-name filter and the destination
// history; and the list of file types that are never compressed, which task files keep
// in the same form.

#include "programs/gadgetsave/core/TimeSlot.h"

#include <string>
#include <string_view>
#include <vector>

namespace sl {
class TMemIniFile;
class TTextFilter;
} // namespace sl

namespace gadgetsave {

inline constexpr std::string_view ProgramName = "Gadgetsave";
inline constexpr std::string_view ConfigSection = "Config";
inline constexpr std::string_view FileFilterSection = "FileFilter";
inline constexpr std::string_view DestinationSection = "Destination";
// The destination box keeps as many entries as it drops down.
inline constexpr int MaxDestinationHistory = 15;

// The overwrite rule of a run.
enum TOverwrite : int {
    owOlder = 0, // existing files when older
    owAll = 1,   // all existing files
    owNone = 2,  // no existing files
};

// Extensions not to compress: sorted, each once, compared ignoring case.
using TExtensionList = std::vector<std::string>;
TExtensionList DefaultNoCompTypes();
// Adds an extension (trimmed, a leading dot dropped) in its sorted place unless the list
// holds it already; an empty one is not added.
void AddExtension(TExtensionList& list, std::string_view extension);
bool HasExtension(const TExtensionList& list, std::string_view extension);
// The value kept in files: the comma text, "#" for an empty list.
std::string NoCompTypesText(const TExtensionList& list);
// "#" empties the list, an empty value leaves it as it is, anything else replaces it.
void ReadNoCompTypes(std::string_view value, TExtensionList& list);

// Every key of the settings file. The caller puts the window's design position and the
// time slot of today into the record before reading; missing keys keep them.
struct TDeviceSettings {
    int Top = 0;
    int Left = 0;
    int Overwrite = owOlder;
    bool ArchBit = false;
    bool Compress = false;
    bool CompressAsZip = false; // only together with Compress
    TExtensionList NoCompTypes = DefaultNoCompTypes();
    TTimePeriod TimeSlot;
    std::vector<std::string> DestinationHistory;
};

// The settings file beside the others of the settings folder.
std::string SettingsFileName(std::string_view settingsFolder);

// Reads [Config], [TimeSlot], the filter of [FileFilter] (into the filter passed in) and
// the destination history.
void ReadSettings(const sl::TMemIniFile& ini, TDeviceSettings& settings, sl::TTextFilter& filter);
// Writes [Unicode] Program and Version, then every key in the order of the reading, and
// the destination history (its section erased first). The filter dialog's history in
// [FileFilter] is the dialog's own and stays as the dialog wrote it.
void WriteSettings(sl::TMemIniFile& ini, const TDeviceSettings& settings,
                   const sl::TTextFilter& filter, std::string_view version);

// The run settings shared by settings and task files: [Config] Overwrite, ArchBit,
// Compress, CompressAsZip, NoCompTypes.
void ReadRunSettings(const sl::TMemIniFile& ini, TDeviceSettings& settings);
void WriteRunSettings(sl::TMemIniFile& ini, const TDeviceSettings& settings);

} // namespace gadgetsave
