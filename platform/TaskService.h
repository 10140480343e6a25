#pragma once
// The task store that stands in for the system's task scheduler service: each task is a
// task-scheduler XML document, one file per task in a folder of the user's data
// ($XDG_DATA_HOME/Stowline6/tasks, moved by STOWLINE_TASKS_DIR), with its run state in a
// small file beside it. Subfolders are folders of the store. Writers (the windows, the
// command-line tool, the dispatcher) take the folder's lock, and every file is replaced
// atomically, so readers never see half a document.
//
// What the store holds is run as the user, so only the user may have put it there: the
// store's folders and every file in them must belong to the user and be writable by
// nobody else, and files are opened without following links. Anything else is refused
// with AccessDenied and the reason.
//
// A definition is its XML document: elements this code does not know stay as they were.

#include "platform/TaskServiceSchedule.h"
#include "platform/TaskServiceTime.h"

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sl {

// Result codes of the task service (their values are the system's).
namespace TaskCodes {
inline constexpr uint32_t Ready = 0x00041300;
inline constexpr uint32_t Running = 0x00041301;
inline constexpr uint32_t HasNotRun = 0x00041303;
inline constexpr uint32_t NotScheduled = 0x00041305;
inline constexpr uint32_t Terminated = 0x00041306;
inline constexpr uint32_t NotRunning = 0x8004130B;
inline constexpr uint32_t InvalidTask = 0x8004130E;
inline constexpr uint32_t ServiceNotRunning = 0x80041315;
inline constexpr uint32_t UnexpectedNode = 0x80041316;
inline constexpr uint32_t InvalidValue = 0x80041318;
inline constexpr uint32_t MissingNode = 0x80041319;
inline constexpr uint32_t MalformedXml = 0x8004131A;
inline constexpr uint32_t AlreadyRunning = 0x8004131F;
inline constexpr uint32_t TaskDisabled = 0x80041326;
inline constexpr uint32_t FileNotFound = 0x80070002;
inline constexpr uint32_t AccessDenied = 0x80070005;
inline constexpr uint32_t AlreadyExists = 0x800700B7;
inline constexpr uint32_t InvalidName = 0x8007007B;
inline constexpr uint32_t NameTooLong = 0x800700CE;
inline constexpr uint32_t DirNotEmpty = 0x80070091;
inline constexpr uint32_t UnknownAccount = 0x80070534;
inline constexpr uint32_t WriteFault = 0x8007001D;
} // namespace TaskCodes

// The largest task document the store reads, and the most triggers and actions a task
// may have.
inline constexpr size_t MaxTaskDocumentBytes = 1024 * 1024;
inline constexpr size_t MaxTaskItems = 1000;
// The longest wait for the lock of the store's folder.
inline constexpr int TaskLockWaitSeconds = 30;
// The deepest nesting of elements a task document may have: the schema needs six levels;
// what goes far beyond them is no task, and would cost time and memory out of all
// proportion to its size wherever the document is read or written.
inline constexpr size_t MaxTaskDepth = 32;

// The text the system gives for one of the codes above.
std::string TaskCodeMessage(uint32_t code);

// A refused or failed service call, with the service's code. The detail names tasks,
// folders and files as they are: whoever prints or logs it escapes it.
class ETaskServiceError : public std::runtime_error {
public:
    ETaskServiceError(uint32_t code, const std::string& detail);
    uint32_t Code() const noexcept { return FCode; }

private:
    uint32_t FCode;
};

// Logon types as the service numbers them.
enum class TTaskLogon : int {
    None = 0,
    Password = 1,
    S4U = 2,
    Token = 3,
    Group = 4,
    Service = 5,
    TokenOrPassword = 6
};

// One task definition: a task-scheduler XML document.
class TTaskDocument {
public:
    // A new definition with no triggers and no actions.
    TTaskDocument();
    // Reads a document (UTF-8, or UTF-16 with a byte-order mark). Throws
    // ETaskServiceError(MalformedXml) for text that is no task document, and
    // (InvalidValue) for one beyond MaxTaskDocumentBytes, MaxTaskDepth or MaxTaskItems;
    // the depth is looked at before the document is parsed.
    static TTaskDocument Parse(std::string_view bytes);
    TTaskDocument(TTaskDocument&&) noexcept = default;
    TTaskDocument& operator=(TTaskDocument&&) noexcept = default;
    TTaskDocument Clone() const;

    // The document as UTF-8 text with its declaration.
    std::string Xml() const;
    pugi::xml_node Task() const { return FDoc->document_element(); }

    // Paths of element names separated by "/", below a node. Missing elements read as the
    // empty text; setting creates them in the place the schema gives them.
    static pugi::xml_node Find(pugi::xml_node parent, std::string_view path);
    static pugi::xml_node Ensure(pugi::xml_node parent, std::string_view path);
    static bool Has(pugi::xml_node parent, std::string_view path);
    static std::string Text(pugi::xml_node parent, std::string_view path);
    static void SetText(pugi::xml_node parent, std::string_view path, std::string_view value);
    static void Remove(pugi::xml_node parent, std::string_view path);
    // A new child element placed in the schema's order among its siblings.
    static pugi::xml_node AddChild(pugi::xml_node parent, std::string_view name);

    // Booleans and numbers of the document, with the service's default when absent.
    bool Bool(std::string_view path, bool defaultValue) const;
    void SetBool(std::string_view path, bool value);

    // The element that holds the principal, created on demand.
    pugi::xml_node Principal(bool create) const;
    std::vector<pugi::xml_node> Triggers() const;
    std::vector<pugi::xml_node> Actions() const;

private:
    std::unique_ptr<pugi::xml_document> FDoc;
};

// Element names of the days (Sunday first) and months in a schedule, and the mask of
// those present below a parent (bit i for names[i]).
extern const char* const TaskDayElements[7];
extern const char* const TaskMonthElements[12];
uint32_t ReadTaskNamedMask(pugi::xml_node parent, const char* const* names, int count);

// A path of an exec action (its program or its working folder) as the document means
// it: one path, blanks included, without the double quotes that may enclose it (doubled
// quotes inside become single ones).
std::string TaskExecPath(std::string_view text);

// The schedule of a trigger element, for the time-based kinds (None for the others).
TTaskSchedule TriggerSchedule(pugi::xml_node trigger);
// The next start of a definition after an instant: the earliest of its enabled triggers,
// none for a disabled task.
std::optional<time_t> TaskNextRun(const TTaskDocument& document, time_t after);

// When a definition expires: the latest end of its triggers, when every trigger has an
// end; none when one has no end (or there is no trigger).
std::optional<time_t> TaskExpiry(const TTaskDocument& document);

// Checks a definition as the service does when it is registered; throws
// ETaskServiceError with the service's code.
void ValidateTaskDocument(const TTaskDocument& document);

// The run state kept beside a task's document.
struct TTaskRunState {
    TTaskTime LastRun; // unset: never ran
    uint32_t LastResult = TaskCodes::HasNotRun;
    uint32_t MissedRuns = 0;
    time_t LastCheck = 0; // the dispatcher's last look: an instant, as local times repeat in autumn
    std::vector<std::pair<std::string, std::string>> Other; // lines kept as read
};

// What a run's state says of the program it started: its process (which leads a process
// group of its own) and when that process began, so that another process that later got
// the same number is never taken for it; the instant the run's time limit ends it.
inline constexpr const char* TaskRunPidKey = "RunPid";
inline constexpr const char* TaskRunStartKey = "RunStart";
inline constexpr const char* TaskRunDeadlineKey = "RunDeadline";
// When a process began, as "clock ticks after boot@boot id"; empty for a process that is
// gone or has ended.
std::string TaskProcessStart(pid_t pid);
// The process of the program the state names while that program still runs; 0 when none.
pid_t TaskRunningProgram(const TTaskRunState& state);
// A value of the state's other lines; empty when it has none.
std::string TaskStateValue(const TTaskRunState& state, std::string_view key);

// The name of the account the store runs tasks for (the current user).
std::string CurrentTaskUser();

// One folder of the store.
class TTaskStore {
public:
    // The store's root folder: STOWLINE_TASKS_DIR, else $XDG_DATA_HOME (or ~/.local/share)
    // + "/Stowline6/tasks".
    static std::string DefaultRoot();
    // A folder of the store by its service path ("\" the root, "\A\B" a subfolder).
    // Throws ETaskServiceError(FileNotFound) for a subfolder that does not exist; the root
    // is created when missing.
    static TTaskStore Open(const std::string& root, std::string_view folderPath);

    const std::string& Directory() const { return FDir; }
    const std::string& FolderPath() const { return FPath; }

    // File names for task names: every name maps to a distinct name that is never "." or
    // "..", holds no "/", and decodes back to the task's name.
    static std::string EncodeName(std::string_view name);
    static std::optional<std::string> DecodeName(std::string_view fileName);

    // Task names, sorted ignoring case.
    std::vector<std::string> TaskNames() const;
    std::vector<std::string> FolderNames() const;
    // The stored name that equals the name ignoring case.
    std::optional<std::string> FindTask(std::string_view name) const;
    std::optional<std::string> FindFolder(std::string_view name) const;

    // Throws ETaskServiceError(FileNotFound) for an unknown task.
    TTaskDocument Load(std::string_view name) const;
    // Creates or replaces a task after the service's checks. The account is the user
    // name given (an unknown one is refused), or the current user; the principal is
    // written accordingly. Returns the stored name (an existing task's spelling wins).
    // A refused definition leaves the store as it was.
    std::string Register(std::string_view name, const TTaskDocument& document,
                         std::string_view user, TTaskLogon logon);
    void Delete(std::string_view name);
    void CreateFolder(std::string_view name);
    void DeleteFolder(std::string_view name);

    TTaskRunState State(std::string_view name) const;
    // Reads, changes and writes a task's state under the folder's lock.
    void UpdateState(std::string_view name, const std::function<void(TTaskRunState&)>& change);
    // True while a run of the task holds its run lock, or while the program a run
    // started still runs (its runner may have been killed).
    bool IsRunning(std::string_view name) const;
    // Paths of a task's files.
    std::string DocumentPath(std::string_view name) const;
    std::string StatePath(std::string_view name) const;
    std::string RunLockPath(std::string_view name) const;
    std::string HistoryPath() const;

private:
    TTaskStore(std::string dir, std::string path);
    std::string FDir;
    std::string FPath;
};

// Holds an exclusive lock on a file (created when missing) while it lives. Holders keep
// it only while they read and write a file of the store, never while a program runs.
class TTaskFileLock {
public:
    // Waits for the lock, at most TaskLockWaitSeconds, then throws
    // ETaskServiceError(AccessDenied) saying so; with tryOnly, returns at once and Locked()
    // tells.
    explicit TTaskFileLock(const std::string& path, bool tryOnly = false);
    ~TTaskFileLock();
    TTaskFileLock(const TTaskFileLock&) = delete;
    TTaskFileLock& operator=(const TTaskFileLock&) = delete;
    bool Locked() const { return FLocked; }
    int Handle() const { return FFd; }

private:
    int FFd = -1;
    bool FLocked = false;
};

// The lock a run holds on its task while it lasts. Looking whether a task runs does not
// take the lock, so a look never makes a starting run fail.
class TTaskRunLock {
public:
    // Tries once; Locked() tells whether this run has the task.
    explicit TTaskRunLock(const std::string& path);
    ~TTaskRunLock();
    TTaskRunLock(const TTaskRunLock&) = delete;
    TTaskRunLock& operator=(const TTaskRunLock&) = delete;
    bool Locked() const { return FLocked; }
    // Whether another process holds the lock of the file.
    static bool IsHeld(const std::string& path);
    // The process that holds it: 0 for none, -1 for one this process cannot name. A lock
    // this process holds counts as none, and the look at it never drops it.
    static pid_t Holder(const std::string& path);

private:
    int FFd = -1;
    bool FLocked = false;
};

// Replaces a file with new content: a temporary file in the same folder, flushed, then
// renamed over it. Throws ETaskServiceError(WriteFault) when it cannot.
void WriteTaskFileAtomic(const std::string& path, std::string_view content);
// Appends one line to the folder's history log under the folder's lock.
void AppendTaskHistory(const TTaskStore& store, std::string_view line);
// The last whole lines of the folder's history log, at most `bytes` of them.
std::string ReadTaskHistoryTail(const TTaskStore& store, size_t bytes);

} // namespace sl
