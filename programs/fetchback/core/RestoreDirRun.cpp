// The whole-folder and schedule runs of TRestoreRun, and their previews. The preview and
// the run of a mode share one selection (FolderCandidates, SelectZipEntries, the schedule
// scan), so a preview lists exactly what the run restores.
#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "programs/fetchback/core/RestoreRun.h"
#include "programs/fetchback/core/SecurityCopies.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileMask.h"
#include "transfer/PackedFormats.h"
#include "transfer/TextFilter.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipRead.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fetchback {

namespace {

constexpr size_t kZipBuffer = 0x80000;

// The whole search record is kept beside the name because RestoreDirectory later hands a folder's
// record to the call that sets the restored folder's time and attributes.
struct TEntry {
    std::string Name;
    sl::TSearchRec Rec;
};

// The entries of a folder, sorted by name: files (links to files left out) or real
// folders (links to folders left out: they could lead anywhere).
std::vector<TEntry> ListFolder(const std::string& folder, bool folders,
                               std::string_view mask = "*") {
    std::vector<TEntry> entries;
    sl::TSearchRec rec;
    const uint32_t attr = sl::faHidden | (folders ? sl::faDirectory | sl::faSymLink : 0);
    if (sl::FindFirstXL(sl::AddPath(folder, mask), attr, rec) == 0) {
        do {
            const bool isDir = (rec.Attr & sl::faDirectory) != 0;
            // The attributes asked for widen the search, and this test settles the kind of each
            // record. Dropping linked folders also keeps the recursive walks from running in
            // circles.
            if (isDir != folders || (folders && (rec.Attr & sl::faSymLink)))
                continue;
            entries.push_back({rec.Name, rec});
        } while (sl::FindNextXL(rec) == 0);
        sl::FindCloseXL(rec);
    }
    // The fixed order matters beyond display: when two files map to the same key with equal times,
    // FolderCandidates and ScanScheduleFolder keep the one met first.
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
    return entries;
}

std::string JoinRelative(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// Because lstat does not follow links, a link to a folder answers false. DeleteEmptyDirs relies on
// this to stay out of linked folders, and NoteNewFolders to tell what is already there.
bool IsRealFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The target may not exist yet, so the weak form is used, which resolves the existing part and
// keeps the rest. PrepareDirRun compares both roots in this form, so a target that reaches into
// the source through a link is recognised too. If resolving fails, the path is compared as given.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto result = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : result.string();
}

std::string DateText(sl::TDateTime day) {
    const sl::TFormatSettings& settings = sl::UserFormatSettings();
    const char* pattern = settings.DateOrder == sl::doMDY   ? "mm/dd/yyyy"
                          : settings.DateOrder == sl::doDMY ? "dd/mm/yyyy"
                                                            : "yyyy/mm/dd";
    return sl::FormatDateTime(pattern, day, settings);
}

std::string PreviewFileLine(const std::string& name, sl::TDateTime time, int64_t size) {
    // The first character tells the kinds of preview line apart: a space starts a file line, "*" a
    // folder line. The three columns are separated by "|".
    return " " + name + "|" + DateTimeText(time) + "|" + sl::FileSizeStr(size);
}

// Lines grouped by the folder part of each key, in the given order.
void AddGroupedLines(const std::vector<TFileCopyInfo>& candidates, TPreview& preview) {
    // The optional differs from an empty string: files at the top have the folder part "", and
    // their group still has to be opened. Just neighbouring candidates are grouped, so a folder
    // that turns up again later gets a second line. Keys "docs/a", "docs/b" and "c" give "*./docs"
    // with count 2, then "*./" with count 1.
    std::optional<std::string> folder;
    size_t folderLine = 0;
    for (const TFileCopyInfo& c : candidates) {
        const std::string part = FolderOf(c.Key);
        if (!folder || *folder != part) {
            folder = part;
            folderLine = preview.Lines.size();
            preview.Lines.push_back({"*./" + part, 0});
        }
        // The folder line is reached by index because each push_back may move the vector's
        // elements.
        ++preview.Lines[folderLine].Count;
        preview.Lines.push_back({PreviewFileLine(FileNameOf(c.Key), c.FTimeStamp, c.FSize)});
        // Sources grows with file lines and not with folder lines, so its n-th item belongs to the
        // n-th file line, not to the n-th line.
        preview.Sources.push_back(c.Source);
        ++preview.Files;
        preview.Size += c.FSize;
    }
}

// A one-file zip of the suite: marks the candidate as unzipped, with the entry's
// encryption (only AES entries take a password).
bool IsSuiteZip(TFileCopyInfo& info) {
    sl::TGzFileInfo zip;
    // On any other answer info is left untouched, so FolderCandidates can go on and treat the file
    // as an ordinary one.
    if (sl::GetZipFileInfo(info.Source, zip) != 0)
        return false;
    info.Compressed = true;
    info.ZipCompressed = true;
    info.Encrypted = zip.Encrypted && zip.EncMode >= 1 && zip.EncMode <= 3;
    return true;
}

// What the schedule run makes of a candidate: the thread, the name it is restored under
// (relative to the target), its size and, for a packed file whose header cannot be read,
// the error that stands in for it. The preview shows the same names and sizes.
struct TScheduleItem {
    TRestoreKind Kind = TRestoreKind::rkCopy;
    bool Encrypted = false;
    std::string Key;
    int64_t Size = 0;
    std::string HeaderError; // the error list's line; the file is not restored
};

// The extension picks the branch, and the header then confirms it. A gz file whose header cannot
// be read becomes an error. For a zip there are three outcomes: 0 unpacks it, 2 is a header error,
// and any other value leaves it a plain copy under its full name and size. With upGz set,
// "docs/a.txt.gz" becomes the key "docs/a.txt" with the unpacked size from the header.
TScheduleItem ScheduleItem(const TFileCopyInfo& c, int unpack) {
    TScheduleItem item;
    item.Key = c.Key;
    item.Size = c.FSize;
    if ((unpack & upGz) && (sl::IsGzFile(c.Key) || sl::IsGzeFile(c.Key))) {
        sl::TGzFileInfo info;
        bool read = false;
        try {
            read = sl::GetGzFileInfo(c.Source, info);
        } catch (const sl::Exception&) {
            read = false;
        }
        if (read) {
            item.Kind = TRestoreKind::rkGunzip;
            item.Key = sl::DelExt(c.Key);
            item.Encrypted = info.Encrypted;
            item.Size = info.USize;
        } else {
            item.HeaderError = sl::_("Error reading gz-header: ") + c.Source;
        }
    } else if ((unpack & upZip) && sl::IsZipFile(c.Key)) {
        sl::TGzFileInfo info;
        const int zipKind = sl::GetZipFileInfo(c.Source, info);
        if (zipKind == 0) {
            item.Kind = TRestoreKind::rkUnzip;
            item.Key = sl::DelExt(c.Key);
            item.Encrypted = info.Encrypted && info.EncMode >= 1 && info.EncMode <= 3;
            item.Size = info.USize;
        } else if (zipKind == 2) {
            item.HeaderError = sl::_("Error reading zip-header: ") + c.Source;
        }
    } else if ((unpack & upEnc) && sl::IsEncFile(c.Key)) {
        item.Encrypted = true;
        item.Key = sl::DelExt(c.Key);
        // The restored size is taken as 30 bytes less than the stored one: 1030 gives 1000. The
        // lower bound keeps a shorter file, say 12 bytes, from showing a negative size.
        item.Size = std::max<int64_t>(0, c.FSize - 30);
    }
    return item;
}

std::string CountText(int files, int64_t size) {
    return sl::FormatCountStr(sl::_("No files"), sl::_("1 file totaling %s"),
                              sl::_("%u files totaling %s"), false, files, sl::FileSizeStr(size));
}

} // namespace

