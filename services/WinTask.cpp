/*
 * Gives callers an object view of scheduled tasks kept as XML documents in a store. A scheduler
 * opens one store folder; the folder lists its registered tasks, and each of these holds a task
 * whose actions and triggers wrap nodes of one shared document. Setters change only that document
 * in memory; it reaches the store through RegisterTask, while Run and Stop pass on the store's
 * root, the folder and the task's name. Folder operations turn store errors into a code and
 * message and rebuild the lists, so indexes taken earlier may no longer fit. The conversions at
 * the top translate between document texts, numbers and enums.
 */
#include "services/WinTask.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "services/TaskDispatcher.h"
#include "services/TaskRunner.h"
#include "services/WinTaskXml.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace sl {

using namespace TaskXml;

namespace {
TTaskStarter& Starter();
} // namespace

// ---- texts -----------------------------------------------------------------------------

uint32_t ReadTaskNumber(std::string& text) {
    // Takes the first number out of text together with whatever stands before it, so repeated
    // calls read one number after another: "PT15M" gives 15 and leaves "M". A sign is skipped like
    // any other character. Without a digit both indexes end at the text's size, so the text is
    // emptied and 0 returned.
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9'))
        ++i;
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9')
        ++j;
    int64_t value = 0;
    const bool ok = j > i && TryStrToInt64(std::string_view(text).substr(i, j - i), value) &&
                    value >= 0 && value <= int64_t(UINT32_MAX);
    // The digits are taken out even when their value does not fit 32 bits and 0 is returned, so a
    // caller reading in a loop still moves on.
    text.erase(0, j);
    return ok ? static_cast<uint32_t>(value) : 0;
}

// Returns 0 for a text that cannot be parsed. zoned may be null; when given it is always written,
// and is true only if the parse succeeded and found a zone.
TDateTime TaskStringToDateTime(std::string_view text, bool* zoned) {
    TTaskTime t;
    bool z = false;
    const bool ok = ParseTaskTime(text, t, z);
    if (zoned)
        *zoned = ok && z;
    return ok ? FromTaskTime(t) : 0;
}

// A value below 1.0 counts as no date and gives an empty text, which lets SetDate(0) remove the
// element instead of writing a date.
std::string TaskDateTimeToString(TDateTime value, bool useTimeZone) {
    if (value < 1.0)
        return {};
    return FormatTaskTime(ToTaskTime(value), useTimeZone);
}

int64_t TaskDurationToSeconds(std::string_view text) {
    return ParseTaskDuration(text);
}
std::string SecondsToTaskDuration(int64_t seconds) {
    return FormatTaskDuration(seconds);
}

// Dates before 2000 give an empty text; this covers the 0 that TaskStringToDateTime returns for a
// missing or unreadable date.
std::string TaskDateToString(TDateTime value) {
    if (value < EncodeDate(2000, 1, 1))
        return {};
    return ShortDate(value) + " " + FormatDateTime("hh:nn:ss", value, UserFormatSettings());
}

// ---- enumerations ----------------------------------------------------------------------

TWinTaskStatus TaskStatusFromState(int state) {
    // The state numbers run in another order than the status table in TaskStatusText, so they are
    // mapped one by one and not cast. Numbers outside 1 to 4 become tsUnknown.
    switch (state) {
    case 1:
        return tsDisabled;
    case 2:
        return tsQueued;
    case 3:
        return tsReady;
    case 4:
        return tsRunning;
    default:
        return tsUnknown;
    }
}

TWinTaskCompatibility TaskCompatibilityFromValue(int value) {
    // The range is checked before the cast, so a number from outside cannot become an enum value
    // that later indexes past the table in TaskCompatibilityText.
    return value >= 0 && value <= 3 ? static_cast<TWinTaskCompatibility>(value) : tcWin10;
}

TMultipleInstances MultipleInstancesFromValue(int value) {
    return value >= 0 && value <= 3 ? static_cast<TMultipleInstances>(value) : miParallel;
}

