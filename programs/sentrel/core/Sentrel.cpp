#include "programs/sentrel/core/Sentrel.h"

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/sentrel/core/BackupThread.h"
#include "programs/sentrel/core/Destination.h"
#include "programs/sentrel/core/ForceSocket.h"
#include "programs/sentrel/core/SentrelUtils.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sentrel {

namespace {
std::string NowText() {
    return sl::FormatDateTime(sl::DateTimeFormats.TextDate + " " + sl::DateTimeFormats.LongTime,
                              sl::Now());
}
std::string Id2(int id) {
    return sl::ZeroPad(2, id);
}
} // namespace

TSentrel::TSentrel(ISentrelHost& host, TSentrelPaths paths)
    : FHost(host), FPaths(std::move(paths)), FAlive(std::make_shared<TAlive>(TAlive{this})) {}

TSentrel::~TSentrel() {
    FForce.reset();
    if (FMonitoring)
        StopMonitoring();
    // Threads of a pass still running (not monitoring any more) end before the tasks go.
    for (auto& task : FTasks)
        task->BuThread.reset();
    CloseDailyLog();
    FAlive->Self = nullptr;
}

void TSentrel::Post(std::function<void(TSentrel&)> task) {
    std::weak_ptr<TAlive> alive = FAlive;
    FHost.Post([alive, task = std::move(task)] {
        if (const auto locked = alive.lock(); locked && locked->Self)
            task(*locked->Self);
    });
}

// ---- settings -------------------------------------------------------------------------

TTaskDefaults TSentrel::Defaults() const {
    return {FDefaults.DriveId, FDefaults.NoCompress};
}

void TSentrel::Load(int designHeight) {
    try {
        const sl::TUnicodeIniFile ini(FPaths.IniName, sl::TUnicodeIniFile::ForRead);
        ReadSentrelSettings(ini, FSettings, designHeight,
                            [this](const std::string& line) { AddLog(line); });
    } catch (const sl::Exception& e) {
        AddLog(FPaths.IniName + ": " + e.what());
    }
    FTasks.clear();
    for (const TMonitorEntry& m : FSettings.Monitors) {
        if (m.BackupTask.empty() || !sl::FileExists(m.BackupTask))
            continue;
        auto task = std::make_unique<TMonTask>(m.BackupTask, m.Directory);
        task->RetainBak = m.RetainBak;
        task->MonStatus = m.Enabled ? TMonTaskStatus::mtEnabled : TMonTaskStatus::mtDisabled;
        task->FileList.insert(m.Files.begin(), m.Files.end());
        FTasks.push_back(std::move(task));
    }
    FInstantBackup = false;
    FDefaults = ReadMainDefaults(FPaths.MainIni, FPaths.SettingsDir);
    const TIntervalControls c = IntervalControls(FSettings.Interval);
    FBuInterval = GetInterval(c.Periodic, c.Value, c.Unit);
}

bool TSentrel::Save() {
    FSettings.Interval = FBuInterval;
    FSettings.Monitors.clear();
    for (const auto& task : FTasks) {
        TMonitorEntry m;
        m.BackupTask = task->BuTask;
        m.Directory = task->Dir;
        m.RetainBak = task->RetainBak;
        m.Enabled = task->MonStatus == TMonTaskStatus::mtEnabled;
        // Names handed to a running pass stay until they are reported copied.
        TNameList names = task->InFlight;
        names.insert(task->FileList.begin(), task->FileList.end());
        m.Files.assign(names.begin(), names.end());
        FSettings.Monitors.push_back(std::move(m));
    }
    try {
        sl::TUnicodeIniFile ini(FPaths.IniName, sl::TUnicodeIniFile::ForWrite);
        WriteSentrelSettings(ini, FSettings, "Sentrel", FPaths.Version);
        ini.Save();
        return true;
    } catch (const sl::EWriteError& e) {
        FHost.ShowError(e.what());
    } catch (const sl::Exception& e) {
        FHost.ShowError(e.what());
    }
    return false;
}

// ---- tasks ----------------------------------------------------------------------------

