/*
 * Finds the processes behind the titled windows of the X11 display and ends them, politely first
 * and then by force. The window list comes from the window manager's properties on each root
 * window, or from the window tree when there is none, and each window is traced to a process id.
 * Ids in the spared set are left out; the others go into a map keyed by process, then into a
 * pending map that shrinks as processes end. The /proc helpers supply parents, states and program
 * names.
 */
#include "programs/runbell/core/TerminatePrograms.h"

#include "platform/ExtSysUtils.h"
#include "platform/Translate.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <signal.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace runbell {

namespace {

// Owns the connection, so that each return from TerminateX11Programs closes it.
struct TConnection {
    xcb_connection_t* C = nullptr;
    ~TConnection() {
        if (C)
            xcb_disconnect(C);
    }
};

// xcb hands out replies allocated with malloc, so they must go back through free and not delete.
template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

// The 0 asks the server to create the atom if it does not exist yet, so a name unknown so far is
// no error. A failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    TReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The values of a property (32-bit items, or the bytes of a text).
std::vector<uint32_t> Cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    TReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ANY, 0, 4096),
                               nullptr),
        &std::free);
    // A missing property arrives with format 0 and a failed request without a reply. Both give an
    // empty list, so callers need no error handling of their own.
    if (!reply || reply->format != 32)
        return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes are 3 items. The request counts in 32-bit units, which caps
    // the list at 4096 items.
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

std::string Text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    TReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ANY, 0, 1024),
                               nullptr),
        &std::free);
    // Any text type is accepted as long as it consists of bytes, so both UTF-8 titles and older
    // encodings get through. The request's limit of 1024 units allows 4096 bytes.
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

// The process of a window: from the server (resource extension), else _NET_WM_PID.
pid_t WindowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netWmPid) {
    // The server's answer is preferred because a client sets _NET_WM_PID itself and may leave it
    // out or get it wrong.
    xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    TReply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr),
        &std::free);
    if (reply) {
        xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply.get());
        for (; it.rem; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) >= 1)
                return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
        }
    }
    const std::vector<uint32_t> pid = Cardinals(c, w, netWmPid);
    // 0 stands for an unknown process, and the callers skip it. It must not reach kill, where 0
    // addresses the caller's whole process group.
    return pid.empty() ? 0 : static_cast<pid_t>(pid[0]);
}

// A process's status line; empty when it is gone. A process that ends while it is read
// fails the read with ESRCH: that is an end, not an error.
std::string ProcStat(pid_t pid) {
    std::string stat;
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return stat;
    char block[1024];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0)
        stat.append(block, static_cast<size_t>(got));
    close(fd);
    return stat;
}

