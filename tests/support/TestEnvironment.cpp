// Every test program starts in a login of its own: a private home folder, a private
// runtime folder, and none of the desktop session's variables (XDG folders, display,
// session bus), so that whatever the desktop sets, a test reads and writes nothing of the
// user's (no menu entry, no autostart entry, no settings file, no socket, no window) and
// finds nothing of the user's either.
// ctest runs each test as a process of its own, so each test gets its own login.
//
// This file is compiled into every test program (the test support library hands it to
// each as a source of its own): a static library would leave out an object nothing
// refers to, and this one only acts when it is constructed.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

class TTestLogin {
public:
    TTestLogin() {
        std::string base = std::filesystem::temp_directory_path().string() + "/sltest-login.XXXXXX";
        if (!mkdtemp(base.data()))
            return;
        FRoot = base;
        FOwner = getpid();
        const std::string home = FRoot + "/home", runtime = FRoot + "/runtime";
        mkdir(home.c_str(), 0700);
        mkdir(runtime.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        // The desktop session's variables go, as on a machine without one (the CI's):
        // without them every XDG folder follows HOME, also for a test that moves HOME
        // alone, and nothing reaches the user's display or session bus. So do the suite's
        // own switches and the stand-in's, left by a shell that tried the programs (the
        // README exports STOWLINE_REGISTRY_DIR); ctest's STOWLINE_TEST stays.
        std::vector<std::string> gone = {"DISPLAY",         "WAYLAND_DISPLAY",
                                         "XAUTHORITY",      "DBUS_SESSION_BUS_ADDRESS",
                                         "SESSION_MANAGER", "DESKTOP_SESSION"};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name.starts_with("XDG_") || name.starts_with("STANDIN_") ||
                (name.starts_with("STOWLINE_") && name != "STOWLINE_TEST"))
                gone.push_back(name);
        }
        for (const std::string& name : gone)
            unsetenv(name.c_str());
        // The runtime folder has no default below HOME: it gets one here.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ~TTestLogin() {
        // A forked child that ends through exit() leaves the login to its parent.
        if (FRoot.empty() || getpid() != FOwner)
            return;
        std::error_code ec;
        std::filesystem::remove_all(FRoot, ec);
    }
    TTestLogin(const TTestLogin&) = delete;
    TTestLogin& operator=(const TTestLogin&) = delete;

private:
    std::string FRoot;
    pid_t FOwner = 0;
};

const TTestLogin gLogin;

} // namespace