bool TSentrel::AddTask(const std::string& taskFile, const std::string& dir, int retainBak) {
    std::vector<TTaskSource> sources;
    switch (CheckTask(taskFile, &sources)) {
    case ctUnsuitable:
        FHost.ShowError(InvalidTaskText(taskFile));
        return false;
    case ctNotFound:
        FHost.ShowError(sl::_("Task file not found") + ": " + taskFile);
        return false;
    case ctUnreadable:
        FHost.ShowError(sl::_("Error reading from backup task") + ": " + taskFile);
        return false;
    default:
        break;
    }
    if (FTasks.size() >= static_cast<size_t>(MaxMonitors)) {
        FHost.ShowError(
            sl::SafeFormat(sl::_("Only %d directories can be monitored!"), MaxMonitors));
        return false;
    }
    std::string chosen;
    if (dir.empty()) {
        if (sources.size() != 1) {
            FHost.ShowError(
                sl::SafeFormat(sl::_("Source directories found in the backup task \"%s\""),
                               taskFile) +
                ": " + std::to_string(sources.size()));
            return false;
        }
        chosen = sources.front().Source;
    } else {
        for (const TTaskSource& source : sources)
            if (sl::SamePath(source.Source, dir))
                chosen = source.Source;
        if (chosen.empty()) {
            FHost.ShowError(
                sl::SafeFormat(sl::_("Directory \"%s\" not specified in %s!"), dir, taskFile));
            return false;
        }
    }
    auto task = std::make_unique<TMonTask>(taskFile, chosen);
    if (ReadTaskSettings(*task, Defaults(), [this](const std::string& l) { AddLog(l); }) != 0)
        return false;
    task->RetainBak = std::clamp(retainBak, 0, 9);
    FTasks.push_back(std::move(task));
    return true;
}

bool TSentrel::RemoveTask(size_t index) {
    if (FMonitoring || index >= FTasks.size())
        return false;
    FTasks.erase(FTasks.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void TSentrel::SetTaskEnabled(size_t index, bool enabled) {
    if (FMonitoring || index >= FTasks.size())
        return;
    TMonTask& task = *FTasks[index];
    if (enabled) {
        task.MonStatus = TMonTaskStatus::mtEnabled;
    } else {
        task.MonStatus = TMonTaskStatus::mtDisabled;
        task.ErrCount = 0;
        task.FileList.clear();
    }
}

void TSentrel::ValidateTasks() {
    const auto log = [this](const std::string& l) { AddLog(l); };
    for (auto& task : FTasks) {
        if (!sl::FileExists(task->BuTask)) {
            AddLog(sl::_("Task not found") + ": " + task->BuTask);
            task->MonStatus = TMonTaskStatus::mtInvalid;
        } else if (IsDirectory(task->Dir)) {
            if (CheckTask(task->BuTask) != ctUsable)
                task->MonStatus = TMonTaskStatus::mtInvalid;
            if (ReadTaskSettings(*task, Defaults(), log) != 0)
                task->MonStatus = TMonTaskStatus::mtInvalid;
            if (task->MonStatus == TMonTaskStatus::mtInvalid)
                AddLog(sl::SafeFormat(sl::_("The backup task \"%s\" has invalid settings!"),
                                      task->BuTask));
        } else {
            AddLog(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), task->Dir));
            task->MonStatus = TMonTaskStatus::mtInvalid;
        }
    }
}

void TSentrel::RecheckTask(size_t index) {
    if (index >= FTasks.size())
        return;
    TMonTask& task = *FTasks[index];
    std::vector<TTaskSource> sources;
    switch (CheckTask(task.BuTask, &sources)) {
    case ctUnsuitable:
        FHost.ShowError(InvalidTaskText(task.BuTask));
        task.MonStatus = TMonTaskStatus::mtInvalid;
        return;
    case ctNotFound:
        FHost.ShowError(sl::_("Task file not found") + ": " + task.BuTask);
        task.MonStatus = TMonTaskStatus::mtInvalid;
        return;
    case ctUnreadable:
        FHost.ShowError(sl::_("Error reading from backup task") + ": " + task.BuTask);
        task.MonStatus = TMonTaskStatus::mtInvalid;
        return;
    default:
        break;
    }
    const bool listed = std::any_of(sources.begin(), sources.end(), [&](const TTaskSource& s) {
        return sl::SamePath(s.Source, task.Dir);
    });
    if (!listed) {
        FHost.ShowError(
            sl::SafeFormat(sl::_("Directory \"%s\" not specified in %s!"), task.Dir, task.BuTask));
        task.MonStatus = TMonTaskStatus::mtInvalid;
        return;
    }
    task.MonStatus =
        ReadTaskSettings(task, Defaults(), [this](const std::string& l) { AddLog(l); }) == 0
            ? TMonTaskStatus::mtEnabled
            : TMonTaskStatus::mtInvalid;
}

