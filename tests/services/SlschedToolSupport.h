#pragma once
// What the tests of the task tool share: an environment in which no user service manager
// answers (so that runs take the double fork, whatever the machine running the tests has),
// stand-ins for the service manager's and cron's commands, and waiting for the history.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sltest {

// Environment entries under which systemctl --user finds no manager: a runtime folder
// of the test's own with nothing in it, and no session bus.
inline std::vector<std::string> NoUserManager(const TempDir& dir) {
    const std::string run = dir / "run";
    mkdir(run.c_str(), 0700);
    return {"XDG_RUNTIME_DIR=" + run, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + run + "/no-bus"};
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// A task document whose one action runs command with arguments (no Arguments element
// when empty); before is what comes ahead of the actions (registration, triggers,
// settings). The texts go in as they stand: XML escapes are the caller's.
inline std::string TaskDocument(const std::string& command, const std::string& arguments = {},
                                const std::string& before = {}) {
    return "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">" + before +
           "<Actions><Exec><Command>" + command + "</Command>" +
           (arguments.empty() ? "" : "<Arguments>" + arguments + "</Arguments>") +
           "</Exec></Actions></Task>";
}

// Waits (generously, for a loaded machine) until the file holds the text `count` times;
// returns the file's text. A file that is not there yet holds nothing so far: the run
// that writes it may not have begun.
inline std::string WaitForText(const std::string& file, const std::string& text, size_t count = 1) {
    std::string content;
    for (int i = 0; i < 900; ++i) {
        content = access(file.c_str(), F_OK) == 0 ? ReadFile(file) : std::string();
        if (CountOf(content, text) >= count)
            return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "\"" << text << "\" did not appear " << count << " times in " << file << ":\n"
                  << content;
    return content;
}

// Stand-ins for systemctl, systemd-run, crontab and loginctl in a folder to put first on
// PATH. They keep their state in the folder:
//   manager        present: a user service manager answers ("running")
//   timer-active   present: the timer is active
//   calls          every call, one per line with its words separated by "|"
//   journal        what the units started by systemd-run write
//   <unit>.pid     the process that stands for the unit
//   crontab.txt    the user's crontab (writing it fails while "crontab-refused" exists)
class TServiceStubs {
public:
    explicit TServiceStubs(const std::string& folder) : FDir(folder) {
        mkdir(FDir.c_str(), 0755);
        Script("systemctl", R"SH(
case "$*" in
  "--user is-system-running")
    if [ -e "$S/manager" ]; then echo running; else echo offline; exit 1; fi ;;
  "--user is-active stowline-tasks.timer")
    [ -e "$S/manager" ] || { echo "Failed to connect to bus: No medium found"; exit 1; }
    if [ -e "$S/timer-active" ]; then echo active; else echo inactive; exit 3; fi ;;
  "--user stop "*)
    [ -e "$S/$3.pid" ] || exit 5
    kill -TERM "$(cat "$S/$3.pid")" ;;
  *)
    [ -e "$S/manager" ] || { echo "Failed to connect to bus: No medium found"; exit 1; } ;;
esac
)SH");
        Script("systemd-run", R"SH(
unit=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in --unit=*) unit=${1#--unit=} ;; esac
  shift
done
shift
"$@" </dev/null >>"$S/journal" 2>&1 &
echo $! >"$S/$unit.pid"
)SH");
        Script("crontab", R"SH(
case "$1" in
  -l) [ -e "$S/crontab.txt" ] || { echo "no crontab for $(id -un)"; exit 1; }
      cat "$S/crontab.txt" ;;
  -) [ -e "$S/crontab-refused" ] && { echo "you are not allowed to use this program"; exit 1; }
     cat >"$S/crontab.txt" ;;
esac
)SH");
        Script("loginctl", "exit 0\n");
    }
    // PATH with the stand-ins first.
    std::string Path() const {
        const char* path = std::getenv("PATH");
        return "PATH=" + FDir + ":" + (path ? path : "/usr/bin:/bin");
    }
    std::string operator/(const std::string& name) const { return FDir + "/" + name; }
    void Set(const std::string& flag) const { WriteFile(FDir + "/" + flag, ""); }
    std::string Calls() const { return ReadFile(FDir + "/calls"); }

private:
    void Script(const std::string& name, const std::string& body) {
        const std::string path = FDir + "/" + name;
        WriteFile(path, "#!/bin/sh\nS='" + FDir + "'\necho \"" + name +
                            "|$(printf '%s|' \"$@\")\" >>\"$S/calls\"\n" + body);
        chmod(path.c_str(), 0755);
    }
    std::string FDir;
};

} // namespace sltest
