#pragma once
// Shutting the computer down, restarting it and ending the user's session, through the
// session manager (systemd-logind) on the system bus. The calls go through a caller
// object so that tests can record them or point them at a private bus; nothing here
// asks the user anything (the confirmation belongs to the windows, ui/WinUtils).

#include "platform/Exceptions.h"

#include <string>
#include <variant>
#include <vector>

namespace sl {

// The session manager refused a call, or it could not be reached.
class EPowerError : public Exception {
public:
    using Exception::Exception;
};

// One method call on org.freedesktop.login1.Manager at /org/freedesktop/login1.
using TLogindArg = std::variant<bool, std::string>;
struct TLogindCall {
    std::string Method;
    std::vector<TLogindArg> Args;
    bool operator==(const TLogindCall&) const = default;
};

class TLogindCaller {
public:
    virtual ~TLogindCaller() = default;
    // Makes the call and waits for its answer; throws EPowerError when it fails.
    virtual void Call(const TLogindCall& call) = 0;
};

// Makes the calls with dbus-send: on the system bus, or on the bus at Address.
class TDBusSendCaller : public TLogindCaller {
public:
    explicit TDBusSendCaller(std::string address = {}, std::string program = "dbus-send");
    void Call(const TLogindCall& call) override;

private:
    std::string FAddress;
    std::string FProgram;
};

// The caller the programs use: dbus-send on the system bus.
TLogindCaller& DefaultLogindCaller();

// What to end, with the values of the flags the programs pass (they match the ones the
// programs kept on Windows, so stored settings keep their meaning). Force flags ask
// nothing more here: the session manager ends the programs itself.
enum TExitFlag : unsigned {
    ewLogOff = 0,
    ewShutdown = 1,
    ewReboot = 2,
    ewForce = 4,
    ewPowerOff = 8,
    ewForceIfHung = 0x10,
};

// Each makes exactly one call; the interactive flag lets the system ask for a password
// where its policy wants one.
void PowerOffSystem(TLogindCaller& caller = DefaultLogindCaller());
void RebootSystem(TLogindCaller& caller = DefaultLogindCaller());
// Ends the session the program runs in.
void LogOffSession(TLogindCaller& caller = DefaultLogindCaller());
// Locks the screen of the session the program runs in ($XDG_SESSION_ID when set, else
// the session the session manager finds for the caller).
void LockSession(TLogindCaller& caller = DefaultLogindCaller());
// Restart when ewReboot is set, else power off when ewShutdown or ewPowerOff is set,
// else log off.
void ExitSession(unsigned flags, TLogindCaller& caller = DefaultLogindCaller());

} // namespace sl
