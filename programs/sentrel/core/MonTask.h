#pragma once
// A monitor task: one source folder of one of the main program's backup task files,
// with the destination, mode, compression and filters Sentrel reads from that file and
// applies itself, and the names changed there that wait for the next backup pass. Also
// the checks of a task file and the filter that decides which changes count.

#include "programs/sentrel/core/DirectoryWatch.h"
#include "transfer/TextFilter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sentrel {

class TBackupThread;

enum class TMonTaskStatus : uint8_t { mtEnabled, mtDisabled, mtInvalid };
enum class TRunStatus { rsOff, rsWatch, rsBackup, rsNone };
enum class TTaskBarStatus { tbsOff, tbsWait, tbsRun };

// The watch options of every task: woFileName, woDirName, woSize, woLastWrite, woCreation.
inline constexpr sl::TWatchOptions kTaskWatches = 91;

struct TMonFilter {
    bool IncludeSubDirs = false; // the folder list and filter name folders to take
    bool IncludeExts = false;    // the extension list names extensions to take
    sl::TMatchList SubDirList;   // folders relative to the watched one, "/" separating
    sl::TMatchList ExtList;      // extensions without dot
    sl::TTextFilter SubDirFilter{false, true};
    sl::TTextFilter FileFilter{true, true};
};

// Changed names waiting for a pass. Names are file names here, so "A.txt" and "a.txt"
// are two entries.
using TNameList = std::set<std::string>;

class TMonTask {
public:
    TMonTask(std::string task, std::string dir);
    ~TMonTask();
    TMonTask(const TMonTask&) = delete;
    TMonTask& operator=(const TMonTask&) = delete;

    TMonTaskStatus MonStatus = TMonTaskStatus::mtEnabled;
    std::string BuTask;
    std::string Dir;
    std::string DestDir; // with a trailing "/"
    std::string DrvId;   // empty unless DestMode is 0
    std::string NoCompCommaText;
    int32_t ErrCount = 0;
    int32_t DestMode = 0;
    int32_t Compress = 0; // 0 none, 1 gzip, 2 zip
    int32_t RetainBak = 0;
    TMonFilter MonFilter;
    TNameList FileList;
    // Names handed to the running pass and not yet reported copied: they stay in the
    // settings file, so that a pass cut short copies them at the next start.
    TNameList InFlight;
    sl::TWatchOptions Watches = kTaskWatches;
    std::unique_ptr<sl::TDirectoryWatch> DirWatch;
    std::unique_ptr<TBackupThread> BuThread;
    // The thread's last report has reached the owner: it may be freed.
    bool BuDone = false;
    // The mount that held the destination when it was last ready ("" before).
    std::string LastDestMount;
    // The watched folder went away while monitoring: it has no watcher until it is back.
    bool DirGone = false;
    // The task file is not there (a share not mounted yet, a renamed folder): the entry
    // stays with its pending names, invalid, and is monitored again once the file is back
    // when it was enabled.
    bool TaskMissing = false;
    bool EnabledWhenBack = false;
    // Its pending names were too many to keep as names: the whole folder is walked again
    // when it is next watched, and what differs from its copy is copied.
    bool Rescan = false;
    // The watched folder as its watcher was started on it (device and inode): an error
    // of the watcher tells a folder gone from a part of the tree that went.
    uint64_t DirDev = 0;
    uint64_t DirIno = 0;

    TRunStatus GetRunStatus() const;
    // Enabled, but its task file is away: watched again once the file is back.
    bool WaitsForTaskFile() const { return TaskMissing && EnabledWhenBack; }
    // Enabled as the user sees it (ticked, stored so): watched, or waiting for its task file.
    bool UserEnabled() const {
        return MonStatus == TMonTaskStatus::mtEnabled || WaitsForTaskFile();
    }
};

// Reasons a task cannot be used, as CheckTask gives them.
enum : uint8_t { ctUsable = 0, ctUnsuitable = 1, ctNotFound = 2, ctUnreadable = 3 };

struct TTaskSource {
    std::string Source;
    int Section = 0;
};

// 0 usable, 1 unsuitable (FTP, encryption, a destination mode above 1, a placeholder in
// the destination other than %hour%, no folders when sources are asked for), 2 file not
// found, 3 file not readable. With sources, also the task's existing source folders
// with their section numbers.
uint8_t CheckTask(const std::string& fileName, std::vector<TTaskSource>* sources = nullptr);
// Whether the destination holds a placeholder other than %hour%.
bool HasDestPlaceholder(std::string_view destination);
// The message for a task that CheckTask found unsuitable.
std::string InvalidTaskText(const std::string& fileName);

// What the window supplies to a task read: the defaults from Stowline.ini.
struct TTaskDefaults {
    std::string DriveId;
    std::string NoCompress;
};
using TLogFunc = std::function<void(const std::string& line)>;

// Reads the task's settings from its task file: 0, or 2 with the reason logged, and the
// task then invalid.
int ReadTaskSettings(TMonTask& task, const TTaskDefaults& defaults, const TLogFunc& log);

// Whether a change of the file name (relative to the watched folder, "/" separating)
// passes the task's filter.
bool PassesFilter(const TMonFilter& filter, const std::string& fileName);
// Why no change can ever pass the task's filter (a list of file types to take that names
// none), for the log; empty when some file can pass. A monitor that copies nothing says
// so, instead of showing "No files" whatever is written.
std::string NothingPassesText(const TMonTask& task);

// "Method: " text of a destination mode.
std::string DestModeText(int destMode);

} // namespace sentrel
