#pragma once
// Sentrel's logic without its window: the list of monitor tasks, the settings, starting
// and stopping the monitoring, the routing of changes into the tasks' lists, the
// once-a-second tick, the backup passes with their threads, the warning about missing
// destinations, the daily log and the force message. Everything runs on the owner's
// thread; the watchers, the backup threads and the socket server post to it through the
// host.

#include "programs/sentrel/core/MonTask.h"
#include "programs/sentrel/core/SentrelHost.h"
#include "programs/sentrel/core/SentrelSettings.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sentrel {

class TForceServer;

// The bounds of the journal of pending names ("Sentrel.pending"). It takes lines only up to
// kJournalWriteLimit between two saves of the settings, and none longer than
// kJournalLineLimit (beyond, a task's line says "walk this folder again"); a start reads at most
// kJournalReadLimit bytes of it, lines of at most kJournalLineLimit bytes, and keeps names up to
// kJournalKeepLimit bytes of memory (each name counted with kJournalNameCost for its keeping).
// Whatever lies beyond is said in the daily log, and the monitored folders are walked again.
inline constexpr size_t kJournalWriteLimit = size_t(32) << 20;
inline constexpr size_t kJournalReadLimit = kJournalWriteLimit + (size_t(1) << 20);
inline constexpr size_t kJournalLineLimit = 3 * 3 * 4096 + 2;
inline constexpr size_t kJournalKeepLimit = size_t(64) << 20;
inline constexpr size_t kJournalNameCost = 96;

struct TSentrelPaths {
    std::string IniName;     // Sentrel.ini
    std::string MainIni;     // Stowline.ini
    std::string SettingsDir; // with a trailing "/"
    std::string ProgVersName = "Sentrel";
    std::string Version;
};

// Colours as 0xRRGGBB.
inline constexpr uint32_t kClockPending = 0xDC143C; // crimson
inline constexpr uint32_t kClockIdle = 0x008000;    // green
inline constexpr uint32_t kClockBack = 0xFFFFFF;

// What one tick leaves for the window, the tray icon and the status window.
struct TTickView {
    TTaskBarStatus Status = TTaskBarStatus::tbsWait; // the tray icon after the tick
    bool IconChanged = false;
    uint32_t ClockFore = kClockIdle;
    uint32_t ClockBack = kClockBack;
    int ClockPosition = 0;
    bool StartEnabled = false; // bbStart and "Start immediate backup"
    bool ViewFilesVisible = false;
    std::string FilesText;     // laFiles
    std::string CountdownText; // laCount
    std::string Tip;           // the tray icon's tip
    std::string StatusTime;    // the status window's lines
    std::string StatusFiles;
    // One line per watched folder that is gone (empty when all are there).
    std::string GoneText;
    bool PassStarted = false;
};

class TSentrel {
public:
    TSentrel(ISentrelHost& host, TSentrelPaths paths);
    // Stops the monitoring (with its final pass) and the socket server.
    ~TSentrel();
    TSentrel(const TSentrel&) = delete;
    TSentrel& operator=(const TSentrel&) = delete;

    // ---- settings -----------------------------------------------------------------
    // Reads Sentrel.ini and Stowline.ini; sections whose task file is missing are
    // dropped. designHeight raises a smaller stored height.
    void Load(int designHeight = 0);
    // SaveSettings: false (with the error box) when the file cannot be written.
    bool Save();
    TSentrelSettings& Settings() { return FSettings; }
    const TMainDefaults& MainDefaults() const { return FDefaults; }
    const TSentrelPaths& Paths() const { return FPaths; }

    // ---- tasks --------------------------------------------------------------------
    const std::vector<std::unique_ptr<TMonTask>>& Tasks() const { return FTasks; }
    // As the add button: the task file checked, dir one of its sources (empty: its only
    // source). Errors go to the host's error box; false when nothing was added.
    bool AddTask(const std::string& taskFile, const std::string& dir, int retainBak);
    // Removes the entry (not while monitoring).
    bool RemoveTask(size_t index);
    // The tick of an entry: ignored while monitoring; unticking drops its pending names.
    void SetTaskEnabled(size_t index, bool enabled);
    // FormShow's checks of every task.
    void ValidateTasks();
    // After the main program edited the entry's task file: the file checked again as the
    // add button checks it (errors shown), the folder looked for among its sources, the
    // settings read again; the entry is enabled when all is well, else invalid.
    void RecheckTask(size_t index);

    // ---- monitoring ---------------------------------------------------------------
    bool Monitoring() const { return FMonitoring; }
    int BuInterval() const { return FBuInterval; }
    // The countdown starts again from the new interval.
    void SetBuInterval(int seconds) { FBuInterval = FTimeCount = seconds; }
    int TimeCount() const { return FTimeCount; }
    int FileCount() const;
    bool InstantBackup() const { return FInstantBackup; }
    void SetInstantBackup(bool value) { FInstantBackup = value; }
    TTaskBarStatus TbStatus() const { return FTbStatus; }
    bool WLog() const { return FLog != nullptr; }

