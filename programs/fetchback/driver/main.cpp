// fetchback-restore: runs Fetchback's restore core without its window, for the tests and
// the benchmarks. Every option is one control of the window; passwords come from a file.
//   fetchback-restore selected|dir|sched|zip --source ... --target DIR [options]
// Exit code: 0 no errors, 1 errors, 2 cancelled, stopped or a usage error.
#include "DriverArgs.h"
#include "DriverHost.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "programs/fetchback/core/FolderContents.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "programs/fetchback/core/RestoreOpen.h"
#include "programs/fetchback/core/ZipPage.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fetchback {

namespace {

// Nothing ties this text to the option sets the forms build below: a new option has to be added
// both here and to the set of its form.
const char* const kUsage =
    "usage: fetchback-restore selected --source DIR --target DIR [--file NAME]...\n"
    "       fetchback-restore dir --source DIR|ARCHIVE.zip[/INNER] --target DIR [--subdirs]\n"
    "           [--empty-dirs] [--bak ignore|exclude|date] [--bak-suffix S]\n"
    "           [--bak-date YYYY-MM-DD] [--filter TEXT] [--filter-mode include|exclude]\n"
    "           [--regex] [--preview]\n"
    "       fetchback-restore sched --source DIR --target DIR --date YYYY-MM-DD [--mask MASK]\n"
    "           [--drive-id ID] [--filter ...] [--preview]\n"
    "       fetchback-restore zip --archive FILE|--folder DIR --target DIR|--list\n"
    "           [--entry PATH]... [--open PATH]\n"
    "       fetchback-restore open --source FILE|ARCHIVE.zip[/ENTRY] --target DIR\n"
    "  each with [--overwrite always|never|older] [--timespan SECONDS] [--ignore-dst]\n"
    "  [--unpack gz,zip,enc] [--read-only] [--password-file F] [--yes]\n";

// Returns the exit code so that a form can print the usage and leave in one statement.
int Usage() {
    std::fputs(kUsage, stderr);
    return kExitCancelled;
}

// The log file as the window writes it: beside the settings file.
std::string PrepareLogName() {
    // The name is set first because InitVersion and the name of the log file below both use it.
    sl::PrgName = "Fetchback";
    sl::InitVersion(sl::PrgName, "5.10", "", 4);
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units"});
    const std::string iniName = sl::InitSettingsDir(false, false);
    return sl::MakeFileName(sl::GetParentDir(iniName), sl::PrgName, "log");
}

// "YYYY-MM-DD" as a whole day number.
bool ReadDay(const std::string& text, int& day) {
    // The fourth conversion is there to catch text after the day: "2024-05-01" converts three
    // fields and passes, "2024-05-01x" converts four and "2024-05" two, and both are refused.
    // TryEncodeDate is reached only with all three numbers read, and turns down those that make no
    // date.
    int y = 0, m = 0, d = 0;
    char tail = 0;
    sl::TDateTime date = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        !sl::TryEncodeDate(y, m, d, date)) {
        std::fprintf(stderr, "fetchback-restore: bad date \"%s\"\n", text.c_str());
        return false;
    }
    // The cast drops any part of a day. On failure day keeps the value it had.
    day = static_cast<int>(date);
    return true;
}

// Packs two choices into FilterMode: 0 for no filter, 1 for include or 2 for exclude, plus 8 for
// --regex. So "--filter-mode exclude --regex" gives 10.
bool ReadFilterOptions(const TDriverArgs& args, TRestoreOptions& options) {
    options.Filter = args.Value("--filter", "*");
    // A --filter without a mode means include. All() is asked here because Value() has already put
    // "*" in place of a missing filter, which would hide whether one was given.
    const std::string mode =
        args.Value("--filter-mode", args.All("--filter").empty() ? "" : "include");
    int value = 0;
    if (mode == "include")
        value = 1;
    else if (mode == "exclude")
        value = 2;
    else if (!mode.empty()) {
        std::fprintf(stderr, "fetchback-restore: bad --filter-mode \"%s\"\n", mode.c_str());
        return false;
    }
    options.FilterMode = value + (args.Flag("--regex") ? 8 : 0);
    return true;
}

void PrintPreview(const TPreview& preview) {
    for (const TPreviewLine& line : preview.Lines)
        std::printf("%s\n", line.Text.c_str());
    std::printf("%s\n", preview.CountText.c_str());
}

