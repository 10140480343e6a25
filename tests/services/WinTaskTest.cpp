// The wrapper's object model on the task store: properties to XML and back, the
// service's defaults, trigger sentences, registration, and documents from elsewhere.
#include "services/WinTask.h"
#include "TaskServiceTestTz.h"
#include "services/TaskDispatcher.h"
#include "services/TaskRunner.h"

#include "foundation/DateTimeUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace sl;

namespace {

// Each test connects to a store of its own in a temporary folder and works on its root folder.
// Definitions are built in memory through Scheduler and reach the disk only when Folder registers
// them, so tests of properties and sentences never touch a stored task.
class WinTaskTest : public BerlinTime {
protected:
    WinTaskTest() {
        // EXPECT is used because googletest's ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(ConnectTaskScheduler(Scheduler, Dir.Path() + "/tasks"), 0);
        Folder = Scheduler->TaskFolder();
    }
    // NewAction returns a reference to the action inside the task, so the program path set here
    // belongs to the task that is handed out.
    std::unique_ptr<TWinTask> ExecTask(const std::string& program = "/usr/bin/tool") {
        auto task = Scheduler->NewTask();
        task->NewAction(taExec).SetProgramPath(program);
        return task;
    }
    // Declared first and so destroyed last, after Folder and Scheduler, which work on the files
    // below it.
    sltest::TempDir Dir;
    std::unique_ptr<TWinTaskScheduler> Scheduler;
    std::shared_ptr<TWinTaskFolder> Folder;
};

std::string Xml(const TWinTask& task) {
    return task.XmlText();
}

} // namespace

// Nothing is set on the new task, so each value below is what a getter returns for a missing
// element. A changed default would change how documents from elsewhere behave.
TEST_F(WinTaskTest, AbsentElementsReadAsTheServiceDefaults) {
    auto task = Scheduler->NewTask();
    auto& s = task->Settings();
    EXPECT_TRUE(s.AllowDemandStart());
    EXPECT_TRUE(s.AllowHardTerminate());
    EXPECT_TRUE(s.DisallowOnBatteries());
    EXPECT_TRUE(s.StopOnBatteries());
    EXPECT_FALSE(s.RunIfMissed());
    EXPECT_FALSE(s.Hidden());
    EXPECT_EQ(s.MultipleInstances(), miIgnoreNew);
    EXPECT_EQ(s.Priority(), tpLower); // 7
    // This limit counts hours, so 72 is three days, while the idle times below count seconds: 600
    // is ten minutes and 3600 one hour.
    EXPECT_EQ(s.ExecutionTimeLimit(), 72);
    // -1 means that there is no such element, which differs from 0, a deletion without delay.
    EXPECT_EQ(s.DeleteExpiredTaskAfter(), -1);
    EXPECT_EQ(s.RestartCount(), 0);
    EXPECT_EQ(s.IdleSettings().IdleDuration(), 600);
    EXPECT_EQ(s.IdleSettings().WaitTimeout(), 3600);
    EXPECT_TRUE(s.IdleSettings().StopOnIdleEnd());
    EXPECT_FALSE(s.IdleSettings().RestartOnIdle());
    EXPECT_EQ(task->LogonType(), ltToken);
    auto& trigger = task->NewTrigger(ttMonthly);
    EXPECT_TRUE(trigger.Enabled());
    // One bit for each month, January lowest: 0xFFF has all twelve set, so a monthly trigger
    // without months runs in each of them.
    EXPECT_EQ(trigger.MonthsOfYear(), 0xFFFu);
    EXPECT_EQ(trigger.DaysInterval(), 0u); // not a daily trigger
}

TEST_F(WinTaskTest, SettingsConversions) {
    auto task = Scheduler->NewTask();
    auto& s = task->Settings();
    // -1 leaves the element out, 0 writes it as PT0S. The two must stay apart, or a task to be
    // deleted at once would be kept.
    s.SetDeleteExpiredTaskAfter(-1);
    EXPECT_EQ(Xml(*task).find("DeleteExpiredTaskAfter"), std::string::npos);
    s.SetDeleteExpiredTaskAfter(0);
    EXPECT_NE(Xml(*task).find("<DeleteExpiredTaskAfter>PT0S<"), std::string::npos);
    EXPECT_EQ(s.DeleteExpiredTaskAfter(), 0);
    // Given in hours and written in the largest unit that fits: 48 hours become P2D.
    s.SetDeleteExpiredTaskAfter(48);
    EXPECT_NE(Xml(*task).find("<DeleteExpiredTaskAfter>P2D<"), std::string::npos);
    // Replaces the whole definition, so from here on Settings() is asked for anew instead of using
    // the reference s from before.
    task->SetXmlText("<Task xmlns='http://schemas.microsoft.com/windows/2004/02/mit/task'>"
                     "<Settings><ExecutionTimeLimit>PT30M</ExecutionTimeLimit></Settings></Task>");
    // Whole hours are returned and the rest is dropped, so 30 minutes read as 0.
    EXPECT_EQ(task->Settings().ExecutionTimeLimit(), 0);
    task->SetXmlText("<Task version='1.6'/>");
    // Reading and writing are not symmetric: version 1.6 reads as tcWin10, but setting tcWin10
    // writes 1.4.
    EXPECT_EQ(task->Settings().Compatibility(), tcWin10);
    task->Settings().SetCompatibility(tcWin10);
    EXPECT_NE(Xml(*task).find("version=\"1.4\""), std::string::npos);
    task->Settings().SetCompatibility(tcWin7);
    EXPECT_EQ(task->Settings().Compatibility(), tcWin7);
    for (auto p : {tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical}) {
        task->Settings().SetPriority(p);
        EXPECT_EQ(task->Settings().Priority(), p);
    }
    // The document's priority is a number, and several numbers share one value: 7 is the default
    // and reads as tpLower, and so does 8. Setting a priority that was read can therefore change
    // the number.
    EXPECT_EQ(TaskPriorityFromValue(2), tpHigher);
    EXPECT_EQ(TaskPriorityFromValue(8), tpLower);
    EXPECT_EQ(TaskPriorityFromValue(6), tpNormal);
    EXPECT_EQ(TaskStatusFromState(4), tsRunning);
    EXPECT_EQ(TaskStatusFromState(0), tsUnknown);
    // A number without a value of its own gives a fallback, not an error: 9 as an instances policy
    // reads as miParallel, 7 as a logon type as ltNone.
    EXPECT_EQ(TaskTriggerTypeFromValue(10), ttCustom);
    EXPECT_EQ(MultipleInstancesFromValue(9), miParallel);
    EXPECT_EQ(TaskActionTypeFromValue(3), taExec);
    EXPECT_EQ(LogonTypeFromValue(7), ltNone);
}

