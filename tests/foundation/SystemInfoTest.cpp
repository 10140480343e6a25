// The screen-reader test against a stand-in accessibility bus service.

#include "foundation/SystemInfo.h"
#include "platform/PrivateBus.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace sl;

TEST(SystemInfo, ScreenReaderFromTheAccessibilityStatus) {
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = old ? old : "";
    {
        sltest::TPrivateBus bus;
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
        // The stand-in owns the name before anything asks for it, so the bus does not
        // start the real service instead.
        bus.StartMock({"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status"}, "org.a11y.Bus");
        auto setFlag = [&](const char* method, const char* value) {
            const auto r =
                bus.Send({"--dest=org.a11y.Bus", "/org/a11y/bus", method, "string:org.a11y.Status",
                          "string:ScreenReaderEnabled", std::string("variant:boolean:") + value});
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
        };
        setFlag("org.freedesktop.DBus.Mock.AddProperty", "false");
        EXPECT_FALSE(IsScreenReaderActive());
        setFlag("org.freedesktop.DBus.Properties.Set", "true");
        EXPECT_TRUE(IsScreenReaderActive());
    }
    if (old)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With no bus at all the answer is no, and quickly.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_FALSE(IsScreenReaderActive());
    if (old)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