TWinTaskActionType TaskActionTypeFromValue(int value) {
    return value == 5 || value == 6 || value == 7 ? static_cast<TWinTaskActionType>(value) : taExec;
}

TWinTaskTriggerType TaskTriggerTypeFromValue(int value) {
    // 10 has no trigger type of its own: like anything above 11 or below 0 it becomes ttCustom.
    return (value >= 0 && value <= 9) || value == 11 ? static_cast<TWinTaskTriggerType>(value)
                                                     : ttCustom;
}

TLogonType LogonTypeFromValue(int value) {
    return value >= 0 && value <= 6 ? static_cast<TLogonType>(value) : ltNone;
}

TTaskPriority TaskPriorityFromValue(int value) {
    // Several numbers share one priority: 2 and 3 are tpHigher, 7 and 8 tpLower, and 4 to 6 as
    // well as numbers out of range are tpNormal.
    switch (value) {
    case 0:
        return tpTimeCritical;
    case 1:
        return tpHighest;
    case 2:
    case 3:
        return tpHigher;
    case 7:
    case 8:
        return tpLower;
    case 9:
        return tpLowest;
    case 10:
        return tpIdle;
    default:
        return tpNormal;
    }
}

int TaskPriorityToValue(TTaskPriority priority) {
    // Indexed by the enum, from idle to time critical, so the order must follow the enum's. Each
    // priority has one number here, so a round trip can change it: 8 is read as tpLower and
    // written as 7, 2 comes back as 3, and 4 as 5.
    static const int values[] = {10, 9, 7, 5, 3, 1, 0};
    return values[priority];
}

std::string TaskStatusText(TWinTaskStatus status) {
    // Indexed directly by the status, so a new enum value needs a text at the same position. The
    // table keeps the untranslated texts; translation happens at each call.
    static const char* const texts[] = {"Unknown", "Ready", "Queued", "Running", "Disabled"};
    return _(texts[status]);
}

std::string TaskActionTypeText(TWinTaskActionType type) {
    switch (type) {
    case taCom:
        return _("File handler");
    case taMail:
        return _("Send an email");
    case taMessage:
        return _("Display a message");
    default:
        return _("Start a program");
    }
}

std::string TaskTriggerTypeText(TWinTaskTriggerType type) {
    switch (type) {
    case ttEvent:
        return _("On an event");
    case ttTime:
        return _("One time");
    case ttDaily:
        return _("Daily");
    case ttWeekly:
        return _("Weekly");
    case ttMonthly:
    case ttMonthlyDow:
        return _("Monthly");
    case ttIdle:
        return _("On idle");
    case ttRegistration:
        return _("On task creation/modification");
    case ttBoot:
        return _("At startup");
    case ttLogon:
        return _("At log on");
    case ttSessionStateChange:
        return _("On session state change");
    default:
        return _("Custom trigger");
    }
}

std::string TaskCompatibilityText(TWinTaskCompatibility compatibility) {
    static const char* const texts[] = {"deprecated", "Windows XP", "Windows Vista", "Windows 7",
                                        "Windows 10"};
    return _(texts[compatibility]);
}

// ---- actions ---------------------------------------------------------------------------

TWinTaskAction::TWinTaskAction(TTaskDocumentPtr document, pugi::xml_node action)
    : FDocument(std::move(document)), FNode(action), FActionType(ActionTypeOf(action)) {}

TWinTaskActionType TWinTaskAction::ActionType() const {
    // Worked out from the node at each call, not taken from the FActionType set in the
    // constructor.
    return ActionTypeOf(FNode);
}
std::string TWinTaskAction::ActionTypeAsString() const {
    return TaskActionTypeText(ActionType());
}
std::string TWinTaskAction::Id() const {
    return FNode.attribute("id").value();
}
void TWinTaskAction::SetId(std::string_view id) {
    // An existing attribute is reused because append_attribute would add a second one of the same
    // name.
    if (id.empty())
        FNode.remove_attribute("id");
    else
        (FNode.attribute("id") ? FNode.attribute("id") : FNode.append_attribute("id"))
            .set_value(std::string(id).c_str());
}
bool TWinTaskAction::IsExec() const {
    return ActionType() == taExec;
}

