// xfer: runs the transfer engine's threads on files from the command line.
//   xfer COMMAND [options] ARGS...
#include "Commands.h"

#include "foundation/StringUtils.h"
#include "transfer/FileErrors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace xfer {

namespace {

// Picks the subcommand named by the first argument from a table and passes it the remaining
// arguments. The subcommand calls back into the helpers here: ParseArgs fills a TArgs, Usage
// reports a wrong command line, and RunTransfer runs a prepared thread and turns its result word
// into an exit code. That code returns through ReportPeak, which can add a memory figure but never
// changes it. The same table supplies the help text when no command matches.
struct TCommand {
    const char* Name;
    int (*Run)(const std::vector<std::string>& args);
    const char* Synopsis;
};

const TCommand kCommands[] = {
    {"copy", RunCopy, "copy [-o] [--acl] [--xattr] [--shell] [-b SIZE] SRC DST"},
    {"list", RunList, "list ARCHIVE [-p PASSWORD]"},
    {"unzip", RunUnzip, "unzip ARCHIVE TARGETDIR [-p PASSWORD] [-o] [ENTRY...]"},
    {"gunzip", RunGunzip, "gunzip SRC TARGETDIR [-p PASSWORD] [-o] [-b SIZE]"},
    {"decrypt", RunDecrypt, "decrypt SRC TARGETDIR [-p PASSWORD] [-o] [-b SIZE]"},
    {"gzip", RunGzip,
     "gzip SRC TARGETDIR [-p PASSWORD] [-o] [-v] [-l LEVEL] [-t THREADS] [-b SIZE]"},
    {"zip", RunZip,
     "zip SRC TARGETDIR [-p PASSWORD] [-o] [-v] [-l LEVEL] [-t THREADS] [--store] [-b SIZE]"},
    {"encrypt", RunEncrypt, "encrypt SRC TARGETDIR -p PASSWORD [-o] [-v] [-b SIZE]"},
};

} // namespace

// Options and positional arguments may be mixed in any order, and a repeated option's last value
// wins. On false, parsed may already be partly filled, so callers must not use it.
bool ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& allowed,
               TArgs& parsed) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-l" and "-t" take a value only where the command allows them; elsewhere they fall
        // through to the flag branch and are refused as unknown.
        if (arg == "-p" || arg == "-b" || ((arg == "-l" || arg == "-t") && allowed.count(arg))) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "xfer: %s needs a value\n", arg.c_str());
                return false;
            }
            // Taken as it stands, even with a leading dash, so a password may begin with one.
            const std::string& value = args[++i];
            if (arg == "-p") {
                parsed.Password = value;
                parsed.HasPassword = true;
                continue;
            }
            char* end = nullptr;
            if (arg == "-l") {
                const long level = std::strtol(value.c_str(), &end, 10);
                // end must have reached the terminator, so "6x" is refused. A number too large for
                // long is clamped by strtol and fails the range check.
                if (value.empty() || *end != '\0' || level < 0 || level > 9) {
                    std::fprintf(stderr, "xfer: bad compression level \"%s\"\n", value.c_str());
                    return false;
                }
                parsed.Level = static_cast<int>(level);
                continue;
            }
            if (arg == "-t") {
                const long threads = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || threads < 1 || threads > 32) {
                    std::fprintf(stderr, "xfer: bad thread count \"%s\"\n", value.c_str());
                    return false;
                }
                parsed.Threads = static_cast<unsigned>(threads);
                continue;
            }
            // Base 0 accepts hex too: "0x80000" and "524288" give the same size. The upper limit
            // is 1 GiB, and it also stops "-1", which strtoull wraps to a huge value.
            const unsigned long long size = std::strtoull(value.c_str(), &end, 0);
            if (value.empty() || *end != '\0' || size == 0 || size > (1ull << 30)) {
                std::fprintf(stderr, "xfer: bad buffer size \"%s\"\n", value.c_str());
                return false;
            }
            parsed.BufferSize = static_cast<size_t>(size);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            if (arg != "-o" && !allowed.count(arg)) {
                std::fprintf(stderr, "xfer: unknown option %s\n", arg.c_str());
                return false;
            }
            parsed.Flags.insert(arg);
        } else if (arg == "--") {
            // Everything after "--" is positional, which lets a file name begin with a dash.
            parsed.Positional.insert(parsed.Positional.end(), args.begin() + long(i) + 1,
                                     args.end());
            break;
        } else {
            parsed.Positional.push_back(arg);
        }
    }
    return true;
}

int Usage(const char* text) {
    std::fprintf(stderr, "usage: xfer %s\n", text);
    return kExitUsage;
}

// With here set, the work is done before RunHere returns; otherwise WaitFor must come before the
// result word is read, since the thread is still setting it.
int RunTransfer(sl::TCopyThread& thread, bool here) {
    if (here) {
        thread.RunHere();
    } else {
        thread.Start();
        thread.WaitFor();
    }
    const sl::TFileErrorCode word = thread.ErrorCode();
    if (word == 0)
        return 0;
    std::printf("%s\n", sl::FormatFileError(word).c_str());
    if (!thread.SysErrorMsg().empty())
        std::printf("%s\n", sl::EscapeControlChars(thread.SysErrorMsg()).c_str());
    // Only the severity part of the word decides: a warning gives 2, any other nonzero word 1.
    return sl::SeverityPart(word) == sl::errWarning ? 2 : 1;
}

} // namespace xfer

namespace {

// With XFER_PEAK_MEMORY set, the process's peak resident size goes to standard error at
// the end, for the benchmarks: the kernel's own figure for a child (getrusage) still
// holds the size of the process it was forked from.
int ReportPeak(int code) {
    // Must run after the command has finished, as VmHWM is the highest resident size so far.
    if (!std::getenv("XFER_PEAK_MEMORY"))
        return code;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                std::fprintf(stderr, "xfer peak %s", line + 6);
        std::fclose(status);
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    // A match implies that argv[1] exists, so argv + 2 is at most the end of the arguments. With
    // no argument the command is empty and matches no name.
    for (const auto& c : xfer::kCommands)
        if (command == c.Name)
            return ReportPeak(c.Run(std::vector<std::string>(argv + 2, argv + argc)));
    std::fprintf(stderr, "usage: xfer COMMAND [options] ARGS...\ncommands:\n");
    for (const auto& c : xfer::kCommands)
        std::fprintf(stderr, "  xfer %s\n", c.Synopsis);
    return xfer::kExitUsage;
}
