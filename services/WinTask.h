#pragma once
// The suite's wrapper around the task scheduler: a scheduler connected to the task store
// (platform/TaskService), its folders with their registered tasks and subfolders, and a
// task's definition (registration data, principal, settings, idle settings, triggers and
// exec actions) as properties in the suite's units: TDateTime values, whole hours,
// minutes or seconds, and enumerations. Triggers describe themselves as one sentence in
// the user's language.
//
// Objects are shared: a folder refresh replaces its lists, but a caller that still holds
// a task or definition from before keeps a valid (if stale) object.

#include "foundation/ExtSysUtils.h"
#include "platform/TaskService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// ---- texts exchanged with the scheduler ------------------------------------------------

// Skips to the first decimal digit, takes the run of digits (32 bits; a run that does not
// convert gives 0) and removes the text up to its end.
uint32_t ReadTaskNumber(std::string& text);
// The local date-time of a scheduler text, 0 for an empty or invalid one; a zoned text
// is converted to local time and reported through zoned.
TDateTime TaskStringToDateTime(std::string_view text, bool* zoned = nullptr);
// "yyyy-mm-ddThh:nn:ss", with the offset valid at that instant when useTimeZone; a value
// below 1.0 gives the empty text.
std::string TaskDateTimeToString(TDateTime value, bool useTimeZone);
int64_t TaskDurationToSeconds(std::string_view text);
std::string SecondsToTaskDuration(int64_t seconds);
// The locale's date and time, or the empty text before 2000-01-01.
std::string TaskDateToString(TDateTime value);

// ---- enumerations ----------------------------------------------------------------------

enum TWinTaskStatus { tsUnknown, tsReady, tsQueued, tsRunning, tsDisabled };
enum TWinTaskCompatibility { tcAT = 0, tcXP = 1, tcVista = 2, tcWin7 = 3, tcWin10 = 4 };
enum TMultipleInstances { miParallel = 0, miQueue = 1, miIgnoreNew = 2, miStopExisting = 3 };
enum TWinTaskActionType { taExec = 0, taCom = 5, taMail = 6, taMessage = 7 };
enum TWinTaskTriggerType {
    ttEvent = 0,
    ttTime = 1,
    ttDaily = 2,
    ttWeekly = 3,
    ttMonthly = 4,
    ttMonthlyDow = 5,
    ttIdle = 6,
    ttRegistration = 7,
    ttBoot = 8,
    ttLogon = 9,
    ttSessionStateChange = 11,
    ttCustom = 12
};
enum TLogonType {
    ltNone = 0,
    ltPassword = 1,
    ltS4U = 2,
    ltToken = 3,
    ltGroup = 4,
    ltService = 5,
    ltTokenPassword = 6
};
enum TTaskPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The read-back rules for the scheduler's numbers.
TWinTaskStatus TaskStatusFromState(int state);
TWinTaskCompatibility TaskCompatibilityFromValue(int value);
TMultipleInstances MultipleInstancesFromValue(int value);
TWinTaskActionType TaskActionTypeFromValue(int value);
TWinTaskTriggerType TaskTriggerTypeFromValue(int value);
TLogonType LogonTypeFromValue(int value);
TTaskPriority TaskPriorityFromValue(int value);
int TaskPriorityToValue(TTaskPriority priority);

// Display texts (translated).
std::string TaskStatusText(TWinTaskStatus status);
std::string TaskActionTypeText(TWinTaskActionType type);
std::string TaskTriggerTypeText(TWinTaskTriggerType type);
std::string TaskCompatibilityText(TWinTaskCompatibility compatibility);

// ---- a definition ----------------------------------------------------------------------

using TTaskDocumentPtr = std::shared_ptr<TTaskDocument>;

class TWinTask;

class TWinTaskAction {
public:
    TWinTaskAction(TTaskDocumentPtr document, pugi::xml_node action);
    TWinTaskActionType ActionType() const;
    std::string ActionTypeAsString() const;
    std::string Id() const;
    void SetId(std::string_view id);
    // Exec actions only; the others read empty and ignore writes.
    std::string ProgramPath() const;
    void SetProgramPath(std::string_view path);
    std::string Arguments() const;
    void SetArguments(std::string_view arguments);
    std::string WorkingDirectory() const;
    void SetWorkingDirectory(std::string_view folder);
    pugi::xml_node TaskAction() const { return FNode; }

private:
    bool IsExec() const;
    TTaskDocumentPtr FDocument;
    pugi::xml_node FNode;
    TWinTaskActionType FActionType;
};

class TWinTaskTrigger {
public:
    TWinTaskTrigger(TTaskDocumentPtr document, pugi::xml_node trigger);
    // StartTime := now, LogonUserId := the user.
    void SetToDefault(std::string_view userId);