TEST_F(WinTaskTest, MasksGoToXmlAndBack) {
    auto task = ExecTask();
    auto& weekly = task->NewTrigger(ttWeekly);
    // Sunday is bit 0, so 2 is Monday and 32 is Friday. The mask 34 must survive the next two
    // calls: 0 names no day, and 128 lies beyond Saturday's 64.
    weekly.SetDaysOfWeek(2 | 32);
    weekly.SetDaysOfWeek(0);   // ignored
    weekly.SetDaysOfWeek(128); // ignored
    weekly.SetWeeksInterval(2);
    auto& monthly = task->NewTrigger(ttMonthly);
    // Bits 0 to 30 are the days 1 to 31; bit 31 is the last day of the month, whatever its number.
    monthly.SetDaysOfMonth(0x80000000u); // only the last day
    // December is 2048, so 4096 names no month and the call changes nothing.
    monthly.SetMonthsOfYear(4096);       // ignored
    monthly.SetMonthsOfYear(1 | 2048);
    auto& dow = task->NewTrigger(ttMonthlyDow);
    // Bit 0 is the first week and 0x10 the last one, which is written as Last and not as a number.
    dow.SetWeeksOfMonth(1 | 0x10);
    dow.SetDaysOfWeek(32);
    auto& daily = task->NewTrigger(ttDaily);
    daily.SetDaysInterval(3);
    daily.SetDaysInterval(-1); // ignored

    // Read back from the text, through a fresh definition.
    auto copy = Scheduler->NewTask();
    // Going through the text proves that the masks are in the XML and not just remembered by the
    // objects that were set.
    copy->SetXmlText(task->XmlText());
    ASSERT_EQ(copy->TriggerCount(), 4);
    // The triggers keep the order in which they were added, and the indexes below rely on that.
    EXPECT_EQ(copy->GetTrigger(0).TriggerType(), ttWeekly);
    EXPECT_EQ(copy->GetTrigger(0).DaysOfWeek(), 2u | 32u);
    EXPECT_EQ(copy->GetTrigger(0).WeeksInterval(), 2u);
    EXPECT_EQ(copy->GetTrigger(1).DaysOfMonth(), 0x80000000u);
    EXPECT_TRUE(copy->GetTrigger(1).RunOnLastDayOfMonth());
    EXPECT_EQ(copy->GetTrigger(1).MonthsOfYear(), 1u | 2048u);
    EXPECT_EQ(copy->GetTrigger(2).WeeksOfMonth(), 1u | 0x10u);
    EXPECT_TRUE(copy->GetTrigger(2).RunOnLastWeekOfMonth());
    EXPECT_EQ(copy->GetTrigger(2).DaysOfWeek(), 32u);
    EXPECT_EQ(copy->GetTrigger(3).DaysInterval(), 3u);
    const std::string xml = copy->XmlText();
    EXPECT_NE(xml.find("<Day>Last</Day>"), std::string::npos);
    EXPECT_NE(xml.find("<Week>Last</Week>"), std::string::npos);
    EXPECT_NE(xml.find("<Monday />"), std::string::npos);
    EXPECT_NE(xml.find("<December />"), std::string::npos);
    // Taking the last day away keeps the rest.
    copy->GetTrigger(2).SetRunOnLastWeekOfMonth(false);
    // 0x11 without the last week's 0x10 leaves 1, the first week.
    EXPECT_EQ(copy->GetTrigger(2).WeeksOfMonth(), 1u);
}

