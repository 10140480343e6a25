#pragma once
// A restore run of Fetchback without its window: the log, the counts and the summary,
// and the restore of one file or one zip entry through the engine's threads, with the
// password question and the overwrite rule. The window, the tests and the driver call it
// with an options record and answer its questions through IRestoreHost.
//
// The run is driven from one thread (the window's); the engine's threads do the I/O
// while the run waits in short steps and lets the host pump its events.

#include "foundation/AesLib.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "programs/fetchback/core/RestoreHost.h"
#include "programs/fetchback/core/RestoreSettings.h"
#include "transfer/FileErrors.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sl {
class TCopyThread;
class TZipRead;
} // namespace sl

namespace fetchback {

// Result of restoring one file: 0 restored, above 0 a result word of the engine.
inline constexpr int rsRestored = 0;
inline constexpr int rsCancelled = -2;      // the password question was cancelled
inline constexpr int rsNotOverwritten = -3; // the overwrite rule kept the target
inline constexpr int rsSkipped = -4;        // the password question was skipped

// The thread a file is restored with.
enum class TRestoreKind { rkCopy, rkGunzip, rkUnzip };

// What the run works on: the controls of the window as plain values.
struct TRestoreOptions {
    // Selected files: the folder whose files are listed, or an archive with the folder
    // inside it ("/b/set.zip/docs").
    std::string Source;
    std::string Target;             // destination folder
    std::vector<std::string> Files; // the selected names of the file list
    TOverwriteMode Overwrite = TOverwriteMode::omOlder;
    int DeltaTime = 2;         // tolerance of "Only older" in seconds
    bool DstIgnore = false;    // a difference of one hour counts as equal
    int Unpack = 0;            // upGz, upZip, upCreationTime, upEnc
    bool ReadProtected = true; // "Overwrite write-protected files"
    bool ArchiveBit = false;   // "Reset archive bit"

    // Whole folder and schedule.
    bool SubDirs = true;    // "Include subdirectories"
    bool EmptyDirs = false; // "Restore empty subdirectories"
    int BakMode = 0;        // security copies: 0 ignore, 1 exclude, 2 newest on or before BakDate
    std::string BakSuffix = "bak-#";
    int BakDate = 0;                // whole day number (days since 1899-12-30)
    int RestoreDate = 0;            // schedule: versions written up to the end of this day
    std::string SubDirMask = "*.*"; // schedule: the backup folders scanned
    std::string DriveID;            // schedule: only these drive folders
    int FilterMode = 0;             // the file-name filter: mode, plus 8 for an expression
    std::string Filter = "*";
};

// One candidate of a whole-folder or schedule run, under its key (the name relative to
// the folder restored).
struct TFileCopyInfo {
    std::string Key;
    std::string Source; // the file's path
    bool Compressed = false;
    bool ZipCompressed = false;
    bool Encrypted = false;
    sl::TDateTime FTimeStamp = 0; // last write, local
    int64_t FSize = 0;
};

// What a preview shows: folder lines "*./docs" (Count: the number of their file lines)
// and file lines " name|time|size", and the count text.
struct TPreviewLine {
    std::string Text;
    int Count = -1; // -1 for a file line
};
struct TPreview {
    std::vector<TPreviewLine> Lines;
    std::vector<std::string> Sources; // the files the run would restore, in its order
    int Files = 0;
    int64_t Size = 0;
    std::string CountText;
};

// The counts of a run, and how it ended.
struct TRunSummary {
    int Processed = 0;
    int Restored = 0;
    int Errors = 0;
    int Selected = 0;
    bool Cancelled = false; // a password question or a confirmation said no
    bool Stopped = false;   // the host asked to stop
    int64_t Size = 0;       // bytes restored (schedule)
};

// One file's answers whose record passed the two-byte verifier but failed its code.
// Such an answer may be a wrong password that matched the verifier by chance (one in
// 65,536 does), so the question comes again; the same answer twice, or no further answer
// (Cancel), means the data themselves are damaged.
class TCodeMismatches {
public:
    // After an extraction with the password failed with result (and its error text):
    // true when the code failed for an answer not seen to fail before, so the question
    // should come again.
    bool AskAgain(const sl::TEncryption* crypt, int result, const std::string& password,
                  const std::string& errorText);
    // The damaged data's result and text, for a Cancel after a mismatch (0: none).
    int Result() const { return FResult; }
    const std::string& ErrorText() const { return FErrorText; }

private:
    std::vector<std::string> FPasswords;
    int FResult = 0;
    std::string FErrorText;
};

// The progress bar's value for done of total bytes: rounded, 0 to 100 (0 while the total
// is not known). Every run and reader reports through it.
inline int ProgressPercent(int64_t done, int64_t total) {
    if (total <= 0 || done <= 0)
        return 0;
    return static_cast<int>(std::min<int64_t>(100, (done * 100 + total / 2) / total));
}

// "c": the locale's short date and its time with seconds, as every log of the suite has it.
using sl::DateTimeText;

// Lines for the log and the error details with control characters shown escaped: names
// come from packed files and folders others wrote, and must not forge lines or reach a
// terminal as escape sequences.
std::vector<std::string> EscapedLines(const std::vector<std::string>& lines);

// The path without trailing "/" (the root keeps its one).
std::string WithoutTrailingDelimiter(std::string path);

class TRestoreRun {
public:
    // logName: the log file written at the end of each run ("" writes none).
    TRestoreRun(IRestoreHost& host, std::string logName);
    ~TRestoreRun();
    TRestoreRun(const TRestoreRun&) = delete;
    TRestoreRun& operator=(const TRestoreRun&) = delete;

