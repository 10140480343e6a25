#pragma once
// Definitions the suite shares with the main backup program: the record of the main
// program's settings as the suite reads them, the records of its task files, shutdown and
// suspend modes, and the date and time formats of texts and picker controls.

#include "foundation/ExtSysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// ---- enumerations --------------------------------------------------------------------

enum class TDownMode { dmNone, dmPowerOff, dmShutdown, dmLogOff, dmRestart, dmIdleOff, dmHybrid };
enum class TSuspendMode { smNone, smStandby, smHibernate };

// The words of the programs' "/end:" and "/suspend:" options (case ignored). An unknown
// word leaves the mode as it was; "lockdown" shuts down and locks the screen for the run.
void ReadEndOption(std::string_view value, TDownMode& mode, bool& lockScreen);
void ReadSuspendOption(std::string_view value, TSuspendMode& mode);
enum class TIniLoc { ilNormal, ilRegistry, ilCommand };
enum class TWindowAction { waDefPos, waChangeSize, waToolTips };

// A set of window actions: bit (1 << action).
struct TWindowActions {
    uint32_t Bits = 0;
    bool Contains(TWindowAction action) const { return (Bits >> unsigned(action)) & 1u; }
    void Include(TWindowAction action) { Bits |= 1u << unsigned(action); }
    void Exclude(TWindowAction action) { Bits &= ~(1u << unsigned(action)); }
    bool operator==(const TWindowActions&) const = default;
};

// ---- printer settings of the text viewer ---------------------------------------------

enum class TPrinterOrientation { poPortrait, poLandscape };

// Font style bits as stored.
enum TFontStyleBits : uint32_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TMargins {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TMargins&) const = default;
};

struct TPrinterSettings {
    std::string PrtName; // empty: the default printer
    TMargins Margins;    // in 0.1 mm
    int Feed = 0;
    std::string FontName;
    int FontSize = 0;       // points
    uint32_t FontStyle = 0; // TFontStyleBits
    TPrinterOrientation Orientation = TPrinterOrientation::poPortrait;

    // The defaults: no printer, margins left 200, top 150, right 100, bottom 150,
    // "Courier New" 10 without style, portrait. Feed stays as it is.
    void Init();
    bool operator==(const TPrinterSettings&) const = default;
};

// ---- the main program's settings -----------------------------------------------------

// The extensions the suite's programs never compress, joined with the main program's
// [Config] NoCompress list: packed, media and office formats that deflate cannot shrink.
inline constexpr std::string_view BuiltInNoCompress =
    "7z,ace,arc,arj,bz2,cab,docx,epub,gif,gz,gze,jpeg,jpg,lha,lzh,mp3,mp4,mpg,odg,odp,ods,"
    "odt,otp,ots,ott,pdf,png,pptx,rar,webm,webp,xlsm,xlsx,xpi,zip,zipx";

struct TSlCopySettings {
    std::string NoCompress; // comma list of extensions that are never compressed
    int32_t CompMode = 0;
    int32_t BufferSize = 0;
    int32_t FTPBufferSize = 0;
};

struct TSlSecCopySettings {
    std::string BakPrefix;
    std::string SyncPrefix;
    std::string BakSuffix;
    std::string SyncSuffix;
};

struct TSlViewSettings {
    TWindowActions WindowActions;
    bool SizeProgress = false;
    bool InstantShowTask = false;
    bool StatusOnTop = false;
    bool PlaySound = false;
    bool ShowNotifications = false;
    bool ShowToolTips = false;
    bool DarkMode = false;
    int AutoWaitTime = 0;
    int ComBgCol = 0;
    int ComFgCol = 0;
    std::string CustomCols;
};

struct TProxyParams {
    bool UseProxy = false;
    std::string Server;
    std::string Username;
    std::string Password;
    int Port = 0;
};

struct TSlStartSettings {
    bool NoSplashScreen = false;
    bool FailNotification = false;
    bool ScanOnStart = false;
    bool UpdateChg = false;
    bool CheckUpdates = false;
    TProxyParams ProxySettings;
    int StartupDelay = 0;
};

struct TSlShutdownSettings {
    TDownMode DownMode = TDownMode::dmNone;
    bool LockComputer = false;
    int ShutdownDelay = 0;
};

