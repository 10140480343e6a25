#include "programs/sentrel/core/Sentrel.h"

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/ExtSysUtils.h"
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
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sentrel {

namespace {
std::string NowText() {
    return sl::FormatDateTime(sl::DateTimeFormats.TextDate + " " + sl::DateTimeFormats.LongTime,
                              sl::Now());
}
std::string Id2(int id) {
    return sl::ZeroPad(2, id);
}
std::string Esc(std::string_view text) {
    return sl::EscapeControlChars(text);
}

// A field of a journal line: "%", the tab and line breaks as "%" and two hex digits, so
// that any name fits on one line and reads back as it was.
std::string JournalField(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool JournalUnfield(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::string JournalLine(const std::string& task, const std::string& dir, const std::string& name) {
    return JournalField(task) + "\t" + JournalField(dir) + "\t" + JournalField(name) + "\n";
}

bool SameTask(const TMonTask& task, const std::string& file, const std::string& dir) {
    return sl::SamePath(task.BuTask, file) && sl::SamePath(task.Dir, dir);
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
    if (FJournal >= 0)
        ::close(FJournal);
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
        AddLog(Esc(FPaths.IniName) + ": " + Esc(e.what()));
    }
    FTasks.clear();
    for (const TMonitorEntry& m : FSettings.Monitors) {
        if (m.BackupTask.empty() || !sl::FileExists(m.BackupTask))
            continue;
        // One folder of one task is watched once: a second entry would copy the same
        // files to the same targets at once. Its pending names join the first.
        const auto same = std::find_if(FTasks.begin(), FTasks.end(), [&](const auto& t) {
            return SameTask(*t, m.BackupTask, m.Directory);
        });
        if (same != FTasks.end()) {
            (*same)->FileList.insert(m.Files.begin(), m.Files.end());
            AddLog(sl::SafeFormat(sl::_("The directory \"%s\" of the backup task \"%s\" is "
                                        "monitored already!"),
                                  Esc(m.Directory), Esc(m.BackupTask)));
            continue;
        }
        auto task = std::make_unique<TMonTask>(m.BackupTask, m.Directory);
        task->RetainBak = m.RetainBak;
        task->MonStatus = m.Enabled ? TMonTaskStatus::mtEnabled : TMonTaskStatus::mtDisabled;
        task->FileList.insert(m.Files.begin(), m.Files.end());
        FTasks.push_back(std::move(task));
    }
    ReplayJournal();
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
        ResetJournal();
        return true;
    } catch (const sl::EWriteError& e) {
        FHost.ShowError(Esc(e.what()));
    } catch (const sl::Exception& e) {
        FHost.ShowError(Esc(e.what()));
    }
    return false;
}

// ---- the journal of pending names -----------------------------------------------------

bool TSentrel::QueueName(TMonTask& task, const std::string& name) {
    if (!task.FileList.insert(name).second)
        return false;
    if (FJournal < 0 && !FJournalFailed) {
        // The settings folder is the user's own; a link in the journal's place is not
        // followed all the same.
        sl::TFileHandle journal;
        const int err = sl::OpenWriteFile(
            JournalName(), {.Links = sl::TWriteLinks::wlNoLink, .Private = true}, journal);
        FJournal = journal.Release();
        if (FJournal < 0) {
            FJournalFailed = true;
            AddLog("  *** " + Esc(JournalName()) + ": " + Esc(sl::SystemErrorMessage(err)));
        }
    }
    if (FJournal >= 0) {
        // One write per line: a kill leaves whole lines (a torn last line is skipped).
        const std::string line = JournalLine(task.BuTask, task.Dir, name);
        if (::write(FJournal, line.data(), line.size()) != static_cast<ssize_t>(line.size()) &&
            !FJournalFailed) {
            FJournalFailed = true;
            AddLog("  *** " + Esc(JournalName()) + ": " + Esc(sl::SystemErrorMessage(errno)));
        }
    }
    return true;
}

void TSentrel::ReplayJournal() {
    FJournalOrphans.clear();
    const int fd = ::open(JournalName().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    std::string data;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    size_t start = 0;
    for (size_t end; (end = data.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(data.data() + start, end - start);
        const size_t tab1 = line.find('\t');
        const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        TJournalEntry entry;
        if (tab2 == std::string_view::npos || !JournalUnfield(line.substr(0, tab1), entry.Task) ||
            !JournalUnfield(line.substr(tab1 + 1, tab2 - tab1 - 1), entry.Dir) ||
            !JournalUnfield(line.substr(tab2 + 1), entry.Name) || !IsSafeRelativeName(entry.Name))
            continue;
        FJournalOrphans.push_back(std::move(entry));
    }
    for (auto& task : FTasks)
        AdoptJournalNames(*task);
}

void TSentrel::AdoptJournalNames(TMonTask& task) {
    std::erase_if(FJournalOrphans, [&task](const TJournalEntry& e) {
        if (!SameTask(task, e.Task, e.Dir))
            return false;
        task.FileList.insert(e.Name);
        return true;
    });
}

void TSentrel::ResetJournal() {
    if (FJournal < 0) {
        struct stat st {};
        if (::lstat(JournalName().c_str(), &st) != 0)
            return;
        sl::TFileHandle journal;
        sl::OpenWriteFile(JournalName(),
                          {.Links = sl::TWriteLinks::wlNoLink, .Create = false, .Private = true},
                          journal);
        FJournal = journal.Release();
        if (FJournal < 0)
            return;
    }
    if (::ftruncate(FJournal, 0) != 0)
        return;
    for (const TJournalEntry& e : FJournalOrphans) {
        const std::string line = JournalLine(e.Task, e.Dir, e.Name);
        if (::write(FJournal, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            break;
    }
}

// ---- tasks ----------------------------------------------------------------------------

bool TSentrel::AddTask(const std::string& taskFile, const std::string& dir, int retainBak) {
    std::vector<TTaskSource> sources;
    switch (CheckTask(taskFile, &sources)) {
    case ctUnsuitable:
        FHost.ShowError(InvalidTaskText(taskFile));
        return false;
    case ctNotFound:
        FHost.ShowError(sl::_("Task file not found") + ": " + Esc(taskFile));
        return false;
    case ctUnreadable:
        FHost.ShowError(sl::_("Error reading from backup task") + ": " + Esc(taskFile));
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
                               Esc(taskFile)) +
                ": " + std::to_string(sources.size()));
            return false;
        }
        chosen = sources.front().Source;
    } else {
        for (const TTaskSource& source : sources)
            if (sl::SamePath(source.Source, dir))
                chosen = source.Source;
        if (chosen.empty()) {
            FHost.ShowError(sl::SafeFormat(sl::_("Directory \"%s\" not specified in %s!"), Esc(dir),
                                           Esc(taskFile)));
            return false;
        }
    }
    // Two entries of one folder of one task would copy the same files to the same
    // targets at once, and use up each other's versions.
    for (const auto& existing : FTasks)
        if (SameTask(*existing, taskFile, chosen)) {
            FHost.ShowError(sl::SafeFormat(sl::_("The directory \"%s\" of the backup task \"%s\" "
                                                 "is monitored already!"),
                                           Esc(chosen), Esc(taskFile)));
            return false;
        }
    auto task = std::make_unique<TMonTask>(taskFile, chosen);
    if (ReadTaskSettings(*task, Defaults(), [this](const std::string& l) { AddLog(l); }) != 0)
        return false;
    task->RetainBak = std::clamp(retainBak, 0, 9);
    AdoptJournalNames(*task);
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
            AddLog(sl::_("Task not found") + ": " + Esc(task->BuTask));
            task->MonStatus = TMonTaskStatus::mtInvalid;
        } else if (IsDirectory(task->Dir)) {
            if (CheckTask(task->BuTask) != ctUsable)
                task->MonStatus = TMonTaskStatus::mtInvalid;
            if (ReadTaskSettings(*task, Defaults(), log) != 0)
                task->MonStatus = TMonTaskStatus::mtInvalid;
            if (task->MonStatus == TMonTaskStatus::mtInvalid)
                AddLog(sl::SafeFormat(sl::_("The backup task \"%s\" has invalid settings!"),
                                      Esc(task->BuTask)));
        } else {
            AddLog(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), Esc(task->Dir)));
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
        FHost.ShowError(sl::_("Task file not found") + ": " + Esc(task.BuTask));
        task.MonStatus = TMonTaskStatus::mtInvalid;
        return;
    case ctUnreadable:
        FHost.ShowError(sl::_("Error reading from backup task") + ": " + Esc(task.BuTask));
        task.MonStatus = TMonTaskStatus::mtInvalid;
        return;
    default:
        break;
    }
    const bool listed = std::any_of(sources.begin(), sources.end(), [&](const TTaskSource& s) {
        return sl::SamePath(s.Source, task.Dir);
    });
    if (!listed) {
        FHost.ShowError(sl::SafeFormat(sl::_("Directory \"%s\" not specified in %s!"),
                                       Esc(task.Dir), Esc(task.BuTask)));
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
                                  Esc(task->BuTask)));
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
            task.DirGone = false;
            if (task.MonStatus != TMonTaskStatus::mtEnabled || !IsDirectory(task.Dir))
                continue;
            ++FWatchersPending;
            started.push_back(&task);
            StartWatch(i);
        }
    } catch (const sl::Exception& e) {
        for (TMonTask* task : started)
            task->DirWatch.reset();
        FWatchersPending = 0;
        FHost.ShowError(Esc(e.what()));
        return false;
    }
    FMonitoring = true;
    for (size_t i = 0; i < FTasks.size(); ++i)
        if (const std::string why = NothingPassesText(*FTasks[i]);
            !why.empty() && FTasks[i]->MonStatus == TMonTaskStatus::mtEnabled)
            AddLogToFile(NowText() + " - " + Id2(static_cast<int>(i + 1)) + ": " + why);
    // The list of tasks and their pending names are on disk before the first change
    // comes, so that the journal's names find their tasks after a kill.
    Save();
    return true;
}

