#pragma once
// The subcommands of the xfer driver and what they share. Each subcommand runs one of
// the engine's threads on files, prints the result word's text when it is not success
// and returns the exit code: 0 success, 1 an error, 2 a warning (the data arrived, a
// property of the target did not), 64 a wrong command line.

#include "transfer/ExtFileTools.h"
#include "transfer/WinCopyThread.h"

#include <set>
#include <string>
#include <vector>

namespace xfer {

inline constexpr int kExitUsage = 64;

// A command line after the subcommand: "-p PASSWORD", "-b SIZE" (buffer bytes), "-l N"
// (compression level 0 to 9, for the packing commands), "-t N" (deflate workers, 1 to
// 32, for the packing commands), flags
// ("-o" allows overwriting, others as each command says) and positional arguments.
struct TArgs {
    std::vector<std::string> Positional;
    std::set<std::string> Flags;
    std::string Password;
    bool HasPassword = false;
    size_t BufferSize = 0; // 0: the thread's default
    int Level = -1;        // -1: zlib's default
    unsigned Threads = 0;  // deflate workers (-t N); 0: every processor
    bool Overwrite() const { return Flags.count("-o") > 0; }
    bool Flag(const std::string& name) const { return Flags.count(name) > 0; }
};

// Splits args; false (after a message on standard error) for a value missing after
// "-p" or "-b", a bad size, or a flag outside allowed ("-o" is always allowed).
bool ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& allowed,
               TArgs& parsed);

// Prints usage to standard error and returns kExitUsage.
int Usage(const char* text);

// Starts the thread (here: runs it on this thread), waits for its end, prints its result
// word (and system text) when it is not success, and gives the exit code.
int RunTransfer(sl::TCopyThread& thread, bool here = false);

// Packs SRC into TARGETDIR with a TWinCopyThread of the given options: "<name>" and the
// extension (the encrypted one with -p). The packing commands' common line.
int RunPack(const std::vector<std::string>& args, const char* synopsis, sl::TCopyOptions options,
            const char* extension, const char* encryptedExtension, bool needsPassword);

// Subcommands.
int RunCopy(const std::vector<std::string>& args);
int RunList(const std::vector<std::string>& args);
int RunUnzip(const std::vector<std::string>& args);
int RunGunzip(const std::vector<std::string>& args);
int RunDecrypt(const std::vector<std::string>& args);
int RunGzip(const std::vector<std::string>& args);
int RunZip(const std::vector<std::string>& args);
int RunEncrypt(const std::vector<std::string>& args);

} // namespace xfer