TEST_F(WinTaskTest, TriggerSentences) {
    // The format settings are shared by the whole process. They are fixed here because the
    // sentences contain dates and times in the user's format.
    SetUserFormatSettings(LocaleFormatSettings("C"));
    auto task = ExecTask();
    const TDateTime start = EncodeDateTime(2024, 5, 1, 7, 30, 0);
    // The return type is written out because a lambda would otherwise return a copy, and the
    // setters below would miss the task. The references are kept while more triggers are added, so
    // NewTrigger must not move the earlier ones.
    auto make = [&](TWinTaskTriggerType type) -> TWinTaskTrigger& {
        auto& t = task->NewTrigger(type);
        t.SetStartTime(start);
        return t;
    };
    auto& once = make(ttTime);
    auto& daily1 = make(ttDaily);
    // Both daily triggers repeat every hour, but only the sentence of daily2 says so; that of
    // daily1, with its eight hours, stops after "every day".
    daily1.SetInterval(3600);
    daily1.SetDuration(8 * 3600);
    auto& daily2 = make(ttDaily);
    daily2.SetDaysInterval(2);
    daily2.SetInterval(3600);
    // 86400 seconds are exactly one day, and the sentence names the duration in days.
    daily2.SetDuration(86400);
    auto& weekly = make(ttWeekly);
    weekly.SetDaysOfWeek(2 | 32);
    auto& weekly3 = make(ttWeekly);
    weekly3.SetDaysOfWeek(1);
    weekly3.SetWeeksInterval(3);
    auto& monthly = make(ttMonthly);
    // Bit 0 is day 1 and the top bit the last day, hence "on 1, Last". The month mask 8 is bit 3,
    // April.
    monthly.SetDaysOfMonth(1 | 0x80000000u);
    monthly.SetMonthsOfYear(8);
    auto& dow = make(ttMonthlyDow);
    dow.SetWeeksOfMonth(0x10);
    dow.SetDaysOfWeek(32);
    dow.SetMonthsOfYear(2);
    auto& logon = task->NewTrigger(ttLogon);
    logon.SetStartTime(0);
    auto& session = task->NewTrigger(ttSessionStateChange);
    // Each trigger is paired with its full sentence. The logon trigger is left out because its
    // sentence is checked in parts below.
    const std::pair<TWinTaskTrigger*, std::string> cases[] = {
        {&once, "At 07:30 on 2024-05-01"},
        {&daily1, "At 07:30 every day"},
        {&daily2, "At 07:30 every 2 days - After triggered, repeat every 1 hour for a duration "
                  "of 1 day"},
        {&weekly, "At 07:30 every Monday, Friday of every week, starting 2024-05-01"},
        {&weekly3, "At 07:30 every Sunday of every 3 weeks, starting 2024-05-01"},
        {&monthly, "At 07:30 on 1, Last of April, starting 2024-05-01"},
        {&dow, "Runs on the Last Friday, each February starting 2024-05-01"},
        {&session, "Unknown"},
    };
    for (auto& [trigger, sentence] : cases)
        EXPECT_EQ(trigger->TriggerString(), sentence);
    // rfind limited to position 0 is a test for the beginning; the text after it is not compared
    // here.
    EXPECT_EQ(logon.TriggerString().rfind("At logon of ", 0), 0u);
    logon.SetLogonUserId("");
    EXPECT_EQ(logon.TriggerString(), "At logon of any user");
    // Reached even when a sentence differs, since the checks above are EXPECTs; otherwise the
    // fixed format would stay on for the tests that follow.
    SetUserFormatSettings(LocaleFormatSettings(""));
}

// The search takes the part after the last slash or backslash, ignores case and quotes, and wants
// the whole name. Action 0 fails because of its .bak ending; actions 1 and 2 both match, and the
// first match wins.
TEST_F(WinTaskTest, IndexOfAppComparesTheFileName) {
    auto task = Scheduler->NewTask();
    task->NewAction(taExec).SetProgramPath("C:\\Apps\\tool.exe.bak");
    task->NewAction(taExec).SetProgramPath("\"C:\\Apps\\TOOL.EXE\"");
    task->NewAction(taExec).SetProgramPath("/opt/x/tool.exe");
    EXPECT_EQ(task->IndexOfApp("tool.exe"), 1);
    // The search has a side effect: the action it found becomes the selected one.
    EXPECT_EQ(task->SelectedAction(), 1);
    EXPECT_EQ(task->IndexOfApp(""), -1);
    EXPECT_EQ(task->IndexOfApp("ool.exe"), -1);
    // The quotes are gone from the path that is read back, while the letters keep their case.
    EXPECT_EQ(task->GetAction(1).ProgramPath(), "C:\\Apps\\TOOL.EXE");
}