void TSentrel::StartWatch(size_t index) {
    TMonTask& task = *FTasks[index];
    const int id = static_cast<int>(index + 1);
    auto watch = std::make_unique<sl::TDirectoryWatch>(
        id, [this](std::function<void()> t) { FHost.Post(std::move(t)); });
    watch->SetDirectory(task.Dir);
    watch->SetWatchSubTree(true);
    watch->SetWatchActions(sl::AllWatchActions);
    watch->SetWatchOptions(task.Watches);
    watch->SetOnNotify(
        [this](sl::TDirectoryWatch&, int32_t chgNotId, sl::TWatchAction action,
               const std::string& name) { DirChangeNotify(chgNotId, action, name); });
    watch->SetOnError(
        [this, index, id](sl::TDirectoryWatch&, int32_t code, const std::string& text) {
            // The other tasks go on; after an overflow the watcher reads its tree again, so
            // the line says that changes may come late.
            AddLogToFile("  *** " + NowText() + " - " + Id2(id) + ": " + Esc(text));
            // The watcher is not freed inside its own handler.
            if (code == ENOENT || code == ENODEV)
                Post([index](TSentrel& self) { self.WatchedFolderGone(index); });
        });
    sl::TDirWatchHooks hooks;
    hooks.TreeWatched = [this] {
        Post([](TSentrel& self) {
            if (self.FWatchersPending > 0 && --self.FWatchersPending == 0)
                self.FHost.AllWatched();
        });
    };
    watch->SetTestHooks(std::move(hooks));
    struct stat st {};
    if (::stat(task.Dir.c_str(), &st) == 0) {
        task.DirDev = st.st_dev;
        task.DirIno = st.st_ino;
    }
    task.DirWatch = std::move(watch);
    task.DirWatch->Start();
}

