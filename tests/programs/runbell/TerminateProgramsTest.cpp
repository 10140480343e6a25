// /term under a virtual X server: the titled windows' processes end, nothing else.
#include "programs/runbell/core/StarterSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Xvfb on a display of its own, stopped at the end.
struct TXvfb {
    // Stays -1 when fork fails. The destructor tests for above zero first, because kill with -1
    // would signal the user's other processes too.
    pid_t Pid = -1;
    std::string Display;
    TXvfb() {
        // The process id spreads test runs over different numbers: pid 1234 gives 90 + 34, so :124
        // is tried first. A socket or a lock file marks a number as taken.
        for (int n = 90 + getpid() % 300; n < 1000; ++n) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            Display = ":" + std::to_string(n);
            break;
        }
        Pid = fork();
        if (Pid == 0) {
            execl("/usr/bin/Xvfb", "Xvfb", Display.c_str(), "-nolisten", "tcp", nullptr);
            // Reached only when execl fails. _exit leaves the forked copy of the test without
            // running its exit handlers.
            _exit(127);
        }
        const std::string socket = "/tmp/.X11-unix/X" + Display.substr(1);
        // At most 1200 waits of 50 ms, one minute. Running out is not reported here; the caller's
        // connection check finds it.
        for (int i = 0; i < 1200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TXvfb() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }
};

// A window with the title (none when empty), mapped on the display.
void ShowWindow(xcb_connection_t* c, const std::string& title) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // An empty title sets no WM_NAME at all, which is the case the untitled client stands for.
    // Format 8 makes the length a count of bytes.
    if (!title.empty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(title.size()), title.data());
    xcb_map_window(c, w);
    // xcb only queues requests. The client pauses right after this call, so without the flush its
    // window would never appear.
    xcb_flush(c);
}

// Whether the display shows at least `count` mapped windows.
bool WindowsMapped(xcb_connection_t* c, int count) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    // A missing reply counts as "not yet", so the polling loop simply tries again.
    if (!tree)
        return false;
    int mapped = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            ++mapped;
        // xcb allocates replies with malloc and leaves them to the caller; free also takes the
        // null of a window that has gone meanwhile.
        free(attributes);
    }
    free(tree);
    return mapped >= count;
}

// A process of the test that shows one window and waits.
pid_t StartClient(const std::string& display, const std::string& title) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The child opens a connection of its own after the fork; sharing the parent's socket
        // would mix the two processes' requests. It leaves by _exit or by a signal and never
        // returns into the test.
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c))
            _exit(3);
        ShowWindow(c, title);
        for (;;)
            pause();
    }
    return pid;
}

} // namespace

TEST(TerminatePrograms, EndsTheTitledWindowsProcessesOnly) {
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "Xvfb is missing";
    TXvfb x;
    xcb_connection_t* own = xcb_connect(x.Display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(own)) << "Xvfb did not start on " << x.Display;
    // The test's own window: runbell's ancestor, so spared.
    ShowWindow(own, "the test itself");
    const pid_t first = StartClient(x.Display, "Editor - notes");
    const pid_t second = StartClient(x.Display, "Viewer");
    const pid_t untitled = StartClient(x.Display, "");
    // The test's window and the three clients' are shown.
    for (int i = 0; i < 600 && !WindowsMapped(own, 4); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Four is the test's window plus three clients. The loop above gives up after 600 waits of 100
    // ms, so the state is asserted once more before runbell runs.
    ASSERT_TRUE(WindowsMapped(own, 4));

    sltest::TempDir dir;
    runbell::SaveStarterSettings(dir / "Runbell.ini", {});
    sltest::InstallStandin(dir / "Stowline", dir / "registry");
    const sltest::TRunResult r = sltest::Run(
        {std::string(BIN_DIR) + "/runbell", "/force", "/term", "/logmode:1", "/ini:" + dir.Path()},
        {"DISPLAY=" + x.Display, "QT_QPA_PLATFORM=offscreen",
         "STOWLINE_REGISTRY_DIR=" + dir / "registry"},
        dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Output << sltest::ReadFile(dir / "Runbell.log");
    // The wait blocks until the client ends. Death by SIGTERM is asked for, so a client that left
    // with code 3 for want of a connection does not pass as terminated.
    for (const pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    // With WNOHANG, 0 means the child is still running; its pid would mean that it has ended.
    EXPECT_EQ(waitpid(untitled, nullptr, WNOHANG), 0);
    EXPECT_EQ(kill(x.Pid, 0), 0);
    // The untitled client pauses for ever, so it must be killed before the blocking wait.
    kill(untitled, SIGKILL);
    waitpid(untitled, nullptr, 0);
    xcb_disconnect(own);
}

TEST(TerminatePrograms, WithoutADisplayOneCountedError) {
    sltest::TempDir dir;
    runbell::SaveStarterSettings(dir / "Runbell.ini", {});
    sltest::InstallStandin(dir / "Stowline", dir / "registry");
    // A desktop session running the tests has a DISPLAY of its own, which must not reach this run.
    sltest::EnvGuard display("DISPLAY", nullptr);
    const sltest::TRunResult r = sltest::Run(
        {std::string(BIN_DIR) + "/runbell", "/force", "/term", "/logmode:1", "/ini:" + dir.Path()},
        {"STOWLINE_REGISTRY_DIR=" + dir / "registry"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    const std::string log = sltest::ReadFile(dir / "Runbell.log");
    EXPECT_NE(log.find("  *** Terminating other programs needs an X11 display"), std::string::npos)
        << log;
}