std::string TWinTaskAction::ProgramPath() const {
    if (!IsExec())
        return {};
    return TaskExecPath(Doc::Text(FNode, "Command"));
}

// Does nothing for other action types. Unlike the arguments and the working folder, an empty path
// does not remove its element. The text is written as given; TaskExecPath is applied only when
// ProgramPath reads it.
void TWinTaskAction::SetProgramPath(std::string_view path) {
    if (IsExec())
        Doc::SetText(FNode, "Command", path);
}

std::string TWinTaskAction::Arguments() const {
    return IsExec() ? Doc::Text(FNode, "Arguments") : std::string();
}

void TWinTaskAction::SetArguments(std::string_view arguments) {
    if (!IsExec())
        return;
    // An empty value removes the element, so the document holds no empty Arguments.
    if (arguments.empty())
        Doc::Remove(FNode, "Arguments");
    else
        Doc::SetText(FNode, "Arguments", arguments);
}

std::string TWinTaskAction::WorkingDirectory() const {
    return IsExec() ? Doc::Text(FNode, "WorkingDirectory") : std::string();
}

void TWinTaskAction::SetWorkingDirectory(std::string_view folder) {
    if (!IsExec())
        return;
    if (folder.empty())
        Doc::Remove(FNode, "WorkingDirectory");
    else
        Doc::SetText(FNode, "WorkingDirectory", folder);
}

TWinTaskAction& TWinTaskActions::New(TWinTaskActionType type) {
    auto actions = Doc::Ensure(FDocument->Task(), "Actions");
    // Context ties the actions to the principal by its id. It is filled in only when absent and
    // when the document has a principal; an existing Context is kept.
    if (!actions.attribute("Context") && FDocument->Principal(false))
        actions.append_attribute("Context") = FDocument->Principal(false).attribute("id").value();
    const char* name = type == taCom       ? "ComHandler"
                       : type == taMail    ? "SendEmail"
                       : type == taMessage ? "ShowMessage"
                                           : "Exec";
    return Add(actions.append_child(name));
}

// Only wraps a node that is already in the document. The wrapper lives on the heap, so the
// returned reference survives later additions, but not the removal of the item.
TWinTaskAction& TWinTaskActions::Add(pugi::xml_node action) {
    FItems.push_back(std::make_unique<TWinTaskAction>(FDocument, action));
    return *FItems.back();
}

void TWinTaskActions::ClearAll() {
    // The nodes are taken out of the document while the wrappers still hold their handles;
    // clearing the list first would lose the way to them.
    for (auto& item : FItems)
        item->TaskAction().parent().remove_child(item->TaskAction());
    FItems.clear();
}

void TWinTaskActions::Remove(int index) {
    // at() throws for a bad index, a negative one included since the cast makes it huge, before
    // the document or the list has changed.
    auto node = FItems.at(static_cast<size_t>(index))->TaskAction();
    node.parent().remove_child(node);
    FItems.erase(FItems.begin() + index);
}

// ---- a task ----------------------------------------------------------------------------

TWinTask::TWinTask(TTaskDocumentPtr document)
    : FDocument(document), FActions(document), FTriggers(document), FSettings(document) {
    Refresh();
}

// Rebuilds the wrappers from the document, in its order. References to actions or triggers
// obtained before this call must not be used afterwards.
void TWinTask::Refresh() {
    FTriggers.Forget();
    FActions.Forget();
    for (auto trigger : FDocument->Triggers())
        FTriggers.Add(trigger);
    for (auto action : FDocument->Actions())
        FActions.Add(action);
    // The selection is a position, not a particular action: it stays while the index still exists
    // and becomes -1 otherwise.
    if (FSelectedAction >= FActions.Count())
        FSelectedAction = -1;
}