    // The Restore button for "selected files": the log's first lines, the run, the log
    // file. Never throws: a failure of the run itself becomes an error line.
    TRunSummary RunSelectedFiles(const TRestoreOptions& options);

    // The run without the log's frame.
    void RestoreSelectedFiles();

    // One file with the thread for its kind into targetFolder; target gets the path
    // written. noTest skips the overwrite rule.
    int RestoreFile(const std::string& source, const std::string& targetFolder, bool noTest,
                    std::string& target);
    // One entry of an open archive to the target path.
    int RestoreZipEntry(sl::TZipRead& zip, int index, const std::string& name, bool noTest,
                        const std::string& target, bool allowSkip = false);
    // The file with the thread of the kind, written as target; the overwrite rule (unless
    // noTest), the target checks and the password question with Skip when allowSkip.
    // The folder of a target below the destination, made where missing and opened one
    // folder at a time from the destination without following links, so that a link
    // another account put in a folder's place is refused, never entered. Outside the
    // destination the folder is made by its path and no handle given. 0 or an errno value.
    int OpenTargetFolder(const std::string& folderPath, sl::TFileHandle& folder);
    int RestoreAs(const std::string& source, TRestoreKind kind, bool encrypted, std::string& target,
                  bool noTest, bool allowSkip);

    // "whole directory": every file of the source folder (or of the folder inside an
    // archive) that passes the filter, with subfolders, security copies as BakMode says.
    TRunSummary RestoreWholeDirectory(const TRestoreOptions& options);
    TPreview PreviewWholeDirectory(const TRestoreOptions& options);
    // "files from schedule": the newest version of each relative path in the backup
    // folders below Source written up to the end of RestoreDate.
    TRunSummary RestoreSchedule(const TRestoreOptions& options);
    TPreview PreviewSchedule(const TRestoreOptions& options);
    // The status window the schedule's scan opens, with its Stop (none: the scan shows in
    // the progress line only).
    void SetScanStatus(IScanStatus* status) { FScanStatus = status; }

    // Whether the rule allows writing the target given the source's time (Unix seconds).
    // A write-protected target is left as it is: the restored file replaces it by a
    // rename when "Overwrite write-protected files" allows.
    bool CanOverwrite(const std::string& target, int64_t sourceTime);

    // Options and state, for the other runs built on this one.
    TRestoreOptions& Options() { return FOptions; }
    const TRunSummary& Summary() const { return FSummary; }
    const std::vector<std::string>& LogList() const { return FLogList; }
    const std::vector<std::string>& ErrorList() const { return FErrorList; }
    const std::string& LogName() const { return FLogName; }
    IRestoreHost& Host() { return FHost; }

