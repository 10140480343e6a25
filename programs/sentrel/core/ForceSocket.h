#pragma once
// The force message between Sentrel's instances, and the guard that keeps one instance
// per user: a stream socket in a folder of the user's own inside the settings folder.
// Each connection carries one line, answered "1": "1" or "0" asks for an immediate backup
// pass or takes the request back; "force" and "show" come from a second start that hands
// over to the running one.

#include "foundation/Exceptions.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace sentrel {

class ESentrelSocketError : public sl::EOSError {
public:
    using sl::EOSError::EOSError;
};

// The socket in the settings folder: settingsDir + "Sentrel.run/force". The settings
// folder is the one thing every start of the user shares (with or without a desktop
// session, from su, cron or a remote shell), and nobody else can make a folder in it
// first; the socket's own folder is made 0700.
std::string ForceSocketPath(const std::string& settingsDir);

// What a start says that can neither serve the socket nor hand over to the instance
// that serves it, before it ends without monitoring: two instances would copy every
// change twice and write one settings file over each other.
std::string NotAloneText(const std::string& path, bool otherInstance);

// Sends the line and waits (at most timeoutMs) for the answer; true when it was "1".
// A folder or a socket that is not this user's own, or a listener of another account
// (its credentials), is never told anything: false.
bool SendForceLine(const std::string& path, const std::string& line, int timeoutMs = 2000);

class TForceServer {
public:
    using TLineHandler = std::function<void(const std::string& line)>;

    // Binds the socket (mode 0600) in a folder that must be the user's own and private
    // (0700; made so when missing), replacing a socket file nobody listens on. Raises
    // ESentrelSocketError; with EADDRINUSE another instance listens there. Lines go to the
    // handler on the server's thread, after the answer.
    TForceServer(std::string path, TLineHandler handler);
    // Stops the thread and removes the socket file.
    ~TForceServer();
    TForceServer(const TForceServer&) = delete;
    TForceServer& operator=(const TForceServer&) = delete;

    const std::string& Path() const { return FPath; }

private:
    void Execute();
    void Serve(int client);

    const std::string FPath;
    const std::string FName; // the socket's name in its folder
    const TLineHandler FHandler;
    int FFolder = -1; // the socket's folder, held while serving
    int FListen = -1;
    int FWake = -1;
    std::thread FThread;
};

} // namespace sentrel