TEST_F(WinTaskTest, RegisterListRefreshAndDelete) {
    auto task = ExecTask();
    task->SetDescription("This task was created by Stowline");
    task->NewTrigger(ttDaily).SetStartTime(EncodeDateTime(2024, 5, 1, 7, 30, 0));
    // The result is the task's index in the folder, so 0 is success here and -1 would be a
    // failure.
    EXPECT_EQ(Folder->RegisterTask("Schedule-Nightly", *task, "", ""), 0);
    EXPECT_EQ(Folder->FolderName(), "");
    EXPECT_EQ(Folder->FolderPath(), "\\");
    auto registered = Folder->GetTask(0);
    EXPECT_EQ(registered->TaskName(), "Schedule-Nightly");
    EXPECT_EQ(registered->Path(), "\\Schedule-Nightly");
    EXPECT_EQ(registered->Status(), tsReady);
    EXPECT_EQ(registered->LastResult(), TaskCodes::HasNotRun);
    // The start is in the past, but a daily trigger without an end has a next run after any
    // moment. A one-time trigger would not do for this check.
    EXPECT_GT(registered->NextRunTime(), Now());
    EXPECT_EQ(Folder->IndexOfTask("schedule-nightly"), 0);

    // A refresh replaces the lists; what a caller holds stays usable.
    auto definition = registered->DefinitionPtr();
    ASSERT_EQ(Folder->RegisterTask("Starter-Group", *task, "", ""), 1);
    EXPECT_EQ(definition->Description(), "This task was created by Stowline");
    EXPECT_EQ(registered->TaskName(), "Schedule-Nightly");

    // The same name in other letters updates the task.
    EXPECT_EQ(Folder->RegisterTask("SCHEDULE-NIGHTLY", *task, "", ""), 0);
    EXPECT_EQ(Folder->TaskCount(), 2);
    EXPECT_TRUE(Folder->DeleteTask("starter-group"));
    EXPECT_EQ(Folder->TaskCount(), 1);
    EXPECT_FALSE(Folder->DeleteTask("starter-group"));
    // ErrorCode is signed while the codes are unsigned with the top bit set, so the comparison
    // needs the cast.
    EXPECT_EQ(static_cast<uint32_t>(Folder->ErrorCode()), TaskCodes::FileNotFound);

    // This object was fetched before several refreshes and still acts on the stored task. Once
    // disabled, the task has no next run, which reads as 0.
    registered->SetEnabled(false);
    EXPECT_EQ(registered->Status(), tsDisabled);
    EXPECT_EQ(registered->NextRunTime(), 0);

    EXPECT_EQ(Folder->CreateFolder("Sub"), 0);
    EXPECT_EQ(Folder->GetFolder(0).Path(), "\\Sub");
    // A tick leaves its lock in every folder it looked into; that is no content.
    TickTasks(Folder->Store(), time(nullptr), TTaskConditions{});
    // Folder names ignore case as well: "sub" deletes "Sub", although the tick's lock file is in
    // it.
    EXPECT_TRUE(Folder->DeleteFolder("sub"));
    EXPECT_EQ(Folder->FolderCount(), 0);
}

TEST_F(WinTaskTest, RefusedRegistrationsLeaveTheStoreAsItWas) {
    auto good = ExecTask();
    ASSERT_EQ(Folder->RegisterTask("Kept", *good, "", ""), 0);
    // The stored bytes are kept for comparison, so even a rewrite with the same meaning but
    // another layout would be noticed.
    const std::string before = sltest::ReadFile(Folder->Store().DocumentPath("Kept"));

    // Each of the four tasks breaks a single rule, so the code that comes back can be traced to
    // that rule. Here the interval is two hours and the duration one.
    auto repeat = ExecTask();
    auto& t = repeat->NewTrigger(ttDaily);
    t.SetInterval(2 * 3600);
    t.SetDuration(3600); // the interval is longer than the duration
    auto noCommand = ExecTask("");
    auto ending = ExecTask();
    auto& e = ending->NewTrigger(ttTime);
    e.SetStartTime(EncodeDateTime(2024, 5, 2, 0, 0, 0));
    // The end is one day before the start, so no occurrence could ever lie between them.
    e.SetEndTime(EncodeDateTime(2024, 5, 1, 0, 0, 0));
    auto tooOften = ExecTask();
    // The interval counts seconds: 30 is half a minute, below the shortest one allowed.
    tooOften->NewTrigger(ttDaily).SetInterval(30);
    // The label shows which case failed; the rest is what goes into the registration and the code
    // expected from it.
    struct Case {
        const char* what;
        TWinTask* task;
        const char* user;
        uint32_t code;
    } cases[] = {
        {"interval longer than duration", repeat.get(), "", TaskCodes::InvalidValue},
        {"empty command", noCommand.get(), "", TaskCodes::MissingNode},
        {"end before start", ending.get(), "", TaskCodes::InvalidValue},
        {"interval below a minute", tooOften.get(), "", TaskCodes::InvalidValue},
        {"unknown account", good.get(), "NOBODY\\no-such-user-here", TaskCodes::UnknownAccount},
    };
    // The last case uses the very task that was registered at the start, so its refusal comes from
    // the account. All cases aim at the existing name, where a half-done update would do harm.
    for (auto& c : cases) {
        c.task->SetLogonType(ltPassword);
        EXPECT_EQ(Folder->RegisterTask("Kept", *c.task, c.user, "secret"), -1) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(Folder->ErrorCode()), c.code) << c.what;
        EXPECT_FALSE(Folder->ErrorMessage().empty());
        EXPECT_EQ(sltest::ReadFile(Folder->Store().DocumentPath("Kept")), before) << c.what;
    }
    EXPECT_EQ(Folder->TaskCount(), 1);
    // The folder holds just the lock and the one document, so a refused registration leaves no
    // temporary or half-written file.
    EXPECT_EQ(sltest::FolderEntries(Folder->Store().Directory()),
              (std::vector<std::string>{".lock", "Kept.xml"}));
}