void TSentrel::WatchedFolderGone(size_t index) {
    if (!FMonitoring || index >= FTasks.size())
        return;
    TMonTask& task = *FTasks[index];
    if (!task.DirWatch || task.DirGone)
        return;
    // A part of the tree that went says so too: only the folder itself counts here.
    struct stat st {};
    if (::stat(task.Dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == task.DirDev &&
        st.st_ino == task.DirIno)
        return;
    task.DirWatch.reset();
    task.DirGone = true;
    AddLogToFile("  *** " + NowText() + " - " + Id2(static_cast<int>(index + 1)) + ": " +
                 sl::SafeFormat(sl::_("The monitored directory \"%s\" is missing: it is watched "
                                      "again when it is back"),
                                Esc(task.Dir)));
    CheckGoneFolders();
}

void TSentrel::CheckGoneFolders() {
    for (size_t i = 0; i < FTasks.size(); ++i) {
        TMonTask& task = *FTasks[i];
        if (!task.DirGone || !IsDirectory(task.Dir))
            continue;
        try {
            ++FWatchersPending;
            StartWatch(i);
        } catch (const sl::Exception&) {
            --FWatchersPending;
            task.DirWatch.reset();
            continue; // tried again at the next tick
        }
        task.DirGone = false;
        AddLogToFile(NowText() + " - " + Id2(static_cast<int>(i + 1)) + ": " +
                     sl::SafeFormat(sl::_("The monitored directory \"%s\" is back and watched "
                                          "again"),
                                    Esc(task.Dir)));
        // What it holds now came while nothing watched it.
        QueueFolder(task, "");
    }
}

void TSentrel::QueueFolder(TMonTask& task, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path top = folder.empty() ? fs::path(task.Dir) : fs::path(task.Dir) / folder;
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec || fs::is_directory(st))
            continue;
        std::string name = it->path().lexically_relative(task.Dir).generic_string();
        if (IsSafeRelativeName(name) && PassesFilter(task.MonFilter, name))
            QueueName(task, name);
    }
}

