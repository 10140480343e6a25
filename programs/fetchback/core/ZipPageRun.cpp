#include "programs/fetchback/core/ZipPage.h"

#include "foundation/BesideWorkers.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"
#include "transfer/ParallelDeflate.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipRead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "programs/fetchback/core/ZipPageRun.h"

namespace fetchback {

using namespace ZipPageParts;

// ---- the run ---------------------------------------------------------------------------

TRunSummary TZipPage::RunZipFiles(TRestoreRun& run, const TRestoreOptions& options) {
    run.Options() = options;
    run.Options().Target = sl::AddTrailingDelimiter(options.Target);
    run.LogStart();
    const TRunSummary summary = RestoreZipFiles(run);
    run.WriteLog();
    return summary;
}

TRunSummary TZipPage::RestoreZipFiles(TRestoreRun& run) {
    TRunState state(run, sl::AddTrailingDelimiter(run.Options().Target));
    FErrorList.clear();
    for (int i = 0; i < FList.Count(); ++i)
        if (IsFileItem(FList.FileType(i)) && FList.Selected(i))
            ++state.Summary.Selected;
    try {
        if (!sl::DirectoryExistsXL(state.Target) && !sl::ForceDirectoriesXL(state.Target))
            throw sl::EZipError(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), state.Target),
                                sl::SystemErrorText(errno), sl::errError | sl::errCreateDir);
        state.Root.Reset(open(state.Target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!state.Root.Valid())
            throw sl::EZipError(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), state.Target),
                                sl::SystemErrorText(errno), sl::errError | sl::errCreateDir);
        for (int i = 0; i < FList.Count() && !state.End; ++i) {
            // A pause holds the run with everything handed on in place and reported.
            if (state.Host.Paused() || state.Host.Stopped())
                FinishBeside(state, true);
            if (!run.WaitWhilePaused())
                break;
            RestoreItem(state, i);
            // The window breathes after each file, and now and then over other items.
            if (IsFileItem(FList.FileType(i)) || (i + 1) % kScanPumpEvery == 0)
                state.Host.Pump();
        }
        FinishBeside(state, true);
    } catch (const sl::EZipError& e) {
        FinishBeside(state, true);
        // An archive that cannot be read (or a target that cannot be made) ends the run,
        // in order: the error, then the summary. A Stop while reading is no error.
        if (!state.Host.Stopped()) {
            const std::string text = sl::FormatFileError(e.ZipError());
            run.Log("  *** " + std::string(e.what()));
            run.Log("  *** " + text);
            ++state.Summary.Errors;
            FErrorList.push_back(std::string(e.what()) + "   " +
                                 (e.SysErrorMsg().empty() ? text : e.SysErrorMsg()));
        }
    } catch (const std::exception& e) {
        FinishBeside(state, true);
        run.Log("  *** " + std::string(e.what()));
        ++state.Summary.Errors;
        FErrorList.push_back(e.what());
    }
    state.Writers.reset();
    // The directory stays for the next run.
    if (state.Zip && !FListing)
        FListing = state.Zip->TakeListing();
    state.Zip.reset();
    state.Summary.Stopped = state.Host.Stopped();
    if (run.ReportStopped(state.Summary, state.Summary.Selected, FErrorList))
        return state.Summary;

    const int copied = state.Summary.Restored;
    if (state.Summary.Errors == 0) {
        state.Host.ShowMessage(TMessageKind::mkInformation,
                               sl::FormatCount(sl::_("No files copied"), sl::_("1 file copied"),
                                               sl::_("%u files copied"), false, copied));
    } else {
        state.Host.ShowDetails(sl::SafeFormat(sl::_("%u files copied") + " - " + sl::_("%u errors"),
                                              copied, state.Summary.Errors),
                               EscapedLines(FErrorList));
    }
    return state.Summary;
}