    TWinTaskTriggerType TriggerType() const { return FTriggerType; }
    std::string TriggerTypeAsString() const;
    std::string TriggerString() const;
    pugi::xml_node TaskTrigger() const { return FNode; }
    bool UseTimeZone() const { return FTimeZone; }
    void SetUseTimeZone(bool value) { FTimeZone = value; }

    TDateTime StartTime() const;
    void SetStartTime(TDateTime value);
    TDateTime EndTime() const;
    void SetEndTime(TDateTime value);
    bool Enabled() const;
    void SetEnabled(bool value);
    std::string Id() const;
    void SetId(std::string_view id);
    int64_t ExecutionTimeLimit() const;
    void SetExecutionTimeLimit(int64_t seconds);
    int64_t Interval() const;
    void SetInterval(int64_t seconds);
    int64_t Duration() const;
    void SetDuration(int64_t seconds);
    bool StopAtDurationEnd() const;
    void SetStopAtDurationEnd(bool value);
    uint32_t DaysInterval() const;
    void SetDaysInterval(int32_t value);
    uint32_t WeeksInterval() const;
    void SetWeeksInterval(int32_t value);
    uint32_t DaysOfWeek() const;
    void SetDaysOfWeek(uint32_t mask);
    uint32_t DaysOfMonth() const;
    void SetDaysOfMonth(uint32_t mask);
    uint32_t MonthsOfYear() const;
    void SetMonthsOfYear(uint32_t mask);
    uint32_t WeeksOfMonth() const;
    void SetWeeksOfMonth(uint32_t mask);
    bool RunOnLastDayOfMonth() const;
    void SetRunOnLastDayOfMonth(bool value);
    bool RunOnLastWeekOfMonth() const;
    void SetRunOnLastWeekOfMonth(bool value);
    int64_t RandomDelay() const;
    void SetRandomDelay(int64_t seconds);
    int64_t Delay() const;
    void SetDelay(int64_t seconds);
    std::string LogonUserId() const;
    void SetLogonUserId(std::string_view user);
    std::string Subscription() const;
    void SetSubscription(std::string_view query);

private:
    bool Is(std::initializer_list<TWinTaskTriggerType> types) const;
    pugi::xml_node Schedule(bool create) const;
    TTaskDocumentPtr FDocument;
    pugi::xml_node FNode;
    TWinTaskTriggerType FTriggerType;
    bool FTimeZone = false;
};

template <typename T> class TWinTaskCollection {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    T& Items(int index) const { return *FItems.at(static_cast<size_t>(index)); }

protected:
    std::vector<std::unique_ptr<T>> FItems;
};

class TWinTaskActions : public TWinTaskCollection<TWinTaskAction> {
public:
    explicit TWinTaskActions(TTaskDocumentPtr document) : FDocument(std::move(document)) {}
    TWinTaskAction& New(TWinTaskActionType type);
    TWinTaskAction& Add(pugi::xml_node action);
    void ClearAll();
    void Remove(int index);
    void Forget() { FItems.clear(); }

private:
    TTaskDocumentPtr FDocument;
};

class TWinTaskTriggers : public TWinTaskCollection<TWinTaskTrigger> {
public:
    explicit TWinTaskTriggers(TTaskDocumentPtr document) : FDocument(std::move(document)) {}
    TWinTaskTrigger& New(TWinTaskTriggerType type);
    TWinTaskTrigger& Add(pugi::xml_node trigger);
    void ClearAll();
    void Remove(int index);
    void Forget() { FItems.clear(); }

private:
    TTaskDocumentPtr FDocument;
};

class TWinTaskIdleSettings {
public:
    explicit TWinTaskIdleSettings(TTaskDocumentPtr document) : FDocument(std::move(document)) {}
    int64_t IdleDuration() const;
    void SetIdleDuration(int64_t seconds);
    int64_t WaitTimeout() const;
    void SetWaitTimeout(int64_t seconds);
    bool RestartOnIdle() const;
    void SetRestartOnIdle(bool value);
    bool StopOnIdleEnd() const;
    void SetStopOnIdleEnd(bool value);

private:
    TTaskDocumentPtr FDocument;
};

