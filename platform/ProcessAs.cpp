#include "platform/ProcessAs.h"

#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace sl {

namespace {

std::mutex gSuMutex;
std::string gSuPath;

// Quotes a word for the POSIX shell: single quotes, with ' written as '\''.
std::string ShellQuote(std::string_view word) {
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string RandomToken() {
    std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x%08x%08x", rd(), rd(), rd());
    return buf;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Whether the X server of the display lets the account in through its access list: an
// entry "SI:localuser:NAME", or access control switched off. Asked with the caller's own
// authority; a server that does not answer lets nobody in.
bool AccessListAdmits(const std::string& display, const std::string& user) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return false;
    }
    bool admitted = false;
    xcb_list_hosts_reply_t* reply =
        xcb_list_hosts_reply(connection, xcb_list_hosts(connection), nullptr);
    if (reply) {
        admitted = reply->mode == XCB_ACCESS_CONTROL_DISABLE;
        const std::string wanted = std::string("localuser") + '\0' + user;
        for (xcb_host_iterator_t it = xcb_list_hosts_hosts_iterator(reply); it.rem && !admitted;
             xcb_host_next(&it)) {
            if (it.data->family != XCB_FAMILY_SERVER_INTERPRETED)
                continue;
            const auto* address = reinterpret_cast<const char*>(xcb_host_address(it.data));
            admitted = std::string(address,
                                   static_cast<size_t>(xcb_host_address_length(it.data))) == wanted;
        }
        free(reply);
    }
    xcb_disconnect(connection);
    return admitted;
}

// The displays the caller uses, each handed to the other account when it can reach it:
// the X11 display when it may read the authority file or the server's access list names
// it, the Wayland socket when it may write it. The start is refused only when the caller
// has a display and the account reaches none of them; why goes into `refusal`.
std::string DisplayScript(const std::string& user, const std::string& noDisplayMarker,
                          std::string& refusal) {
    std::string script;
    std::vector<std::string> grants;
    bool any = false;
    const std::string display = Env("DISPLAY");
    if (!display.empty()) {
        any = true;
        std::string auth = Env("XAUTHORITY");
        if (auth.empty() && !Env("HOME").empty()) {
            const std::string fallback = Env("HOME") + "/.Xauthority";
            struct stat st {};
            if (stat(fallback.c_str(), &st) == 0)
                auth = fallback;
        }
        const std::string exportDisplay =
            "export DISPLAY=" + ShellQuote(display) + "; sl_reach=1; ";
        if (auth.empty() || AccessListAdmits(display, user)) {
            // Without an authority file the server is open to whoever reaches it.
            script += exportDisplay;
            if (!auth.empty())
                script += "[ -r " + ShellQuote(auth) +
                          " ] && export XAUTHORITY=" + ShellQuote(auth) + "; ";
        } else {
            script += "if [ -r " + ShellQuote(auth) + " ]; then " + exportDisplay +
                      "export XAUTHORITY=" + ShellQuote(auth) + "; fi; ";
            grants.push_back(SafeFormat(_("read access to \"%s\" or an entry in the X server's "
                                          "access list (xhost +SI:localuser:%s)"),
                                        auth, user));
        }
    }
    std::string wayland = Env("WAYLAND_DISPLAY");
    if (!wayland.empty()) {
        any = true;
        if (!wayland.starts_with('/') && !Env("XDG_RUNTIME_DIR").empty())
            wayland = Env("XDG_RUNTIME_DIR") + "/" + wayland;
        script += "if [ -w " + ShellQuote(wayland) +
                  " ]; then export WAYLAND_DISPLAY=" + ShellQuote(wayland) + "; sl_reach=1; fi; ";
        grants.push_back(SafeFormat(_("write access to the Wayland socket \"%s\""), wayland));
    }
    if (!any)
        return {};
    std::string needed;
    for (const std::string& grant : grants)
        needed += (needed.empty() ? "" : _(" or ")) + grant;
    refusal = _("the account cannot reach this display") +
              (needed.empty() ? std::string() : "; " + _("it needs ") + needed);
    return "sl_reach=0; " + script + "[ \"$sl_reach\" = 1 ] || { printf '%s\\n' " +
           ShellQuote(noDisplayMarker) + "; exit 125; }; ";
}

[[noreturn]] void Fail(std::string_view program, const std::string& user, const std::string& reason,
                       int code) {
    throw EProcessError(
        SafeFormat(_("Cannot start \"%s\" as user %s: %s"), std::string(program), user, reason),
        code);
}

// Owns the terminal's master side and the su process until the logon is settled.
struct TLogon {
    int Master = -1;
    pid_t Pid = -1;
    ~TLogon() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        if (Master >= 0)
            close(Master);
    }
};