// Everything one run or preview gathers, created anew in each of the four entry methods so that
// nothing carries over. InZip tells which source fields are filled: Archive and Inner, or else
// SourceRoot. The schedule collects all its candidates here before restoring, while the
// whole-folder run builds a separate list for each folder.
struct TRestoreRun::TDirState {
    sl::TTextFilter Filter{true};
    // Stays empty in schedule runs and when BakMode is 0, so testing it also tells whether backup
    // copies are to be recognised at all.
    std::optional<sl::TFileMask> CopyMask;
    sl::TDateTime Limit = 0; // files written before this moment (local) take part
    std::string SourceRoot;  // the folder, without trailing "/"
    std::string TargetRoot;  // the same for the target
    std::string Archive;
    std::string Inner;
    bool InZip = false;
    // Holds full paths. DeleteEmptyDirs removes a folder just when it is found here, so a folder
    // missing from the set stays, even if empty.
    std::set<std::string> Created;         // target folders this run made
    std::vector<TFileCopyInfo> Candidates; // schedule
    // Positions rather than pointers, because Candidates may move its elements as it grows.
    std::map<std::string, size_t> Index;   // schedule: key -> candidate
    int Matching = 0;
};

// ---- shared steps --------------------------------------------------------------------

bool TRestoreRun::PrepareDirRun(TDirState& state, bool schedule) {
    LoadFileFilter(FOptions.FilterMode, FOptions.Filter, state.Filter);
    state.TargetRoot = WithoutTrailingDelimiter(FOptions.Target);
    std::string source = WithoutTrailingDelimiter(FOptions.Source);
    // Each refusal logs, shows the message, counts one error and yields false, so the callers have
    // nothing left to report. The error count is also what lets RestoreSchedule tell a failure
    // from a No.
    const auto refuse = [this](const std::string& text) {
        Log("  *** " + text);
        FHost.ShowMessage(TMessageKind::mkError, text);
        ++FSummary.Errors;
        return false;
    };
    std::string inner;
    if (SplitZipPath(source, inner)) {
        if (schedule)
            return refuse(sl::_("Zip archives are not supported to restore files from schedule!"));
        if (!sl::FileExists(source))
            return refuse(sl::SafeFormat(sl::_("File\n\"%s\"\nnot found!"), source));
        state.InZip = true;
        state.Archive = source;
        state.Inner = inner;
    } else {
        if (!sl::DirectoryExistsXL(source))
            return refuse(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), source));
        state.SourceRoot = source;
        // Restoring into the source itself would feed the run with its own output.
        if (sl::IsSubPath(Canonical(source), Canonical(state.TargetRoot)))
            return refuse(sl::_("The destination directory lies inside the source directory!"));
    }
    // The schedule does not use the backup suffix, so an unusable one cannot stop it. In the
    // whole-folder run the mask is built here, before the target question, so a bad suffix ends
    // the run with nothing touched.
    if (!schedule && FOptions.BakMode > 0) {
        try {
            state.CopyMask.emplace(CopyMaskText(FOptions.BakSuffix));
        } catch (const sl::EMaskError&) {
            return refuse(sl::_("Illegal mask!") + std::string(" ") + FOptions.BakSuffix);
        }
    }
    // A TDateTime counts days, so adding 1 moves a plain date to the following midnight. For 5
    // March the limit is 6 March 00:00: a file written at 23:59 on the 5th passes, and one written
    // at the limit itself is out.
    state.Limit = (schedule ? FOptions.RestoreDate : FOptions.BakDate) + 1;
    return true;
}

