// Start on logon: the autostart entry as desktop-file-validate and the desktop read it,
// a user's Hidden=true kept through the rewrite at every start.
#include "programs/sentrel/core/Autostart.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace sentreltest {
namespace {

using namespace sentrel;

// The entry's place comes from XDG_CONFIG_HOME, so the guard must stand before AutostartPath() is
// asked; otherwise the test would work on the user's own autostart folder.
TEST(SentrelAutostart, TickingWritesAnEntryTheValidatorAccepts) {
    sltest::TempDir config;
    const sltest::EnvGuard xdg("XDG_CONFIG_HOME", config.Path());
    const std::string path = AutostartPath();
    EXPECT_EQ(path, config / "autostart/sentrel.desktop");
    EXPECT_FALSE(AutostartEnabled(path));
    // The space in the program path is deliberate: Exec must then carry the path in quotes, with
    // the switches outside them, or the desktop would split it at "line/sentrel".
    EnableAutostart(path, "/opt/stow line/sentrel", "Sentrel (Version 6.0.0)");
    EXPECT_TRUE(AutostartEnabled(path));
    const sltest::TRunResult check = sltest::Run({"desktop-file-validate", path});
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    const std::string text = sltest::ReadFile(path);
    EXPECT_NE(text.find("Exec=\"/opt/stow line/sentrel\" /hide /force\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Comment=Sentrel (Version 6.0.0)\n"), std::string::npos);
    // Unticking removes our file, also when it is gone already.
    EXPECT_TRUE(DisableAutostart(path));
    EXPECT_EQ(sltest::FolderEntries(config / "autostart").size(), 0u);
    EXPECT_TRUE(DisableAutostart(path));
}

// Each round writes an entry by hand with one switch line, refreshes it as a start does, then
// ticks it. The two keys are tried with both values, so an entry counts as off through either key.
TEST(SentrelAutostart, AUsersSwitchStaysThroughTheRewriteAtStart) {
    sltest::TempDir config;
    const std::string path = config / "sentrel.desktop";
    struct Case {
        const char* Switch;
        bool Enabled;
    };
    for (const Case& c :
         {Case{"Hidden=true", false}, Case{"X-GNOME-Autostart-enabled=false", false},
          Case{"Hidden=false", true}, Case{"X-GNOME-Autostart-enabled=true", true}}) {
        SCOPED_TRACE(c.Switch);
        // Exec and Comment hold old values for the refresh to replace. X-Own is a key the program
        // has no use for; it shows that foreign lines survive.
        sltest::WriteFile(path, std::string("[Desktop Entry]\nType=Application\nName=Sentrel\n"
                                            "Exec=/old/sentrel /hide /force\nComment=old\n") +
                                    c.Switch + "\nX-Own=kept\n");
        EXPECT_EQ(AutostartEnabled(path), c.Enabled);
        ASSERT_TRUE(RefreshAutostart(path, "/new/sentrel", "Sentrel (Version 6.1.0)"));
        const std::string text = sltest::ReadFile(path);
        // A path without spaces is written bare, unlike the quoted one in the test above.
        EXPECT_NE(text.find("Exec=/new/sentrel /hide /force\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Comment=Sentrel (Version 6.1.0)\n"), std::string::npos);
        EXPECT_NE(text.find(std::string(c.Switch) + "\n"), std::string::npos);
        EXPECT_NE(text.find("X-Own=kept\n"), std::string::npos);
        // Finding the switch line is not enough: a second, contradicting line could still turn the
        // entry on or off, so the state is read again.
        EXPECT_EQ(AutostartEnabled(path), c.Enabled);
        // Ticking takes back what switched it off and keeps the rest.
        EnableAutostart(path, "/new/sentrel", "Sentrel (Version 6.1.0)");
        EXPECT_TRUE(AutostartEnabled(path));
        EXPECT_NE(sltest::ReadFile(path).find("X-Own=kept\n"), std::string::npos);
    }
    // Without the file the rewrite makes none.
    const std::string none = config / "none.desktop";
    // Nothing to refresh counts as success, not as a failure.
    EXPECT_TRUE(RefreshAutostart(none, "/new/sentrel", "x"));
    EXPECT_FALSE(AutostartEnabled(none));
    // The one entry is sentrel.desktop left by the loop; a none.desktop would make it two.
    EXPECT_EQ(sltest::FolderEntries(config.Path()).size(), 1u);
}

} // namespace
} // namespace sentreltest