void TSentrel::StopMonitoring() {
    if (!FMonitoring)
        return;
    for (auto& task : FTasks)
        if (task->DirWatch)
            task->DirWatch->Stop();
    // The final pass, and the end of every thread still running from an earlier one.
    BackupPass(true);
    for (auto& task : FTasks) {
        task->DirWatch.reset();
        task->DirGone = false;
    }
    FMonitoring = false;
    FTbStatus = TTaskBarStatus::tbsOff;
    FInstantBackup = false;
}

void TSentrel::DirChangeNotify(int32_t chgNotId, sl::TWatchAction action,
                               const std::string& fileName) {
    TMonTask* task = TaskById(chgNotId);
    if (!task || fileName.empty())
        return;
    switch (action) {
    case sl::TWatchAction::waRemoved:
    case sl::TWatchAction::waRenamedOld: {
        // The name, and when it was a folder every name below it: what moved within the
        // tree comes back under its new name.
        task->FileList.erase(fileName);
        const std::string below = fileName + "/";
        auto it = task->FileList.lower_bound(below);
        while (it != task->FileList.end() && it->starts_with(below))
            it = task->FileList.erase(it);
        break;
    }
    case sl::TWatchAction::waRenamedNew:
        // A folder renamed in the tree: the watcher says nothing of what it holds, which
        // is new under this name.
        if (IsDirectory(sl::AddPath(task->Dir, fileName))) {
            QueueFolder(*task, fileName);
            break;
        }
        [[fallthrough]];
    case sl::TWatchAction::waAdded:
    case sl::TWatchAction::waModified:
        if (IsDirectory(sl::AddPath(task->Dir, fileName)))
            break;
        if (!task->FileList.count(fileName) && PassesFilter(task->MonFilter, fileName))
            QueueName(*task, fileName);
        break;
    }
}