class TWinTaskSettings {
public:
    explicit TWinTaskSettings(TTaskDocumentPtr document)
        : FDocument(document), FIdleSettings(std::move(document)) {}
    bool AllowDemandStart() const;
    void SetAllowDemandStart(bool value);
    bool AllowHardTerminate() const;
    void SetAllowHardTerminate(bool value);
    bool Hidden() const;
    void SetHidden(bool value);
    bool RunOnlyIfIdle() const;
    void SetRunOnlyIfIdle(bool value);
    bool WakeToRun() const;
    void SetWakeToRun(bool value);
    bool DisallowOnBatteries() const;
    void SetDisallowOnBatteries(bool value);
    bool StopOnBatteries() const;
    void SetStopOnBatteries(bool value);
    bool RunIfMissed() const;
    void SetRunIfMissed(bool value);
    bool RunOnlyIfNetwork() const;
    void SetRunOnlyIfNetwork(bool value);
    TWinTaskCompatibility Compatibility() const;
    void SetCompatibility(TWinTaskCompatibility value);
    TMultipleInstances MultipleInstances() const;
    void SetMultipleInstances(TMultipleInstances value);
    TTaskPriority Priority() const;
    void SetPriority(TTaskPriority value);
    int RestartCount() const;
    void SetRestartCount(int value);
    int RestartInterval() const; // minutes
    void SetRestartInterval(int minutes);
    int ExecutionTimeLimit() const; // hours
    void SetExecutionTimeLimit(int hours);
    int DeleteExpiredTaskAfter() const; // hours, -1 for never
    void SetDeleteExpiredTaskAfter(int hours);
    TWinTaskIdleSettings& IdleSettings() { return FIdleSettings; }

private:
    bool Flag(std::string_view name, bool defaultValue) const;
    void SetFlag(std::string_view name, bool value);
    TTaskDocumentPtr FDocument;
    TWinTaskIdleSettings FIdleSettings;
};

class TWinTask {
public:
    explicit TWinTask(TTaskDocumentPtr document);
    // Wraps the definition's triggers and actions anew.
    void Refresh();

    TWinTaskAction& NewAction(TWinTaskActionType type);
    bool DeleteAction(int index);
    TWinTaskTrigger& NewTrigger(TWinTaskTriggerType type);
    bool DeleteTrigger(int index);
    // The first exec action whose program's file name is appFilter, ignoring case; it
    // becomes the selected action. -1 when none (an empty filter matches nothing).
    int IndexOfApp(std::string_view appFilter);
    int IndexOfNextExecAction(int fromIndex);
    TWinTaskAction& GetAction(int index) const { return FActions.Items(index); }
    TWinTaskTrigger& GetTrigger(int index) const { return FTriggers.Items(index); }

    int ActionCount() const { return FActions.Count(); }
    int TriggerCount() const { return FTriggers.Count(); }
    std::string Author() const;
    void SetAuthor(std::string_view value);
    std::string Description() const;
    void SetDescription(std::string_view value);
    std::string Documentation() const;
    void SetDocumentation(std::string_view value);
    TDateTime Date() const;
    void SetDate(TDateTime value);
    std::string DateAsString() const;
    std::string DisplayName() const;
    void SetDisplayName(std::string_view value);
    std::string GroupId() const;
    void SetGroupId(std::string_view value);
    std::string Id() const;
    void SetId(std::string_view value);
    std::string UserId() const;
    void SetUserId(std::string_view value);
    TLogonType LogonType() const;
    void SetLogonType(TLogonType value);
    bool HighestRunLevel() const;
    void SetHighestRunLevel(bool value);
    std::string UserData() const;
    void SetUserData(std::string_view value);
    std::string XmlText() const;
    // Replaces the whole definition (throws ETaskServiceError for malformed text).
    void SetXmlText(std::string_view xml);
    std::string CompatibilityAsString() const;
    int SelectedAction() const { return FSelectedAction; }
    TWinTaskSettings& Settings() { return FSettings; }
    TWinTaskActions& Actions() { return FActions; }
    TWinTaskTriggers& Triggers() { return FTriggers; }
    const TTaskDocument& Document() const { return *FDocument; }

private:
    TTaskDocumentPtr FDocument;
    TWinTaskActions FActions;
    int FSelectedAction = -1;
    TWinTaskTriggers FTriggers;
    TWinTaskSettings FSettings;
};

// ---- the scheduler and its folders -----------------------------------------------------

// Starts and stops a stored task (the dispatcher's tool by default); the result is the
// service's code.
using TTaskStarter = std::function<uint32_t(const std::string& root, const std::string& folderPath,
                                            const std::string& taskName, bool stop)>;
void SetTaskStarter(TTaskStarter starter);

// Called after each registration with the store's root: false (and the reason) when
// nothing will start the tasks. The default installs the user's timer on first use and
// looks each time whether the timer (or a crontab line with a cron daemon) fires.
using TDispatcherCheck = std::function<bool(const std::string& root, std::string& why)>;
void SetDispatcherCheck(TDispatcherCheck check);

