// Shutting down, restarting and logging off: each routine makes exactly one call to the
// session manager, proved against a stand-in session manager on a private bus.

#include "platform/Power.h"
#include "platform/PrivateBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace sl;

namespace {

// A caller that records what it was asked.
struct TRecordingCaller : TLogindCaller {
    // Keeps every call rather than the last one, so that a second call shows up in the count.
    std::vector<TLogindCall> Calls;
    void Call(const TLogindCall& call) override { Calls.push_back(call); }
};

// The methods the stand-in logged, in order (its log has "time method args" lines).
std::vector<std::string> LoggedCalls(const std::string& logFile) {
    std::vector<std::string> calls;
    std::istringstream in(sltest::ReadFile(logFile));
    std::string line;
    while (std::getline(in, line)) {
        // Cuts at the first space only, which drops the time and keeps the arguments: "12.5
        // PowerOff True" becomes "PowerOff True". Lines without a space are skipped.
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            calls.push_back(line.substr(space + 1));
    }
    return calls;
}

} // namespace

TEST(Power, FlagsChooseOneCall) {
    // The force flags do not change the call, and ewReboot wins when ewShutdown is set with it.
    const struct {
        unsigned Flags;
        TLogindCall Expected;
    } cases[] = {
        {ewLogOff, {"TerminateSession", {std::string()}}},
        {ewLogOff | ewForceIfHung, {"TerminateSession", {std::string()}}},
        {ewShutdown, {"PowerOff", {true}}},
        {ewShutdown | ewForce, {"PowerOff", {true}}},
        {ewPowerOff, {"PowerOff", {true}}},
        {ewReboot, {"Reboot", {true}}},
        {ewReboot | ewShutdown | ewForce, {"Reboot", {true}}},
    };
    for (const auto& c : cases) {
        TRecordingCaller caller;
        ExitSession(c.Flags, caller);
        // Fatal, since Calls[0] below needs an entry.
        ASSERT_EQ(caller.Calls.size(), 1u) << c.Flags;
        EXPECT_EQ(caller.Calls[0], c.Expected) << c.Flags;
    }
}

TEST(Power, CallsTheSessionManagerOnceEach) {
    sltest::TPrivateBus bus;
    const std::string log = bus.Path("logind.log");
    // Returns once the name is owned on the bus; a call sent earlier would find no session
    // manager.
    bus.StartMock({"--system", "--template", "logind", "-l", log}, "org.freedesktop.login1");
    TDBusSendCaller caller(bus.Address());

    PowerOffSystem(caller);
    // The log is read at once, so the entry must be written by the time PowerOffSystem returns.
    EXPECT_EQ(LoggedCalls(log), std::vector<std::string>{"PowerOff True"});
    RebootSystem(caller);
    LogOffSession(caller);
    // The log grows over the whole test, so the first call is still in it, and a repeated call
    // would show as an extra entry.
    EXPECT_EQ(LoggedCalls(log),
              (std::vector<std::string>{"PowerOff True", "Reboot True", "TerminateSession \"\""}));
}

TEST(Power, LockSessionLocksTheCallersSession) {
    sltest::TPrivateBus bus;
    const std::string log = bus.Path("logind.log");
    bus.StartMock({"--system", "--template", "logind", "-l", log}, "org.freedesktop.login1");
    TDBusSendCaller caller(bus.Address());
    {
        // Without the variable the session id is sent as an empty string; with it, its value is
        // sent unchanged. Each guard lasts for its own block.
        sltest::EnvGuard session("XDG_SESSION_ID", nullptr);
        LockSession(caller);
    }
    {
        sltest::EnvGuard session("XDG_SESSION_ID", "c7");
        LockSession(caller);
    }
    EXPECT_EQ(LoggedCalls(log),
              (std::vector<std::string>{"LockSession \"\"", "LockSession \"c7\""}));
}

TEST(Power, RefusalsAndMissingManagerAreErrors) {
    sltest::TPrivateBus bus;
    TDBusSendCaller caller(bus.Address());
    // No session manager on this bus: the bus's own error text comes back.
    try {
        PowerOffSystem(caller);
        // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
        FAIL() << "no error";
    } catch (const EPowerError& e) {
        EXPECT_NE(std::string(e.what()).find("org.freedesktop.login1"), std::string::npos)
            << e.what();
    }
    // Here the program that sends the call is missing, not the service, and the error must name
    // its path.
    TDBusSendCaller missing(bus.Address(), "/nonexistent/dbus-send");
    try {
        RebootSystem(missing);
        FAIL() << "no error";
    } catch (const EPowerError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/dbus-send"), std::string::npos)
            << e.what();
    }
}