TEST_F(WinTaskTest, TaskNamesNeverLeaveTheStore) {
    auto task = ExecTask();
    // The dots and slashes would lead out of the folder if used as file names. "a/b" and "a%2Fb"
    // are both here because an encoding that left the percent sign alone could give them the same
    // file.
    const std::string names[] = {"..", ".", "a/b", "../x", "a%2Fb", "A b", "Ünïcode", "x\\y"};
    for (const auto& name : names)
        EXPECT_GE(Folder->RegisterTask(name, *task, "", ""), 0) << name;
    // Eight names make eight tasks, so no two of them were stored under the same file name.
    EXPECT_EQ(Folder->TaskCount(), static_cast<int>(std::size(names)));
    for (const auto& name : names) {
        EXPECT_GE(Folder->IndexOfTask(name), 0) << name;
        const std::string file = TTaskStore::EncodeName(name);
        EXPECT_EQ(file.find('/'), std::string::npos);
        // Without a leading dot, a task can neither be "." or ".." nor take the name of one of the
        // store's own files, such as .lock.
        EXPECT_NE(file[0], '.');
        // Decoding must give back the exact name, as the file name is where the store gets a
        // listed task's name from.
        EXPECT_EQ(TTaskStore::DecodeName(file), name);
    }
    // Nothing was written outside the store's folder.
    EXPECT_EQ(sltest::FolderEntries(Dir.Path()), (std::vector<std::string>{"tasks"}));
}

