/*
 * Runs a restore on the calling thread. RunSelectedFiles puts a frame of options, log and password
 * clean-up around a loop that sends each selected name to RestoreFile or, inside an archive, to
 * RestoreZipEntry. RestoreFile picks the kind of work and the target name; RestoreAs then makes
 * the folder, applies the overwrite rules and starts an engine thread. Results travel as one int:
 * 0 for restored, negative for a decision, positive for an engine error word whose text waits in
 * FLastErrorText. Options, counts, log and password are members shared by these steps, so an
 * object serves one run at a time.
 */
#include "programs/fetchback/core/RestoreRun.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/PackedFormats.h"
#include "transfer/UnpackThreads.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipRead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fetchback {

namespace {

// 524,288, the one buffer size handed to the decryptor, the copy threads and the zip reader.
constexpr size_t kThreadBuffer = 0x80000;
constexpr size_t kPromptNameLength = 50;
// 69,632 in total; a file of exactly this size still counts as small in RestoreAs.
constexpr int64_t kRunHereSize = 0x10000 + 0x1000; // 64 KiB of data and a header

// Both name the same existing file (a folder restored onto itself).
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // stat follows links, so a link that leads to the source counts as the same file, and a
    // missing target gives false. Device and inode are compared together because inode numbers are
    // unique only within one file system.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool TargetExists(const std::string& target) {
    struct stat st {};
    // lstat looks at the entry itself, so a link whose destination is gone still counts as
    // existing and the omNever rule keeps it.
    return lstat(target.c_str(), &st) == 0;
}

int64_t FileUnixTime(const std::string& path) {
    return sl::FileTimeToUnixTime(sl::GetFileTimeStamp(path));
}

std::string RequiresPasswordText() {
    // The %s is filled in by AskPassword with the shortened file name, so a translation has to
    // keep it.
    return sl::_("To restore encrypted file:\n%s\nrequires a password!");
}

std::string InvalidPasswordText() {
    return sl::_("The password entered for\n%s\nis invalid! Please try again!");
}

} // namespace

TRestoreRun::TRestoreRun(IRestoreHost& host, std::string logName)
    : FHost(host), FLogName(std::move(logName)) {}

TRestoreRun::~TRestoreRun() = default;

// ---- log and counts ------------------------------------------------------------------

std::string WithoutTrailingDelimiter(std::string path) {
    // "/b/docs//" becomes "/b/docs"; the size test stops at one character, so "/" is not emptied.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::vector<std::string> EscapedLines(const std::vector<std::string>& lines) {
    std::vector<std::string> escaped;
    escaped.reserve(lines.size());
    for (const std::string& line : lines)
        escaped.push_back(sl::EscapeControlChars(line));
    return escaped;
}

// Escaped once, before the line is shared out, so the log file and the host's display hold the
// same text.
void TRestoreRun::Log(const std::string& line) {
    std::string escaped = sl::EscapeControlChars(line);
    FLogList.push_back(escaped);
    FHost.LogLine(escaped);
}

void TRestoreRun::LogStart() {
    FLogList.clear();
    Log(sl::ProgramTitle(4));
    Log("  ==> " + sl::_("Start: ") + DateTimeText(sl::Now()));
}

void TRestoreRun::ResetCounts() {
    FSummary = TRunSummary{};
    FErrorList.clear();
}

// FLastErrorText is appended to the text of the code, so a caller has to set or clear it for this
// very result; otherwise the reason of an earlier file would be shown with this one.
void TRestoreRun::LogFileError(int result, const std::string& name, bool showNow) {
    std::string text = sl::FormatFileError(static_cast<sl::TFileErrorCode>(result));
    if (!FLastErrorText.empty())
        text += ": " + FLastErrorText;
    Log("  *** " + text);
    if (showNow)
        FHost.ShowMessage(TMessageKind::mkError, text);
    ++FSummary.Errors;
    FErrorList.push_back(sl::_("Error restoring file: ") + name + "   " + text);
}