// The second field is the command name in brackets, which may itself hold spaces and brackets, so
// the last ")" is searched. From "42 (my) app) S 17 ..." the rest is "S 17 ...", giving parent 17.
// The result 0 ends the walk over the ancestors.
pid_t ParentOf(pid_t pid) {
    const std::string stat = ProcStat(pid);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// Gone, or only waiting for its parent to collect its exit code.
bool Ended(pid_t pid) {
    // Signal 0 only tests for existence. A refusal such as EPERM means that the process is still
    // there, so ESRCH alone counts as gone.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A zombie still answers signal 0, hence the look at its state: without it, the wait would run
    // to the deadline for a program that has already exited.
    const std::string stat = ProcStat(pid);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// readlink adds no terminating zero, so the length builds the string. The result is empty when the
// link cannot be read, and the caller then uses the window title.
std::string ExeName(pid_t pid) {
    char path[4096];
    const ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

TTerminateResult TerminateX11Programs(int graceMs) {
    TTerminateResult result;
    const char* display = std::getenv("DISPLAY");
    TConnection x;
    if (display && *display) {
        x.C = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(x.C)) {
            // xcb_connect returns an object even when it fails, and that must be released too.
            // Clearing the pointer keeps the destructor from releasing it a second time.
            xcb_disconnect(x.C);
            x.C = nullptr;
        }
    }
    if (!x.C) {
        result.Errors.push_back("  *** " +
                                sl::_("Terminating other programs needs an X11 display"));
        return result;
    }
    xcb_connection_t* c = x.C;
    const xcb_atom_t clientList = Atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t netWmName = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t netWmPid = Atom(c, "_NET_WM_PID");
    const xcb_atom_t windowType = Atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t typeDock = Atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t typeDesktop = Atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t wmCheck = Atom(c, "_NET_SUPPORTING_WM_CHECK");

    // Never ourselves, our ancestors, or the window manager.
    std::set<pid_t> spared;
    // Climbs from this process through its parents, for example 900, 850, 700, and stops at 1 or
    // at an unknown parent. Ending a shell or terminal on that path could take this run down with
    // it.
    for (pid_t p = getpid(); p > 1; p = ParentOf(p))
        spared.insert(p);
    // The loop stops before process 1, so it is added here.
    spared.insert(1);

    std::map<pid_t, std::string> targets; // process and its name for the log
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem;
         xcb_screen_next(&s)) {
        const xcb_window_t root = s.data->root;
        // The window manager names a window of its own in this property. Its process is spared
        // before the screen's windows are gone through.
        for (const uint32_t wm : Cardinals(c, root, wmCheck))
            if (const pid_t pid = WindowPid(c, wm, netWmPid))
                spared.insert(pid);
        std::vector<uint32_t> windows = Cardinals(c, root, clientList);
        if (windows.empty()) {
            // No window manager keeps a list: the root's children are the top-level windows.
            TReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
            if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
            }
        }
        for (const xcb_window_t w : windows) {
            // The newer property is tried first, then the classic one. Windows with neither are
            // passed over, which matters for the tree fallback, where helper windows turn up too.
            std::string title = Text(c, w, netWmName);
            if (title.empty())
                title = Text(c, w, XCB_ATOM_WM_NAME);
            if (title.empty())
                continue;
            // A window may list several types, and one match is enough to leave it alone.
            bool panel = false;
            for (const uint32_t type : Cardinals(c, w, windowType))
                panel = panel || type == typeDock || type == typeDesktop;
            if (panel)
                continue;
            const pid_t pid = WindowPid(c, w, netWmPid);
            if (pid <= 0 || spared.count(pid))
                continue;
            const std::string exe = ExeName(pid);
            // emplace keeps the first entry, so a process with three windows is signalled and
            // logged once.
            targets.emplace(pid, exe.empty() ? title : exe);
        }
    }

    // The error number is passed in, because the calls that build the text could overwrite errno.
    const auto fail = [&](const std::string& name, int error) {
        result.Errors.push_back("  *** " +
                                sl::SafeFormat(sl::_("Terminating of \"%s\" failed:"), name));
        result.Errors.push_back("      " + std::string(std::strerror(error)));
    };
    std::map<pid_t, std::string> pending;
    for (const auto& [pid, name] : targets) {
        // A process that went away before the signal is neither ended by this run nor an error, so
        // ESRCH is dropped.
        if (kill(pid, SIGTERM) == 0)
            pending.emplace(pid, name);
        else if (errno != ESRCH)
            fail(name, errno);
    }
    // One deadline covers all programs together, on a clock that changes to the system time do not
    // affect. With a grace time of 0 the loop is skipped and SIGKILL follows at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (Ended(it->first)) {
                result.Ended.push_back(it->second);
                // erase returns the next entry, so the iterator stays valid while the map shrinks.
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (!pending.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Just the programs that outlasted the grace time are left. ESRCH counts as success here,
    // since SIGTERM was delivered earlier and the process ended in between.
    for (const auto& [pid, name] : pending) {
        if (kill(pid, SIGKILL) == 0 || errno == ESRCH)
            result.Ended.push_back(name);
        else
            fail(name, errno);
    }
    return result;
}

} // namespace runbell