class TWinRegisteredTask {
public:
    TWinRegisteredTask(std::shared_ptr<const TTaskStore> store, std::string root,
                       std::string taskName, TTaskDocument document);
    // Reads the definition from the store again.
    void Refresh();
    // Start now and stop: 0 or the service's code.
    uint32_t Run();
    uint32_t Stop();
    int IndexOfApp(std::string_view appFilter) { return FTask->IndexOfApp(appFilter); }

    TWinTask& Definition() const { return *FTask; }
    std::shared_ptr<TWinTask> DefinitionPtr() const { return FTask; }
    bool Enabled() const;
    void SetEnabled(bool value);
    uint32_t LastResult() const;
    TDateTime LastRunTime() const;
    TDateTime NextRunTime() const;
    std::string LastRunTimeAsString() const { return TaskDateToString(LastRunTime()); }
    std::string NextRunTimeAsString() const { return TaskDateToString(NextRunTime()); }
    uint32_t NumberOfMissedRuns() const;
    std::string Path() const;
    TWinTaskStatus Status() const;
    std::string StatusAsString() const { return TaskStatusText(Status()); }
    int TaskIndex() const { return FIndex; }
    void SetTaskIndex(int index) { FIndex = index; }
    const std::string& TaskName() const { return FTaskName; }
    std::string Xml() const;

private:
    std::shared_ptr<const TTaskStore> FStore;
    std::string FRoot;
    std::string FTaskName;
    int FIndex = -1;
    std::shared_ptr<TWinTask> FTask;
};

class TWinTaskSubFolder {
public:
    TWinTaskSubFolder(std::string name, std::string path)
        : FName(std::move(name)), FPath(std::move(path)) {}
    const std::string& Name() const { return FName; }
    const std::string& Path() const { return FPath; }

private:
    std::string FName;
    std::string FPath;
};

class TWinTaskFolder {
public:
    TWinTaskFolder(std::string root, TTaskStore store);
    int32_t Refresh();
    int IndexOfTask(std::string_view taskName) const;
    int IndexOfFolder(std::string_view folderName) const;
    // Creates or updates the task; the index of the task after the refresh, or -1 with
    // ErrorCode and ErrorMessage set (the lists then stay as they were). A task that is
    // registered but that nothing will start gives its index with ErrorCode
    // 0x00041305 (not scheduled) and the reason in ErrorMessage.
    int RegisterTask(std::string_view taskName, const TWinTask& task, std::string_view userName,
                     std::string_view password);
    bool DeleteTask(std::string_view taskName);
    int CreateFolder(std::string_view name);
    bool DeleteFolder(std::string_view name);
    std::shared_ptr<TWinRegisteredTask> GetTask(int index) const {
        return FTasks.at(static_cast<size_t>(index));
    }
    const TWinTaskSubFolder& GetFolder(int index) const {
        return FFolders.at(static_cast<size_t>(index));
    }
    int32_t ErrorCode() const { return FErrorCode; }
    const std::string& ErrorMessage() const { return FErrMsg; }
    std::string FolderName() const;
    std::string FolderPath() const { return FStore->FolderPath(); }
    int FolderCount() const { return static_cast<int>(FFolders.size()); }
    int NumberOfTasks() const { return static_cast<int>(FTasks.size()); }
    int TaskCount() const { return NumberOfTasks(); }
    const TTaskStore& Store() const { return *FStore; }

private:
    void Fail(const ETaskServiceError& error);
    std::string FRoot;
    std::shared_ptr<const TTaskStore> FStore;
    std::vector<std::shared_ptr<TWinRegisteredTask>> FTasks;
    std::vector<TWinTaskSubFolder> FFolders;
    std::string FErrMsg;
    int32_t FErrorCode = 0;
};

class TWinTaskScheduler {
public:
    // root: the store's root folder (the default one when empty).
    explicit TWinTaskScheduler(std::string root = {});
    int32_t Init();
    int32_t Refresh();
    // Whether the store can be used.
    bool IsRunning() const;
    std::unique_ptr<TWinTask> NewTask() const;
    const std::string& Path() const { return FFolder; }
    void SetPath(std::string_view path);
    std::shared_ptr<TWinTaskFolder> TaskFolder() const { return FTaskFolder; }
    const std::string& Root() const { return FRoot; }

private:
    std::string FRoot;
    std::string FFolder = "\\";
    std::shared_ptr<TWinTaskFolder> FTaskFolder;
    int32_t FResult = 0;
};

// 0 when connected; otherwise the service's code. The scheduler object exists afterwards
// whenever the store could be reached.
int32_t ConnectTaskScheduler(std::unique_ptr<TWinTaskScheduler>& scheduler,
                             const std::string& root = {});

} // namespace sl