// Asks before a missing target is created and before a filled one is used. The two ways to fail
// differ: a No sets Cancelled and counts no error, while a folder that cannot be made counts an
// error and shows it. Callers run PrepareDirRun first, so the user is not asked about a run that
// would be refused anyway.
bool TRestoreRun::CheckTargetForDirRun() {
    const std::string& target = FOptions.Target;
    if (!sl::DirectoryExistsXL(target)) {
        if (!FHost.Confirm(TConfirmKind::ckCreateTarget,
                           sl::_("Destination directory not found - create?"))) {
            FSummary.Cancelled = true;
            return false;
        }
        if (!sl::ForceDirectoriesXL(target)) {
            const std::string text = sl::SafeFormat(sl::_("Directory \"%s\" not found!"), target);
            Log("  *** " + text);
            FHost.ShowMessage(TMessageKind::mkError, text);
            ++FSummary.Errors;
            return false;
        }
    } else if (!sl::IsEmptyDir(target) &&
               !FHost.Confirm(TConfirmKind::ckTargetNotEmpty,
                              sl::_("Destination directory not empty - start restore anyway?"))) {
        FSummary.Cancelled = true;
        return false;
    }
    return true;
}

// Climbs from path towards the target and records the folders that do not exist yet, so it has to
// be called before they are made. With target "/t", an existing "/t/a" and the path "/t/a/b/c", it
// records "/t/a/b/c" and "/t/a/b" and stops at "/t/a". The IsSubPath test ends the climb as soon
// as it would leave the target.
void TRestoreRun::NoteNewFolders(TDirState& state, const std::string& path) {
    std::string folder = WithoutTrailingDelimiter(path);
    while (!folder.empty() && folder != state.TargetRoot && !IsRealFolder(folder) &&
           sl::IsSubPath(state.TargetRoot, folder)) {
        state.Created.insert(folder);
        folder = sl::GetParentDir(folder);
    }
}

// Turns one file's result into log lines and summary counts and tells the calling loop whether to
// go on. A positive result is an error code; one that arrives after a Stop is dropped without a
// line, while a restored file is still counted then. Errors do not end the loop; a cancelled file
// or a Stop does.
bool TRestoreRun::ReportCandidate(const TFileCopyInfo& info, int result, const std::string& name,
                                  int total) {
    if (result == rsCancelled) {
        FSummary.Cancelled = true;
        return false;
    }
    // A file the thread finished before it saw the Stop is in place and counts; a
    // cancelled one left nothing behind and gets no result line.
    const bool stopped = !Restoring();
    if (result == rsNotOverwritten) {
        Log("   => " + sl::_("An existing file was not overwritten"));
    } else if (result > 0) {
        if (!stopped)
            LogFileError(result, name, false);
    } else if (result == rsRestored) {
        ++FSummary.Restored;
        ShowFileCount(FSummary.Restored, total);
        FSummary.Size += info.FSize;
    }
    return !stopped;
}

bool TRestoreRun::ReportStopped(const TRunSummary& summary, int total,
                                const std::vector<std::string>& errorList) {
    // Either sign is enough, since RestoreSchedule marks the summary itself after a stopped scan.
    // True means the ending has been reported here, and the caller must skip its usual closing
    // message.
    if (!summary.Stopped && !FHost.Stopped())
        return false;
    const std::string text =
        sl::_("Restore stopped by user") + ": " +
        sl::SafeFormat(sl::_("%u of %u files restored"), summary.Restored, total) + " (" +
        sl::FormatCount(sl::_("No errors"), sl::_("1 error"), sl::_("%u errors"), false,
                        summary.Errors) +
        ")";
    Log(text);
    if (summary.Errors == 0)
        FHost.ShowMessage(TMessageKind::mkWarning, text);
    else
        FHost.ShowDetails(text, EscapedLines(errorList));
    return true;
}

void TRestoreRun::LogSummary(int restored, int total) {
    if (ReportStopped(FSummary, total, FErrorList))
        return;
    const std::string done = sl::SafeFormat(sl::_("%u of %u files restored"), restored, total);
    if (FSummary.Errors == 0)
        FHost.ShowMessage(TMessageKind::mkInformation, done);
    else
        FHost.ShowDetails(sl::SafeFormat(sl::_("%u files copied") + " - " + sl::_("%u errors"),
                                         restored, FSummary.Errors),
                          EscapedLines(FErrorList));
    Log(done + " (" +
        sl::FormatCount(sl::_("No errors"), sl::_("1 error"), sl::_("%u errors"), false,
                        FSummary.Errors) +
        ")");
}

// ---- whole folder --------------------------------------------------------------------