void TRestoreRun::WriteLog() {
    if (FLogName.empty())
        return;
    std::string text;
    for (const std::string& line : FLogList)
        text += line + "\n";
    // An error number from Commit and an exception both end in a message, so a log that cannot be
    // written neither changes the counts nor keeps RunFramed from clearing the password.
    try {
        sl::TAtomicFileStream stream(FLogName);
        stream.WriteBuffer(text.data(), text.size());
        if (const int err = stream.Commit())
            FHost.ShowMessage(TMessageKind::mkError,
                              sl::SafeFormat(sl::_("Error writing to \"%s\""), FLogName) + ": " +
                                  sl::SystemErrorMessage(err));
    } catch (const std::exception& e) {
        FHost.ShowMessage(TMessageKind::mkError, e.what());
    }
}

bool TRestoreRun::Restoring() const {
    return !FHost.Stopped();
}

bool TRestoreRun::WaitWhilePaused() {
    // Pump gives the host its chance to take a click on Pause or Stop while this thread waits
    // here. Stop is tested in the loop as well, so a paused run can be ended without being resumed
    // first.
    while (FHost.Paused() && !FHost.Stopped()) {
        FHost.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !FHost.Stopped();
}

// Without a status window only the host's Stop counts. The window is asked after the pause has
// ended, so a cancel made during the pause is seen.
bool TRestoreRun::ScanGoesOn() {
    return WaitWhilePaused() && !(FScanStatus && FScanStatus->Cancelled());
}

void TRestoreRun::ShowProgressName(const std::string& name) {
    TProgressInfo info;
    info.Kind = TProgressInfo::pkFileName;
    info.Text = name;
    FHost.Progress(info);
}

void TRestoreRun::ShowFileCount(int count, int total) {
    TProgressInfo info;
    info.Kind = TProgressInfo::pkCount;
    // A total of 0 means that none is known and selects the wording without "of".
    info.Text = total > 0 ? sl::SafeFormat(sl::_("%u of %u files restored"), count, total)
                          : sl::FormatCount(sl::_("No files restored"), sl::_("1 file restored"),
                                            sl::_("%u files restored"), false, count);
    FHost.Progress(info);
}

// ---- passwords -----------------------------------------------------------------------

void TRestoreRun::ClearPassword() {
    // FDecryption stays behind with the old password. That is harmless only as long as it is used
    // with a non-empty FCryptPwd, which AskPassword sets together with a new decryptor.
    FCryptPwd.clear();
}

void TRestoreRun::NewDecryption() {
    // Takes the password from FCryptPwd, so that has to be set first.
    FDecryption =
        std::make_unique<sl::TEncryption>(FCryptPwd, sl::PasswordKeyMode(FCryptPwd), kThreadBuffer);
}

int TRestoreRun::AskPassword(const std::string& prompt, const std::string& fileName,
                             bool allowSkip) {
    // A known password answers at once, so one answer serves the whole run until ClearPassword. An
    // empty answer is not remembered, and the next encrypted file asks again.
    if (!FCryptPwd.empty())
        return rsRestored;
    const TPasswordAnswer answer = FHost.AskPassword(
        sl::SafeFormat(prompt, sl::ShortenPath(fileName, kPromptNameLength)), fileName, allowSkip);
    // A Skip that was not offered falls through to the next test and counts as Cancel.
    if (answer.Result == TPasswordResult::prSkip && allowSkip)
        return rsSkipped;
    if (answer.Result != TPasswordResult::prOk)
        return rsCancelled;
    FCryptPwd = answer.Password;
    if (!FCryptPwd.empty())
        NewDecryption();
    return rsRestored;
}

// Traced with two answers: A fails its code and is noted, so the question comes again; B fails and
// is noted too; A given once more is found in the list, so the result is false and the caller
// returns the error as it stands.
bool TCodeMismatches::AskAgain(const sl::TEncryption* crypt, int result,
                               const std::string& password, const std::string& errorText) {
    if (!crypt || !crypt->CodeMismatch() || password.empty() ||
        sl::ErrorCodePart(static_cast<sl::TFileErrorCode>(result)) != sl::errCorrupt ||
        std::find(FPasswords.begin(), FPasswords.end(), password) != FPasswords.end())
        return false;
    FPasswords.push_back(password);
    FResult = result;
    FErrorText = errorText;
    return true;
}

int TRestoreRun::AskFilePassword(const std::string& prompt, const std::string& fileName,
                                 bool allowSkip, const TCodeMismatches& seen) {
    const int asked = AskPassword(prompt, fileName, allowSkip);
    // Turning Cancel into the earlier error lets the selected-files loop log this file and go on,
    // where rsCancelled would end the whole run.
    if (asked == rsCancelled && seen.Result() > 0) {
        // An answer given after the mismatch may have failed with another error and replaced the
        // text, so the text belonging to the returned result is put back.
        FLastErrorText = seen.ErrorText();
        return seen.Result();
    }
    return asked;
}

bool TRestoreRun::AskAgainAfterMismatch(TCodeMismatches& seen, const sl::TEncryption* crypt,
                                        int result) {
    // Restoring is asked first: after a Stop the answer is not noted, no question follows, and the
    // caller returns the error it has.
    if (!Restoring() || !seen.AskAgain(crypt, result, FCryptPwd, FLastErrorText))
        return false;
    ClearPassword();
    return true;
}

// ---- one file ------------------------------------------------------------------------

namespace {

// Whether the file in the target's place is write-protected, asked through a handle
// opened without following links: a link in the target's place is replaced by the
// restore, so the file it leads to is not asked about. The file itself is never changed:
// the restored file replaces it by a rename, and its inode may have other names (a hard
// link planted elsewhere) whose protection is not ours to take away.
bool TargetWriteProtected(const std::string& target) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer
    // when a named pipe stands in the target's place.
    int fd = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A file its user may write but not read, such as one with mode 0200, refuses the first open
    // with EACCES; opening it for writing reaches its mode too. Nothing is truncated or created.
    if (fd < 0 && errno == EACCES)
        fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false; // missing, or a link: nothing of its own to protect
    struct stat st {};
    // Only the owner's write bit of a regular file decides: mode 0444 is protected, 0644 is not,
    // and a folder or device gives false.
    const bool result = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
    close(fd);
    return result;
}

} // namespace

