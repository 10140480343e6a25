/*
 * Answers a restore run's questions from values fixed at the start and prints what it reports. Log
 * lines go to standard output and the rest to standard error, so the log can be piped by itself. A
 * stop request travels through one flag of the process, which the signal handler sets and
 * Stopped() reads; CatchStopSignals has to be called first for that.
 */
#include "DriverHost.h"

#include "foundation/StringUtils.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>

namespace fetchback {

namespace {

// Nothing here sets it back, so a stop holds for the rest of the process.
std::atomic<bool> gStopRequested{false};

extern "C" void OnStopSignal(int) {
    gStopRequested.store(true);
}

} // namespace

TDriverHost::TDriverHost(std::vector<std::string> passwords, bool yes)
    : FPasswords(std::move(passwords)), FYes(yes) {}

bool TDriverHost::ReadPasswordFile(const std::string& fileName,
                                   std::vector<std::string>& passwords) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        // The file is read as binary, so a Windows line end leaves a "\r" that would become part
        // of the password. An empty line is kept as an empty password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        passwords.push_back(line);
    }
    // getline also fails at the normal end of the file; bad() is true for a read error alone.
    return !file.bad();
}

void TDriverHost::CatchStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

TPasswordAnswer TDriverHost::AskPassword(const std::string& prompt, const std::string& name,
                                         bool allowSkip) {
    (void)prompt;
    (void)allowSkip;
    TPasswordAnswer answer;
    // Names and texts that carry them come from the backup: printed escaped, as the log
    // lines are, so that they cannot drive the terminal.
    std::fprintf(stderr, "password question for %s\n", sl::EscapeControlChars(name).c_str());
    // FNext never goes back: with two passwords the third question is cancelled, whichever entry
    // it is about.
    if (FNext >= FPasswords.size()) {
        std::fprintf(stderr, "no more passwords: cancelled\n");
        answer.Result = TPasswordResult::prCancel;
        return answer;
    }
    answer.Result = TPasswordResult::prOk;
    answer.Password = FPasswords[FNext++];
    return answer;
}

bool TDriverHost::Confirm(TConfirmKind kind, const std::string& text) {
    (void)kind;
    std::fprintf(stderr, "%s %s\n", sl::EscapeControlChars(text).c_str(), FYes ? "yes" : "no");
    return FYes;
}

void TDriverHost::ShowMessage(TMessageKind kind, const std::string& text) {
    const char* prefix = kind == TMessageKind::mkError     ? "error: "
                         : kind == TMessageKind::mkWarning ? "warning: "
                                                           : "";
    std::fprintf(stderr, "%s%s\n", prefix, sl::EscapeControlChars(text).c_str());
}

void TDriverHost::ShowDetails(const std::string& text, const std::vector<std::string>& details) {
    std::fprintf(stderr, "%s\n", sl::EscapeControlChars(text).c_str());
    for (const std::string& line : details)
        std::fprintf(stderr, "  %s\n", line.c_str());
}

void TDriverHost::Progress(const TProgressInfo& info) {
    (void)info;
}

void TDriverHost::LogLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Output to a pipe or a file is buffered; without the flush a reader would see the lines late.
    std::fflush(stdout);
}

bool TDriverHost::Stopped() const {
    return gStopRequested.load();
}

} // namespace fetchback