std::vector<TFileCopyInfo> TRestoreRun::FolderCandidates(TDirState& state,
                                                         const std::string& folder,
                                                         const std::string& relative) {
    // Chooses the files of one folder with at most one per target name. The name is worked out in
    // a fixed order: packing extension off, filter, backup mode, suffix off; the result is the
    // key. If a file and its backup copy both end up as "a.txt", the later time wins, and on equal
    // times the first one met stays. A winner takes over the slot of the file it replaces, so the
    // list keeps the order in which the keys first appeared.
    std::vector<TFileCopyInfo> candidates;
    std::map<std::string, size_t> byKey;
    const int unpack = FOptions.Unpack;
    for (const TEntry& entry : ListFolder(folder, false)) {
        // A Stop leaves a shortened list; the callers check for it again before they go on to the
        // subfolders.
        if (!WaitWhilePaused())
            break;
        TFileCopyInfo info;
        info.Source = sl::AddPath(folder, entry.Name);
        info.FTimeStamp = entry.Rec.Time;
        info.FSize = entry.Rec.Size;
        std::string name = entry.Name;
        if ((unpack & upGz) && (sl::IsGzFile(name) || sl::IsGzeFile(name))) {
            info.Compressed = true;
            info.Encrypted = sl::IsGzeFile(name);
            name = sl::DelExt(name);
        } else if ((unpack & upZip) && sl::IsZipFile(name) && IsSuiteZip(info)) {
            // Only a one-file zip of the suite is unpacked; any other zip is restored as
            // it is, under its own name, and the preview must show that name.
            name = sl::DelExt(name);
        } else if ((unpack & upEnc) && sl::IsEncFile(name)) {
            info.Encrypted = true;
            name = sl::DelExt(name);
        }
        // A name that was nothing but an extension keeps its stored form, since an empty name
        // would point at the folder itself.
        if (name.empty())
            name = entry.Name;
        // The filter sees the name to be restored: "a.txt.gz" is judged as "a.txt" when gz files
        // are unpacked, and under its full name otherwise.
        if (state.Filter.Mode() != sl::TFilterMode::fmOff && !state.Filter.MatchesFilter(name))
            continue;
        ++state.Matching;
        const bool isCopy = state.CopyMask && state.CopyMask->Matches(name);
        // Mode 1 leaves backup copies out altogether. Mode 2 takes them as versions of the file:
        // with the suffix removed they share its key and compete with it by time.
        if (FOptions.BakMode == 1 && isCopy)
            continue;
        if (FOptions.BakMode == 2) {
            // Versions written up to the end of the chosen day take part.
            if (entry.Rec.Time >= state.Limit)
                continue;
            if (isCopy)
                name = RemoveBakSuffix(name, FOptions.BakSuffix);
        }
        info.Key = JoinRelative(relative, name);
        const auto found = byKey.find(info.Key);
        if (found == byKey.end()) {
            byKey.emplace(info.Key, candidates.size());
            candidates.push_back(std::move(info));
        } else if (info.FTimeStamp > candidates[found->second].FTimeStamp) {
            candidates[found->second] = std::move(info);
        }
    }
    return candidates;
}

// Restores one folder, then goes into its subfolders. The order is fixed: the target folder is
// made, its files are written, the subfolders follow, and a subfolder's time and attributes are
// set after its whole content is in place. Done earlier, writing the files would change the time
// again, and a write protection could block them. The target root itself does not get the source
// folder's time.
void TRestoreRun::RestoreDirectory(TDirState& state, const std::string& relative) {
    const std::string folder =
        relative.empty() ? state.SourceRoot : state.SourceRoot + "/" + relative;
    const std::string targetFolder =
        relative.empty() ? state.TargetRoot : state.TargetRoot + "/" + relative;
    if (!IsRealFolder(targetFolder)) {
        // Must come before the folder is made; afterwards it could not be told from one the user
        // already had, and DeleteEmptyDirs would leave it.
        NoteNewFolders(state, targetFolder);
        sl::TFileHandle made; // a failure shows at the folder's files
        OpenTargetFolder(targetFolder, made);
    }
    const std::vector<TFileCopyInfo> candidates = FolderCandidates(state, folder, relative);
    for (const TFileCopyInfo& c : candidates) {
        if (!WaitWhilePaused())
            break;
        // The source may lie below the target, though not the other way round. Then the log shows
        // the shorter form: with target "/b", the file "/b/old/a.txt" appears as "old/a.txt".
        const std::string shown = sl::IsSubPath(state.TargetRoot, c.Source)
                                      ? sl::MakeRelativePath(FOptions.Target, c.Source)
                                      : c.Source;
        Log(sl::_("Restore: ") + shown + sl::_(" to ") + FOptions.Target);
        // The zip flag is tested first because IsSuiteZip sets Compressed as well; in the other
        // order a zip would be handed to gunzip.
        const TRestoreKind kind = c.ZipCompressed ? TRestoreKind::rkUnzip
                                  : c.Compressed  ? TRestoreKind::rkGunzip
                                                  : TRestoreKind::rkCopy;
        std::string target = targetFolder + "/" + FileNameOf(c.Key);
        ShowProgressName(target);
        int result = 0;
        // An exception becomes an ordinary error code, so one failing file is reported and the
        // loop goes on with the next.
        try {
            result = RestoreAs(c.Source, kind, c.Encrypted, target, false, true);
        } catch (const std::exception& e) {
            FLastErrorText = e.what();
            result = static_cast<int>(sl::errError | sl::errExtract);
        }
        ++FSummary.Processed;
        if (!ReportCandidate(c, result, c.Source))
            break;
    }
    if (FSummary.Cancelled || !Restoring() || !FOptions.SubDirs)
        return;
    for (const TEntry& sub : ListFolder(folder, true)) {
        if (!Restoring() || FSummary.Cancelled)
            return;
        const std::string subRelative = JoinRelative(relative, sub.Name);
        RestoreDirectory(state, subRelative);
        const std::string targetSub = state.TargetRoot + "/" + subRelative;
        // The subfolder may be missing because it could not be made. Its files have reported that
        // already, so there is nothing to set here.
        if (!IsRealFolder(targetSub))
            continue;
        // Through the folder walked to from the target without following a link: a link
        // swapped into its place never takes the time or the write protection.
        sl::TFileHandle made;
        if (OpenTargetFolder(targetSub, made) != 0 || !made.Valid())
            continue;
        // The sign of the result tells what failed: positive means the time, negative the
        // attributes. The folder's content stays restored either way, and the loop moves on to the
        // next subfolder.
        const int res = sl::SetFileTimeAttr(made.Get(), targetSub, sub.Rec);
        if (res != 0) {
            const std::string text =
                sl::FormatFileError(sl::errError | (res > 0 ? sl::errTimeStamp : sl::errSetAttr));
            Log("  *** " + text);
            ++FSummary.Errors;
            FErrorList.push_back(sl::_("Error restoring directory: ") + subRelative + "   " + text);
        }
    }
}