// Runs both "dir" and "sched", which share the filter and preview options. The sets built first
// decide what the parser accepts, so an option of the other form, such as --date with "dir", ends
// as an unknown argument.
int RunDirectory(const std::vector<std::string>& args, bool schedule) {
    TDriverArgs parsed;
    std::set<std::string> values = CommonValueOptions();
    std::set<std::string> flags = CommonFlags();
    for (const char* v : {"--filter", "--filter-mode"})
        values.insert(v);
    flags.insert({"--regex", "--preview"});
    if (schedule) {
        values.insert({"--date", "--mask", "--drive-id"});
    } else {
        values.insert({"--bak", "--bak-suffix", "--bak-date"});
        flags.insert({"--subdirs", "--empty-dirs"});
    }
    TRestoreOptions options;
    std::vector<std::string> passwords;
    // The order matters: the three readers work on what the parser filled in, and the first
    // failure skips the rest. Its message is already printed when the usage follows.
    if (!ParseDriverArgs(args, values, flags, parsed) || !ReadCommonOptions(parsed, options) ||
        !ReadPasswords(parsed, passwords) || !ReadFilterOptions(parsed, options))
        return Usage();
    if (schedule) {
        // A missing --date arrives here as an empty string, which ReadDay refuses, so the date is
        // required without a check of its own.
        if (!ReadDay(parsed.Value("--date"), options.RestoreDate))
            return Usage();
        options.SubDirMask = parsed.Value("--mask", "*");
        options.DriveID = parsed.Value("--drive-id");
    } else {
        options.SubDirs = parsed.Flag("--subdirs");
        options.EmptyDirs = parsed.Flag("--empty-dirs");
        const std::string bak = parsed.Value("--bak", "ignore");
        // -1 marks a word that is none of the three and is turned into a usage error before the
        // record is used.
        options.BakMode = bak == "ignore" ? 0 : bak == "exclude" ? 1 : bak == "date" ? 2 : -1;
        if (options.BakMode < 0)
            return Usage();
        options.BakSuffix = parsed.Value("--bak-suffix", "bak-#");
        // Today, as a whole day number, stands unless --bak-date replaces it; ReadDay writes to
        // the field only when the date is good.
        options.BakDate = static_cast<int>(sl::Now());
        if (!parsed.Value("--bak-date").empty() &&
            !ReadDay(parsed.Value("--bak-date"), options.BakDate))
            return Usage();
    }
    TDriverHost host(std::move(passwords), parsed.Flag("--yes"));
    TDriverHost::CatchStopSignals();
    // For a preview PrepareLogName is not even called, so its setup of the settings folder and
    // translation is skipped along with the log name.
    TRestoreRun run(host, parsed.Flag("--preview") ? std::string() : PrepareLogName());
    if (parsed.Flag("--preview")) {
        const TPreview preview =
            schedule ? run.PreviewSchedule(options) : run.PreviewWholeDirectory(options);
        PrintPreview(preview);
        // The preview calls return the lines and not a summary, so the exit code is taken from the
        // run itself.
        return ExitCode(run.Summary());
    }
    return ExitCode(schedule ? run.RestoreSchedule(options) : run.RestoreWholeDirectory(options));
}

// Every file of the folder (or of the folder inside an archive), as the window lists them
// (archives among the files).
std::vector<std::string> AllFiles(const std::string& source) {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : FolderFiles(source, false))
        names.push_back(entry.Name);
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
    // The names are passed on in the order given. With no --file at all, the whole folder is
    // listed instead.
    options.Files = parsed.All("--file");
    if (options.Files.empty())
        options.Files = AllFiles(options.Source);
    TDriverHost host(std::move(passwords), parsed.Flag("--yes"));
    TDriverHost::CatchStopSignals();
    TRestoreRun run(host, PrepareLogName());
    return ExitCode(run.RunSelectedFiles(options));
}