TWinTaskAction& TWinTask::NewAction(TWinTaskActionType type) {
    auto& action = FActions.New(type);
    // New appends, so the new action is the last one, and it becomes the selected one.
    FSelectedAction = FActions.Count() - 1;
    return action;
}

bool TWinTask::DeleteAction(int index) {
    // An index out of range counts as success, as there is nothing to delete; false is left for a
    // removal that threw.
    if (index < 0 || index >= FActions.Count())
        return true;
    try {
        FActions.Remove(index);
        // With three actions and index 2 selected, a deletion leaves two, so 2 is past the end and
        // the selection is dropped.
        if (FSelectedAction >= FActions.Count())
            FSelectedAction = -1;
        return true;
    } catch (...) {
        return false;
    }
}

TWinTaskTrigger& TWinTask::NewTrigger(TWinTaskTriggerType type) {
    auto& trigger = FTriggers.New(type);
    // The defaults get the task's own user id, which is empty when the document names none.
    trigger.SetToDefault(UserId());
    return trigger;
}

bool TWinTask::DeleteTrigger(int index) {
    if (index < 0 || index >= FTriggers.Count())
        return true;
    try {
        FTriggers.Remove(index);
        return true;
    } catch (...) {
        return false;
    }
}

int TWinTask::IndexOfApp(std::string_view appFilter) {
    // Cleared before the search, so an empty filter or a search without a match leaves no action
    // selected. A match is both selected and returned.
    FSelectedAction = -1;
    if (appFilter.empty())
        return -1;
    for (int i = 0; i < FActions.Count(); ++i) {
        const auto& action = FActions.Items(i);
        if (action.ActionType() != taExec)
            continue;
        // The program's file name: Windows paths use "\", ours "/".
        const std::string program = action.ProgramPath();
        // Only the part after the last separator of either kind is compared: "C:\Tools\app.exe" is
        // matched as "app.exe". Without a separator the whole path is the name.
        const size_t cut = program.find_last_of("/\\");
        const std::string name = cut == std::string::npos ? program : program.substr(cut + 1);
        if (SameTextUtf8(name, appFilter)) {
            FSelectedAction = i;
            break;
        }
    }
    return FSelectedAction;
}

int TWinTask::IndexOfNextExecAction(int fromIndex) {
    FSelectedAction = -1;
    // fromIndex itself is included, so a caller stepping through passes the last result plus one.
    // A negative index starts at 0; one past the end finds nothing and returns -1.
    for (int i = std::max(0, fromIndex); i < FActions.Count(); ++i)
        if (FActions.Items(i).ActionType() == taExec) {
            FSelectedAction = i;
            break;
        }
    return FSelectedAction;
}

namespace {
// Shared by the text setters below: an empty value means the element is absent, not present and
// empty.
void SetOrRemove(pugi::xml_node node, std::string_view path, std::string_view value) {
    if (value.empty())
        Doc::Remove(node, path);
    else
        Doc::SetText(node, path, value);
}
} // namespace

std::string TWinTask::Author() const {
    return Doc::Text(FDocument->Task(), "RegistrationInfo/Author");
}
void TWinTask::SetAuthor(std::string_view v) {
    SetOrRemove(FDocument->Task(), "RegistrationInfo/Author", v);
}
std::string TWinTask::Description() const {
    return Doc::Text(FDocument->Task(), "RegistrationInfo/Description");
}
void TWinTask::SetDescription(std::string_view v) {
    SetOrRemove(FDocument->Task(), "RegistrationInfo/Description", v);
}
std::string TWinTask::Documentation() const {
    return Doc::Text(FDocument->Task(), "RegistrationInfo/Documentation");
}
void TWinTask::SetDocumentation(std::string_view v) {
    SetOrRemove(FDocument->Task(), "RegistrationInfo/Documentation", v);
}
TDateTime TWinTask::Date() const {
    return TaskStringToDateTime(Doc::Text(FDocument->Task(), "RegistrationInfo/Date"));
}
void TWinTask::SetDate(TDateTime value) {
    // Written without a time zone; a value below 1.0 formats as empty and so removes the element.
    SetOrRemove(FDocument->Task(), "RegistrationInfo/Date", TaskDateTimeToString(value, false));
}
std::string TWinTask::DateAsString() const {
    return TaskDateToString(Date());
}