bool TRestoreRun::CanOverwrite(const std::string& target, int64_t sourceTime) {
    const bool exists = TargetExists(target);
    bool result = true;
    switch (FOptions.Overwrite) {
    case TOverwriteMode::omAlways:
        result = true;
        break;
    case TOverwriteMode::omNever:
        result = !exists;
        break;
    case TOverwriteMode::omOlder:
        if (exists) {
            // A positive d means that the source is newer. With a DeltaTime of 2, a source 3
            // seconds newer is written and one 2 seconds newer is not. A missing target skips this
            // and keeps the true set above.
            const int64_t d = sourceTime - FileUnixTime(target);
            // With DstIgnore and a DeltaTime of 2, d = 3601 lies 1 second from a full hour and
            // keeps the target, while d = 3603 lies 3 seconds from it and allows the write.
            result = d > FOptions.DeltaTime &&
                     (!FOptions.DstIgnore || std::llabs(d - 3600) > FOptions.DeltaTime);
        }
        break;
    }
    return result;
}

int TRestoreRun::RunCopyThread(sl::TCopyThread& thread, bool here) {
    thread.CopyCreationTime = (FOptions.Unpack & upCreationTime) != 0;
    // The callers have applied the overwrite rule and the write protection by now, so the thread
    // is told to replace the target.
    thread.Overwrite = true;
    thread.ResetArchiveBit = FOptions.ArchiveBit;
    if (here) {
        thread.RunHere();
        FHost.Pump(); // a run of many small files keeps the window and its Stop alive
        return static_cast<int>(thread.ErrorCode());
    }
    // Cleared before the start, or the first percent would be worked out from the numbers of the
    // previous file.
    FSize = 0;
    FCount = 0;
    // A negative count announces the total, and the later ones tell how much is done: -5000 sets
    // the size to 5000, and 2500 then gives 50 percent. The callback only stores numbers; the host
    // is called from the loop below, on the run's own thread. Relaxed order is enough because no
    // other data depends on these two values.
    thread.SetOnProgress([this](sl::TFileAction, int64_t count, bool) {
        if (count < 0) {
            FSize.store(-count, std::memory_order_relaxed);
            FCount.store(0, std::memory_order_relaxed);
        } else {
            FCount.store(count, std::memory_order_relaxed);
        }
    });
    thread.Start();
    // No real percent is -1, so the first pass reports even a 0.
    int lastPercent = -1;
    bool cancelled = false;
    bool paused = false;
    // Short steps first: many small files must not each wait a whole step.
    auto step = std::chrono::microseconds(50);
    while (!thread.Done()) {
        if (!cancelled && FHost.Stopped()) {
            thread.CancelThread(); // also releases a paused worker
            cancelled = true;
        }
        // After a cancel this stays false, so a worker paused at that moment is also told to go on
        // and can end.
        const bool pause = !cancelled && FHost.Paused();
        if (pause != paused) {
            thread.SetPaused(pause);
            paused = pause;
        }
        const int percent = ProgressPercent(FCount.load(std::memory_order_relaxed),
                                            FSize.load(std::memory_order_relaxed));
        if (percent != lastPercent) {
            TProgressInfo info;
            info.Kind = TProgressInfo::pkPercent;
            info.Percent = percent;
            FHost.Progress(info);
            lastPercent = percent;
        }
        FHost.Pump();
        std::this_thread::sleep_for(step);
        // The waits grow from 50, 100 and 200 up to 6,400 microseconds and then stay at 10,000,
        // which keeps Stop responsive during a long file.
        step = std::min<std::chrono::microseconds>(step * 2, std::chrono::milliseconds(10));
    }
    // The worker has to be finished before its error code is read and before the caller destroys
    // it, since its callback uses this object.
    thread.WaitFor();
    return static_cast<int>(thread.ErrorCode());
}