// What "Open" gave: the file written, printed; else why not.
int ReportOpen(const TOpenResult& opened, const std::string& source) {
    // Tells the results apart by value. The order counts: rsRestored and rsNotOneEntry are tested
    // by name before any other result above zero is read as a file error code.
    if (opened.Result == rsRestored) {
        std::printf("%s\n", opened.Target.c_str());
        return kExitOk;
    }
    if (opened.Result == rsNotOneEntry) {
        std::fprintf(
            stderr, "%s: %s\n", source.c_str(),
            sl::FormatCount("No files", "1 file", "%u files", true, opened.Entries).c_str());
        return kExitErrors;
    }
    if (opened.Result > 0) {
        std::fprintf(stderr, "error: %s\n",
                     sl::FormatFileError(static_cast<sl::TFileErrorCode>(opened.Result)).c_str());
        return kExitErrors;
    }
    if (opened.Result == rsNothing) {
        std::fprintf(stderr, "fetchback-restore: nothing to open in %s\n", source.c_str());
        return kExitErrors;
    }
    // A result that matched none of the tests ends as cancelled, with no message of its own.
    return kExitCancelled;
}

// "Open" on the directory page: the file restored into the target folder as the window
// restores it for viewing (unpacked and decrypted as --unpack says, no overwrite rule).
int RunOpen(const std::vector<std::string>& args) {
    TDriverArgs parsed;
    TRestoreOptions options;
    std::vector<std::string> passwords;
    if (!ParseDriverArgs(args, CommonValueOptions(), CommonFlags(), parsed) ||
        !ReadCommonOptions(parsed, options) || !ReadPasswords(parsed, passwords))
        return Usage();
    TDriverHost host(std::move(passwords), parsed.Flag("--yes"));
    TRestoreRun run(host, "");
    // RestoreForViewing is given just the run and the two paths, so the other options, such as
    // --unpack and --timespan, have to be placed in the run before the call.
    run.Options() = options;
    return ReportOpen(RestoreForViewing(run, options.Source, options.Target), options.Source);
}

