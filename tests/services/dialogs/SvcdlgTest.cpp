// The dialogs' driver as the tests and a person use it: a task made by the wizard from the
// command line, listed by the task list, and deleted there after the question.
#include "services/SlschedToolSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Runs the svcdlg program as a separate process and reads what it prints, following one task from
// the wizard through the list to its deletion. The runs share one temporary task folder, which is
// how a later run sees what an earlier one stored. Lines then picks the output lines with a given
// start, such as "result" or "row: ". The steps build on each other, so their order matters.
class SvcdlgTest : public ::testing::Test {
protected:
    sltest::TRunResult Svcdlg(const std::vector<std::string>& args) {
        std::vector<std::string> argv{SVCDLG_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        auto env = sltest::NoUserManager(Dir);
        env.push_back(Stubs.Path());
        env.push_back("STOWLINE_TASKS_DIR=" + Dir / "tasks");
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        return sltest::Run(argv, env);
    }
    // A last line without a line break counts too: find then gives npos, substr takes the rest,
    // and the loop ends because the position is set to the output's size.
    static std::vector<std::string> Lines(const std::string& output, const std::string& start) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < output.size()) {
            const size_t end = output.find('\n', at);
            const std::string line = output.substr(at, end - at);
            if (line.rfind(start, 0) == 0)
                lines.push_back(line);
            at = end == std::string::npos ? output.size() : end + 1;
        }
        return lines;
    }
    // Must stay before Stubs, whose initializer uses it: members are built in the order they are
    // declared.
    sltest::TempDir Dir;
    sltest::TServiceStubs Stubs{Dir / "stubs"};
};

} // namespace

TEST_F(SvcdlgTest, AWizardTaskIsListedAndDeleted) {
    const auto made = Svcdlg({"wizard",
                              "--kind",
                              "starter",
                              "--program",
                              "/opt/sl/runbell",
                              "--task",
                              "Nightly",
                              "--options",
                              "/group:Nightly",
                              "--cycle",
                              "weekly",
                              "--days",
                              "mon,fri",
                              "--start",
                              "2024-06-03T07:30:40",
                              "--every",
                              "2",
                              "--repeat",
                              "90",
                              "--for",
                              "480"});
    EXPECT_EQ(made.ExitCode, 0) << made.Output;
    EXPECT_EQ(Lines(made.Output, "result"), std::vector<std::string>{"result 1 task 0 trigger 0"})
        << made.Output;
    // The values are stored converted: the start 07:30:40 is rounded up to 07:31:00, and 90
    // minutes become PT1H30M.
    const std::string xml = sltest::ReadFile(Dir / "tasks/Starter-Nightly.xml");
    for (const char* part : {"<Arguments>/group:Nightly</Arguments>", "<WeeksInterval>2<",
                             "<Monday", "<Friday", "<Interval>PT1H30M<", "T07:31:00<"})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;

    const auto list = Svcdlg({"tasks", "--filter", "runbell"});
    const auto rows = Lines(list.Output, "row: ");
    ASSERT_EQ(rows.size(), 1u) << list.Output;
    // Only the start of the row is compared, up to the field after "Not yet run", whose value the
    // test leaves open.
    EXPECT_EQ(rows[0].rfind("row: Starter-Nightly | Ready | Not yet run | ", 0), 0u) << rows[0];
    EXPECT_EQ(Lines(list.Output, "result"), std::vector<std::string>{"result 2 task 0 trigger 0"});

    const auto deleted = Svcdlg({"tasks", "--filter", "runbell", "--select", "Starter-Nightly",
                                 "--press", "delete", "--answer", "yes"});
    EXPECT_EQ(Lines(deleted.Output, "box: "),
              std::vector<std::string>{"box: Confirm: Delete selected task?"});
    // After the deletion there is no task to point at, hence task -1. The run after it finds
    // nothing for the filter and gives 7.
    EXPECT_EQ(Lines(deleted.Output, "result"),
              std::vector<std::string>{"result 6 task -1 trigger 0"});
    EXPECT_EQ(Lines(Svcdlg({"tasks", "--filter", "runbell"}).Output, "result"),
              std::vector<std::string>{"result 7 task 0 trigger 0"});
}
