/*
 * Turns the words of the command line into a TRestoreOptions record in two steps. ParseDriverArgs
 * sorts them by the name sets its caller passes, so a form can take more than the common options;
 * ReadCommonOptions then checks the values kept and fills the record. ReadPasswords works from the
 * same parsed arguments, so parsing has to come first. A step that fails prints its reason and
 * returns false, and the record may then be partly filled.
 */
#include "DriverArgs.h"

#include "DriverHost.h"
#include "foundation/StringUtils.h"
#include "programs/fetchback/core/RestoreSettings.h"

#include <cstdio>

namespace fetchback {

std::string TDriverArgs::Value(const std::string& name, const std::string& defaultValue) const {
    const auto it = Values.find(name);
    // With "--target a --target b" this gives b. An empty string that was given counts as a value,
    // so the default does not replace it.
    return it == Values.end() || it->second.empty() ? defaultValue : it->second.back();
}

const std::vector<std::string>& TDriverArgs::All(const std::string& name) const {
    // A static empty list lets the result be a reference even for an option that was not given.
    static const std::vector<std::string> none;
    const auto it = Values.find(name);
    return it == Values.end() ? none : it->second;
}

bool ParseDriverArgs(const std::vector<std::string>& args, const std::set<std::string>& values,
                     const std::set<std::string>& flags, TDriverArgs& parsed) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (values.count(arg)) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "fetchback-restore: %s needs a value\n", arg.c_str());
                return false;
            }
            // The increment steps over the value too, so the word after a value option is taken as
            // it stands, even if it looks like an option.
            parsed.Values[arg].push_back(args[++i]);
        } else if (flags.count(arg)) {
            parsed.Flags.insert(arg);
        } else {
            std::fprintf(stderr, "fetchback-restore: unknown argument %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

const std::set<std::string>& CommonValueOptions() {
    static const std::set<std::string> values{"--source",   "--target", "--overwrite",
                                              "--timespan", "--unpack", "--password-file"};
    return values;
}

const std::set<std::string>& CommonFlags() {
    static const std::set<std::string> flags{"--ignore-dst", "--read-only", "--yes"};
    return flags;
}

bool ReadCommonOptions(const TDriverArgs& args, TRestoreOptions& options,
                       const std::string& sourceOption, bool needTarget) {
    options.Source = args.Value(sourceOption);
    options.Target = args.Value("--target");
    std::vector<std::string> missing;
    if (options.Source.empty())
        missing.push_back(sourceOption);
    if (options.Target.empty() && needTarget)
        missing.push_back("--target");
    if (!missing.empty()) {
        // At most two names can be missing, so this gives "--target is" or "--source and --target
        // are".
        const std::string names =
            missing.size() == 1 ? missing[0] + " is" : missing[0] + " and " + missing[1] + " are";
        std::fprintf(stderr, "fetchback-restore: %s needed\n", names.c_str());
        return false;
    }
    const std::string overwrite = args.Value("--overwrite", "older");
    if (overwrite == "always")
        options.Overwrite = TOverwriteMode::omAlways;
    else if (overwrite == "never")
        options.Overwrite = TOverwriteMode::omNever;
    else if (overwrite == "older")
        options.Overwrite = TOverwriteMode::omOlder;
    else {
        std::fprintf(stderr, "fetchback-restore: bad --overwrite \"%s\"\n", overwrite.c_str());
        return false;
    }
    int64_t seconds = 2;
    // The range, 0 to 86400 (a day in seconds), also keeps the cast to int below from losing
    // anything.
    if (!sl::TryStrToInt64(args.Value("--timespan", "2"), seconds) || seconds < 0 ||
        seconds > 86400) {
        std::fprintf(stderr, "fetchback-restore: bad --timespan\n");
        return false;
    }
    options.DeltaTime = static_cast<int>(seconds);
    options.DstIgnore = args.Flag("--ignore-dst");
    options.ReadProtected = args.Flag("--read-only");
    options.Unpack = 0;
    std::string list = args.Value("--unpack");
    // An empty part is passed over, while an unknown word fails the whole call.
    while (!list.empty()) {
        const std::string kind = sl::Trim(sl::ReadNxtStr(list, ','));
        if (kind == "gz")
            options.Unpack |= upGz;
        else if (kind == "zip")
            options.Unpack |= upZip;
        else if (kind == "enc")
            options.Unpack |= upEnc;
        else if (!kind.empty()) {
            std::fprintf(stderr, "fetchback-restore: bad --unpack \"%s\"\n", kind.c_str());
            return false;
        }
    }
    return true;
}

bool ReadPasswords(const TDriverArgs& args, std::vector<std::string>& passwords) {
    const std::string file = args.Value("--password-file");
    if (file.empty())
        return true;
    if (TDriverHost::ReadPasswordFile(file, passwords))
        return true;
    std::fprintf(stderr, "fetchback-restore: cannot read %s\n", file.c_str());
    return false;
}

int ExitCode(const TRunSummary& summary) {
    // A stop outranks errors: a run with three errors that was then stopped gives kExitCancelled.
    if (summary.Cancelled || summary.Stopped)
        return kExitCancelled;
    return summary.Errors > 0 ? kExitErrors : kExitOk;
}

} // namespace fetchback
