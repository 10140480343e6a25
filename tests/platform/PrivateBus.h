#pragma once
// A message bus of the test's own, with stand-in services from python3-dbusmock on it,
// so that tests talk to a fake session manager or desktop portal and never to the real
// ones. Every process it starts is ended by its process id when it goes.

#include "support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sltest {

class TPrivateBus {
public:
    TPrivateBus() {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        const std::string fd = std::to_string(fds[1]);
        Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
               "--address=unix:path=" + (FDir / "bus"), "--print-address=" + fd},
              {}, fds[0]);
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            FAddress += c;
        close(fds[0]);
        if (FAddress.empty())
            throw std::runtime_error("dbus-daemon gave no address");
    }
    ~TPrivateBus() {
        for (auto it = FChildren.rbegin(); it != FChildren.rend(); ++it) {
            kill(*it, SIGTERM);
            int status;
            while (waitpid(*it, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    const std::string& Address() const { return FAddress; }
    std::string Path(const std::string& name) const { return FDir / name; }

    // Starts python3-dbusmock with these arguments, this bus as both the session and the
    // system bus, and waits until `name` is owned on the bus.
    void StartMock(const std::vector<std::string>& args, const std::string& name) {
        std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock"};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawn(argv,
              {"DBUS_SESSION_BUS_ADDRESS=" + FAddress, "DBUS_SYSTEM_BUS_ADDRESS=" + FAddress});
        // Generous: python starts slowly on a loaded machine.
        for (int i = 0; i < 600; ++i) {
            const auto r = Send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.NameHasOwner", "string:" + name});
            if (r.Output.find("boolean true") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("the mock for " + name + " did not start");
    }

    // dbus-send on this bus with --print-reply.
    TRunResult Send(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"dbus-send", "--bus=" + FAddress, "--print-reply"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }

private:
    TempDir FDir;
    std::string FAddress;
    std::vector<pid_t> FChildren;

    // Starts a program in the background with extra environment entries; posix_spawn,
    // since the tests run with other threads (Qt's) beside them.
    pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int closeInChild = -1) {
        std::vector<std::string> environment(env);
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& extra : env)
                replaced = replaced || extra.compare(0, name.size(), name) == 0;
            if (!replaced)
                environment.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (closeInChild >= 0)
            posix_spawn_file_actions_addclose(&actions, closeInChild);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        FChildren.push_back(pid);
        return pid;
    }
};

} // namespace sltest