// ---- monitoring -----------------------------------------------------------------------

int TSentrel::FileCount() const {
    size_t count = 0;
    for (const auto& task : FTasks)
        if (task->MonStatus == TMonTaskStatus::mtEnabled)
            count += task->FileList.size();
    return static_cast<int>(count);
}

TMonTask* TSentrel::TaskById(int id) const {
    if (id < 1 || static_cast<size_t>(id) > FTasks.size())
        return nullptr;
    return FTasks[static_cast<size_t>(id - 1)].get();
}

bool TSentrel::StartMonitoring() {
    if (FMonitoring)
        return true;
    const auto log = [this](const std::string& l) { AddLog(l); };
    bool any = false;
    for (auto& task : FTasks) {
        if (task->MonStatus != TMonTaskStatus::mtEnabled)
            continue;
        if (CheckTask(task->BuTask) != ctUsable) {
            task->MonStatus = TMonTaskStatus::mtInvalid;
            AddLog(sl::SafeFormat(sl::_("The backup task \"%s\" has invalid settings!"),
                                  task->BuTask));
        } else if (ReadTaskSettings(*task, Defaults(), log) == 0) {
            task->MonStatus = TMonTaskStatus::mtEnabled;
        }
        any = any || task->MonStatus == TMonTaskStatus::mtEnabled;
    }
    if (!any) {
        FHost.ShowError(sl::_("Please specify at least one directory to be monitored!"));
        return false;
    }
    FTimeCount = FBuInterval;
    FWatchersPending = 0;
    std::vector<TMonTask*> started;
    try {
        for (size_t i = 0; i < FTasks.size(); ++i) {
            TMonTask& task = *FTasks[i];
            task.LastDestMount.clear();
            if (task.MonStatus != TMonTaskStatus::mtEnabled || !IsDirectory(task.Dir))
                continue;
            const int id = static_cast<int>(i + 1);
            std::weak_ptr<TAlive> alive = FAlive;
            auto watch = std::make_unique<sl::TDirectoryWatch>(
                id, [this](std::function<void()> t) { FHost.Post(std::move(t)); });
            watch->SetDirectory(task.Dir);
            watch->SetWatchSubTree(true);
            watch->SetWatchActions(sl::AllWatchActions);
            watch->SetWatchOptions(task.Watches);
            watch->SetOnNotify(
                [this](sl::TDirectoryWatch&, int32_t chgNotId, sl::TWatchAction action,
                       const std::string& name) { DirChangeNotify(chgNotId, action, name); });
            watch->SetOnError([this, id](sl::TDirectoryWatch&, int32_t, const std::string& text) {
                // The other tasks go on; after an overflow the watcher reads its
                // tree again, so the line says that changes may come late.
                AddLog("  *** " + NowText() + " - " + Id2(id) + ": " + text);
            });
            sl::TDirWatchHooks hooks;
            hooks.TreeWatched = [this] {
                Post([](TSentrel& self) {
                    if (self.FWatchersPending > 0 && --self.FWatchersPending == 0)
                        self.FHost.AllWatched();
                });
            };
            watch->SetTestHooks(std::move(hooks));
            ++FWatchersPending;
            task.DirWatch = std::move(watch);
            started.push_back(&task);
            task.DirWatch->Start();
        }
    } catch (const sl::Exception& e) {
        for (TMonTask* task : started)
            task->DirWatch.reset();
        FWatchersPending = 0;
        FHost.ShowError(e.what());
        return false;
    }
    FMonitoring = true;
    return true;
}

void TSentrel::StopMonitoring() {
    if (!FMonitoring)
        return;
    for (auto& task : FTasks)
        if (task->DirWatch)
            task->DirWatch->Stop();
    // The final pass, and the end of every thread still running from an earlier one.
    BackupPass(true);
    for (auto& task : FTasks)
        task->DirWatch.reset();
    FMonitoring = false;
    FTbStatus = TTaskBarStatus::tbsOff;
    FInstantBackup = false;
}

void TSentrel::DirChangeNotify(int32_t chgNotId, sl::TWatchAction action,
                               const std::string& fileName) {
    TMonTask* task = TaskById(chgNotId);
    if (!task || fileName.empty())
        return;
    if (IsDirectory(sl::AddPath(task->Dir, fileName)))
        return;
    switch (action) {
    case sl::TWatchAction::waRemoved:
    case sl::TWatchAction::waRenamedOld:
        task->FileList.erase(fileName);
        break;
    case sl::TWatchAction::waAdded:
    case sl::TWatchAction::waModified:
    case sl::TWatchAction::waRenamedNew:
        if (!task->FileList.count(fileName) && PassesFilter(task->MonFilter, fileName))
            task->FileList.insert(fileName);
        break;
    }
}