std::string TWinTask::DisplayName() const {
    return Doc::Text(FDocument->Principal(false), "DisplayName");
}
void TWinTask::SetDisplayName(std::string_view v) {
    SetOrRemove(FDocument->Principal(true), "DisplayName", v);
}
std::string TWinTask::GroupId() const {
    return Doc::Text(FDocument->Principal(false), "GroupId");
}
void TWinTask::SetGroupId(std::string_view v) {
    SetOrRemove(FDocument->Principal(true), "GroupId", v);
}
std::string TWinTask::Id() const {
    return FDocument->Principal(false).attribute("id").value();
}
void TWinTask::SetId(std::string_view v) {
    // Setters ask for the principal with true, since they need a node to write to; getters pass
    // false so that reading does not alter the document.
    auto principal = FDocument->Principal(true);
    // Removed first in either case, so there is never more than one id; removing an absent
    // attribute does nothing.
    principal.remove_attribute("id");
    if (!v.empty())
        principal.append_attribute("id").set_value(std::string(v).c_str());
}
std::string TWinTask::UserId() const {
    return Doc::Text(FDocument->Principal(false), "UserId");
}
void TWinTask::SetUserId(std::string_view v) {
    SetOrRemove(FDocument->Principal(true), "UserId", v);
}

namespace {
// The position is the numeric value of TLogonType, used in both directions: LogonType searches the
// table and SetLogonType indexes it. Reordering it would change the meaning of documents.
const char* const LogonNames[] = {"None",
                                  "Password",
                                  "S4U",
                                  "InteractiveToken",
                                  "Group",
                                  "ServiceAccount",
                                  "InteractiveTokenOrPassword"};
}

TLogonType TWinTask::LogonType() const {
    const std::string text = Doc::Text(FDocument->Principal(false), "LogonType");
    // A missing element and an unknown one differ: no text means ltToken, a text not in the table
    // means ltNone. The comparison is exact, including case.
    if (text.empty())
        return ltToken;
    for (int i = 0; i <= 6; ++i)
        if (text == LogonNames[i])
            return LogonTypeFromValue(i);
    return ltNone;
}
void TWinTask::SetLogonType(TLogonType value) {
    Doc::SetText(FDocument->Principal(true), "LogonType", LogonNames[value]);
}
bool TWinTask::HighestRunLevel() const {
    return Doc::Text(FDocument->Principal(false), "RunLevel") == "HighestAvailable";
}
void TWinTask::SetHighestRunLevel(bool value) {
    Doc::SetText(FDocument->Principal(true), "RunLevel",
                 value ? "HighestAvailable" : "LeastPrivilege");
}
std::string TWinTask::UserData() const {
    return Doc::Text(FDocument->Task(), "Data");
}
void TWinTask::SetUserData(std::string_view v) {
    SetOrRemove(FDocument->Task(), "Data", v);
}
std::string TWinTask::XmlText() const {
    return FDocument->Xml();
}
void TWinTask::SetXmlText(std::string_view xml) {
    // Parsed into a separate document first, so text that makes the parser throw leaves the task
    // as it was.
    TTaskDocument parsed = TTaskDocument::Parse(xml);
    // The wrappers hold nodes of the old tree and must go before it is replaced. The new content
    // is moved into the same shared document object, so everything holding that pointer sees it,
    // and Refresh wraps the new nodes.
    FTriggers.Forget();
    FActions.Forget();
    *FDocument = std::move(parsed);
    Refresh();
}
std::string TWinTask::CompatibilityAsString() const {
    return TaskCompatibilityText(FSettings.Compatibility());
}

// ---- registered tasks ------------------------------------------------------------------