// Walks the folders as RestoreDirectory does, with the same candidates, but writes nothing. A
// folder without matching files still gets its line, with count 0. In mode 2 the files are ordered
// by time; the stable sort keeps the candidate order among equal times.
void TRestoreRun::PreviewDirectory(TDirState& state, const std::string& relative,
                                   TPreview& preview) {
    const std::string folder =
        relative.empty() ? state.SourceRoot : state.SourceRoot + "/" + relative;
    std::vector<TFileCopyInfo> candidates = FolderCandidates(state, folder, relative);
    if (FOptions.BakMode == 2)
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const TFileCopyInfo& a, const TFileCopyInfo& b) {
                             return a.FTimeStamp < b.FTimeStamp;
                         });
    const size_t folderLine = preview.Lines.size();
    preview.Lines.push_back({"*./" + relative, 0});
    for (const TFileCopyInfo& c : candidates) {
        // The size that will be written: unpacked, as the schedule's preview shows it.
        TFileCopyInfo stored = c;
        // ScheduleItem judges by extension, and the candidate's key has already lost it: the
        // source "a.txt.gz" has the key "a.txt". The stored name is put back so that the unpacked
        // size can be found.
        stored.Key = FileNameOf(c.Source);
        const TScheduleItem item = ScheduleItem(stored, FOptions.Unpack);
        // With an unreadable header the unpacked size is unknown, so the packed size stands in and
        // the file stays in the list.
        const int64_t size = item.HeaderError.empty() ? item.Size : c.FSize;
        ++preview.Lines[folderLine].Count;
        preview.Lines.push_back({PreviewFileLine(FileNameOf(c.Key), c.FTimeStamp, size)});
        preview.Sources.push_back(c.Source);
        ++preview.Files;
        preview.Size += size;
    }
    if (!FOptions.SubDirs)
        return;
    for (const TEntry& sub : ListFolder(folder, true)) {
        if (!Restoring())
            return;
        PreviewDirectory(state, JoinRelative(relative, sub.Name), preview);
    }
}

// Works from the bottom up and returns true when nothing of the folder is left in the way. Files,
// links and subfolders that stay count as kept, and one of them is enough to hold the folder. If
// this run made "/t/a" and "/t/a/b" and both are empty, b goes first, which leaves a with nothing
// kept, so a goes too.
bool TRestoreRun::DeleteEmptyDirs(TDirState& state, const std::string& folder) {
    if (!IsRealFolder(folder))
        return true;
    if (folder == state.TargetRoot)
        ShowProgressName(sl::_("Delete empty directories"));
    int kept = 0;
    sl::TSearchRec rec;
    if (sl::FindFirstXL(sl::AddPath(folder, "*"), sl::faHidden | sl::faDirectory | sl::faSymLink,
                        rec) == 0) {
        do {
            if (!Restoring())
                break;
            const bool realDir = (rec.Attr & sl::faDirectory) && !(rec.Attr & sl::faSymLink);
            if (!realDir || !DeleteEmptyDirs(state, folder + "/" + rec.Name))
                ++kept;
        } while (sl::FindNextXL(rec) == 0);
        sl::FindCloseXL(rec);
    }
    // A scan cut short has not seen all entries, so a count of 0 would not prove the folder empty.
    if (!Restoring())
        return false;
    // Only folders this run made; the user's own folders and the target itself stay.
    if (kept > 0 || folder == state.TargetRoot || !state.Created.count(folder))
        return false;
    return sl::RemoveDirXL(folder) == 0;
}

// ---- a folder inside an archive ------------------------------------------------------

namespace {

// The file entries below the inner folder (by whole path components) whose names pass
// the filter, in directory order; folder entries go to folders.
std::vector<int> SelectZipEntries(const sl::TZipRead& zip, const std::string& inner,
                                  const sl::TTextFilter& filter, std::vector<int>* folders) {
    // Returns positions in the archive's directory, as the extraction takes an entry by its index.
    // The "/" in the prefix keeps the inner folder "docs" from matching "docs2/a.txt". The filter
    // judges file names alone, so folder entries are passed on whatever it says.
    std::vector<int> files;
    const std::string prefix = inner.empty() ? "" : inner + "/";
    for (int i = 0; i < zip.Count(); ++i) {
        const sl::TPkHeader& h = zip.Directory()[size_t(i)];
        if (!prefix.empty() && !h.Name.starts_with(prefix))
            continue;
        if (h.IsDir) {
            if (folders)
                folders->push_back(i);
            continue;
        }
        if (filter.Mode() != sl::TFilterMode::fmOff && !filter.MatchesFilter(FileNameOf(h.Name)))
            continue;
        files.push_back(i);
    }
    return files;
}

} // namespace