    // Log lines: each goes to the list and to the host at once.
    void Log(const std::string& line);
    // "  ==> Start: " and the time, after the program's title.
    void LogStart();
    // An error result logged, counted and listed; with showNow also in an error box.
    void LogFileError(int result, const std::string& name, bool showNow);
    // Writes the log list to the log file (UTF-8), replacing it.
    void WriteLog();
    // A run the host stopped says so, and how far it got (restored of total files), in
    // its log and in its box, in place of the box of a finished run: errors of summary
    // with errorList behind them. False (nothing reported) when the run was not stopped.
    bool ReportStopped(const TRunSummary& summary, int total,
                       const std::vector<std::string>& errorList);
    // True while the host has not asked to stop.
    bool Restoring() const;
    // Waits while paused; false once the run or the scan's status window is stopped.
    bool ScanGoesOn();
    // Waits while the host pauses the run; false when it stops meanwhile.
    bool WaitWhilePaused();

    // The password of the run: empty until asked.
    const std::string& CryptPwd() const { return FCryptPwd; }
    void ClearPassword();

private:
    // A run's frame: the options taken, the log's first lines, the body, the log file
    // written, the password forgotten. An exception of the body becomes an error line.
    TRunSummary RunFramed(const TRestoreOptions& options, const std::function<void()>& body);
    // The options of a run or preview, with the target's trailing "/"; counts reset.
    void TakeOptions(const TRestoreOptions& options);

    // The whole-folder and schedule runs (RestoreDirRun.cpp).
    struct TDirState;
    bool PrepareDirRun(TDirState& state, bool preview);
    bool CheckTargetForDirRun();
    std::vector<TFileCopyInfo> FolderCandidates(TDirState& state, const std::string& folder,
                                                const std::string& relative);
    void RestoreDirectory(TDirState& state, const std::string& relative);
    void PreviewDirectory(TDirState& state, const std::string& relative, TPreview& preview);
    void RestoreZipDirectory(TDirState& state);
    void PreviewZipDirectory(TDirState& state, TPreview& preview);
    bool DeleteEmptyDirs(TDirState& state, const std::string& folder);
    bool ScanSchedule(TDirState& state);
    void ScanScheduleFolder(TDirState& state, const std::string& root, const std::string& relative);
    void ScanDriveFolders(TDirState& state, const std::string& folder, const std::string& pattern);
    void NoteNewFolders(TDirState& state, const std::string& path);
    void LogSummary(int restored, int total);
    // The result of one file logged and counted (total: the count label's "of", 0 for
    // none); false when the run ends here.
    bool ReportCandidate(const TFileCopyInfo& info, int result, const std::string& name,
                         int total = 0);

    // The thread's work, waited for while the host pumps; with here on this thread.
    int RunCopyThread(sl::TCopyThread& thread, bool here);
    void NewDecryption();
    void ResetCounts();
    // The password question with the prompt pattern, unless the run knows the password:
    // rsRestored with an answer (an empty one leaves no decryptor), rsCancelled or
    // rsSkipped.
    int AskPassword(const std::string& prompt, const std::string& fileName, bool allowSkip);
    // After a result of the password's answer: true when the code failed for an answer
    // not seen to fail before (the password is forgotten and asked again).
    bool AskAgainAfterMismatch(TCodeMismatches& seen, const sl::TEncryption* crypt, int result);
    // The password question of a file's loop: Cancel after a mismatch gives the damaged
    // data's result instead.
    int AskFilePassword(const std::string& prompt, const std::string& fileName, bool allowSkip,
                        const TCodeMismatches& seen);
    void ShowProgressName(const std::string& name);
    void ShowFileCount(int count, int total);

    IRestoreHost& FHost;
    IScanStatus* FScanStatus = nullptr;
    std::string FLogName;
    TRestoreOptions FOptions;
    TRunSummary FSummary;
    std::vector<std::string> FLogList;
    std::vector<std::string> FErrorList;
    std::string FCryptPwd;
    std::unique_ptr<sl::TEncryption> FDecryption;
    std::string FLastErrorText; // a text for the last result, beside its code
    // Progress of the running thread, written by the thread, read by the waiting loop.
    std::atomic<int64_t> FSize{0};
    std::atomic<int64_t> FCount{0};
};

} // namespace fetchback