namespace {
TTaskStarter& Starter() {
    // Created on first use, so it can be set from another file's static initialisation. It starts
    // empty, which makes Run and Stop use CallTaskTool.
    static TTaskStarter starter;
    return starter;
}
} // namespace

void SetTaskStarter(TTaskStarter starter) {
    // An empty starter brings back the command-line tool.
    Starter() = std::move(starter);
}

namespace {
TDispatcherCheck& DispatcherCheck() {
    static TDispatcherCheck check = EnsureDispatcher;
    return check;
}
} // namespace

void SetDispatcherCheck(TDispatcherCheck check) {
    // Unlike the starter, this is never left empty: an empty check puts EnsureDispatcher back, so
    // RegisterTask can call it without testing.
    DispatcherCheck() = check ? std::move(check) : TDispatcherCheck(EnsureDispatcher);
}

TWinRegisteredTask::TWinRegisteredTask(std::shared_ptr<const TTaskStore> store, std::string root,
                                       std::string taskName, TTaskDocument document)
    : FStore(std::move(store)), FRoot(std::move(root)), FTaskName(std::move(taskName)),
      FTask(std::make_shared<TWinTask>(std::make_shared<TTaskDocument>(std::move(document)))) {}

void TWinRegisteredTask::Refresh() {
    // The document is loaded before FTask is replaced, so a load that throws keeps the old task.
    // Whoever shares the old FTask goes on seeing the old content.
    FTask = std::make_shared<TWinTask>(std::make_shared<TTaskDocument>(FStore->Load(FTaskName)));
}

uint32_t TWinRegisteredTask::Run() {
    // Only names are passed on, so the run uses the stored document, not unsaved changes in FTask.
    // The last argument tells stop (true) from run (false).
    if (!Starter())
        return CallTaskTool(FRoot, FStore->FolderPath(), FTaskName, false);
    return Starter()(FRoot, FStore->FolderPath(), FTaskName, false);
}

uint32_t TWinRegisteredTask::Stop() {
    if (!Starter())
        return CallTaskTool(FRoot, FStore->FolderPath(), FTaskName, true);
    return Starter()(FRoot, FStore->FolderPath(), FTaskName, true);
}

bool TWinRegisteredTask::Enabled() const {
    return ReadBool(FTask->Document().Task(), "Settings/Enabled", true);
}

void TWinRegisteredTask::SetEnabled(bool value) {
    // Starts from the stored document so that unsaved changes in FTask are not registered along
    // with the switch; the Refresh at the end discards them.
    TTaskDocument document = FStore->Load(FTaskName);
    document.SetBool("Settings/Enabled", value);
    // FStore points to a const store shared with the folder; the changing calls are made on a
    // copy. The folder's methods below do the same.
    TTaskStore store = *FStore;
    store.Register(FTaskName, document, {}, static_cast<TTaskLogon>(FTask->LogonType()));
    Refresh();
}

uint32_t TWinRegisteredTask::LastResult() const {
    return FStore->State(FTaskName).LastResult;
}
TDateTime TWinRegisteredTask::LastRunTime() const {
    return FromTaskTime(FStore->State(FTaskName).LastRun);
}
TDateTime TWinRegisteredTask::NextRunTime() const {
    // Computed from the document held here, while the last run, result and missed runs are read
    // from the store's state at each call. 0 means no run is coming.
    const auto next = TaskNextRun(FTask->Document(), std::time(nullptr));
    return next ? FromInstant(*next) : 0;
}
uint32_t TWinRegisteredTask::NumberOfMissedRuns() const {
    return FStore->State(FTaskName).MissedRuns;
}
std::string TWinRegisteredTask::Path() const {
    // The root's path is already "\", so it is left out to avoid doubling it: a task T is "\T" in
    // the root and "\Office\T" in the folder "\Office".
    return (FStore->FolderPath() == "\\" ? "" : FStore->FolderPath()) + "\\" + FTaskName;
}
TWinTaskStatus TWinRegisteredTask::Status() const {
    // Disabled comes before running, so a disabled task shows as disabled even while a run holds
    // its lock. Otherwise 4 stands for running and 3 for ready, as in TaskStatusFromState.
    if (!Enabled())
        return TaskStatusFromState(1);
    return TaskStatusFromState(FStore->IsRunning(FTaskName) ? 4 : 3);
}
std::string TWinRegisteredTask::Xml() const {
    return FStore->Load(FTaskName).Xml();
}