struct TDateSelection {
    int Mode = 0;
    int Count = 0;
    int Auto = 0;
    TDateTime Date = 0;
};

struct TSlLogSettings {
    int LogMode = 0;
    int LogSize = 0;
    bool DecimalSizes = false;
    std::string MailLogPrefix;
    TDateSelection LogDelSettings;
};

struct TSlOtherSettings {
    std::string DefaultTask;
    std::string DefDriveId;
    int MinPwdLength = 0;
    int MaxWaitTime = 0;
    bool ContextMenu = false;
    bool UseWizard = false;
    bool VssLog = false;
    bool SMTPLog = false;
};

struct TSlDirectories {
    std::string TaskDir;
    std::string LogDir;
    std::string TempDir;
    TIniLoc IniLoc = TIniLoc::ilNormal;
    bool UseTaskDir = false;
    bool UseLogDir = false;
    bool UseTempDir = false;
};

// The main program's settings. The suite fills only what it reads from Stowline.ini and
// Stowline.cfg; every other member keeps its zero value, and a window that reads one of
// them sees that value.
struct TSlSettings {
    TSlCopySettings CopySettings;
    TSlSecCopySettings SecCopySettings;
    TSlViewSettings ViewSettings;
    TSlStartSettings StartSettings;
    TSlShutdownSettings ShutdownSettings;
    TPrinterSettings PrinterSettings;
    TSlLogSettings LogSettings;
    TSlOtherSettings OtherSettings;
    TSlDirectories Directories;
};

// The one process-wide record, filled by the main windows at creation and read
// afterwards from the user-interface thread.
extern TSlSettings SlSettings;

// ---- the main program's task files ---------------------------------------------------

// One source folder of a backup task: section "Dir" + three digits.
struct TSlTaskDir {
    std::string Source;
    bool Regular = false;
    int FilterMode = 0;
    std::string Filter;
    int BackupMode = 0;
    std::string Include; // comma lists of extensions
    std::string Exclude;
    bool IncludeDirs = false;
    int SubCount = 0;
    std::vector<std::string> SubDirs; // "SubDir" + three digits, as written (quoted)
    std::string DirFilter;
    std::string Volume; // the label of the source's volume
};

// The keys of a task file that the suite reads, section [Global] and the folders. The
// values a reader gives when a key is missing are those of the record it passes in.
struct TSlTask {
    std::string LogName;
    std::string Destination;
    int BackupCount = 1;
    std::string Note;
    std::string DriveId;
    bool Compress = false;
    int SendMail = 0;
    int Encrypt = 0;
    bool FixPassword = false;
    std::string Password; // as stored, enciphered
    int LogFile = 0;
    int SyncMode = 0;
    bool UseRecycler = false;
    bool FtpBackup = false;
    int DestMode = 0;
    int DirCount = 0;
    bool CompressAsZip = false;
    std::string NoCompTypes;
    // DirCount folders; a folder's missing keys take the values of DirDefaults.
    std::vector<TSlTaskDir> Dirs;
    TSlTaskDir DirDefaults;
};

// ---- date and time formats -----------------------------------------------------------

// Formats of the date-time picker controls (Qt's notation) and of texts (the formatter's
// notation, DateTimeUtils). InitDateTimeFormats sets them from the user's locale; these
// are the values before that.
struct TDateTimeFormats {
    std::string PickerTime = "HH:mm";
    std::string PickerDate = "yyyy-MM-dd";
    std::string ShortTime = "hh:nn";
    std::string LongTime = "hh:nn:ss";
    std::string TextDate = "yyyy-mm-dd";
};
extern TDateTimeFormats DateTimeFormats;

// Sets DateTimeFormats from the user's locale (UserFormatSettings): 12-hour locales get
// "hh:mm AP" (the half of the day in Qt's notation), "hh:nn am/pm" and "hh:nn:ss am/pm"; the picker
// and text date formats follow the locale's date order ("MM/dd/yyyy", "dd.MM.yyyy", else
// "yyyy-MM-dd").
void InitDateTimeFormats();

// ---- process-wide values -------------------------------------------------------------

// The years of the copyright line: the first year, "-" and the current year.
std::string CopyrightYears();
inline constexpr int FirstCopyrightYear = 2006;
// Who makes the suite, as the about text names them.
inline constexpr std::string_view MakerName = "The Stowline developers";

} // namespace sl
