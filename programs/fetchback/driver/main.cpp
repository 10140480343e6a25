// fetchback-restore: runs Fetchback's restore core without its window, for the tests and
// the benchmarks. Every option is one control of the window; passwords come from a file.
//   fetchback-restore selected --source DIR --target DIR [--file NAME]... [options]
// Exit code: 0 no errors, 1 errors, 2 cancelled, stopped or a usage error.
#include "DriverArgs.h"
#include "DriverHost.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/ZipRead.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fetchback {

namespace {

const char* const kSelectedUsage =
    "selected --source DIR --target DIR [--file NAME]...\n"
    "    [--overwrite always|never|older] [--timespan SECONDS] [--ignore-dst]\n"
    "    [--unpack gz,zip,enc] [--read-only] [--password-file F] [--yes]";

int Usage() {
    std::fprintf(stderr, "usage: fetchback-restore %s\n", kSelectedUsage);
    return kExitCancelled;
}

// The log file as the window writes it: beside the settings file.
std::string PrepareLogName() {
    sl::PrgName = "Fetchback";
    sl::InitVersion(sl::PrgName, "5.10", "", 4);
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units"});
    const std::string iniName = sl::InitSettingsDir(false, false);
    return sl::MakeFileName(sl::GetParentDir(iniName), sl::PrgName, "log");
}

// Every file of the folder (or of the folder inside an archive), by name.
std::vector<std::string> AllFiles(const std::string& source) {
    std::vector<std::string> names;
    std::string archive = source;
    std::string inner;
    if (SplitAtZip(archive, inner)) {
        try {
            sl::TZipRead zip(archive);
            zip.ReadDirectory();
            const std::string prefix = inner.empty() ? "" : inner + "/";
            for (const sl::TPkHeader& header : zip.Directory())
                if (!header.IsDir && header.Name.starts_with(prefix) &&
                    header.Name.find('/', prefix.size()) == std::string::npos)
                    names.push_back(header.Name.substr(prefix.size()));
        } catch (const sl::EZipError&) {
            // The run reports the archive it cannot read.
        }
    } else {
        sl::TSearchRec rec;
        if (sl::FindFirstXL(sl::AddPath(source, "*"), sl::faHidden, rec) == 0) {
            do {
                if (!(rec.Attr & sl::faDirectory))
                    names.push_back(rec.Name);
            } while (sl::FindNextXL(rec) == 0);
            sl::FindCloseXL(rec);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

int RunSelected(const std::vector<std::string>& args) {
    TDriverArgs parsed;
    std::set<std::string> values = CommonValueOptions();
    values.insert("--file");
    TRestoreOptions options;
    std::vector<std::string> passwords;
    if (!ParseDriverArgs(args, values, CommonFlags(), parsed) ||
        !ReadCommonOptions(parsed, options) || !ReadPasswords(parsed, passwords))
        return Usage();
    options.Files = parsed.All("--file");
    if (options.Files.empty())
        options.Files = AllFiles(options.Source);
    TDriverHost host(std::move(passwords), parsed.Flag("--yes"));
    TDriverHost::CatchStopSignals();
    TRestoreRun run(host, PrepareLogName());
    return ExitCode(run.RunSelectedFiles(options));
}

} // namespace

} // namespace fetchback

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "selected")
        return fetchback::RunSelected({args.begin() + 1, args.end()});
    return fetchback::Usage();
}
