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
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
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

// One folder of one task under any spelling: another path to the task file (a link,
// "//t.buj", a relative name) or to the folder is the same monitor.
bool SameTask(const TMonTask& task, const std::string& file, const std::string& dir) {
    return SameFile(task.Dir, dir) && SameFile(task.BuTask, file);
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
    // The log folder is known before anything is said about the tasks or the journal.
    FDefaults = ReadMainDefaults(FPaths.MainIni, FPaths.SettingsDir);
    FTasks.clear();
    for (TMonitorEntry& m : FSettings.Monitors) {
        if (m.BackupTask.empty())
            continue;
        // Stored from now on as absolute paths, whatever folder the next start is in.
        m.BackupTask = AbsolutePath(m.BackupTask);
        if (!m.Directory.empty())
            m.Directory = AbsolutePath(m.Directory);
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
        task->Rescan = m.Rescan;
        // A task file that is away for a while (a share not mounted yet, a renamed folder)
        // keeps its entry and its pending names.
        if (!sl::FileExists(m.BackupTask))
            MarkTaskMissing(*task);
        FTasks.push_back(std::move(task));
    }
    ReplayJournal();
    FInstantBackup = false;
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
        m.Enabled = task->UserEnabled();
        // Names handed to a running pass stay until they are reported copied.
        TNameList names = task->InFlight;
        names.insert(task->FileList.begin(), task->FileList.end());
        m.Files.assign(names.begin(), names.end());
        m.Rescan = task->Rescan;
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
        struct stat st {};
        if (FJournal < 0) {
            FJournalFailed = true;
            AddLog("  *** " + Esc(JournalName()) + ": " + Esc(sl::SystemErrorMessage(err)));
        } else if (::fstat(FJournal, &st) == 0) {
            FJournalBytes = static_cast<size_t>(st.st_size);
        }
    }
    if (FJournal >= 0) {
        std::string line = JournalLine(task.BuTask, task.Dir, name);
        // Bounded between two saves, so that a start reads it whole, and no line longer
        // than a start reads (its end not counted): beyond, one line for the task says
        // "walk this folder again" instead of its names.
        if (FJournalBytes + line.size() > kJournalWriteLimit ||
            line.size() - 1 > kJournalLineLimit) {
            if (!FJournalFull.emplace(task.BuTask, task.Dir).second)
                return true;
            line = JournalLine(task.BuTask, task.Dir, "");
        }
        // One write per line: a kill leaves whole lines (a torn last line is skipped).
        if (::write(FJournal, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
            FJournalBytes += line.size();
        else if (!FJournalFailed) {
            FJournalFailed = true;
            AddLog("  *** " + Esc(JournalName()) + ": " + Esc(sl::SystemErrorMessage(errno)));
        }
    }
    return true;
}

void TSentrel::ReplayJournal() {
    FJournalOrphans.clear();
    const std::string name = JournalName();
    const sl::TFileHandle file(
        ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Names from a file that another account made or may write would be copied as if
    // this user had changed them.
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        AddLogToFile("  *** " + sl::SafeFormat(sl::_("\"%s\" is not the user's own or others "
                                                     "may write it: its names are not read"),
                                               Esc(name)));
        return;
    }
    // Read within bounds, whatever the file holds: at most kJournalReadLimit bytes, lines
    // no longer than three escaped paths, names kept up to kJournalKeepLimit.
    std::map<std::pair<std::string, std::string>, size_t> groups;
    size_t kept = 0, damaged = 0, dropped = 0, readBytes = 0;
    const auto takeLine = [&](std::string_view line) {
        const size_t tab1 = line.find('\t');
        const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        std::string task, dir, entry;
        if (tab2 == std::string_view::npos || !JournalUnfield(line.substr(0, tab1), task) ||
            !JournalUnfield(line.substr(tab1 + 1, tab2 - tab1 - 1), dir) ||
            !JournalUnfield(line.substr(tab2 + 1), entry) || task.empty() || dir.empty() ||
            (!entry.empty() && !IsSafeRelativeName(entry))) {
            ++damaged;
            return;
        }
        auto [at, added] = groups.try_emplace({task, dir}, FJournalOrphans.size());
        if (added)
            FJournalOrphans.push_back({task, dir, {}, false});
        TJournalGroup& group = FJournalOrphans[at->second];
        if (entry.empty()) {
            group.Rescan = true; // the journal was full: the folder is walked again
            return;
        }
        const size_t cost = entry.size() + kJournalNameCost;
        if (kept + cost > kJournalKeepLimit) {
            ++dropped;
            return;
        }
        if (group.Names.insert(std::move(entry)).second)
            kept += cost;
    };
    std::vector<char> buffer(64 * 1024);
    std::string line;
    bool overlong = false;
    while (readBytes < kJournalReadLimit) {
        const ssize_t got = ::read(file.Get(), buffer.data(),
                                   std::min(buffer.size(), kJournalReadLimit - readBytes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        readBytes += static_cast<size_t>(got);
        const char* at = buffer.data();
        const char* const end = at + got;
        while (at < end) {
            const char* const newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
            const char* const stop = newline ? newline : end;
            if (!overlong && line.size() + static_cast<size_t>(stop - at) <= kJournalLineLimit)
                line.append(at, stop);
            else {
                overlong = true;
                line.clear();
            }
            if (newline) {
                if (overlong)
                    ++damaged;
                else
                    takeLine(line);
                line.clear();
                overlong = false;
            }
            at = newline ? newline + 1 : end;
        }
    }
    // A last line without its end is one a kill cut short: it holds nothing yet.
    const uint64_t beyond = static_cast<uint64_t>(st.st_size) > readBytes
                                ? static_cast<uint64_t>(st.st_size) - readBytes
                                : 0;
    if (damaged > 0)
        AddLogToFile("  *** " + sl::SafeFormat(sl::_("\"%s\": %u damaged lines dropped"), Esc(name),
                                               static_cast<unsigned>(damaged)));
    if (beyond > 0 || dropped > 0)
        AddLogToFile("  *** " + sl::SafeFormat(sl::_("\"%s\" holds more than is read back "
                                                     "(%s read, %s not read, %u names not "
                                                     "kept)"),
                                               Esc(name),
                                               sl::FileSizeStr(static_cast<int64_t>(readBytes)),
                                               sl::FileSizeStr(static_cast<int64_t>(beyond)),
                                               static_cast<unsigned>(dropped)));
    for (auto& task : FTasks) {
        AdoptJournalNames(*task);
        // What was dropped cannot be told apart by task: every monitored folder is walked
        // again, and only what differs from its copy is copied.
        if (damaged > 0 || beyond > 0 || dropped > 0)
            task->Rescan = true;
    }
    if ((damaged > 0 || beyond > 0 || dropped > 0) && !FTasks.empty())
        AddLogToFile(sl::_("The monitored directories are searched again for changes"));
}

void TSentrel::AdoptJournalNames(TMonTask& task) {
    std::erase_if(FJournalOrphans, [&task](TJournalGroup& group) {
        if (!SameTask(task, group.Task, group.Dir))
            return false;
        task.FileList.merge(group.Names);
        task.Rescan = task.Rescan || group.Rescan;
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
    FJournalBytes = 0;
    FJournalFull.clear();
    std::string lines;
    for (const TJournalGroup& group : FJournalOrphans) {
        if (group.Rescan)
            lines += JournalLine(group.Task, group.Dir, "");
        for (const std::string& entry : group.Names)
            lines += JournalLine(group.Task, group.Dir, entry);
    }
    if (!lines.empty() &&
        ::write(FJournal, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()))
        FJournalBytes = lines.size();
}

// ---- tasks ----------------------------------------------------------------------------

bool TSentrel::AddTask(const std::string& givenTaskFile, const std::string& dir, int retainBak) {
    // Stored absolute: a name relative to the folder of this start names nothing at the
    // next start from another folder.
    const std::string taskFile =
        givenTaskFile.empty() ? givenTaskFile : AbsolutePath(givenTaskFile);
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
        chosen = AbsolutePath(sources.front().Source);
    } else {
        for (const TTaskSource& source : sources)
            if (SameFile(source.Source, dir))
                chosen = AbsolutePath(source.Source);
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
    task.EnabledWhenBack = enabled;
    if (enabled) {
        // An entry whose task file is away stays shown as such until the file is back.
        if (!task.TaskMissing)
            task.MonStatus = TMonTaskStatus::mtEnabled;
    } else {
        task.MonStatus = TMonTaskStatus::mtDisabled;
        task.ErrCount = 0;
        task.FileList.clear();
        task.Rescan = false;
    }
}

void TSentrel::MarkTaskMissing(TMonTask& task) {
    if (!task.TaskMissing)
        task.EnabledWhenBack = task.MonStatus == TMonTaskStatus::mtEnabled;
    task.TaskMissing = true;
    task.MonStatus = TMonTaskStatus::mtInvalid;
}

void TSentrel::TaskFound(TMonTask& task) {
    if (!task.TaskMissing)
        return;
    task.TaskMissing = false;
    task.MonStatus = task.EnabledWhenBack ? TMonTaskStatus::mtEnabled : TMonTaskStatus::mtDisabled;
}

void TSentrel::ValidateTasks() {
    const auto log = [this](const std::string& l) { AddLog(l); };
    for (auto& task : FTasks) {
        if (!sl::FileExists(task->BuTask)) {
            AddLog(sl::_("Task not found") + ": " + Esc(task->BuTask));
            MarkTaskMissing(*task);
            continue;
        }
        TaskFound(*task);
        if (IsDirectory(task->Dir)) {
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
        task.MonStatus = TMonTaskStatus::mtEnabled;
        MarkTaskMissing(task);
        return;
    case ctUnreadable:
        FHost.ShowError(sl::_("Error reading from backup task") + ": " + Esc(task.BuTask));
        task.MonStatus = TMonTaskStatus::mtInvalid;
        return;
    default:
        break;
    }
    task.TaskMissing = false;
    const bool listed = std::any_of(sources.begin(), sources.end(), [&](const TTaskSource& s) {
        return SameFile(s.Source, task.Dir);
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
    for (size_t i = 0; i < FTasks.size(); ++i) {
        TMonTask* task = FTasks[i].get();
        if (!task->UserEnabled())
            continue;
        if (!sl::FileExists(task->BuTask)) {
            MarkTaskMissing(*task);
            // Said in the daily log too: an entry that is not monitored is a fault of the run.
            AddLogToFile("  *** " + NowText() + " - " + Id2(static_cast<int>(i + 1)) + ": " +
                         sl::_("Task not found") + ": " + Esc(task->BuTask));
            continue;
        }
        TaskFound(*task);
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
    // Names that were too many to keep: everything there is queued, and only what differs
    // from its copy is copied.
    for (TMonTask* task : started)
        if (task->Rescan)
            QueueFolder(*task, "");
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
    if (StatAnyLength(task.Dir, st, true) == 0) {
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
    if (StatAnyLength(task.Dir, st, true) == 0 && S_ISDIR(st.st_mode) && st.st_dev == task.DirDev &&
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

void TSentrel::CheckMissingTasks() {
    const auto log = [this](const std::string& l) { AddLog(l); };
    for (size_t i = 0; i < FTasks.size(); ++i) {
        TMonTask& task = *FTasks[i];
        // A task file back before its folder (two shares, mounted one after the other) goes
        // on waiting: its settings cannot be read without the folder, and taking it as
        // invalid would save the monitor unticked, lost for the next start as well.
        if (!task.WaitsForTaskFile() || !sl::FileExists(task.BuTask) || !IsDirectory(task.Dir))
            continue;
        TaskFound(task);
        const std::string head = NowText() + " - " + Id2(static_cast<int>(i + 1)) + ": ";
        if (CheckTask(task.BuTask) != ctUsable || ReadTaskSettings(task, Defaults(), log) != 0) {
            task.MonStatus = TMonTaskStatus::mtInvalid;
            AddLogToFile("  *** " + head +
                         sl::SafeFormat(sl::_("The backup task \"%s\" has invalid settings!"),
                                        Esc(task.BuTask)));
            continue;
        }
        try {
            ++FWatchersPending;
            StartWatch(i);
        } catch (const sl::Exception& e) {
            --FWatchersPending;
            task.DirWatch.reset();
            task.MonStatus = TMonTaskStatus::mtInvalid;
            AddLogToFile("  *** " + head + Esc(e.what()));
            continue;
        }
        AddLogToFile(head + sl::SafeFormat(sl::_("The backup task \"%s\" is there again: its "
                                                 "directory is monitored"),
                                           Esc(task.BuTask)));
        // What changed while it was away was not seen: the folder is walked again, and
        // only what differs from its copy is copied.
        QueueFolder(task, "");
    }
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
    if (folder.empty())
        task.Rescan = false;
    // Through folder handles, one level at a time, so that a tree deeper than a path can
    // name is read whole; a link to a folder is a name like any other, not entered.
    const std::string top = folder.empty() ? task.Dir : sl::AddPath(task.Dir, folder);
    const sl::TFileHandle root(OpenFolderAnyLength(top));
    if (!root.Valid())
        return; // gone again: its own event says so
    std::vector<std::string> stack{std::string()};
    while (!stack.empty()) {
        const std::string below = std::move(stack.back());
        stack.pop_back();
        sl::TFileHandle handle;
        if (sl::OpenFolderBeneath(root.Get(), below, false, handle) != 0)
            continue;
        DIR* dir = ::fdopendir(handle.Get());
        if (!dir)
            continue;
        handle.Release();
        const std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view part = entry->d_name;
            if (part == "." || part == "..")
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const std::string inTop =
                below.empty() ? std::string(part) : below + "/" + std::string(part);
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(inTop);
                continue;
            }
            const std::string name = folder.empty() ? inTop : folder + "/" + inTop;
            if (IsSafeRelativeName(name) && PassesFilter(task.MonFilter, name))
                QueueName(task, name);
        }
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
    if (FMonitoring) {
        CheckMissingTasks();
        CheckGoneFolders();
    }
    for (const auto& task : FTasks) {
        std::string line;
        // A task file that is back waits for its folder, which is then what is missing.
        if (task->DirGone || (task->WaitsForTaskFile() && sl::FileExists(task->BuTask)))
            line =
                sl::SafeFormat(sl::_("The monitored directory \"%s\" is missing!"), Esc(task->Dir));
        else if (task->WaitsForTaskFile())
            line = sl::_("Task not found") + ": " + Esc(task->BuTask);
        if (line.empty())
            continue;
        if (!view.GoneText.empty())
            view.GoneText += "\r\n";
        view.GoneText += line;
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

TSentrel::TServeResult TSentrel::ServeForceSocket(const std::string& path) {
    try {
        FForce = std::make_unique<TForceServer>(path, [this](const std::string& line) {
            Post([line](TSentrel& self) {
                if (self.FForceHandler)
                    self.FForceHandler(line);
                else
                    self.HandleForceLine(line);
            });
        });
        return TServeResult::srServing;
    } catch (const ESentrelSocketError& e) {
        if (e.ErrorCode() == EADDRINUSE)
            return TServeResult::srOtherInstance;
        AddLog("  *** " + Esc(e.what()));
        return TServeResult::srFailed;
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