int TRestoreRun::RestoreFile(const std::string& source, const std::string& targetFolder,
                             bool noTest, std::string& target) {
    // The plain copy is the fallback: it stays where the unpack options are off or a packed file's
    // information cannot be read.
    enum class TKind { kCopy, kGunzip, kUnzip } kind = TKind::kCopy;
    FLastErrorText.clear();
    // A file that vanished since it was listed is an error of its own, not a rule's
    // decision.
    if (!sl::FileExists(source))
        return static_cast<int>(sl::errError | sl::errNotFound | sl::errCopy);

    const int unpack = FOptions.Unpack;
    bool encrypted = false;
    std::string name = FileNameOf(source);
    bool gzHandled = false;
    if ((unpack & upGz) && (sl::IsGzFile(source) || sl::IsGzeFile(source))) {
        sl::TGzFileInfo info;
        bool read = false;
        try {
            read = sl::GetGzFileInfo(source, info);
        } catch (const sl::Exception&) {
            read = false; // the copy below reports what is wrong with the file
        }
        // Set even when the header could not be read, so that a file recognised as gz is not tried
        // as a zip archive afterwards. The encryption test further down still applies to it.
        gzHandled = true;
        if (read) {
            kind = TKind::kGunzip;
            // The stored name is untrusted: its last component only.
            name = sl::UnpackedName(source, info.Filename);
            encrypted = info.Encrypted;
        }
    }
    // A non-zero result of GetZipFileInfo leaves the kind at copy, so such an archive is restored
    // packed, under its own name.
    if (!gzHandled && (unpack & upZip) && sl::IsZipFile(source)) {
        sl::TGzFileInfo info;
        if (sl::GetZipFileInfo(source, info) == 0) {
            kind = TKind::kUnzip;
            // When no usable stored name remains, the archive's name without its extension is
            // taken: set.zip gives set.
            name = sl::SafeStoredName(info.Filename);
            if (name.empty())
                name = sl::DelExt(FileNameOf(source));
            // Only AES entries take a password; the thread reports other methods as
            // unsupported instead of a question that no answer could satisfy.
            encrypted = info.Encrypted && info.EncMode >= 1 && info.EncMode <= 3;
        }
    }
    // Tested only for a plain copy: the gunzip and unzip threads get the decryptor themselves and
    // do both steps in one pass.
    if (kind == TKind::kCopy && (unpack & upEnc) && sl::IsEncFile(source)) {
        encrypted = true;
        name = sl::UnpackedName(source, "");
    }
    // The caller's target is filled in before the checks run, so it also names the intended file
    // when the result is an error.
    target = sl::AddTrailingDelimiter(targetFolder) + name;
    const TRestoreKind restoreKind = kind == TKind::kGunzip  ? TRestoreKind::rkGunzip
                                     : kind == TKind::kUnzip ? TRestoreKind::rkUnzip
                                                             : TRestoreKind::rkCopy;
    // The last argument offers no Skip in the password question.
    return RestoreAs(source, restoreKind, encrypted, target, noTest, false);
}

