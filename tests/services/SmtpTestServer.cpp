/*
 * Runs a Python script as a child process that acts as a mail server, and reads back what it
 * recorded. The constructor turns the options into arguments, spawns the script with pipes on its
 * stdin and stdout, and waits there for the line that carries the port. Accepted messages are then
 * read from numbered text files in the output folder, which the same text parser handles as it
 * does the script's inspect output. The child and the write end of its stdin belong to the object
 * until Stop releases both.
 */
#include "services/SmtpTestServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sltest {

namespace {

const std::string kPython = "/usr/bin/python3";

std::string ScriptPath() {
    return std::string(FIXTURES_DIR) + "/smtp/smtp_server.py";
}

// Reads one "key=value" per line, split at the first '=', so a value may hold more of them. Lines
// without '=' are skipped, and the later of two equal keys wins.
TMailFacts ParseFacts(const std::string& text) {
    TMailFacts facts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            // An escape other than n, r or t stands for its second character, so two backslashes
            // give one. A lone backslash at the end of a line is kept.
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char c = line[++i];
                value += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            } else {
                value += line[i];
            }
        }
        facts[line.substr(0, eq)] = value;
    }
    return facts;
}

} // namespace

SmtpTestServer::SmtpTestServer(const TSmtpServerOptions& options) {
    std::vector<std::string> args{kPython,    ScriptPath(), "--mode",       options.Mode,
                                  "--outdir", FOut.Path(),  "--mechanisms", options.Mechanisms,
                                  "--user",   options.User, "--password",   options.Password};
    if (!options.Cert.empty())
        args.insert(args.end(), {"--cert", options.Cert, "--key", options.Key});
    // An announced line that is set but empty is still passed, unlike an empty certificate.
    if (options.Announce)
        args.push_back("--announce=" + *options.Announce);
    for (const std::string& address : options.Refuse)
        args.insert(args.end(), {"--refuse", address});
    if (options.No8BitMime)
        args.push_back("--no-8bitmime");
    if (options.NoEhlo)
        args.push_back("--no-ehlo");
    if (options.ReplyDelay > 0)
        args.insert(args.end(), {"--reply-delay", std::to_string(options.ReplyDelay)});
    if (options.DataReplyDelay > 0)
        args.insert(args.end(), {"--data-reply-delay", std::to_string(options.DataReplyDelay)});
    if (!options.ClientCa.empty())
        args.insert(args.end(), {"--client-ca", options.ClientCa});

    // Close-on-exec keeps the parent's pipe ends out of the child; otherwise it would hold the
    // write end of its own stdin and never see it close. The dup2 copies below lose the flag and
    // survive.
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The pointers lead into the strings of args, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, kPython.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the child's write end, a server that died early would not show as end
    // of file.
    close(input[0]);
    close(output[1]);
    FInput = input[1];
    // posix_spawn returns its error instead of setting errno, and the pid is then unspecified, so
    // it is reset before Stop looks at it.
    if (rc != 0) {
        FPid = -1;
        close(output[0]);
        Stop();
        throw std::runtime_error("cannot start the mail server: " + std::string(strerror(rc)));
    }
    // The ready line: generous for a loaded machine, and an early end is seen at once.
    std::string line;
    pollfd pfd{output[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        const int ready = poll(&pfd, 1, 60000);
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[256];
        const ssize_t n = ready > 0 ? read(output[0], buffer, sizeof buffer) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(buffer, size_t(n));
    }
    close(output[0]);
    if (line.rfind("READY ", 0) != 0) {
        // The destructor does not run for a constructor that throws, so the child and the pipe are
        // released here.
        Stop();
        throw std::runtime_error("the mail server did not start: " + line);
    }
    // Skips the six characters of "READY "; stoi stops at the newline, so "READY 2525" gives 2525.
    FPort = std::stoi(line.substr(6));
}

SmtpTestServer::~SmtpTestServer() {
    Stop();
}

// Each handle goes back to -1 once released, so a second call does nothing.
void SmtpTestServer::Stop() {
    if (FInput >= 0) {
        close(FInput);
        FInput = -1;
    }
    // The test also matters because kill with -1 would signal every process it may reach.
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        int status = 0;
        // Waiting reaps the child, so no zombie stays behind; a wait broken by a signal is
        // repeated.
        while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }
}

size_t SmtpTestServer::MessageCount() const {
    size_t count = 0;
    for (const std::string& name : FolderEntries(FOut.Path()))
        if (name.ends_with(".txt"))
            ++count;
    return count;
}

TMailFacts SmtpTestServer::Message(size_t n) const {
    return ParseFacts(ReadFile(FOut / (std::to_string(n) + ".txt")));
}

TMailFacts InspectMessage(const std::string& file) {
    const TRunResult result = Run({kPython, ScriptPath(), "--inspect", file});
    if (result.ExitCode != 0)
        throw std::runtime_error("the message could not be read: " + result.Output);
    return ParseFacts(result.Output);
}

TTestCert MakeSelfSignedCert(const std::string& folder, const std::string& name,
                             const std::string& altNames, const std::string& keyPassword) {
    TTestCert cert{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
    std::vector<std::string> args{"openssl",
                                  "req",
                                  "-x509",
                                  "-newkey",
                                  "ec",
                                  "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1",
                                  "-keyout",
                                  cert.Key,
                                  "-out",
                                  cert.Cert,
                                  "-days",
                                  "3",
                                  "-subj",
                                  "/CN=" + name,
                                  "-addext",
                                  "subjectAltName=" + altNames};
    // Without this flag openssl would ask for a passphrase for the new key.
    if (keyPassword.empty())
        args.push_back("-noenc");
    else
        args.insert(args.end(), {"-passout", "pass:" + keyPassword});
    const TRunResult result = Run(args);
    if (result.ExitCode != 0)
        throw std::runtime_error("openssl failed: " + result.Output);
    return cert;
}

} // namespace sltest
