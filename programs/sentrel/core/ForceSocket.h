#pragma once
// The force message between Sentrel's instances: a stream socket in the user's runtime
// folder. Each connection carries one line, answered "1": "1" or "0" asks for an
// immediate backup pass or takes the request back; "force" and "show" come from a second
// start that hands over to the running one.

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

// $XDG_RUNTIME_DIR/sentrel-force; without that variable a private folder of the user in
// the temporary folder.
std::string ForceSocketPath();

// Whether the folder is a folder of this user that nobody else may enter.
bool PrivateFolder(const std::string& folder);
// Sends the line and waits (at most timeoutMs) for the answer; true when it was "1".
// A folder or a socket that is not this user's own, or a listener of another account
// (its credentials), is never told anything: false.
bool SendForceLine(const std::string& path, const std::string& line, int timeoutMs = 2000);

class TForceServer {
public:
    using TLineHandler = std::function<void(const std::string& line)>;

    // Binds the socket (mode 0600) in a folder that must be the user's own and private
    // (0700), replacing a socket file nobody listens on. Raises ESentrelSocketError; with
    // EADDRINUSE another instance listens there. Lines go to the handler on the server's
    // thread, after the answer.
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
    const TLineHandler FHandler;
    int FListen = -1;
    int FWake = -1;
    std::thread FThread;
};

} // namespace sentrel