int TRestoreRun::OpenTargetFolder(const std::string& folderPath, sl::TFileHandle& folder) {
    // Dropped first, because a return of 0 may also mean that no folder was opened; a handle left
    // from an earlier call would then be taken for this folder.
    folder.Reset();
    const std::string root = WithoutTrailingDelimiter(FOptions.Target);
    const std::string path = WithoutTrailingDelimiter(folderPath);
    // A folder outside the destination returns with an empty handle, so callers have to test Valid
    // and write by path in that case.
    if (root.empty() || !sl::IsSubPath(root, path)) {
        sl::ForceDirectoriesXL(path);
        return 0;
    }
    // The destination itself is the user's choice and may be a link.
    const sl::TFileHandle top(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.Valid())
        return errno;
    const std::string relative = path.size() > root.size() ? path.substr(root.size() + 1) : "";
    return sl::OpenFolderBeneath(top.Get(), relative, true, folder);
}

int TRestoreRun::RestoreAs(const std::string& source, TRestoreKind kind, bool encrypted,
                           std::string& target, bool noTest, bool allowSkip) {
    FLastErrorText.clear();
    // The action becomes part of the error words built below, so that the message can name the
    // step that failed.
    const sl::TFileErrorCode action = kind == TRestoreKind::rkGunzip  ? sl::errGUnzip
                                      : kind == TRestoreKind::rkUnzip ? sl::errUnzip
                                      : encrypted                     ? sl::errDecryptAction
                                                                      : sl::errCopy;
    sl::TFileHandle folder;
    if (const int err = OpenTargetFolder(sl::GetParentDir(target), folder)) {
        FLastErrorText = sl::SystemErrorText(err);
        return static_cast<int>(sl::errError | sl::errCreateDir | action);
    }
    struct stat folderStatus {};
    // The thread is lent the open folder and its status only when both are at hand; otherwise it
    // works by the path alone. The handle is a local declared outside the loop, so it outlives
    // each thread.
    const bool lendFolder = folder.Valid() && fstat(folder.Get(), &folderStatus) == 0;
    if (!noTest && !CanOverwrite(target, FileUnixTime(source)))
        return rsNotOverwritten;
    // Checked even with noTest, since the finished file would otherwise take the place of the
    // source it was read from.
    if (SameFile(source, target)) {
        FLastErrorText = sl::_("Source and destination are the same file");
        return static_cast<int>(sl::errError | sl::errCreate | action);
    }
    // A rename would replace a write-protected file without asking: the option decides,
    // as a refused write would have.
    if (!FOptions.ReadProtected && TargetWriteProtected(target)) {
        FLastErrorText = sl::SystemErrorText(EACCES);
        return static_cast<int>(sl::errError | sl::errCreate | action);
    }

    // A small file is restored on this thread: a worker per file costs more than its data
    // (a start, and waits of the run for its end), while the window is held only for the
    // moment such a file takes. Pause and Stop act between files then.
    const bool small = sl::FileSize64(source) <= kRunHereSize;
    std::string prompt = RequiresPasswordText();
    const std::string baseTarget = target;
    TCodeMismatches mismatches;
    // Another turn comes only after the password was forgotten, so AskPassword really asks again
    // instead of returning the answer that failed. The turns have no limit: a good password,
    // Cancel, Stop or a different error ends them.
    for (;;) {
        sl::TEncryption* crypt = nullptr;
        // Each turn starts from the plain name; only an empty answer adds the suffix. A wrong
        // password followed by an empty answer therefore writes the packed file under the longer
        // name.
        std::string dest = baseTarget;
        if (encrypted) {
            if (const int asked = AskFilePassword(prompt, source, allowSkip, mismatches);
                asked != rsRestored)
                return asked;
            if (FCryptPwd.empty()) {
                dest += ".enc"; // no password: the packed file as it is
            } else {
                // Each file starts from the password's own key mode: a file whose header
                // names none must not inherit the mode of the file before it.
                crypt = FDecryption.get();
                crypt->SetKeyMode(sl::PasswordKeyMode(FCryptPwd));
            }
        }
        std::unique_ptr<sl::TCopyThread> thread;
        switch (kind) {
        case TRestoreKind::rkCopy:
            thread = std::make_unique<sl::TDecryptThread>(source, dest, crypt, kThreadBuffer);
            break;
        case TRestoreKind::rkGunzip:
            thread = std::make_unique<sl::TGUnZipThread>(source, dest, crypt, kThreadBuffer);
            break;
        case TRestoreKind::rkUnzip:
            thread = std::make_unique<sl::TUnZipThread>(source, dest, crypt, kThreadBuffer);
            break;
        }
        if (lendFolder)
            thread->SetDestFolder(folder.Get(), folderStatus);
        const int result = RunCopyThread(*thread, small);
        // Read now, because the thread object is gone at the end of this turn.
        FLastErrorText = result ? thread->SysErrorMsg() : std::string();
        target = dest;
        // The password itself was refused, which calls for a new one. After a Stop the error is
        // returned instead, so no question appears in a run that is ending.
        if (crypt && sl::ErrorCodePart(static_cast<sl::TFileErrorCode>(result)) == sl::errDecrypt &&
            Restoring()) {
            ClearPassword();
            prompt = InvalidPasswordText();
            continue;
        }
        // Here the password was accepted but the data failed their code; the question repeats only
        // for an answer that has not failed this way before.
        if (AskAgainAfterMismatch(mismatches, crypt, result)) {
            prompt = InvalidPasswordText();
            continue;
        }
        return result;
    }
}