bool TSentrel::AnyThreadRunning() const {
    for (const auto& task : FTasks)
        if (task->BuThread)
            return true;
    return false;
}

void TSentrel::FreeEndedThreads() {
    bool freed = false;
    for (auto& task : FTasks)
        if (task->BuThread && task->BuDone) {
            task->BuThread.reset();
            task->BuDone = false;
            freed = true;
        }
    if (freed)
        Save(); // the names copied leave the settings file
    if (FLog && !AnyThreadRunning())
        CloseDailyLog();
}

TTickView TSentrel::Tick() {
    TTickView view;
    const int files = FileCount();
    const bool pending = files > 0;
    TTaskBarStatus status = pending ? TTaskBarStatus::tbsRun : TTaskBarStatus::tbsWait;
    view.ClockFore = pending ? kClockPending : kClockIdle;
    view.StartEnabled = pending;
    view.FilesText = CountText(files);
    view.ViewFilesVisible = pending;
    if (FTimeCount > 0)
        --FTimeCount;
    view.CountdownText = CountdownText(FBuInterval, FTimeCount);
    view.Tip = FPaths.ProgVersName + "\r\n" + sl::_("Next backup: ") + view.CountdownText + "\r\n" +
               view.FilesText + " " + sl::_("recognized as changed");
    view.StatusTime = sl::_("Next backup: ") + view.CountdownText;
    view.StatusFiles = view.FilesText;
    view.ClockPosition = FBuInterval - FTimeCount;
    FreeEndedThreads();
    if (FMonitoring && FTimeCount == 0) {
        FTimeCount = FBuInterval;
        PassAndReset(true);
        view.PassStarted = true;
        status = TTaskBarStatus::tbsWait;
        view.FilesText = CountText(FileCount());
    } else if (FMonitoring && FInstantBackup) {
        PassAndReset(false);
        view.PassStarted = true;
        status = TTaskBarStatus::tbsWait;
        view.FilesText = CountText(FileCount());
    }
    view.IconChanged = status != FTbStatus;
    FTbStatus = status;
    view.Status = status;
    return view;
}

void TSentrel::ImmediatePass() {
    if (FMonitoring)
        PassAndReset(false);
}

void TSentrel::PassAndReset(bool periodic) {
    FInstantBackup = false;
    BackupPass(false);
    ShowDestinationWarning(periodic ? 3 : 0);
}

void TSentrel::BackupPass(bool wait) {
    // A thread whose last report has arrived is done, though the tick has not freed it yet.
    for (auto& task : FTasks)
        if (task->BuThread && task->BuDone) {
            task->BuThread.reset();
            task->BuDone = false;
        }
    bool anyFiles = false;
    for (const auto& task : FTasks)
        anyFiles =
            anyFiles || (task->MonStatus == TMonTaskStatus::mtEnabled && !task->FileList.empty());
    if (anyFiles) {
        if (FSettings.WriteLog)
            OpenDailyLog();
        for (size_t i = 0; i < FTasks.size(); ++i) {
            TMonTask& task = *FTasks[i];
            if (task.MonStatus != TMonTaskStatus::mtEnabled || task.FileList.empty())
                continue;
            // Two threads never work on the same target: the names wait for the next pass.
            if (task.BuThread)
                continue;
            const int id = static_cast<int>(i + 1);
            const TDestinationCheck dest = CheckDestination(task.DestDir, task.LastDestMount);
            if (!dest.Ready) {
                AddLog(" *** " + NowText() + " - " + Id2(id) + ": " +
                       sl::SafeFormat(sl::_("Drive \"%s\" not ready!"), dest.Name));
                ++task.ErrCount;
                continue;
            }
            task.LastDestMount = dest.Mount;
            TBackupJob job;
            job.Id = id;
            job.Dest = dest.Resolved;
            job.Base = task.Dir;
            job.Drv = task.DrvId;
            job.NoComp = task.NoCompCommaText;
            job.Files = task.FileList;
            job.Compress = task.Compress;
            job.Retain = task.RetainBak;
            task.InFlight.insert(task.FileList.begin(), task.FileList.end());
            task.FileList.clear();
            task.ErrCount = 0;
            task.BuDone = false;
            TMonTask* owner = &task;
            task.BuThread = std::make_unique<TBackupThread>(
                std::move(job),
                [this, owner](TBackupReport report) {
                    Post([owner, report = std::move(report)](TSentrel& self) {
                        self.AddLog(report.Line);
                        owner->InFlight.erase(report.Name);
                        // A copy that failed is tried again at the next pass.
                        if (!report.Ok && !report.SourceGone)
                            owner->FileList.insert(report.Name);
                    });
                },
                [this, owner] { Post([owner](TSentrel&) { owner->BuDone = true; }); });
        }
    }
    if (wait) {
        while (AnyThreadRunning()) {
            FHost.Pump();
            for (auto& task : FTasks)
                if (task->BuThread && task->BuDone) {
                    task->BuThread.reset();
                    task->BuDone = false;
                }
        }
        CloseDailyLog();
    }
    Save();
}