void TZipPage::RestoreItem(TRunState& state, int index) {
    const TFileTransferInfo& item = FList.FileTransferInfo(index);
    TRestoreRun& run = state.Run;
    if (IsFileItem(item.FType) && item.IsSelected && RestoreBeside(state, index))
        return;
    switch (item.FType) {
    case TFileType::ftZipName:
        if (item.FSource != state.Archive) {
            FinishBeside(state, true);
            state.Zip.reset();
            state.Archive = item.FSource;
        }
        return;
    case TFileType::ftError:
        // An archive the load could not read: its files are missing from the run.
        FinishBeside(state, true);
        state.Zip.reset();
        state.Archive.clear();
        run.Log("  *** " + FList.Strings(index));
        ++state.Summary.Errors;
        FErrorList.push_back(FList.Strings(index));
        return;
    case TFileType::ftDir:
    case TFileType::ftEmpty:
        RestoreFolder(state, index);
        return;
    default:
        break;
    }
    if (!IsFileItem(item.FType) || !item.IsSelected)
        return;
    // What this file says comes after what the helpers still write.
    FinishBeside(state, true);
    ++state.Summary.Processed;
    if (state.Archive.empty()) {
        FileFailed(state, item, sl::errError | sl::errNotFound | sl::errZip, {});
        return;
    }
    const sl::TCancelQuery cancel = [&state] {
        const int percent = ProgressPercent(state.Count.load(std::memory_order_relaxed),
                                            state.Size.load(std::memory_order_relaxed));
        if (percent != state.LastPercent) {
            TProgressInfo info;
            info.Kind = TProgressInfo::pkPercent;
            info.Percent = percent;
            state.Host.Progress(info);
            state.LastPercent = percent;
        }
        state.Host.Pump();
        // Pause holds the entry between two blocks; Stop releases it.
        if (state.Zip)
            state.Zip->SetPaused(state.Host.Paused() && !state.Host.Stopped());
        return state.Host.Stopped();
    };
    if (!state.Zip)
        OpenReader(state, cancel);
    TProgressInfo label;
    label.Kind = TProgressInfo::pkFileName;
    label.Text = item.FSource;
    state.Host.Progress(label);
    run.Log("  ->  " + sl::_("Restore: ") + item.FSource + sl::_(" to ") + state.Target);
    TEntryPlan plan;
    if (PlanEntry(state, item, plan))
        ExtractEntry(state, item, plan, cancel);
}

void TZipPage::RestoreFolder(TRunState& state, int index) {
    const TFileTransferInfo& item = FList.FileTransferInfo(index);
    TRestoreRun& run = state.Run;
    if (!item.IsSelected || (item.FType == TFileType::ftEmpty && !FEmptyDirs))
        return;
    // A folder that would lie outside the target is left to its files to report.
    if (item.FDest.empty() || !sl::IsSafeZipEntryName(item.FDest))
        return;
    // A folder with files to restore is made by the first of them that arrives: one
    // whose files all fail is not left behind empty. Made here is a folder chosen
    // without its files, or one the archive holds as a folder alone.
    for (int j = index + 1; j < FList.Count() && !IsFolderItem(FList.FileType(j)); ++j)
        if (IsFileItem(FList.FileType(j)) && FList.Selected(j))
            return;
    FinishBeside(state, true);
    try {
        sl::TFileHandle folder;
        sl::ZipEntryTargetPath(state.Root.Get(), state.Target, item.FDest + "/", folder);
    } catch (const sl::EZipError& e) {
        const std::string text = sl::FormatFileError(e.ZipError());
        run.Log("  *** " + text);
        ++state.Summary.Errors;
        FErrorList.push_back(sl::_("Error restoring directory: ") + item.FDest + "   " +
                             (e.SysErrorMsg().empty() ? text : e.SysErrorMsg()));
    }
}

void TZipPage::OpenReader(TRunState& state, const sl::TCancelQuery& cancel) {
    TRestoreRun& run = state.Run;
    run.Log(sl::_("Restore files from zip archive") + ": " + state.Archive);
    state.Zip = std::make_unique<sl::TZipRead>(state.Archive, FCryptPwd, FKeyMode, kZipBuffer);
    state.ZipPassword = FCryptPwd;
    state.ZipKeyMode = FKeyMode;
    state.ZipPasswordOpened = false;
    state.Zip->SetOnProgress([&state](sl::TFileAction, int64_t count, bool) {
        if (count < 0) {
            state.Size.store(-count, std::memory_order_relaxed);
            state.Count.store(0, std::memory_order_relaxed);
        } else {
            state.Count.store(count, std::memory_order_relaxed);
        }
    });
    // The directory the load read serves while the archive is unchanged.
    if (!state.Zip->AdoptListing(FListing))
        state.Zip->ReadDirectory({}, cancel);
}