    bool StartMonitoring();
    void StopMonitoring();
    // A change reported by the watcher with this id (the list position + 1).
    void DirChangeNotify(int32_t chgNotId, sl::TWatchAction action, const std::string& fileName);
    // The one-second timer.
    TTickView Tick();
    // What the tick does for InstantBackup, at once (the start button while monitoring).
    void ImmediatePass();
    // One pass; with wait it returns when every thread has ended.
    void BackupPass(bool wait);
    // The warning text when some enabled task's destination was missing in more than
    // limit passes in a row, else empty; ShowDestinationWarning hands it to the host.
    std::string DestinationWarning(int limit) const;
    void ShowDestinationWarning(int limit);
    // Each pending name with its list position ("01: name"), or "No files".
    std::vector<std::string> GetChangedFiles() const;

    // ---- log ----------------------------------------------------------------------
    // The line goes to the host and, while the daily log is open, to it. Names in it
    // must be escaped by whoever composes it (sl::EscapeControlChars).
    void AddLog(const std::string& line);
    // The same, and to the daily log (when it is to be written) even between passes.
    void AddLogToFile(const std::string& line);
    // The file that holds each pending name from the moment it is seen until the
    // settings file holds it: read again at the next start, so that a kill or a crash
    // loses no change.
    std::string JournalName() const { return FPaths.SettingsDir + "Sentrel.pending"; }
    // LogDir + "Sentrel yyyy-mm-dd.log" for today.
    std::string DailyLogName() const;

    // ---- the force message ----------------------------------------------------------
    // Serves the socket of the single instance. srOtherInstance: another instance listens
    // there (hand over with SendForceLine); srFailed: it cannot be made (logged), so that
    // this start cannot tell whether it is alone and must not monitor.
    enum class TServeResult { srServing, srOtherInstance, srFailed };
    TServeResult ServeForceSocket(const std::string& path);
    // A line from the socket: "1"/"0" set InstantBackup; "force" starts monitoring when
    // it is off, else asks for a pass; "show" asks the host for the window.
    void HandleForceLine(const std::string& line);
    // A window that must see each line first (it may hold it back while it waits for
    // another program) takes them here on the owner's thread, and passes them on to
    // HandleForceLine itself.
    void SetForceLineHandler(std::function<void(const std::string&)> handler) {
        FForceHandler = std::move(handler);
    }

private:
    struct TAlive {
        TSentrel* Self;
    };
    void Post(std::function<void(TSentrel&)> task);
    TMonTask* TaskById(int id) const;
    bool AnyThreadRunning() const;
    // Another task's thread copies the same folder to the same destination.
    bool SharesTargetsWithRunning(size_t index) const;
    void FreeEndedThreads();
    void OpenDailyLog();
    void CloseDailyLog();
    // Adds the name to the task's pending list and to the journal; false when it was
    // there already.
    bool QueueName(TMonTask& task, const std::string& name);
    // Every file below the folder (relative to the task's folder) that passes the filter.
    void QueueFolder(TMonTask& task, const std::string& folder);
    void ReplayJournal();
    void AdoptJournalNames(TMonTask& task);
    // After the settings file took every pending name: the journal keeps only names of
    // tasks not in the list.
    void ResetJournal();
    // Makes and starts the watcher of the task at this index; throws sl::Exception.
    void StartWatch(size_t index);
    void WatchedFolderGone(size_t index);
    // The entry's task file is not there: invalid, remembering whether it was enabled.
    void MarkTaskMissing(TMonTask& task);
    // It is there again: enabled or not as before.
    void TaskFound(TMonTask& task);
    // While monitoring, an enabled entry whose task file came back is read and watched.
    void CheckMissingTasks();
    void CheckGoneFolders();
    TTaskDefaults Defaults() const;
    void PassAndReset(bool periodic);

    ISentrelHost& FHost;
    const TSentrelPaths FPaths;
    TSentrelSettings FSettings;
    TMainDefaults FDefaults;
    std::vector<std::unique_ptr<TMonTask>> FTasks;
    bool FMonitoring = false;
    int FBuInterval = -1;
    int FTimeCount = 0;
    bool FInstantBackup = false;
    TTaskBarStatus FTbStatus = TTaskBarStatus::tbsOff;
    int FWatchersPending = 0;
    std::FILE* FLog = nullptr;
    int FJournal = -1;
    bool FJournalFailed = false; // said once
    // What the journal holds since it was last emptied, and the tasks and folders whose
    // "walk this folder again" line stands in it for what no longer fits or is too long.
    size_t FJournalBytes = 0;
    std::set<std::pair<std::string, std::string>> FJournalFull;
    // Journal names of one task and folder.
    struct TJournalGroup {
        std::string Task, Dir;
        TNameList Names;
        bool Rescan = false; // the journal was full: the folder is walked again
    };
    // Journal names whose task is not (yet) in the list: a task added again takes them.
    std::vector<TJournalGroup> FJournalOrphans;
    std::shared_ptr<TAlive> FAlive;
    std::unique_ptr<TForceServer> FForce;
    std::function<void(const std::string&)> FForceHandler;
};

} // namespace sentrel