// The zip page: the archive (or the archives per folder below a folder) loaded as the
// page loads it; the page's own selection, or only the named entries (a path below the
// target, a folder's path ending in "/" for all below it); then the tree and the
// selection printed, or the run.
int RunZip(const std::vector<std::string>& args) {
    TDriverArgs parsed;
    std::set<std::string> values = CommonValueOptions();
    // In this form the source comes from --archive or --folder, so --source is taken out and is
    // refused like any unknown option.
    values.erase("--source");
    values.insert({"--archive", "--folder", "--entry", "--open"});
    std::set<std::string> flags = CommonFlags();
    flags.insert("--list");
    const bool perFolder = std::find(args.begin(), args.end(), "--folder") != args.end();
    const bool oneArchive = std::find(args.begin(), args.end(), "--archive") != args.end();
    // Equal means both or neither was given. This is settled before parsing because the choice
    // also names the option from which ReadCommonOptions takes the source.
    if (perFolder == oneArchive) {
        std::fprintf(stderr, "fetchback-restore: zip needs one of --archive and --folder\n");
        return Usage();
    }
    if (!ParseDriverArgs(args, values, flags, parsed))
        return Usage();
    TRestoreOptions options;
    std::vector<std::string> passwords;
    // A listing writes nothing: it needs no target.
    if (!ReadCommonOptions(parsed, options, perFolder ? "--folder" : "--archive",
                           !parsed.Flag("--list")) ||
        !ReadPasswords(parsed, passwords))
        return Usage();
    TDriverHost host(std::move(passwords), parsed.Flag("--yes"));
    TDriverHost::CatchStopSignals();
    TZipPage page(host);
    // A load the user cancelled and a load that failed both return false; LoadResult() tells them
    // apart for the exit code.
    if (!page.LoadZipArchive(options.Source, perFolder))
        return page.LoadResult() == TZipLoadResult::lrCancelled ? kExitCancelled : kExitErrors;
    const std::vector<std::string>& entries = parsed.All("--entry");
    if (!entries.empty()) {
        // One mark for each --entry, so that a name that matches nothing can be reported after the
        // walk.
        std::vector<bool> found(entries.size(), false);
        // The page's own selection is cleared first; otherwise the files it had picked would be
        // restored along with the named ones.
        page.SelectAllZipFiles(false);
        for (TFolderNode* node : page.AllNodes()) {
            // Rows belong to the folder shown last, so the folder has to be shown before its rows
            // are counted or read.
            page.ShowFolderFiles(node);
            for (int row = 0; row < page.RowCount(); ++row) {
                const TZipFileRow file = page.FileRow(row);
                const std::string& path = page.ZipFileList().FileTransferInfo(file.Index).FDest;
                bool wanted = false;
                // The loop goes on after a match so that overlapping names are all marked as
                // found: with "docs/" and "docs/a.txt" the one file answers both. "docs/" takes
                // "docs/sub/b.txt" as well but not "docs2/c.txt", and "docs" without the slash
                // matches just a file of exactly that path.
                for (size_t i = 0; i < entries.size(); ++i) {
                    const std::string& entry = entries[i];
                    // Names compare as file names do here: case counts.
                    if (path == entry ||
                        (!entry.empty() && entry.back() == '/' && path.rfind(entry, 0) == 0)) {
                        found[i] = true;
                        wanted = true;
                    }
                }
                // The call flips the state, so a row that is already selected is left alone or it
                // would be switched off again.
                if (wanted && !file.Selected)
                    page.ToggleFileSelection(row);
            }
        }
        // One name without a match ends the program before anything is restored, even if the other
        // names were found.
        for (size_t i = 0; i < entries.size(); ++i)
            if (!found[i]) {
                std::fprintf(stderr, "fetchback-restore: no entry %s in the archive\n",
                             entries[i].c_str());
                return kExitCancelled;
            }
    }
    // Comes before the listing and the run and returns in every case, so neither of them happens
    // when --open names a file.
    if (const std::string open = parsed.Value("--open"); !open.empty()) {
        // "Open" of the row that shows the file of that path.
        for (TFolderNode* node : page.AllNodes()) {
            page.ShowFolderFiles(node);
            for (int row = 0; row < page.RowCount(); ++row)
                if (page.ZipFileList().FileTransferInfo(page.FileRow(row).Index).FDest == open)
                    return ReportOpen(page.ExtractForViewing(row, options.Target), open);
        }
        // Reached when no row of any folder shows that path.
        std::fprintf(stderr, "fetchback-restore: no entry %s in the archive\n", open.c_str());
        return kExitCancelled;
    }
    const std::string count = page.ShowSelectCount();
    // Archives that could not be read do not stop the others; they are remembered here for the
    // exit code.
    const int loadErrors = page.UnreadableArchives() > 0 ? kExitErrors : kExitOk;
    if (parsed.Flag("--list")) {
        for (const TFolderNode* node : page.AllNodes()) {
            // The depth is the number of parents above the node, and each level indents by two
            // spaces: a node with two parents is printed after four.
            int depth = 0;
            for (const TFolderNode* up = node->Parent; up; up = up->Parent)
                ++depth;
            std::printf("%d %s%s\n", node->State, std::string(2 * depth, ' ').c_str(),
                        node->Text.c_str());
        }
        const TFileTransferList& list = page.ZipFileList();
        // The list can also hold items that are not files, which are left out here, as are files
        // not selected. A "+" line is therefore a file that a run with the same selection would be
        // given.
        for (int i = 0; i < list.Count(); ++i)
            if (IsFileItem(list.FileType(i)) && list.Selected(i))
                std::printf("+ %s\n", list.FileTransferInfo(i).FDest.c_str());
        std::printf("%s\n", count.c_str());
        return loadErrors;
    }
    TRestoreRun run(host, PrepareLogName());
    const int code = ExitCode(page.RunZipFiles(run, options));
    // Load errors count only when the run itself ended well: 0 from the run and one unreadable
    // archive give 1, while a stopped run stays 2.
    return code == kExitOk ? loadErrors : code;
}

} // namespace

} // namespace fetchback

// The first word picks the form and the rest goes to it without that word. "dir" and "sched" share
// one function and differ by its second argument. No word, or an unknown one, prints the usage and
// ends with its exit code.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "selected")
        return fetchback::RunSelected({args.begin() + 1, args.end()});
    if (!args.empty() && (args.front() == "dir" || args.front() == "sched"))
        return fetchback::RunDirectory({args.begin() + 1, args.end()}, args.front() == "sched");
    if (!args.empty() && args.front() == "zip")
        return fetchback::RunZip({args.begin() + 1, args.end()});
    if (!args.empty() && args.front() == "open")
        return fetchback::RunOpen({args.begin() + 1, args.end()});
    return fetchback::Usage();
}