bool TSentrel::SharesTargetsWithRunning(size_t index) const {
    const TMonTask& task = *FTasks[index];
    for (size_t i = 0; i < FTasks.size(); ++i) {
        const TMonTask& other = *FTasks[i];
        if (i != index && other.BuThread && sl::SamePath(other.Dir, task.Dir) &&
            sl::SamePath(other.DestDir, task.DestDir) && other.DrvId == task.DrvId)
            return true;
    }
    return false;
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
    if (FMonitoring)
        CheckGoneFolders();
    for (const auto& task : FTasks)
        if (task->DirGone) {
            if (!view.GoneText.empty())
                view.GoneText += "\r\n";
            view.GoneText +=
                sl::SafeFormat(sl::_("The monitored directory \"%s\" is missing!"), Esc(task->Dir));
        }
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
    if (!view.GoneText.empty()) {
        view.Tip += "\r\n" + view.GoneText;
        view.StatusFiles += "\r\n" + view.GoneText;
    }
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
    // A folder that is not watched shows as monitoring that is off.
    if (!view.GoneText.empty())
        status = TTaskBarStatus::tbsOff;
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
            if (task.BuThread || SharesTargetsWithRunning(i))
                continue;
            const int id = static_cast<int>(i + 1);
            const TDestinationCheck dest = CheckDestination(task.DestDir, task.LastDestMount);
            if (!dest.Ready) {
                AddLog(" *** " + NowText() + " - " + Id2(id) + ": " +
                       sl::SafeFormat(sl::_("Drive \"%s\" not ready!"), Esc(dest.Name)));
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
        sl::SafeFormat(sl::_("Backup destination \"%s\" not available!"), Esc(worst->DestDir)) +
        "\r\n" +
        sl::SafeFormat(sl::_("Monitored directory \"%s\""),
                       Id2(static_cast<int>(index + 1)) + ": " + Esc(worst->Dir)) +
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
            list.push_back(Id2(static_cast<int>(i + 1)) + ": " + Esc(name));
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

void TSentrel::AddLogToFile(const std::string& line) {
    AddLog(line);
    if (FLog || !FSettings.WriteLog)
        return;
    OpenDailyLog();
    if (!FLog)
        return;
    std::fwrite(line.data(), 1, line.size(), FLog);
    std::fputs("\r\n", FLog);
    CloseDailyLog();
}

std::string TSentrel::DailyLogName() const {
    return FDefaults.LogDir + "Sentrel " + sl::FormatDateTime("yyyy-mm-dd", sl::Now()) + ".log";
}

void TSentrel::OpenDailyLog() {
    if (FLog)
        return;
    const std::string name = DailyLogName();
    // The log folder may be shared: a link in the log's place is followed only when it is
    // the user's own or root's, as the settings files' links are, and the file it leads
    // to is opened without following another one.
    sl::TFileHandle file;
    bool created = false;
    int err = sl::OpenWriteFile(name, {}, file, &created);
    if (err == 0 && created) {
        err = sl::WriteAll(file.Get(), "\xEF\xBB\xBF", name);
        if (err != 0)
            file.Reset();
    }
    const int fd = file.Release();
    if (fd >= 0)
        FLog = ::fdopen(fd, "ab");
    if (!FLog) {
        if (fd >= 0)
            ::close(fd);
        // Logging stays off for this pass; the memo still shows the lines.
        FHost.LogLine("  *** " + Esc(name) + ": " + Esc(sl::SystemErrorMessage(err ? err : EIO)));
    }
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
            AddLog("  *** " + Esc(e.what()));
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