// Restores the selected entries in two passes: files first, folder entries after them, so that
// writing files does not disturb the folder times set in the second pass. Entries keep their whole
// path from the archive: with Inner "docs/2024", the entry "docs/2024/a.txt" lands in "docs/2024"
// below the target, not directly in it. A failing entry is reported and the loop goes on.
void TRestoreRun::RestoreZipDirectory(TDirState& state) {
    Log(sl::_("Restore files from zip archive") + ": " + state.Archive);
    sl::TZipRead zip(state.Archive, "", 0, kZipBuffer);
    if (!FCryptPwd.empty())
        zip.InitEncryption(FCryptPwd, 0);
    // Handed to the directory reader as its cancel query. It also pumps the host, so that a click
    // on Stop during a long read can be noticed.
    const sl::TCancelQuery cancel = [this] {
        FHost.Pump();
        return FHost.Stopped();
    };
    try {
        zip.ReadDirectory({}, cancel);
    } catch (const sl::EZipError& e) {
        // An archive that cannot be read ends the run in order: an error, the summary.
        FLastErrorText = e.SysErrorMsg();
        LogFileError(static_cast<int>(e.ZipError()), state.Archive, false);
        return;
    }
    std::vector<int> folders;
    const std::vector<int> files = SelectZipEntries(zip, state.Inner, state.Filter, &folders);
    for (const int index : files) {
        if (!WaitWhilePaused())
            break;
        const sl::TPkHeader& header = zip.Directory()[size_t(index)];
        ++state.Matching;
        ++FSummary.Processed;
        ShowProgressName(header.Name);
        Log("  ->  " + sl::_("Restore: ") + header.Name + sl::_(" to ") + FOptions.Target);
        const std::string errorName = state.Archive + ":" + header.Name;
        int result = 0;
        try {
            // Entry names are untrusted: the path is checked below the target.
            if (!sl::IsSafeZipEntryName(header.Name))
                throw sl::EZipError(
                    sl::SafeFormat(sl::_("Error extracting from \"%s\""), state.Archive), {},
                    sl::errError | sl::errCreate);
            // An entry that cannot be unpacked is reported before a folder is made for it.
            if (!header.Supported())
                throw sl::EZipError(
                    sl::SafeFormat(sl::_("Error extracting from \"%s\""), state.Archive),
                    header.FileInfo().UnsupportedText(), sl::errError | sl::errFormat | sl::errZip);
            NoteNewFolders(state, sl::GetParentDir(state.TargetRoot + "/" + header.Name));
            const std::string target = sl::ZipEntryTargetPath(state.TargetRoot, header.Name);
            result = RestoreZipEntry(zip, index, header.Name, false, target, true);
        } catch (const sl::EZipError& e) {
            // The system's message is preferred; when it is empty, the exception's own text takes
            // its place so that the reported error has some wording.
            FLastErrorText = e.SysErrorMsg().empty() ? e.what() : e.SysErrorMsg();
            result = static_cast<int>(e.ZipError());
        }
        // ReportCandidate reads just the size from this record, to add it to the summary, so the
        // other fields are left unset.
        TFileCopyInfo info;
        info.FSize = static_cast<int64_t>(header.USize);
        if (!ReportCandidate(info, result, errorName))
            break;
    }
    if (!Restoring() || FSummary.Cancelled)
        return;
    // Goes through the folder entries, including those without files, to give them their stored
    // time and attributes. Failures are added to the error list one by one and do not end the
    // loop.
    for (const int index : folders) {
        const sl::TPkHeader& header = zip.Directory()[size_t(index)];
        std::string path;
        sl::TFileErrorCode code = 0;
        try {
            if (!sl::IsSafeZipEntryName(header.Name))
                throw sl::EZipError(header.Name, {}, sl::errError | sl::errCreateDir);
            NoteNewFolders(state, state.TargetRoot + "/" + header.Name);
            // The time and mode go through the folder walked to without following a link:
            // a link put in its place meanwhile never passes them on.
            sl::TFileHandle made;
            path = WithoutTrailingDelimiter(
                sl::ZipEntryTargetPath(state.TargetRoot, header.Name, &made));
            const int res = sl::SetFileDosTimeAttr(made.Get(), path, header.TimeStamp, header.Attr);
            if (res != 0)
                code = res > 0 ? sl::errTimeStamp : sl::errSetAttr;
        } catch (const sl::EZipError&) {
            code = sl::errCreateDir;
        }
        if (code) {
            const std::string text = sl::FormatFileError(sl::errError | code);
            Log("  *** " + text);
            ++FSummary.Errors;
            FErrorList.push_back(sl::_("Error restoring directory: ") + state.Archive + ":" +
                                 header.Name + "   " + text);
        }
    }
}

void TRestoreRun::PreviewZipDirectory(TDirState& state, TPreview& preview) {
    sl::TZipRead zip(state.Archive, "", 0, kZipBuffer);
    try {
        zip.ReadDirectory({}, [this] {
            FHost.Pump();
            return FHost.Stopped();
        });
    } catch (const sl::EZipError& e) {
        FHost.ShowMessage(TMessageKind::mkError, e.what());
        ++FSummary.Errors;
        return;
    }
    // Folder entries and file entries in directory order: a folder entry shows its folder
    // also when it holds no file, as the run creates it. Names the run refuses (they
    // would leave the target) are not restored and not shown.
    std::vector<int> indexes;
    const std::vector<int> files = SelectZipEntries(zip, state.Inner, state.Filter, &indexes);
    // An index is the entry's place in the directory, so joining both lists and sorting the
    // numbers restores the archive's own order.
    indexes.insert(indexes.end(), files.begin(), files.end());
    std::sort(indexes.begin(), indexes.end());
    std::optional<std::string> folder;
    size_t folderLine = 0;
    for (const int index : indexes) {
        const sl::TPkHeader& h = zip.Directory()[size_t(index)];
        if (!sl::IsSafeZipEntryName(h.Name))
            continue;
        const std::string part = h.IsDir ? WithoutTrailingDelimiter(h.Name) : FolderOf(h.Name);
        // A folder entry and the files right after it share one line. The entries "docs/",
        // "docs/a.txt" and "b.txt" give "*./docs" with count 1 and "*./" with count 1.
        if (!folder || *folder != part) {
            folder = part;
            folderLine = preview.Lines.size();
            preview.Lines.push_back({"*./" + part, 0});
        }
        if (h.IsDir)
            continue;
        ++preview.Lines[folderLine].Count;
        preview.Lines.push_back(
            {PreviewFileLine(FileNameOf(h.Name), sl::DosDateToDateTime(h.TimeStamp),
                             static_cast<int64_t>(h.USize))});
        preview.Sources.push_back(state.Archive + ":" + h.Name);
        ++preview.Files;
        preview.Size += static_cast<int64_t>(h.USize);
    }
}

