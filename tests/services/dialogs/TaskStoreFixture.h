#pragma once
// A task store of the test's own for the dialogs: a scheduler connected to it, nothing
// installed to start the tasks (the dispatcher check says yes, or what the test wants),
// and starts and stops recorded instead of made.
#include "services/TaskServiceTestTz.h"
#include "services/WinTask.h"
#include "support/TestSupport.h"

#include "foundation/DateTimeUtils.h"
#include "platform/TaskService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sltest {

class TaskStoreFixture : public BerlinTime {
protected:
    TaskStoreFixture() {
        sl::SetDispatcherCheck([this](const std::string&, std::string& why) {
            why = NotScheduledWhy;
            return NotScheduledWhy.empty();
        });
        sl::SetTaskStarter(
            [this](const std::string&, const std::string&, const std::string& name, bool stop) {
                Started.push_back((stop ? "stop " : "run ") + name);
                return 0u;
            });
        EXPECT_EQ(sl::ConnectTaskScheduler(Scheduler, Root()), 0);
    }
    ~TaskStoreFixture() override {
        sl::SetDispatcherCheck(nullptr);
        sl::SetTaskStarter(nullptr);
    }
    std::string Root() const { return Dir / "tasks"; }
    sl::TTaskStore Store() const { return sl::TTaskStore::Open(Root(), "\\"); }

    // A task that starts the program, with one trigger of the type (none for -1).
    void AddTask(const std::string& name, const std::string& program, int triggerType,
                 const std::string& logonUser = {},
                 const std::string& arguments = "/force \"/home/u/My Job.buj\"") {
        auto task = Scheduler->NewTask();
        auto& action = task->NewAction(sl::taExec);
        action.SetProgramPath(program);
        action.SetArguments(arguments);
        task->SetDescription("Backup of " + name);
        task->SetAuthor("anna");
        task->SetDate(sl::EncodeDateTime(2024, 3, 1, 9, 0, 0));
        if (triggerType >= 0) {
            auto& trigger = task->NewTrigger(static_cast<sl::TWinTaskTriggerType>(triggerType));
            trigger.SetStartTime(sl::EncodeDateTime(2024, 3, 4, 7, 30, 0));
            if (triggerType == sl::ttWeekly)
                trigger.SetDaysOfWeek(2);
            trigger.SetLogonUserId(logonUser);
        }
        ASSERT_GE(Scheduler->TaskFolder()->RegisterTask(name, *task, "", ""), 0);
    }
    void SetLastRun(const std::string& name, sl::TTaskTime when, uint32_t result) {
        Store().UpdateState(name, [&](sl::TTaskRunState& state) {
            state.LastRun = when;
            state.LastResult = result;
        });
    }

    TempDir Dir;
    std::unique_ptr<sl::TWinTaskScheduler> Scheduler;
    std::vector<std::string> Started;
    std::string NotScheduledWhy;
};

} // namespace sltest