// ---- folders ---------------------------------------------------------------------------

TWinTaskFolder::TWinTaskFolder(std::string root, TTaskStore store)
    : FRoot(std::move(root)), FStore(std::make_shared<const TTaskStore>(std::move(store))) {}

void TWinTaskFolder::Fail(const ETaskServiceError& error) {
    // The unsigned code becomes signed, so codes with the top bit set turn negative; this is what
    // the tests for results below 0 rely on.
    FErrorCode = static_cast<int32_t>(error.Code());
    FErrMsg = error.what();
}

int32_t TWinTaskFolder::Refresh() {
    // Both lists are built aside and put in place at the end, so an exception other than the one
    // caught in the loop leaves the old lists intact.
    std::vector<std::shared_ptr<TWinRegisteredTask>> tasks;
    int32_t result = 0;
    std::string message;
    for (const auto& name : FStore->TaskNames()) {
        try {
            TTaskDocument document = FStore->Load(name);
            // Hidden tasks are left out of the list, so IndexOfTask does not find them.
            if (document.Bool("Settings/Hidden", false))
                continue;
            tasks.push_back(
                std::make_shared<TWinRegisteredTask>(FStore, FRoot, name, std::move(document)));
            // The index is the position in this list, not in the store: skipped tasks take no
            // number, and the first listed one gets 0.
            tasks.back()->SetTaskIndex(static_cast<int>(tasks.size()) - 1);
        } catch (const ETaskServiceError& error) {
            // One unreadable document must not hide the others; the error is reported.
            result = static_cast<int32_t>(error.Code());
            message = name + ": " + error.what();
        }
    }
    std::vector<TWinTaskSubFolder> folders;
    const std::string base = FStore->FolderPath() == "\\" ? "" : FStore->FolderPath();
    for (const auto& name : FStore->FolderNames())
        folders.emplace_back(name, base + "\\" + name);
    FTasks = std::move(tasks);
    FFolders = std::move(folders);
    FErrorCode = result;
    FErrMsg = message;
    return result;
}

int TWinTaskFolder::IndexOfTask(std::string_view taskName) const {
    for (size_t i = 0; i < FTasks.size(); ++i)
        if (SameTextUtf8(FTasks[i]->TaskName(), taskName))
            return static_cast<int>(i);
    return -1;
}

int TWinTaskFolder::IndexOfFolder(std::string_view folderName) const {
    for (size_t i = 0; i < FFolders.size(); ++i)
        if (SameTextUtf8(FFolders[i].Name(), folderName))
            return static_cast<int>(i);
    return -1;
}

int TWinTaskFolder::RegisterTask(std::string_view taskName, const TWinTask& task,
                                 std::string_view userName, std::string_view password) {
    FErrMsg.clear();
    FErrorCode = 0;
    const TLogonType logon = task.LogonType();
    // A token logon needs no user name, so a given one is dropped before registering.
    if (logon == ltToken)
        userName = {};
    // Passwords are not kept: tasks run as the user whose store holds them.
    (void)password;
    std::string stored;
    try {
        TTaskStore store = *FStore;
        // The name the store returns is kept for the lookup at the end, in place of the one passed
        // in.
        stored =
            store.Register(taskName, task.Document(), userName, static_cast<TTaskLogon>(logon));
    } catch (const ETaskServiceError& error) {
        Fail(error);
        return -1;
    }
    // Must come before the dispatcher check: Refresh overwrites the error code and message, and
    // would wipe out NotScheduled.
    Refresh();
    std::string why;
    if (!DispatcherCheck()(FRoot, why)) {
        FErrorCode = static_cast<int32_t>(TaskCodes::NotScheduled); // registered, not scheduled
        FErrMsg = why;
    }
    // The index can be valid while the error code is NotScheduled, so callers need to look at
    // both.
    return IndexOfTask(stored);
}

