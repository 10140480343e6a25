// Entries of the event log as datagrams on a syslog socket of the test's own: their
// priority, time, tag and text; and where they go when no log listens.
#include "platform/EventLog.h"
#include "platform/SyslogTestSocket.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <unistd.h>

using namespace sl;

TEST(EventLogTest, EntriesAreDatagramsOfTheSyslogFormat) {
    sltest::SyslogTestSocket log;
    ASSERT_TRUE(log.Bound());
    sltest::EnvGuard socket("STOWLINE_SYSLOG_SOCKET", log.Path());
    EXPECT_TRUE(EventSourceExists("Stowline"));

    struct TCase {
        int Type;
        uint32_t Id;
        std::vector<std::string> Strings;
        std::string Text;
        std::string Pri;
        std::string Body; // after "Stowline[pid]: "
    };
    const TCase cases[] = {
        // Without a text the insertion strings are the text.
        {etError,
         0xC0000015,
         {"ExitCode = 2", "Weekly", "/home/u/a.buj"},
         {},
         "<11>",
         "[0xC0000015] ExitCode = 2; Weekly; /home/u/a.buj"},
        {etInformation,
         0x40000017,
         {"Weekly", "a.buj", "Full", "1"},
         "Backup started for schedule: Weekly\r\nBackup task: a.buj\r\nMode: Full / Step: 1",
         "<14>",
         "[0x40000017] Backup started for schedule: Weekly; Backup task: a.buj; Mode: Full / "
         "Step: 1"},
        {etWarning,
         0x40000018,
         {},
         "two\nlines and an \x1b escape",
         "<12>",
         "[0x40000018] two; lines and an \\x1B escape"},
        {etError, 0xC0000016, {}, {}, "<11>", "[0xC0000016] "},
        // A line break inside a value (a name from the command line) is a character of the
        // value, escaped, not a line of the entry: only the text's own breaks are.
        {etError,
         0xC000001A,
         {"Daily\nB", "/cfg/Time\r\nwright.ini"},
         "Schedule \"Daily\nB\" not found!\r\nFile: /cfg/Time\r\nwright.ini",
         "<11>",
         "[0xC000001A] Schedule \"Daily\\x0AB\" not found!; File: /cfg/Time\\x0D\\x0Awright.ini"},
        {etError, 0xC000001A, {"Daily\nB", "x"}, {}, "<11>", "[0xC000001A] Daily\\x0AB; x"},
    };
    // RFC 3164: the priority, "Mmm dd hh:mm:ss" (the day padded with a blank), the tag.
    const auto stampShape = [](const std::string& stamp) {
        std::string shape;
        for (const char ch : stamp)
            shape += std::isdigit(static_cast<unsigned char>(ch)) ? '9' : ch;
        return shape.substr(3);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body);
        EXPECT_EQ(WriteEventLog("Stowline", c.Type, 2, c.Strings, c.Id, c.Text), 0);
        const auto lines = log.Take(5000);
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0];
        ASSERT_GT(line.size(), c.Pri.size() + 16) << line;
        EXPECT_EQ(line.substr(0, c.Pri.size()), c.Pri);
        const std::string stamp = line.substr(c.Pri.size(), 16);
        EXPECT_TRUE(stampShape(stamp) == " 99 99:99:99 " || stampShape(stamp) == "  9 99:99:99 ")
            << line;
        EXPECT_EQ(line.substr(c.Pri.size() + 16),
                  "Stowline[" + std::to_string(getpid()) + "]: " + c.Body);
    }
}

TEST(EventLogTest, TheTimeStampIsLocalWithThePaddedDay) {
    sltest::EnvGuard zone("TZ", "Europe/Berlin");
    tzset();
    tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    EXPECT_EQ(EventLogLine("Stowline", etInformation, 0x40000019, "Monday", when, 42),
              "<14>Mar  5 07:08:09 Stowline[42]: [0x40000019] Monday");
    EXPECT_EQ(EventLogLine("Stowline", etError, 0xC000001A, "x", when + 20 * 86400, 7),
              "<11>Mar 25 07:08:09 Stowline[7]: [0xC000001A] x");
    tzset();
}

TEST(EventLogTest, WithoutAListenerTheLineGoesToStandardError) {
    sltest::TempDir dir;
    sltest::SyslogTestSocket gone;
    gone.Close(); // the socket file stays, nobody reads it
    const std::string plainFile = dir / "file";
    sltest::WriteFile(plainFile, "");
    for (const std::string& path : {dir / "missing", gone.Path(), plainFile}) {
        SCOPED_TRACE(path);
        sltest::EnvGuard socket("STOWLINE_SYSLOG_SOCKET", path);
        EXPECT_EQ(EventSourceExists("Stowline"), path == gone.Path());
        testing::internal::CaptureStderr();
        EXPECT_NE(WriteEventLog("Stowline", etError, 2, {"Weekly", "/x.ini"}, 0xC000001A), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("]: [0xC000001A] Weekly; /x.ini\n"), std::string::npos) << err;
    }
}