std::string TSentrel::DestinationWarning(int limit) const {
    const TMonTask* worst = nullptr;
    size_t index = 0;
    for (size_t i = 0; i < FTasks.size(); ++i) {
        const TMonTask& task = *FTasks[i];
        if (task.MonStatus == TMonTaskStatus::mtEnabled &&
            (!worst || task.ErrCount > worst->ErrCount)) {
            worst = &task;
            index = i;
        }
    }
    if (!worst || limit >= worst->ErrCount)
        return {};
    std::string text =
        sl::SafeFormat(sl::_("Backup destination \"%s\" not available!"), worst->DestDir) + "\r\n" +
        sl::SafeFormat(sl::_("Monitored directory \"%s\""),
                       Id2(static_cast<int>(index + 1)) + ": " + worst->Dir) +
        "\r\n";
    if (limit > 0)
        text += sl::SafeFormat(sl::_("This was the case with the last %u backups."),
                               static_cast<unsigned>(worst->ErrCount)) +
                "\r\n";
    text += sl::_("Please check that the backup medium is connected correctly!");
    return text;
}

void TSentrel::ShowDestinationWarning(int limit) {
    const std::string text = DestinationWarning(limit);
    if (!text.empty())
        FHost.ShowWarning(text);
}

std::vector<std::string> TSentrel::GetChangedFiles() const {
    std::vector<std::string> list;
    for (size_t i = 0; i < FTasks.size(); ++i)
        for (const std::string& name : FTasks[i]->FileList)
            list.push_back(Id2(static_cast<int>(i + 1)) + ": " + name);
    if (list.empty())
        list.push_back(sl::_("No files"));
    return list;
}

// ---- log ------------------------------------------------------------------------------

void TSentrel::AddLog(const std::string& line) {
    FHost.LogLine(line);
    if (FLog) {
        std::fwrite(line.data(), 1, line.size(), FLog);
        std::fputs("\r\n", FLog);
        std::fflush(FLog);
    }
}

std::string TSentrel::DailyLogName() const {
    return FDefaults.LogDir + "Sentrel " + sl::FormatDateTime("yyyy-mm-dd", sl::Now()) + ".log";
}

void TSentrel::OpenDailyLog() {
    if (FLog)
        return;
    const std::string name = DailyLogName();
    if (!sl::FileExists(name) && CreateBomFile(name) != 0)
        return;
    FLog = std::fopen(name.c_str(), "ab");
}

void TSentrel::CloseDailyLog() {
    if (FLog) {
        std::fclose(FLog);
        FLog = nullptr;
    }
}

// ---- the force message ----------------------------------------------------------------

bool TSentrel::ServeForceSocket(const std::string& path) {
    try {
        FForce = std::make_unique<TForceServer>(path, [this](const std::string& line) {
            Post([line](TSentrel& self) {
                if (self.FForceHandler)
                    self.FForceHandler(line);
                else
                    self.HandleForceLine(line);
            });
        });
        return true;
    } catch (const ESentrelSocketError& e) {
        if (e.ErrorCode() != EADDRINUSE)
            AddLog("  *** " + std::string(e.what()));
        return false;
    }
}

void TSentrel::HandleForceLine(const std::string& line) {
    if (line == "force") {
        if (!FMonitoring)
            StartMonitoring();
        else
            FInstantBackup = true;
    } else if (line == "show") {
        FHost.ShowWindow();
    } else {
        int64_t value = 0;
        if (sl::TryStrToInt64(line, value))
            FInstantBackup = value != 0;
    }
}

} // namespace sentrel