bool TWinTaskFolder::DeleteTask(std::string_view taskName) {
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        TTaskStore store = *FStore;
        store.Delete(taskName);
    } catch (const ETaskServiceError& error) {
        Fail(error);
        return false;
    }
    return Refresh() >= 0;
}

int TWinTaskFolder::CreateFolder(std::string_view name) {
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        TTaskStore store = *FStore;
        store.CreateFolder(name);
    } catch (const ETaskServiceError& error) {
        Fail(error);
        return -1;
    }
    if (Refresh() < 0)
        return -1;
    // Looked up only after Refresh, since the index refers to the rebuilt list.
    return IndexOfFolder(name);
}

bool TWinTaskFolder::DeleteFolder(std::string_view name) {
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        TTaskStore store = *FStore;
        store.DeleteFolder(name);
    } catch (const ETaskServiceError& error) {
        Fail(error);
        return false;
    }
    return Refresh() >= 0;
}

std::string TWinTaskFolder::FolderName() const {
    const std::string& path = FStore->FolderPath();
    if (path == "\\")
        return {};
    // The part after the last backslash: "\Office\Reports" gives "Reports". The root has no name
    // and was answered above.
    return path.substr(path.rfind('\\') + 1);
}

// ---- the scheduler ---------------------------------------------------------------------

TWinTaskScheduler::TWinTaskScheduler(std::string root)
    : FRoot(root.empty() ? TTaskStore::DefaultRoot() : std::move(root)) {}

int32_t TWinTaskScheduler::Init() {
    if (FResult < 0)
        return FResult;
    return Refresh();
}

int32_t TWinTaskScheduler::Refresh() {
    // Dropped first, so after a failed open there is no folder, not the previous one. A caller
    // still sharing the old folder keeps it alive.
    FTaskFolder.reset();
    try {
        FTaskFolder = std::make_shared<TWinTaskFolder>(FRoot, TTaskStore::Open(FRoot, FFolder));
    } catch (const ETaskServiceError& error) {
        return static_cast<int32_t>(error.Code());
    }
    return FTaskFolder->Refresh();
}

// No process is asked: the service counts as running when the store opens at its root and the root
// is a directory we may write to and enter.
bool TWinTaskScheduler::IsRunning() const {
    try {
        TTaskStore::Open(FRoot, "\\");
    } catch (const ETaskServiceError&) {
        return false;
    }
    struct stat st {};
    return stat(FRoot.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(FRoot.c_str(), W_OK | X_OK) == 0;
}

std::unique_ptr<TWinTask> TWinTaskScheduler::NewTask() const {
    // Exists in memory only, until it is passed to a folder's RegisterTask.
    auto task = std::make_unique<TWinTask>(std::make_shared<TTaskDocument>());
    task->Settings().SetCompatibility(tcWin10);
    return task;
}

void TWinTaskScheduler::SetPath(std::string_view path) {
    // An empty path means the root folder. The result of Refresh is not passed on; a path that
    // could not be opened shows in FTaskFolder being null.
    FFolder = path.empty() ? "\\" : std::string(path);
    Refresh();
}

int32_t ConnectTaskScheduler(std::unique_ptr<TWinTaskScheduler>& scheduler,
                             const std::string& root) {
    // The caller's old scheduler is released in any case and stays null when the service is not
    // running. Once the check has passed the new one is handed over, even if Init then returns an
    // error.
    scheduler.reset();
    auto candidate = std::make_unique<TWinTaskScheduler>(root);
    if (!candidate->IsRunning())
        return static_cast<int32_t>(TaskCodes::ServiceNotRunning);
    scheduler = std::move(candidate);
    return scheduler->Init();
}

} // namespace sl