bool TZipPage::PlanEntry(TRunState& state, const TFileTransferInfo& item, TEntryPlan& plan) {
    TRestoreRun& run = state.Run;
    const auto fail = [&](sl::TFileErrorCode word, const std::string& sysText) {
        FileFailed(state, item, word, sysText);
    };
    sl::TZipRead& zip = *state.Zip;
    const sl::TPkHeader* header = zip.Header(item.DirIndex);
    // The archive may have changed since it was listed: the entry must still be the one.
    if (!header || header->Name != item.FSource || header->IsDir) {
        fail(sl::errError | sl::errNotFound | sl::errZip, {});
        return false;
    }
    // An entry that cannot be unpacked whatever the password (classic ZipCrypto, other
    // methods) is reported before any folder is made for it.
    if (!header->Supported()) {
        fail(sl::errError | sl::errFormat | sl::errZip, header->FileInfo().UnsupportedText());
        return false;
    }
    // Entry names are untrusted: the path must stay below the target.
    if (!sl::IsSafeZipEntryName(item.FDest)) {
        fail(sl::errError | sl::errCreate | sl::errZip,
             sl::_("The name would leave the target folder"));
        return false;
    }
    // The file's folder, walked to from the target without following links once for all
    // its files, and held until the last of them is written.
    const std::string name = LastPart(item.FDest);
    int folder = -1;
    try {
        folder = state.WalkTo(FolderPart(item.FDest));
    } catch (const sl::EZipError& e) {
        fail(e.ZipError(), e.SysErrorMsg());
        return false;
    }
    const std::string target = state.Target + item.FDest;
    struct stat present {};
    if (fstatat(folder, name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link in the file's place could lead the data elsewhere.
        if (S_ISLNK(present.st_mode)) {
            fail(sl::errError | sl::errCreate | sl::errZip, sl::_("The name is a symbolic link"));
            return false;
        }
        if (!run.CanOverwrite(target, header->UnixTime())) {
            run.Log("   => " + sl::_("An existing file was not overwritten"));
            return false;
        }
        const int64_t attr = sl::FileGetAttrXL(target);
        if (attr >= 0 && (attr & sl::faReadOnly) && !run.Options().ReadProtected) {
            fail(sl::errError | sl::errCreate | sl::errZip, sl::SystemErrorText(EACCES));
            return false;
        }
    }
    plan.Header = header;
    plan.Folder = folder;
    plan.Name = name;
    plan.Target = target;
    return true;
}

void TZipPage::ExtractEntry(TRunState& state, const TFileTransferInfo& item, const TEntryPlan& plan,
                            const sl::TCancelQuery& cancel) {
    TRestoreRun& run = state.Run;
    IRestoreHost& host = state.Host;
    const auto fail = [&](sl::TFileErrorCode word, const std::string& sysText) {
        FileFailed(state, item, word, sysText);
    };
    sl::TZipRead& zip = *state.Zip;
    const sl::TPkHeader* header = plan.Header;
    const int folder = plan.Folder;
    const std::string& name = plan.Name;
    const std::string& target = plan.Target;
    // Classic ZipCrypto and strong encryption cannot be read whatever the password: the
    // extraction reports them as unsupported without a question.
    const bool ask = header->Encrypted() && header->Supported();
    std::string prompt = sl::_("To restore encrypted file:\n%s\nrequires a password!");
    TCodeMismatches mismatches;
    for (;;) {
        if (ask) {
            if (FCryptPwd.empty()) {
                const TPasswordAnswer answer = host.AskPassword(
                    sl::SafeFormat(prompt, sl::ShortenPath(item.FSource, kPromptNameLength)),
                    item.FSource, true);
                if (answer.Result == TPasswordResult::prSkip)
                    return;
                if (answer.Result != TPasswordResult::prOk && mismatches.Result() > 0) {
                    fail(static_cast<sl::TFileErrorCode>(mismatches.Result()),
                         mismatches.ErrorText());
                    return;
                }
                if (answer.Result != TPasswordResult::prOk) {
                    state.Summary.Cancelled = true;
                    state.End = true;
                    return;
                }
                FCryptPwd = answer.Password;
            }
            // A wrong answer is told by its key alone, before a decryptor or a worker is
            // set up for it and without reading the entry again. A password that opened
            // an entry of the archive already is left to the extraction's own check, so
            // that the right one costs no more derivations per entry than before.
            const bool known = state.ZipPasswordOpened && state.ZipPassword == FCryptPwd;
            if (!known && zip.WrongPassword(*header, FCryptPwd)) {
                FCryptPwd.clear();
                prompt = InvalidPasswordText();
                continue;
            }
            if (state.ZipPassword != FCryptPwd || state.ZipKeyMode != header->EncMode) {
                zip.InitEncryption(FCryptPwd, header->EncMode);
                state.ZipPasswordOpened = state.ZipPassword == FCryptPwd && state.ZipPasswordOpened;
                state.ZipPassword = FCryptPwd;
                state.ZipKeyMode = header->EncMode;
            }
        }
        state.LastPercent = -1;
        try {
            zip.ExtractToFolder(*header, folder, name, target, run.Options().ArchiveBit, cancel);
            state.ZipPasswordOpened = state.ZipPasswordOpened || ask;
            FileRestored(state);
            return;
        } catch (const sl::EZipError& e) {
            if (host.Stopped()) {
                state.End = true;
                return;
            }
            if (ask && !FCryptPwd.empty() && sl::ErrorCodePart(e.ZipError()) == sl::errDecrypt) {
                FCryptPwd.clear();
                prompt = InvalidPasswordText();
                continue;
            }
            if (ask && mismatches.AskAgain(zip.Encryption(), static_cast<int>(e.ZipError()),
                                           FCryptPwd, e.SysErrorMsg())) {
                FCryptPwd.clear();
                prompt = InvalidPasswordText();
                continue;
            }
            fail(e.ZipError(), e.SysErrorMsg());
            return;
        }
    }
}

void TZipPage::FileFailed(TRunState& state, const TFileTransferInfo& item, sl::TFileErrorCode word,
                          const std::string& sysText) {
    const std::string text = sl::FormatFileError(word);
    state.Run.Log("  *** " + text + (sysText.empty() ? "" : ": " + sysText));
    ++state.Summary.Errors;
    FErrorList.push_back(sl::_("Error restoring file: ") + item.FName + "   " +
                         (sysText.empty() ? text : sysText));
}

void TZipPage::FileRestored(TRunState& state) {
    ++state.Summary.Restored;
    TProgressInfo count;
    count.Kind = TProgressInfo::pkCount;
    count.Text = sl::FormatCount(sl::_("No files restored"), sl::_("1 file restored"),
                                 sl::_("%u files restored"), false, state.Summary.Restored);
    state.Host.Progress(count);
}

bool TZipPage::RestoreBeside(TRunState& state, int index) {
    const TFileTransferInfo& item = FList.FileTransferInfo(index);
    // Pause and the first file of an archive (which opens the reader) take the run's own
    // way; so does anything that asks, fails or is not small and plain: that way reports it.
    if (!state.Zip || state.Archive.empty() || state.Host.Paused() || state.Host.Stopped())
        return false;
    sl::TZipRead& zip = *state.Zip;
    const sl::TPkHeader* header = zip.Header(item.DirIndex);
    if (!header || header->Name != item.FSource || !zip.CanExtractBeside(*header) ||
        !sl::IsSafeZipEntryName(item.FDest))
        return false;
    const std::string target = state.Target + item.FDest;
    if (state.InFlight.count(target))
        return false;
    const std::string name = LastPart(item.FDest);
    int folder = -1;
    try {
        folder = state.WalkTo(FolderPart(item.FDest));
    } catch (const sl::EZipError&) {
        return false;
    }
    struct stat present {};
    if (fstatat(folder, name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(present.st_mode) || !state.Run.CanOverwrite(target, header->UnixTime()))
            return false;
        const int64_t attr = sl::FileGetAttrXL(target);
        if (attr >= 0 && (attr & sl::faReadOnly) && !state.Run.Options().ReadProtected)
            return false;
    }
    auto handle = std::make_shared<sl::TFileHandle>(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!handle->Valid())
        return false;
    if (!state.Writers) {
        zip.PrepareBeside();
        state.Writers = std::make_unique<sl::TBesideWorkers>(
            std::clamp(sl::DeflateWorkers(), 1u, kMostHelpers));
    }
    if (state.Pending.size() >= kMostBeside)
        FinishBeside(state, false, true);
    const bool archiveBit = state.Run.Options().ArchiveBit;
    state.Pending.push_back({state.Writers->Add([&zip, header, handle, name, target, archiveBit] {
                                 zip.ExtractBeside(*header, std::move(*handle), name, target,
                                                   archiveBit);
                             }),
                             index, target});
    state.InFlight.insert(target);
    // The window shows the file on its way; Stop and Pause, asked after each file, take
    // effect once the files handed on are in place.
    TProgressInfo label;
    label.Kind = TProgressInfo::pkFileName;
    label.Text = item.FSource;
    state.Host.Progress(label);
    FinishBeside(state, false);
    return true;
}

void TZipPage::FinishBeside(TRunState& state, bool all, bool oldest) {
    while (!state.Pending.empty()) {
        TRunState::TBeside& next = state.Pending.front();
        if (!all && !oldest && !state.Writers->Done(next.Job))
            return;
        // What the extraction raised: its word and system text.
        sl::TFileErrorCode word = 0;
        std::string sysText;
        try {
            state.Writers->Wait(next.Job);
        } catch (const sl::EZipError& e) {
            word = e.ZipError();
            sysText = e.SysErrorMsg();
        } catch (const std::exception& e) {
            word = sl::errError | sl::errExtract | sl::errZip;
            sysText = e.what();
        }
        const TFileTransferInfo& item = FList.FileTransferInfo(next.Index);
        ++state.Summary.Processed;
        state.Run.Log("  ->  " + sl::_("Restore: ") + item.FSource + sl::_(" to ") + state.Target);
        if (word == 0)
            FileRestored(state);
        else
            FileFailed(state, item, word, sysText);
        state.InFlight.erase(next.Target);
        state.Pending.pop_front();
        if (oldest)
            return;
    }
}

} // namespace fetchback
