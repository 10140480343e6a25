#pragma once
// Fetchback's own settings file ("Fetchback.ini" in the settings folder, a Unicode
// settings file): the [Config] keys, the three history lists, and the reading of the
// file-name filter from them.

#include <string>
#include <string_view>
#include <vector>

namespace sl {
class TMemIniFile;
class TTextFilter;
} // namespace sl

namespace fetchback {

inline constexpr std::string_view ConfigSection = "Config";
inline constexpr std::string_view SourceSection = "Source";
inline constexpr std::string_view ZipArchivesSection = "ZipArchives";
inline constexpr std::string_view DestinationSection = "Destination";
inline constexpr std::string_view FileFilterSection = "FileFilter";
inline constexpr std::string_view DirDialogSection = "DirDialog";
inline constexpr int MaxHistory = 50;

// Bits of the key Unpack.
enum : int {
    upGz = 1,           // "gz/gze"
    upZip = 2,          // "zip files"
    upCreationTime = 4, // "Restore creation time"
    upEnc = 8,          // "enc files"
};

// The overwrite rule ("Always", "Never", "Only older").
enum class TOverwriteMode { omAlways = 0, omNever = 1, omOlder = 2 };

// Source kinds (RMode).
enum : int { rmSelected = 0, rmDirectory = 1, rmSchedule = 2 };

// Every key of [Config]. Before reading, the caller puts the defaults that depend on the
// machine into the record (window place and size, monitor density, the documents folder
// as Target, today as the two dates); ReadSettings keeps them for missing keys.
struct TRestoreSettings {
    int Top = 0;
    int Left = 0;
    int Height = 0;
    int Width = 0;
    int PixelsPerInch = 96;
    std::string Split; // the zip page's list width: a number followed by "‰"
    std::string Source;
    std::string Target;
    int Mode = rmDirectory;
    bool ReadProtected = true; // "Overwrite write-protected files"
    bool ArchiveBit = false;   // "Reset archive bit"
    int Unpack = 0;
    bool SubDirs = true;
    bool EmptyDirs = false;
    int Timespan = 2; // seconds of tolerance for "Only older"
    bool IgnoreDst = false;
    int BakCopies = 0; // 0 ignore, 1 exclude, 2 include
    std::string BakSuffix = "bak-#";
    int BakDate = 0;     // whole day number (days since 1899-12-30)
    int RestoreDate = 0; // the same
    std::string SubDirMask = "*.*";
    std::string DriveID;
    int FilterMode = 0; // mode, plus 8 for a regular expression
    std::string Filter = "*";
    bool ZipDir = false;
    std::string LastZipArchive;
    TOverwriteMode Overwrite = TOverwriteMode::omOlder;

    std::vector<std::string> SourceHistory;
    std::vector<std::string> ZipArchiveHistory;
    std::vector<std::string> DestinationHistory;
};

// The machine-dependent defaults filled in: Target the documents folder, both dates today.
TRestoreSettings DefaultRestoreSettings(std::string_view userPath);

// Reads [Config] and the histories; missing keys keep the record's values.
void ReadSettings(const sl::TMemIniFile& ini, TRestoreSettings& settings);
// Writes [Unicode] Program and Version, [Config] and the histories (each section erased
// first).
void WriteSettings(sl::TMemIniFile& ini, const TRestoreSettings& settings,
                   std::string_view programName, std::string_view version);

// The text put at the top of a history list (an equal entry, ignoring case, moves up).
void AddToHistory(std::vector<std::string>& list, std::string_view text, int maxCount = MaxHistory);

// The file-name filter from FilterMode and Filter: an empty filter or "*.*" is the
// match-all text, a filter that cannot be set is ignored, and a mask filter of "*"
// turns the mode off.
void LoadFileFilter(const TRestoreSettings& settings, sl::TTextFilter& filter);
void LoadFileFilter(int filterMode, std::string_view text, sl::TTextFilter& filter);
void StoreFileFilter(const sl::TTextFilter& filter, TRestoreSettings& settings);

// The width in pixels of the zip page's file list: empty gives 800; "n‰" is n per mille
// of the panel; any other text is pixels (a text that is no number counts as
// clientWidth). Below half or above four fifths of the panel it becomes 800 per mille.
int SplitToPixels(std::string_view split, int panelWidth, int clientWidth);
// The text kept for a list width: width * 1000 / panel, rounded, followed by "‰".
std::string PixelsToSplit(int listWidth, int panelWidth);

} // namespace fetchback
