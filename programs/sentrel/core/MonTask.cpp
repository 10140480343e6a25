/*
 * Judges backup task files, loads the settings of one watched folder from such a file, and decides
 * which changed files pass that folder's filters. CheckTask looks at a task as a whole and can
 * list its existing source folders with their positions. ReadTaskSettings fills a TMonTask for one
 * folder, and PassesFilter then works on the filled TMonFilter alone, without reading the task
 * file again. The other functions report the run state and build texts for the user.
 */
#include "programs/sentrel/core/MonTask.h"

#include "foundation/BuConsts.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/sentrel/core/BackupThread.h"
#include "programs/sentrel/core/SentrelUtils.h"
#include "transfer/FileMask.h"

namespace sentrel {

TMonTask::TMonTask(std::string task, std::string dir)
    : BuTask(std::move(task)), Dir(std::move(dir)) {}

TMonTask::~TMonTask() {
    // The watcher first: it may still deliver into this task's lists.
    DirWatch.reset();
    BuThread.reset();
}

TRunStatus TMonTask::GetRunStatus() const {
    // The watcher decides first: without one the task counts as off, even while a backup thread
    // exists.
    if (!DirWatch)
        return TRunStatus::rsOff;
    return BuThread ? TRunStatus::rsBackup : TRunStatus::rsWatch;
}

bool HasDestPlaceholder(std::string_view destination) {
    const std::string dest = sl::AddTrailingDelimiter(destination);
    if (!sl::MatchesMask(dest, "*%*%*"))
        return false;
    // Two percent signs anywhere count as a placeholder, and %hour% is the one that is let
    // through. "/b/%hour%/" has none left after the removal and gives false; "/b/%hour%/%day%/"
    // still holds a pair and gives true.
    return sl::MatchesMask(sl::ReplaceTextNoCase(dest, "%hour%", ""), "*%*%*");
}

uint8_t CheckTask(const std::string& fileName, std::vector<TTaskSource>* sources) {
    if (!sl::FileExists(fileName))
        return ctNotFound;
    sl::TSlTask task;
    if (!sl::ReadTaskFile(fileName, task))
        return ctUnreadable;
    bool usable = !task.FtpBackup && task.DestMode >= 0 && task.DestMode <= 1 &&
                  task.Encrypt == 0 && !HasDestPlaceholder(task.Destination);
    if (sources) {
        sources->clear();
        // The folder count is checked only for a caller that asks for the sources; without a list,
        // the result rests on the other settings alone.
        if (task.DirCount <= 0)
            usable = false;
        // The position stored is the one in the task file, not in the result: when folder 0 is
        // missing and folder 1 exists, the single entry carries 1.
        for (size_t i = 0; i < task.Dirs.size(); ++i) {
            const std::string& source = task.Dirs[i].Source;
            if (!source.empty() && IsDirectory(source))
                sources->push_back({source, static_cast<int>(i)});
        }
    }
    return usable ? ctUsable : ctUnsuitable;
}

std::string InvalidTaskText(const std::string& fileName) {
    return sl::SafeFormat(sl::_("The backup task \"%s\" has invalid settings!"),
                          sl::EscapeControlChars(fileName)) +
           "\r\n" + sl::_("The following conditions must be met for Sentrel:") + "\r\n" +
           sl::_("Backup method") + ": " + sl::_("Separate files") + " - " +
           sl::_("Separate directories for drives") + "\r\n" + sl::_("or") + " " +
           sl::_("Original full directory structure") + ", " +
           sl::_("no FTP, no encryption, no placeholders");
}

std::string DestModeText(int destMode) {
    switch (destMode) {
    case 0:
        return sl::_("Separate directories for drives");
    case 1:
        return sl::_("Full original directory structure");
    default:
        return sl::_("Invalid task configuration");
    }
}

namespace {

std::string StripQuotes(std::string text) {
    // The length test keeps a lone quote from being taken as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

bool IsAbsoluteSubDir(std::string_view entry) {
    // An empty entry is rejected along with the absolute ones, because PassesFilter would turn it
    // into the mask "*", which fits every folder.
    return entry.empty() || entry.front() == '/' || entry.front() == '\\' ||
           entry.find(':') != std::string_view::npos;
}

void FillList(sl::TMatchList& list, std::string_view commaText) {
    list.Clear();
    for (const std::string& item : SplitComma(commaText))
        list.Add(item);
}

int Invalid(TMonTask& task) {
    task.MonStatus = TMonTaskStatus::mtInvalid;
    return 2;
}

} // namespace

// Every check comes before the first setting is written, so a failed call changes nothing in the
// task but MonStatus. Success returns 0 and leaves MonStatus as it was; the caller has to set it
// if it should change.
int ReadTaskSettings(TMonTask& task, const TTaskDefaults& defaults, const TLogFunc& log) {
    sl::TSlTask file;
    file.DriveId = defaults.DriveId;
    file.DirDefaults.Filter = "";
    if (!sl::FileExists(task.BuTask)) {
        log(sl::EscapeControlChars(task.BuTask) + ": " + sl::_("Task not found"));
        return Invalid(task);
    }
    if (!sl::ReadTaskFile(task.BuTask, file)) {
        log(sl::EscapeControlChars(task.BuTask) + ": " + sl::_("Error reading from backup task"));
        return Invalid(task);
    }
    // Stays -1 when no entry is the watched folder. If the folder is listed twice, the first entry
    // supplies the filters.
    int index = -1;
    for (size_t i = 0; i < file.Dirs.size(); ++i)
        if (!file.Dirs[i].Source.empty() && SameFile(file.Dirs[i].Source, task.Dir)) {
            index = static_cast<int>(i);
            break;
        }
    if (index < 0) {
        log(sl::SafeFormat(sl::_("Directory \"%s\" not specified in %s!"),
                           sl::EscapeControlChars(task.Dir), sl::EscapeControlChars(task.BuTask)));
        return Invalid(task);
    }
    if (!IsDirectory(task.Dir)) {
        log(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), sl::EscapeControlChars(task.Dir)));
        return Invalid(task);
    }
    task.DestDir = sl::AddTrailingDelimiter(file.Destination);
    task.DestMode = file.DestMode;
    task.DrvId = file.DestMode != 0 ? std::string() : file.DriveId;
    // Gives 0 for no compression, 2 for zip and 1 for the other kind. CompressAsZip has no effect
    // while Compress is off.
    task.Compress = !file.Compress ? 0 : file.CompressAsZip ? 2 : 1;
    // A lone "#" stands for an empty list, which an empty value cannot express because that takes
    // the defaults.
    if (file.NoCompTypes == "#")
        task.NoCompCommaText.clear();
    else if (file.NoCompTypes.empty())
        task.NoCompCommaText = defaults.NoCompress;
    else
        task.NoCompCommaText = file.NoCompTypes;