// Sets as many properties as possible, registers the task and lets xmllint check the stored file.
// A misplaced, misspelt or badly formatted element then fails here and not when another system
// imports the document.
TEST_F(WinTaskTest, DocumentsWeWritePassTheSchemaCheck) {
    auto task = ExecTask("/usr/bin/tool");
    task->GetAction(0).SetArguments("/lang:de \"a b\"");
    task->GetAction(0).SetWorkingDirectory("/tmp");
    task->SetDescription("This task was created by Stowline");
    task->SetAuthor("me");
    task->SetDate(EncodeDateTime(2024, 5, 1, 7, 0, 0));
    task->SetUserData("tag");
    task->SetHighestRunLevel(true);
    auto& s = task->Settings();
    s.SetRunIfMissed(true);
    s.SetDeleteExpiredTaskAfter(0);
    s.SetExecutionTimeLimit(2);
    // The interval and the count belong together: the schema requires both inside
    // RestartOnFailure.
    s.SetRestartInterval(5);
    s.SetRestartCount(3);
    s.SetPriority(tpIdle);
    s.SetMultipleInstances(miQueue);
    s.IdleSettings().SetWaitTimeout(7200);
    s.IdleSettings().SetRestartOnIdle(true);
    // Every trigger type gets every setter, also those that do not apply to it. A setter that does
    // not fit must leave no element behind, for the schema takes RandomDelay only in time and
    // calendar triggers and Delay only in boot and logon triggers.
    for (auto type : {ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow, ttLogon, ttBoot}) {
        auto& t = task->NewTrigger(type);
        t.SetStartTime(EncodeDateTime(2024, 5, 1, 7, 30, 0));
        t.SetEndTime(EncodeDateTime(2025, 5, 1, 7, 30, 0));
        t.SetInterval(3600);
        t.SetDuration(8 * 3600);
        t.SetStopAtDurationEnd(true);
        t.SetExecutionTimeLimit(1800);
        t.SetRandomDelay(60);
        t.SetDelay(30);
        t.SetDaysOfWeek(2);
        t.SetDaysOfMonth(1 | 0x80000000u);
        t.SetMonthsOfYear(3);
        t.SetWeeksOfMonth(0x11);
        t.SetEnabled(true);
    }
    ASSERT_EQ(Folder->RegisterTask("Checked", *task, "", ""), 0);
    // The check reads the file in the store, so what registration adds, such as the principal, is
    // covered too.
    const std::string stored = Folder->Store().DocumentPath("Checked");
    const std::string schema = Dir / "task.xsd";
    // Sections declared with xs:all may have their elements in any order, but triggers and actions
    // are sequences: Repetition comes before StartBoundary, and the elements of a trigger's type
    // come after Enabled. The Context of Actions is an IDREF, so it must match an id in the same
    // document. A new element in the writer needs an entry here as well.
    sltest::WriteFile(schema, R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
  xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task"
  targetNamespace="http://schemas.microsoft.com/windows/2004/02/mit/task"
  elementFormDefault="qualified">
 <xs:element name="Task"><xs:complexType><xs:all>
  <xs:element name="RegistrationInfo" minOccurs="0"><xs:complexType><xs:all>
   <xs:element name="URI" type="xs:string" minOccurs="0"/>
   <xs:element name="Date" type="xs:dateTime" minOccurs="0"/>
   <xs:element name="Author" type="xs:string" minOccurs="0"/>
   <xs:element name="Description" type="xs:string" minOccurs="0"/>
   <xs:element name="Documentation" type="xs:string" minOccurs="0"/>
  </xs:all></xs:complexType></xs:element>
  <xs:element name="Triggers" minOccurs="0"><xs:complexType>
   <xs:choice minOccurs="0" maxOccurs="48">
    <xs:element name="TimeTrigger"><xs:complexType><xs:complexContent>
     <xs:extension base="base"><xs:sequence>
      <xs:element name="RandomDelay" type="xs:duration" minOccurs="0"/>
     </xs:sequence></xs:extension></xs:complexContent></xs:complexType></xs:element>
    <xs:element name="CalendarTrigger"><xs:complexType><xs:complexContent>
     <xs:extension base="base"><xs:sequence>
      <xs:element name="RandomDelay" type="xs:duration" minOccurs="0"/>
      <xs:choice>
       <xs:element name="ScheduleByDay"><xs:complexType><xs:sequence>
        <xs:element name="DaysInterval" type="xs:unsignedShort" minOccurs="0"/>
       </xs:sequence></xs:complexType></xs:element>
       <xs:element name="ScheduleByWeek"><xs:complexType><xs:sequence>
        <xs:element name="WeeksInterval" type="xs:unsignedByte" minOccurs="0"/>
        <xs:element name="DaysOfWeek" type="days" minOccurs="0"/>
       </xs:sequence></xs:complexType></xs:element>
       <xs:element name="ScheduleByMonth"><xs:complexType><xs:sequence>
        <xs:element name="DaysOfMonth" minOccurs="0"><xs:complexType><xs:sequence>
         <xs:element name="Day" type="dayOfMonth" maxOccurs="32"/>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="Months" type="months" minOccurs="0"/>
       </xs:sequence></xs:complexType></xs:element>
       <xs:element name="ScheduleByMonthDayOfWeek"><xs:complexType><xs:sequence>
        <xs:element name="Weeks" minOccurs="0"><xs:complexType><xs:sequence>
         <xs:element name="Week" type="week" maxOccurs="5"/>
        </xs:sequence></xs:complexType></xs:element>
        <xs:element name="DaysOfWeek" type="days"/>
        <xs:element name="Months" type="months" minOccurs="0"/>
       </xs:sequence></xs:complexType></xs:element>
      </xs:choice>
     </xs:sequence></xs:extension></xs:complexContent></xs:complexType></xs:element>
    <xs:element name="BootTrigger"><xs:complexType><xs:complexContent>
     <xs:extension base="base"><xs:sequence>
      <xs:element name="Delay" type="xs:duration" minOccurs="0"/>
     </xs:sequence></xs:extension></xs:complexContent></xs:complexType></xs:element>
    <xs:element name="LogonTrigger"><xs:complexType><xs:complexContent>
     <xs:extension base="base"><xs:sequence>
      <xs:element name="UserId" type="xs:string" minOccurs="0"/>
      <xs:element name="Delay" type="xs:duration" minOccurs="0"/>
     </xs:sequence></xs:extension></xs:complexContent></xs:complexType></xs:element>
   </xs:choice></xs:complexType></xs:element>
  <xs:element name="Principals" minOccurs="0"><xs:complexType><xs:sequence>
   <xs:element name="Principal"><xs:complexType><xs:all>
    <xs:element name="UserId" type="xs:string" minOccurs="0"/>
    <xs:element name="LogonType" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string">
     <xs:enumeration value="S4U"/><xs:enumeration value="Password"/>
     <xs:enumeration value="InteractiveToken"/><xs:enumeration value="InteractiveTokenOrPassword"/>
     <xs:enumeration value="Group"/><xs:enumeration value="ServiceAccount"/>
     <xs:enumeration value="None"/>
    </xs:restriction></xs:simpleType></xs:element>
    <xs:element name="GroupId" type="xs:string" minOccurs="0"/>
    <xs:element name="DisplayName" type="xs:string" minOccurs="0"/>
    <xs:element name="RunLevel" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string">
     <xs:enumeration value="LeastPrivilege"/><xs:enumeration value="HighestAvailable"/>
    </xs:restriction></xs:simpleType></xs:element>
   </xs:all><xs:attribute name="id" type="xs:ID"/></xs:complexType></xs:element>
  </xs:sequence></xs:complexType></xs:element>
  <xs:element name="Settings" minOccurs="0"><xs:complexType><xs:all>
   <xs:element name="AllowStartOnDemand" type="xs:boolean" minOccurs="0"/>
   <xs:element name="RestartOnFailure" minOccurs="0"><xs:complexType><xs:sequence>
    <xs:element name="Interval" type="xs:duration"/>
    <xs:element name="Count" type="xs:unsignedByte"/>
   </xs:sequence></xs:complexType></xs:element>
   <xs:element name="MultipleInstancesPolicy" minOccurs="0"><xs:simpleType>
    <xs:restriction base="xs:string"><xs:enumeration value="Parallel"/>
     <xs:enumeration value="Queue"/><xs:enumeration value="IgnoreNew"/>
     <xs:enumeration value="StopExisting"/></xs:restriction></xs:simpleType></xs:element>
   <xs:element name="DisallowStartIfOnBatteries" type="xs:boolean" minOccurs="0"/>
   <xs:element name="StopIfGoingOnBatteries" type="xs:boolean" minOccurs="0"/>
   <xs:element name="AllowHardTerminate" type="xs:boolean" minOccurs="0"/>
   <xs:element name="StartWhenAvailable" type="xs:boolean" minOccurs="0"/>
   <xs:element name="RunOnlyIfNetworkAvailable" type="xs:boolean" minOccurs="0"/>
   <xs:element name="WakeToRun" type="xs:boolean" minOccurs="0"/>
   <xs:element name="Enabled" type="xs:boolean" minOccurs="0"/>
   <xs:element name="Hidden" type="xs:boolean" minOccurs="0"/>
   <xs:element name="DeleteExpiredTaskAfter" type="xs:duration" minOccurs="0"/>
   <xs:element name="IdleSettings" minOccurs="0"><xs:complexType><xs:all>
    <xs:element name="Duration" type="xs:duration" minOccurs="0"/>
    <xs:element name="WaitTimeout" type="xs:duration" minOccurs="0"/>
    <xs:element name="StopOnIdleEnd" type="xs:boolean" minOccurs="0"/>
    <xs:element name="RestartOnIdle" type="xs:boolean" minOccurs="0"/>
   </xs:all></xs:complexType></xs:element>
   <xs:element name="ExecutionTimeLimit" type="xs:duration" minOccurs="0"/>
   <xs:element name="Priority" type="xs:byte" minOccurs="0"/>
   <xs:element name="RunOnlyIfIdle" type="xs:boolean" minOccurs="0"/>
  </xs:all></xs:complexType></xs:element>
  <xs:element name="Data" type="xs:string" minOccurs="0"/>
  <xs:element name="Actions"><xs:complexType><xs:sequence>
   <xs:element name="Exec" maxOccurs="32"><xs:complexType><xs:sequence>
    <xs:element name="Command" type="nonEmpty"/>
    <xs:element name="Arguments" type="xs:string" minOccurs="0"/>
    <xs:element name="WorkingDirectory" type="xs:string" minOccurs="0"/>
   </xs:sequence><xs:attribute name="id" type="xs:ID"/></xs:complexType></xs:element>
  </xs:sequence><xs:attribute name="Context" type="xs:IDREF"/></xs:complexType></xs:element>
 </xs:all><xs:attribute name="version" type="xs:string"/></xs:complexType></xs:element>
 <xs:complexType name="base"><xs:sequence>
  <xs:element name="Repetition" minOccurs="0"><xs:complexType><xs:sequence>
   <xs:element name="Interval" type="xs:duration"/>
   <xs:element name="Duration" type="xs:duration" minOccurs="0"/>
   <xs:element name="StopAtDurationEnd" type="xs:boolean" minOccurs="0"/>
  </xs:sequence></xs:complexType></xs:element>
  <xs:element name="StartBoundary" type="xs:dateTime" minOccurs="0"/>
  <xs:element name="EndBoundary" type="xs:dateTime" minOccurs="0"/>
  <xs:element name="ExecutionTimeLimit" type="xs:duration" minOccurs="0"/>
  <xs:element name="Enabled" type="xs:boolean" minOccurs="0"/>
 </xs:sequence><xs:attribute name="id" type="xs:ID"/></xs:complexType>
 <xs:complexType name="days"><xs:sequence>
  <xs:element name="Sunday" minOccurs="0"/><xs:element name="Monday" minOccurs="0"/>
  <xs:element name="Tuesday" minOccurs="0"/><xs:element name="Wednesday" minOccurs="0"/>
  <xs:element name="Thursday" minOccurs="0"/><xs:element name="Friday" minOccurs="0"/>
  <xs:element name="Saturday" minOccurs="0"/></xs:sequence></xs:complexType>
 <xs:complexType name="months"><xs:sequence>
  <xs:element name="January" minOccurs="0"/><xs:element name="February" minOccurs="0"/>
  <xs:element name="March" minOccurs="0"/><xs:element name="April" minOccurs="0"/>
  <xs:element name="May" minOccurs="0"/><xs:element name="June" minOccurs="0"/>
  <xs:element name="July" minOccurs="0"/><xs:element name="August" minOccurs="0"/>
  <xs:element name="September" minOccurs="0"/><xs:element name="October" minOccurs="0"/>
  <xs:element name="November" minOccurs="0"/><xs:element name="December" minOccurs="0"/>
 </xs:sequence></xs:complexType>
 <xs:simpleType name="dayOfMonth"><xs:union><xs:simpleType><xs:restriction base="xs:byte">
  <xs:minInclusive value="1"/><xs:maxInclusive value="31"/></xs:restriction></xs:simpleType>
  <xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="Last"/>
  </xs:restriction></xs:simpleType></xs:union></xs:simpleType>
 <xs:simpleType name="week"><xs:restriction base="xs:string">
  <xs:enumeration value="1"/><xs:enumeration value="2"/><xs:enumeration value="3"/>
  <xs:enumeration value="4"/><xs:enumeration value="Last"/></xs:restriction></xs:simpleType>
 <xs:simpleType name="nonEmpty"><xs:restriction base="xs:string"><xs:minLength value="1"/>
 </xs:restriction></xs:simpleType>
</xs:schema>
)");
    // Needs xmllint in the search path. --noout suppresses the document itself, and a document
    // that does not fit the schema gives a non-zero exit code; both the findings and the document
    // go into the failure message.
    const auto check = sltest::Run({"xmllint", "--noout", "--schema", schema, stored});
    EXPECT_EQ(check.ExitCode, 0) << check.Output << sltest::ReadFile(stored);
}