int TRestoreRun::RestoreZipEntry(sl::TZipRead& zip, int index, const std::string& name, bool noTest,
                                 const std::string& target, bool allowSkip) {
    FLastErrorText.clear();
    const sl::TPkHeader* header = zip.Header(index);
    if (!header)
        return static_cast<int>(sl::errError | sl::errNotFound | sl::errZip);
    // The folder made and checked here is the one written into: opened again by its path,
    // a folder swapped for a link in between would take the entry elsewhere.
    sl::TFileHandle folder;
    if (const int err = OpenTargetFolder(sl::GetParentDir(target), folder)) {
        FLastErrorText = sl::SystemErrorText(err);
        return static_cast<int>(sl::errError | sl::errCreateDir | sl::errZip);
    }
    // DOS times count in steps of two seconds, so an entry's time can differ slightly from that of
    // the same file on disk; a DeltaTime of 2 takes up that difference.
    if (!noTest && !CanOverwrite(target, sl::DosTimeToUnixTime(header->TimeStamp)))
        return rsNotOverwritten;
    // Repeated from RestoreAs, because entries of an open archive do not pass through it.
    if (!FOptions.ReadProtected && TargetWriteProtected(target)) {
        FLastErrorText = sl::SystemErrorText(EACCES);
        return static_cast<int>(sl::errError | sl::errCreate | sl::errZip);
    }
    // Classic ZipCrypto and strong encryption cannot be read whatever the password:
    // the extraction reports them as unsupported without a question.
    const bool ask = header->Encrypted() && header->Supported();
    // Passed to the extraction as its cancel question: each call lets the host handle events,
    // hands the pause state to the reader and answers true once Stop was pressed. It holds
    // references to locals and to zip, so it must not be kept beyond this method.
    const sl::TCancelQuery cancel = [this, &zip] {
        FHost.Pump();
        // Pause holds a large entry between two blocks; Stop releases it.
        zip.SetPaused(FHost.Paused() && !FHost.Stopped());
        return FHost.Stopped();
    };
    std::string prompt = RequiresPasswordText();
    TCodeMismatches mismatches;
    for (;;) {
        if (ask) {
            if (const int asked = AskFilePassword(prompt, name, allowSkip, mismatches);
                asked != rsRestored)
                return asked;
            // Done in every turn, since the password may be a new one. An empty answer is passed
            // on as well; no packed copy is written in its place, unlike in RestoreAs.
            zip.InitEncryption(FCryptPwd, header->EncMode);
        }
        try {
            // With a handle the entry is created inside the folder already opened, by its last
            // name component; the full path is passed along with it.
            if (folder.Valid())
                zip.ExtractToFolder(*header, folder.Get(), FileNameOf(target), target,
                                    FOptions.ArchiveBit, cancel);
            else
                zip.ExtractToFile(index, target, FOptions.ArchiveBit, cancel);
            return rsRestored;
        } catch (const sl::EZipError& e) {
            FLastErrorText = e.SysErrorMsg();
            const auto word = e.ZipError();
            // An empty answer is not called invalid and asked about again: its error goes back to
            // the caller.
            if (ask && !FCryptPwd.empty() && sl::ErrorCodePart(word) == sl::errDecrypt &&
                Restoring()) {
                ClearPassword();
                prompt = InvalidPasswordText();
                continue;
            }
            if (ask &&
                AskAgainAfterMismatch(mismatches, zip.Encryption(), static_cast<int>(word))) {
                prompt = InvalidPasswordText();
                continue;
            }
            return static_cast<int>(word);
        }
    }
}