    const sl::TSlTaskDir& dir = file.Dirs[static_cast<size_t>(index)];
    TMonFilter& filter = task.MonFilter;
    filter.FileFilter.Reset();
    filter.FileFilter.SetRegular(dir.Regular);
    // The number comes from a file, so its range is checked before the cast; anything outside 0 to
    // 2 turns the filter off.
    filter.FileFilter.SetMode(dir.FilterMode >= 0 && dir.FilterMode <= 2
                                  ? static_cast<sl::TFilterMode>(dir.FilterMode)
                                  : sl::TFilterMode::fmOff);
    std::string text = dir.Filter;
    if (text.empty() || text == "*.*")
        text = filter.FileFilter.MatchAll();
    try {
        filter.FileFilter.SetFilter(text);
    } catch (const sl::EFilterError&) {
        // A bad filter holds the match-all filter: no change is lost through it.
    }
    // With a plain match-all the filter is switched off, so the mode read from the file no longer
    // matters. This also covers a plain filter text that was refused above.
    if (!filter.FileFilter.Regular() && filter.FileFilter.Filter() == "*")
        filter.FileFilter.SetMode(sl::TFilterMode::fmOff);

    // One list serves both modes, and this flag tells PassesFilter whether the listed extensions
    // are the wanted or the unwanted ones.
    filter.IncludeExts = dir.BackupMode == 0;
    FillList(filter.ExtList, dir.BackupMode == 0 ? dir.Include : dir.Exclude);
    filter.IncludeSubDirs = dir.IncludeDirs;
    if (dir.SubCount > 0) {
        filter.SubDirList.Clear();
        for (const std::string& raw : dir.SubDirs) {
            const std::string entry = StripQuotes(sl::Trim(raw));
            // PassesFilter compares entries with a path relative to the watched folder, so only
            // relative ones are kept.
            if (!IsAbsoluteSubDir(entry))
                filter.SubDirList.Add(entry);
        }
    }