TEST_F(WinTaskTest, Utf16DocumentFromWindowsKeepsUnknownElements) {
    // The declaration says UTF-16 although this literal is not; it becomes true with the
    // conversion below.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
        "<Task version=\"1.4\" "
        "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
        "  <RegistrationInfo><URI>\\Quillsafe-Default</URI></RegistrationInfo>\r\n"
        "  <Principals><Principal id=\"Author\"><UserId>S-1-5-21-100-200-300-1001</UserId>"
        "<LogonType>InteractiveToken</LogonType></Principal></Principals>\r\n"
        "  <Settings><UseUnifiedSchedulingEngine>true</UseUnifiedSchedulingEngine>"
        "<StartWhenAvailable>true</StartWhenAvailable></Settings>\r\n"
        "  <Actions Context=\"Author\"><Exec><Command>\"C:\\Program Files\\Stowline\\"
        "Quillsafe.exe\"</Command><Arguments>Default \u00e4</Arguments></Exec></Actions>\r\n"
        "</Task>\r\n";
    // UTF-16LE with its byte-order mark, as the system's export writes it.
    std::string utf16 = "\xff\xfe";
    for (size_t i = 0; i < text.size();) {
        unsigned c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : 2;
        if (len == 2)
            c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        // Low byte first, to match the byte-order mark FF FE.
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
        i += len;
    }
    auto task = Scheduler->NewTask();
    task->SetXmlText(utf16);
    // RunIfMissed reads the element StartWhenAvailable, whose default is false, so true shows that
    // the document was really parsed.
    EXPECT_TRUE(task->Settings().RunIfMissed());
    EXPECT_EQ(task->GetAction(0).ProgramPath(), "C:\\Program Files\\Stowline\\Quillsafe.exe");
    EXPECT_EQ(task->GetAction(0).Arguments(), "Default \u00e4");
    // Changes one setting, so that the document is edited and written anew and the unknown element
    // has to survive that.
    task->Settings().SetWakeToRun(true);
    ASSERT_EQ(Folder->RegisterTask("Quillsafe-Default", *task, "", ""), 0);
    const std::string written = Folder->GetTask(0)->Xml();
    EXPECT_NE(written.find("<UseUnifiedSchedulingEngine>true</UseUnifiedSchedulingEngine>"),
              std::string::npos);
    // The declaration must follow the new encoding: with UTF-16 left in it, a reader would take
    // the stored bytes for something else.
    EXPECT_NE(written.find("encoding=\"UTF-8\""), std::string::npos);
    // The document names an account by a SID from another machine; registering without a user
    // replaces it with the current one.
    EXPECT_EQ(Folder->GetTask(0)->Definition().UserId(), CurrentTaskUser());
    EXPECT_TRUE(Folder->GetTask(0)->Definition().Settings().WakeToRun());
}