// Checks the source first, then asks about the target, restores, clears up and reports. Empty
// folders are removed after the restore, when it is known which ones received nothing. After a
// Stop that call removes nothing, because DeleteEmptyDirs checks for it itself. A refusal or a No
// returns early, without the closing summary.
TRunSummary TRestoreRun::RestoreWholeDirectory(const TRestoreOptions& options) {
    return RunFramed(options, [this] {
        TDirState state;
        if (!PrepareDirRun(state, false) || !CheckTargetForDirRun())
            return;
        if (state.InZip)
            RestoreZipDirectory(state);
        else
            RestoreDirectory(state, "");
        if (!FOptions.EmptyDirs)
            DeleteEmptyDirs(state, state.TargetRoot);
        LogSummary(FSummary.Restored, FSummary.Processed);
    });
}

TPreview TRestoreRun::PreviewWholeDirectory(const TRestoreOptions& options) {
    // The options must be taken over first, since PrepareDirRun and the selection read them from
    // FOptions.
    TakeOptions(options);
    TPreview preview;
    TDirState state;
    if (!PrepareDirRun(state, false))
        return preview;
    if (state.InZip)
        PreviewZipDirectory(state, preview);
    else
        PreviewDirectory(state, "", preview);
    preview.CountText = CountText(preview.Files, preview.Size);
    // The date is shown just where it limits the selection; entries of an archive are not compared
    // with it.
    if (!state.InZip && FOptions.BakMode == 2)
        preview.CountText += " (\u2264 " + DateText(FOptions.BakDate) + ")";
    return preview;
}

// ---- schedule ------------------------------------------------------------------------

void TRestoreRun::ScanScheduleFolder(TDirState& state, const std::string& root,
                                     const std::string& relative) {
    // Merges one backup folder into the shared candidate list. Keys are relative to root, so the
    // same file from several backups meets under one key: "/b/mon/docs/a.txt" and
    // "/b/tue/docs/a.txt" are both "docs/a.txt", and the later version stays. On equal times the
    // one found first is kept.
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    TProgressInfo status;
    status.Kind = TProgressInfo::pkStatus;
    status.Text = sl::_("Found: ") +
                  sl::SafeFormat(sl::_("%u files"), static_cast<int64_t>(state.Candidates.size()));
    FHost.Progress(status);
    if (FScanStatus)
        FScanStatus->SetInfo(status.Text);
    for (const TEntry& entry : ListFolder(folder, false)) {
        FHost.Pump(); // a long scan keeps the window and its Stop button alive
        if (!ScanGoesOn())
            return;
        if (state.Filter.Mode() != sl::TFilterMode::fmOff &&
            !state.Filter.MatchesFilter(entry.Name))
            continue;
        // Versions written up to the end of the chosen day.
        if (entry.Rec.Time >= state.Limit)
            continue;
        TFileCopyInfo info;
        info.Key = JoinRelative(relative, entry.Name);
        info.Source = folder + "/" + entry.Name;
        info.FSize = entry.Rec.Size;
        info.FTimeStamp = entry.Rec.Time;
        // Keys compare as file names do here: "A.txt" and "a.txt" are two files.
        const auto found = state.Index.find(info.Key);
        if (found == state.Index.end()) {
            state.Index.emplace(info.Key, state.Candidates.size());
            state.Candidates.push_back(std::move(info));
        } else if (info.FTimeStamp > state.Candidates[found->second].FTimeStamp) {
            state.Candidates[found->second] = std::move(info);
        }
    }
    for (const TEntry& sub : ListFolder(folder, true)) {
        if (!ScanGoesOn())
            return;
        ScanScheduleFolder(state, root, JoinRelative(relative, sub.Name));
    }
}

// Gathers the candidates from each folder below the source that matches the mask. The result false
// means the scan was stopped; the list is then incomplete, and both callers drop it instead of
// restoring a partial choice.
bool TRestoreRun::ScanSchedule(TDirState& state) {
    // "*.*" is the match-all of the saved setting; folders here have no extension to match.
    const std::string mask =
        FOptions.SubDirMask.empty() || FOptions.SubDirMask == "*.*" ? "*" : FOptions.SubDirMask;
    ShowProgressName(sl::_("Searching for files"));
    // The status window is open for the scan only, whichever way the scan ends.
    struct TScanWindow {
        IScanStatus* Status;
        explicit TScanWindow(IScanStatus* status) : Status(status) {
            if (Status)
                Status->Open(sl::_("Scanning directories"));
        }
        ~TScanWindow() {
            if (Status)
                Status->Close();
        }
        // A copy of this guard would close the window a second time, so copying is ruled out.
        TScanWindow(const TScanWindow&) = delete;
        TScanWindow& operator=(const TScanWindow&) = delete;
    } window(FScanStatus);
    for (const TEntry& backup : ListFolder(state.SourceRoot, true, mask)) {
        if (!ScanGoesOn())
            break;
        const std::string folder = state.SourceRoot + "/" + backup.Name;
        TProgressInfo status;
        status.Kind = TProgressInfo::pkStatus;
        status.Text = sl::SafeFormat(sl::_("Scan for files in \"%s\""), folder);
        FHost.Progress(status);
        if (FScanStatus)
            FScanStatus->SetText(status.Text);
        // The drive pattern moves the start of the keys one level down. "/b/set1/c/docs/a.txt" has
        // the key "c/docs/a.txt" without a pattern and "docs/a.txt" when the pattern matches "c".
        if (FOptions.DriveID.empty())
            ScanScheduleFolder(state, folder, "");
        else
            ScanDriveFolders(state, folder, FOptions.DriveID);
    }
    // Asked once more because a Stop during the last folder ends the loop without reaching the
    // test at its top.
    return ScanGoesOn();
}

