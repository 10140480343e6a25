#pragma once
// The options of fetchback-restore, shared by its forms: each maps to one control of
// the restore window.

#include "programs/fetchback/core/RestoreRun.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fetchback {

inline constexpr int kExitOk = 0;
inline constexpr int kExitErrors = 1;
inline constexpr int kExitCancelled = 2; // also a usage error

struct TDriverArgs {
    std::map<std::string, std::vector<std::string>> Values; // "--name" -> values in order
    std::set<std::string> Flags;

    bool Flag(const std::string& name) const { return Flags.count(name) != 0; }
    // The last value given, or the default.
    std::string Value(const std::string& name, const std::string& defaultValue = {}) const;
    const std::vector<std::string>& All(const std::string& name) const;
};

// Parses "--name value" for the value options and "--name" for the flags; false (with a
// message on standard error) for anything else.
bool ParseDriverArgs(const std::vector<std::string>& args, const std::set<std::string>& values,
                     const std::set<std::string>& flags, TDriverArgs& parsed);

// The value options and flags every form takes.
const std::set<std::string>& CommonValueOptions();
const std::set<std::string>& CommonFlags();

// The options shared by all forms into the record; false with a message for a bad value
// or a missing one. The source comes from sourceOption (the form's own name for it); a
// form that only lists needs no target.
bool ReadCommonOptions(const TDriverArgs& args, TRestoreOptions& options,
                       const std::string& sourceOption = "--source", bool needTarget = true);

// The passwords of --password-file; false with a message when the file cannot be read.
bool ReadPasswords(const TDriverArgs& args, std::vector<std::string>& passwords);

// The exit code for a run's end.
int ExitCode(const TRunSummary& summary);

} // namespace fetchback