TEST_F(WinTaskTest, RegisteringSaysSoWhenNothingWillStartTheTasks) {
    std::vector<std::string> roots;
    // The check is called with the store's root and gives its reason through why. It holds
    // references to this test's locals, so it must be taken out again before the test ends.
    SetDispatcherCheck([&](const std::string& root, std::string& why) {
        roots.push_back(root);
        why = "no user service manager and no crontab";
        return false;
    });
    auto task = ExecTask();
    // The task is stored all the same and its index returned. The missing dispatcher shows only in
    // ErrorCode and ErrorMessage, so a caller that looks at the index alone will not notice it.
    EXPECT_EQ(Folder->RegisterTask("Unattended", *task, "", ""), 0);
    EXPECT_EQ(static_cast<uint32_t>(Folder->ErrorCode()), 0x00041305u);
    EXPECT_EQ(Folder->ErrorMessage(), "no user service manager and no crontab");
    // Exactly one entry: a registration asks once, and for the scheduler's root.
    EXPECT_EQ(roots, (std::vector<std::string>{Scheduler->Root()}));
    SetDispatcherCheck(nullptr);
    // The default leaves stores other than the user's own alone.
    EXPECT_EQ(Folder->RegisterTask("Unattended", *task, "", ""), 0);
    // The code of the registration before must not linger, so a later success sets it back to 0.
    EXPECT_EQ(Folder->ErrorCode(), 0);
}

TEST_F(WinTaskTest, RunAndStopGoThroughTheTool) {
    auto task = ExecTask(sltest::StandinPath());
    ASSERT_EQ(Folder->RegisterTask("Standin", *task, "", ""), 0);
    auto registered = Folder->GetTask(0);
    // 600000 ms are ten minutes, far longer than the test takes, so the program is still running
    // when it is stopped.
    sltest::EnvGuard sleep("STANDIN_SLEEP_MS", "600000");
    // Runs here take the double fork, whatever user service manager the machine has.
    sltest::EnvGuard runtime("XDG_RUNTIME_DIR", Dir.Path());
    // Names a socket that does not exist in the test's folder, so no session bus can be reached
    // through it.
    sltest::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Dir.Path() + "/no-bus");
    // The wrapper calls the tool beside the running program (here: the test program).
    ASSERT_EQ(TaskToolPath(), SLSCHED_PATH);
    EXPECT_EQ(registered->Run(), 0u);
    // Asked without waiting, so Run may return only when the start can already be seen in the
    // store.
    EXPECT_EQ(registered->Status(), tsRunning);
    // With the default policy miIgnoreNew a second start is turned down while the first run lasts.
    EXPECT_EQ(registered->Run(), TaskCodes::AlreadyRunning);
    EXPECT_EQ(registered->Stop(), 0u);
    // Stop returns before the result is recorded, so it is polled for about a minute at most. That
    // is well below the program's ten minutes, so an end of its own accord cannot be mistaken for
    // the stop.
    for (int i = 0; i < 600 && registered->LastResult() != TaskCodes::Terminated; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(registered->LastResult(), TaskCodes::Terminated);
    // With the run over there is nothing left to stop, and that is reported as a code of its own
    // and not as success.
    EXPECT_EQ(registered->Stop(), TaskCodes::NotRunning);
}