void TRestoreRun::ScanDriveFolders(TDirState& state, const std::string& folder,
                                   const std::string& pattern) {
    // If several folders match the pattern, their files share one set of keys, so equal paths on
    // two of them compete by time like two versions.
    for (const TEntry& drive : ListFolder(folder, true, pattern)) {
        if (!ScanGoesOn())
            return;
        ScanScheduleFolder(state, folder + "/" + drive.Name, "");
    }
}

// Runs the same scan as the restore and then sends each candidate through ScheduleItem, so
// "docs/a.txt.gz" is grouped and counted as the unpacked "docs/a.txt". After a refusal or a
// stopped scan the preview stays empty.
TPreview TRestoreRun::PreviewSchedule(const TRestoreOptions& options) {
    TakeOptions(options);
    TPreview preview;
    TDirState state;
    if (!PrepareDirRun(state, true) || !ScanSchedule(state))
        return preview;
    if (state.Candidates.empty()) {
        FHost.ShowMessage(TMessageKind::mkError, sl::_("No matching files for Restore found!"));
        return preview;
    }
    // Each file under the name and with the size the run gives it; one whose header
    // cannot be read is not restored.
    std::vector<TFileCopyInfo> restored;
    for (const TFileCopyInfo& c : state.Candidates) {
        const TScheduleItem item = ScheduleItem(c, FOptions.Unpack);
        if (!item.HeaderError.empty())
            continue;
        TFileCopyInfo shown = c;
        shown.Key = item.Key;
        shown.FSize = item.Size;
        restored.push_back(std::move(shown));
    }
    AddGroupedLines(restored, preview);
    preview.CountText = CountText(preview.Files, preview.Size);
    return preview;
}

// Scans before asking anything, so no target folder is created and no question put when there is
// nothing to restore. The conditions run in that order: source checks, scan, empty list, target
// question, start question; each one that fails ends the run with its own outcome.
TRunSummary TRestoreRun::RestoreSchedule(const TRestoreOptions& options) {
    return RunFramed(options, [this] {
        TDirState state;
        if (!PrepareDirRun(state, true)) {
            // ended with its message
        } else if (!ScanSchedule(state)) {
            FSummary.Stopped = true; // a stopped scan restores nothing
            ReportStopped(FSummary, 0, FErrorList);
        } else if (state.Candidates.empty()) {
            FHost.ShowMessage(TMessageKind::mkError, sl::_("No matching files for Restore found!"));
        } else if (CheckTargetForDirRun() &&
                   FHost.Confirm(
                       TConfirmKind::ckStartRestore,
                       sl::_("Restore files") + "\n" +
                           sl::SafeFormat(sl::_("%s found - start restore?"),
                                          sl::FormatCount(sl::_("No files"), sl::_("1 file"),
                                                          sl::_("%u files"), false,
                                                          int64_t(state.Candidates.size()))))) {
            int64_t total = 0;
            const size_t count = state.Candidates.size();
            for (size_t index = 0; index < count; ++index) {
                const TFileCopyInfo& c = state.Candidates[index];
                if (!WaitWhilePaused())
                    break;
                // The bar shows how far the run is through its candidates.
                TProgressInfo overall;
                overall.Kind = TProgressInfo::pkPercent;
                // One is taken off so that the bar does not show 100 while a file is still to
                // come. Of 200 files, index 0 gives -1, raised to 0; index 50 gives 24; the last,
                // 199, rounds 99.5 up to 100 and shows 99.
                overall.Percent = std::max(
                    0, static_cast<int>(std::lround(100.0 * double(index) / double(count))) - 1);
                FHost.Progress(overall);
                ShowProgressName(c.Key);
                Log(sl::_("Restore: ") + c.Key + sl::_(" to ") + FOptions.Target);
                ++FSummary.Processed;
                const TScheduleItem item = ScheduleItem(c, FOptions.Unpack);
                // Added before the outcome is known, so the closing message can set the restored
                // size against that of all files tried.
                total += item.Size;
                int result = 0;
                if (!item.HeaderError.empty()) {
                    FErrorList.push_back(item.HeaderError);
                    // Cleared so that a text left by an earlier file is not taken for this one's
                    // error.
                    FLastErrorText.clear();
                    result = static_cast<int>(sl::errError | sl::errHeader);
                } else {
                    std::string target = state.TargetRoot + "/" + item.Key;
                    NoteNewFolders(state, sl::GetParentDir(target));
                    try {
                        result =
                            RestoreAs(c.Source, item.Kind, item.Encrypted, target, false, true);
                    } catch (const std::exception& e) {
                        FLastErrorText = e.what();
                        result = static_cast<int>(sl::errError | sl::errExtract);
                    }
                }
                // The size in the copy is replaced by the one to be written, so the summary adds
                // up the same kind of size as total does; c.FSize would be the packed one.
                TFileCopyInfo done = c;
                done.FSize = item.Size;
                if (!ReportCandidate(done, result, c.Source, int(state.Candidates.size())))
                    break;
            }
            const int candidates = static_cast<int>(state.Candidates.size());
            if (ReportStopped(FSummary, candidates, FErrorList))
                return;
            if (FSummary.Errors == 0)
                FHost.ShowMessage(TMessageKind::mkInformation,
                                  sl::SafeFormat(sl::_("%u of %u files restored (%s of %s)"),
                                                 FSummary.Restored, candidates,
                                                 sl::FileSizeStr(FSummary.Size),
                                                 sl::FileSizeStr(total)));
            else
                FHost.ShowDetails(
                    sl::SafeFormat(sl::_("%u of %u files restored") + " - " + sl::_("%u errors"),
                                   FSummary.Restored, candidates, FSummary.Errors),
                    EscapedLines(FErrorList));
        } else {
            // The target question or the start question said No.
            if (FSummary.Errors == 0)
                FSummary.Cancelled = true;
        }
    });
}

} // namespace fetchback