// ---- the run of selected files -------------------------------------------------------

TRunSummary TRestoreRun::RunSelectedFiles(const TRestoreOptions& options) {
    return RunFramed(options, [this] { RestoreSelectedFiles(); });
}

void TRestoreRun::TakeOptions(const TRestoreOptions& options) {
    FOptions = options;
    FOptions.Target = sl::AddTrailingDelimiter(options.Target);
    ResetCounts();
}

// The order matters: the options reset the counts before the log starts, the log is written once
// the body has added its last line, and the password is forgotten last, so the next run asks anew.
TRunSummary TRestoreRun::RunFramed(const TRestoreOptions& options,
                                   const std::function<void()>& body) {
    TakeOptions(options);
    LogStart();
    try {
        body();
    } catch (const std::exception& e) {
        Log(std::string("  *** ") + e.what());
        // Counted, so that a run broken off by an exception does not return a summary without
        // errors.
        ++FSummary.Errors;
    }
    // Keeps a Stopped the body has set and also takes in a Stop that came after its last check.
    FSummary.Stopped = FSummary.Stopped || FHost.Stopped();
    WriteLog();
    ClearPassword();
    return FSummary;
}

void TRestoreRun::RestoreSelectedFiles() {
    const std::string& target = FOptions.Target;
    // A failure before the first file ends the run with its message as the one error.
    const auto refuse = [this](const std::string& text) {
        Log("  *** " + text);
        FHost.ShowMessage(TMessageKind::mkError, text);
        ++FSummary.Errors;
    };
    if (!sl::DirectoryExistsXL(target)) {
        // A refusal here is the user's decision: it sets Cancelled and counts no error.
        if (!FHost.Confirm(TConfirmKind::ckCreateTarget,
                           sl::_("Destination directory not found - create?"))) {
            FSummary.Cancelled = true;
            return;
        }
        if (!sl::ForceDirectoriesXL(target)) {
            refuse(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), target));
            return;
        }
    }
    std::string source = FOptions.Source;
    std::string inner;
    // Shortens source to the archive and moves the rest into inner: "/b/set.zip/docs" gives
    // "/b/set.zip" and "docs".
    const bool inZip = SplitAtZip(source, inner);
    if (inZip ? !sl::FileExists(source) : !sl::DirectoryExistsXL(source)) {
        refuse(inZip ? sl::SafeFormat(sl::_("File\n\"%s\"\nnot found!"), source)
                     : sl::SafeFormat(sl::_("Directory \"%s\" not found!"), source));
        return;
    }
    // Changes nothing after TakeOptions, but a direct call of this method has not passed through
    // it and would go on counting from the previous run.
    ResetCounts();
    FSummary.Selected = static_cast<int>(FOptions.Files.size());
    if (FOptions.Files.empty()) {
        refuse(sl::_("No files selected!"));
        return;
    }
    // With a single file an error is also shown in a box; with several it is only logged and
    // listed, so that the run is not held up by one box per failure.
    const bool single = FOptions.Files.size() < 2;

    std::unique_ptr<sl::TZipRead> zip;
    if (inZip) {
        Log(sl::_("Restore files from zip archive") + ": " + source);
        try {
            zip = std::make_unique<sl::TZipRead>(source, "", 0, kThreadBuffer);
            zip->ReadDirectory({}, [this] {
                FHost.Pump();
                return FHost.Stopped();
            });
        } catch (const sl::EZipError& e) {
            FLastErrorText = e.SysErrorMsg();
            LogFileError(static_cast<int>(e.ZipError()), source, true);
            return;
        }
    }

    for (const std::string& item : FOptions.Files) {
        if (!WaitWhilePaused())
            break;
        std::string name;
        int result = 0;
        // Counted before the work, so files that fail or are kept by the overwrite rule are part
        // of the total in the closing summary.
        ++FSummary.Processed;
        // Whatever one file throws becomes the result of that file, and the loop can go on with
        // the next.
        try {
            if (inZip) {
                // Entry names are relative to the archive's root: with inner "docs" the item
                // "a.txt" is looked up as "docs/a.txt".
                name = inner.empty() ? item : inner + "/" + item;
                ShowProgressName(name);
                Log("  ->  " + sl::_("Restore: ") + name + sl::_(" to ") + target);
                const int index = zip->IndexOf(name);
                if (index < 0) {
                    FLastErrorText.clear();
                    result = static_cast<int>(sl::errError | sl::errNotFound | sl::errZip);
                } else {
                    // Caught here, a zip error keeps its own code and text; the outer handler
                    // would turn it into the general extraction error.
                    try {
                        // Entry names are untrusted: the path is checked below the target.
                        const std::string path = sl::ZipEntryTargetPath(target, name);
                        result = RestoreZipEntry(*zip, index, name, false, path);
                    } catch (const sl::EZipError& e) {
                        FLastErrorText = e.SysErrorMsg();
                        result = static_cast<int>(e.ZipError());
                    }
                }
            } else {
                name = sl::AddPath(source, item);
                ShowProgressName(name);
                Log(sl::_("Restore: ") + name + sl::_(" to ") + target);
                std::string written;
                result = RestoreFile(name, target, false, written);
            }
        } catch (const std::exception& e) {
            FLastErrorText = e.what();
            result = static_cast<int>(sl::errError | sl::errExtract);
        }
        // Cancel ends the whole selection, not just this file, and is not logged as an error.
        if (result == rsCancelled) {
            FSummary.Cancelled = true;
            break;
        }
        // Tested before the error branch: a file broken off by Stop would otherwise be logged as a
        // failure.
        if (!Restoring()) {
            // The thread finished this file before it saw the Stop: it is in place.
            if (result == rsRestored)
                ++FSummary.Restored;
            break;
        }
        // Neither an error nor a restored file, so Restored can stay below Processed in a run
        // without errors.
        if (result == rsNotOverwritten) {
            Log("   => " + sl::_("An existing file was not overwritten"));
        } else if (result > 0) {
            // Every failure counts, also when it was the only file.
            LogFileError(result, name, single);
        } else {
            // Skip is not offered in this run, so rsRestored is the only result left here.
            ++FSummary.Restored;
            ShowFileCount(FSummary.Restored, FSummary.Selected);
        }
    }
    // The archive is closed before the outcome is reported.
    zip.reset();
    // Stopped: how far it got through the selection.
    if (!ReportStopped(FSummary, FSummary.Selected, FErrorList))
        LogSummary(FSummary.Restored, FSummary.Processed);
    // Needed for a direct call, which has no frame to forget the password.
    ClearPassword();
}

} // namespace fetchback