    filter.SubDirFilter.Reset();
    std::string dirFilter = dir.DirFilter;
    if (dirFilter.empty()) {
        filter.SubDirFilter.SetMode(sl::TFilterMode::fmOff);
    } else {
        // A single leading "#" marks a regular expression and is removed, so "#^tmp" becomes
        // "^tmp". A lone "#" and a text starting with "##" stay plain and unchanged.
        const bool regular = dirFilter.size() > 1 && dirFilter[0] == '#' && dirFilter[1] != '#';
        if (regular)
            dirFilter.erase(0, 1);
        filter.SubDirFilter.SetRegular(regular);
        // The filter itself always reports plain matches; PassesFilter does the turning round for
        // excluded folders through IncludeSubDirs.
        filter.SubDirFilter.SetMode(sl::TFilterMode::fmInclude);
        try {
            filter.SubDirFilter.SetFilter(sl::ReplaceChar(dirFilter, ',', '|'));
        } catch (const sl::EFilterError&) {
        }
    }
    return 0;
}

bool PassesFilter(const TMonFilter& filter, const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // The folder part with a trailing delimiter; "/" for a name in the watched folder.
    const std::string folder = slash == std::string::npos ? "/" : fileName.substr(0, slash + 1);
    // Comparing the two flags covers both modes: a listed extension passes when the list includes
    // and fails when it excludes. An empty including list therefore lets no file through.
    bool pass = filter.ExtList.Contains(NameExtension(name)) == filter.IncludeExts &&
                filter.FileFilter.MatchesFilter(name);
    if (pass && filter.SubDirList.Count() > 0) {
        bool matches = false;
        // The added "*" makes an entry cover what lies below it: "docs" fits "docs/" and
        // "docs/old/". An entry that is no valid mask counts as not matching, and the search goes
        // on.
        for (size_t i = 0; i < filter.SubDirList.Count() && !matches; ++i) {
            try {
                matches = sl::MatchesMask(folder, filter.SubDirList[i] + "*");
            } catch (const sl::EMaskError&) {
            }
        }
        // A match is required when the folders are included and forbidden when they are excluded.
        pass = matches == filter.IncludeSubDirs;
    }
    if (pass && filter.SubDirFilter.Mode() != sl::TFilterMode::fmOff) {
        bool matches = false;
        size_t start = 0;
        // Tests each folder name of the path by itself until one matches. "a/tmp/" gives "a" from
        // 0 to 1, then "tmp" from 2 to 5, and ends at 6. For "/" the only part is empty and
        // skipped, so a file directly in the watched folder never matches and passes only when
        // folders are excluded.
        while (!matches && start < folder.size()) {
            size_t end = folder.find('/', start);
            if (end == std::string::npos)
                end = folder.size();
            if (end > start)
                matches = filter.SubDirFilter.MatchesFilter(folder.substr(start, end - start));
            start = end + 1;
        }
        pass = matches == filter.IncludeSubDirs;
    }
    return pass;
}

std::string NothingPassesText(const TMonTask& task) {
    // Empty text means that some file may pass. Only an including list without entries rules out
    // every name, whatever the other filters say.
    if (!task.MonFilter.IncludeExts || task.MonFilter.ExtList.Count() > 0)
        return {};
    return sl::SafeFormat(sl::_("No file of \"%s\" can be copied: the backup task \"%s\" "
                                "takes only the file types it lists to include, and it lists "
                                "none"),
                          sl::EscapeControlChars(task.Dir), sl::EscapeControlChars(task.BuTask));
}

} // namespace sentrel