// The conversation of the logon check: the password for every hidden prompt.
int PamConversation(int count, const pam_message** messages, pam_response** responses, void* data) {
    auto* answers =
        static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF ||
            messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            answers[i].resp = strdup(static_cast<const std::string*>(data)->c_str());
            if (!answers[i].resp) {
                for (int j = 0; j < i; ++j)
                    free(answers[j].resp);
                free(answers);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// su asks root for no password, so a caller running as root has the account's password
// checked here first, as it is for every other caller: under a service name of our own,
// so the system's default rules apply (never pam_rootok), the account's lock and expiry
// included. Empty when the logon may go on, else the reason.
std::string CheckLogonAsRoot(const std::string& user, const std::string& password) {
    std::string secret = password;
    const pam_conv conversation{PamConversation, &secret};
    pam_handle_t* handle = nullptr;
    int rc = pam_start("stowline-runas", user.c_str(), &conversation, &handle);
    if (rc == PAM_SUCCESS)
        rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    std::string reason;
    if (rc != PAM_SUCCESS)
        reason = handle ? pam_strerror(handle, rc) : "PAM";
    if (handle)
        pam_end(handle, rc);
    std::fill(secret.begin(), secret.end(), '\0');
    return reason;
}

} // namespace

void SetSuPath(std::string path) {
    std::lock_guard lock(gSuMutex);
    gSuPath = std::move(path);
}

std::string GetSuPath() {
    std::lock_guard lock(gSuMutex);
    if (!gSuPath.empty())
        return gSuPath;
    for (const char* candidate : {"/usr/bin/su", "/bin/su"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "/usr/bin/su";
}

namespace {

// The job's side in the account's session, run by /bin/sh whatever the account's login
// shell is. The program runs in the foreground of the shell, so that it starts with the
// signals and the input a program expects; a watcher beside it reads the terminal. The
// session's processes are found in /proc by their session number (the fourth field after
// the name, which may hold anything, in "stat").
std::string JobScript(const std::string& command) {
    return R"(sl_kill() {
  read -r sl_self sl_rest </proc/self/stat
  for sl_round in 1 2 3; do
    for sl_f in /proc/[0-9]*/stat; do
      read -r sl_l 2>/dev/null <"$sl_f" || continue
      sl_p=${sl_l%% *}
      sl_l=${sl_l##*") "}
      set -- $sl_l
      [ "$1" != Z ] && [ "$4" = "$sl_sid" ] && [ "$sl_p" != "$sl_self" ] && kill -KILL "$sl_p" 2>/dev/null
    done
  done
  kill -KILL 0
}
read -r sl_l </proc/self/stat
sl_l=${sl_l##*") "}
set -- $sl_l
sl_sid=$4
sl_t=
trap 'sl_t=1' TERM
exec 3<&0
{ trap '' HUP INT QUIT TERM
  while IFS= read -r sl_c; do
    case $sl_c in
      stop) kill -TERM 0 ;;
      kill) break ;;
    esac
  done
  sl_kill
} <&3 >/dev/null 2>&1 &
sl_w=$!
[ -n "$sl_t" ] || )" +
           command +
           R"( </dev/null >/dev/null 2>&1 3<&-
sl_rc=$?
[ -n "$sl_t" ] && sl_kill
kill -KILL "$sl_w" 2>/dev/null
exit "$sl_rc"
)";
}

TProcess StartAsUser(const std::string& user, const std::string& password,
                     const std::string& currentFolder, std::string_view commandLine, bool job) {
    const std::vector<std::string> words = SplitCommandLine(commandLine);
    const std::string program = words.empty() ? std::string() : words[0];
    if (words.empty())
        Fail(program, user, std::strerror(ENOENT), ENOENT);
    // No account name begins with "-" or is empty; su would read such a word as an option.
    if (user.empty() || user.front() == '-')
        Fail(program, user, _("this is no valid account name"), EINVAL);
    const std::string su = GetSuPath();
    if (access(su.c_str(), X_OK) != 0)
        Fail(program, user, SafeFormat(_("\"%s\" not found"), su), ENOENT);

    // A su put in by the tests does its own checking.
    bool systemSu = false;
    {
        std::lock_guard lock(gSuMutex);
        systemSu = gSuPath.empty();
    }
    if (systemSu && geteuid() == 0) {
        const std::string reason = CheckLogonAsRoot(user, password);
        if (!reason.empty())
            Fail(program, user, _("the password was refused") + " (" + reason + ")", EACCES);
    }

    const std::string marker = "SL-RUNAS-" + RandomToken();
    const std::string noDisplay = "SL-NODISPLAY-" + RandomToken();
    std::string displayRefusal;
    std::string script = DisplayScript(user, noDisplay, displayRefusal);
    script += "printf '%s\\n' " + ShellQuote(marker) + "; ";
    if (!currentFolder.empty())
        script += "cd -- " + ShellQuote(currentFolder) + " || exit 126; ";
    std::string command;
    for (const auto& w : words)
        command += (command.empty() ? "" : " ") + ShellQuote(w);
    if (job)
        script = "exec /bin/sh -c " + ShellQuote(script + JobScript(command));
    else
        script += "exec " + command + " </dev/null >/dev/null 2>&1";

    // Everything the child needs is made before fork: after it only exec-safe calls.
    TLogon logon;
    logon.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (logon.Master < 0 || grantpt(logon.Master) != 0 || unlockpt(logon.Master) != 0)
        Fail(program, user, std::strerror(errno), errno);
    const char* slaveName = ptsname(logon.Master);
    if (!slaveName)
        Fail(program, user, std::strerror(errno), errno);
    const std::string slave = slaveName;

    // After "--" the account is a name whatever it looks like.
    std::vector<std::string> args = {"su", "-l", "-c", script, "--", user};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // su's own messages in English, so that its answers can be told apart.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("LC_ALL=") &&
            !std::string_view(*e).starts_with("LANGUAGE="))
            envStrings.emplace_back(*e);
    envStrings.emplace_back("LC_ALL=C");
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    logon.Pid = fork();
    if (logon.Pid < 0)
        Fail(program, user, std::strerror(errno), errno);
    if (logon.Pid == 0) {
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0)
            _exit(127);
        ioctl(fd, TIOCSCTTY, 0);
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            // Nothing typed into the terminal is shown back.
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            tcsetattr(fd, TCSANOW, &t);
        }
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        syscall(SYS_close_range, 3, ~0U, 0);
        execve(su.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    std::string output;
    bool passwordSent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            Fail(program, user, _("no answer from the logon"), ETIMEDOUT);
        pollfd p{logon.Master, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        char buf[512];
        ssize_t n = 0;
        if (r > 0)
            n = read(logon.Master, buf, sizeof buf);
        if (r > 0 && n > 0) {
            output.append(buf, static_cast<size_t>(n));
            if (output.find(marker) != std::string::npos) {
                // Logged on: the program runs; the terminal stays open while it does.
                const pid_t pid = logon.Pid;
                const int master = logon.Master;
                logon.Pid = -1;
                logon.Master = -1;
                return TProcess(pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0)), master,
                                job ? TJobKind::jkTerminal : TJobKind::jkProgram);
            }
            if (output.find(noDisplay) != std::string::npos)
                Fail(program, user, displayRefusal, EPERM);
            if (!passwordSent && output.find("assword") != std::string::npos) {
                std::string line = password + "\n";
                const ssize_t w = write(logon.Master, line.data(), line.size());
                explicit_bzero(line.data(), line.size());
                if (w < 0)
                    Fail(program, user, std::strerror(errno), errno);
                passwordSent = true;
                output.clear();
            }
            continue;
        }
        const bool ended = waitpid(logon.Pid, nullptr, WNOHANG) == logon.Pid;
        if (ended)
            logon.Pid = -1;
        if (r > 0 || ended) {
            // The terminal closed or su ended before the marker: the logon was refused.
            if (!ended && waitpid(logon.Pid, nullptr, 0) == logon.Pid)
                logon.Pid = -1;
            if (output.find("does not exist") != std::string::npos ||
                output.find("nknown") != std::string::npos)
                Fail(program, user, _("the account does not exist"), ESRCH);
            if (passwordSent || output.find("uthentication") != std::string::npos)
                Fail(program, user, _("the password was refused"), EACCES);
            Fail(program, user, Trim(output).empty() ? _("the logon failed") : Trim(output), EPERM);
        }
    }
}

} // namespace

TProcess StartProcessAsUser(const std::string& user, const std::string& /*domain*/,
                            const std::string& password, const std::string& currentFolder,
                            std::string_view commandLine) {
    return StartAsUser(user, password, currentFolder, commandLine, false);
}

TProcess StartJobAsUser(const std::string& user, const std::string& /*domain*/,
                        const std::string& password, const std::string& currentFolder,
                        std::string_view commandLine) {
    return StartAsUser(user, password, currentFolder, commandLine, true);
}

} // namespace sl
