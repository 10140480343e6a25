#pragma once
// The copying thread of one task in one backup pass: each changed file goes to the
// task's destination, plainly, as gzip or as a one-entry zip, and earlier copies are kept
// as numbered versions. A copy is made complete beside the current one before any version
// moves, versions move by renaming over the oldest, and a failed step leaves every copy
// that was there (only the version beyond the number kept may go). Each file gives one
// report, handed to a sink that must not block the thread.

#include "programs/sentrel/core/MonTask.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace sentrel {

struct TBackupJob {
    int Id = 0;         // the task's list position + 1
    std::string Dest;   // the resolved destination with a trailing "/"
    std::string Base;   // the watched folder
    std::string Drv;    // drive-folder pattern, empty for the full original structure
    std::string NoComp; // comma list of extensions never compressed
    TNameList Files;    // names relative to Base
    int Compress = 0;   // 0 none, 1 gzip, 2 zip
    int Retain = 0;     // versions kept
};

struct TBackupReport {
    std::string Name; // as handed in
    std::string Line; // the log line, with "\r\n  *** " and the error on a failure
    bool Ok = false;
    bool SourceGone = false; // the source no longer exists: nothing to try again
    bool Unchanged = false;  // the copy holds it already: nothing copied, no version moved
    // Not copied because it changed while it was read: a note, not an error; the name
    // waits for the next pass.
    bool Changing = false;
};

// The copy of source for the job without the pack suffix: below Dest, with the drive
// folder when Drv is set ("Drv?" and "/home/u/a.txt" give Dest + "Drv/home/u/a.txt"),
// else the source's path without its leading "/".
std::string TargetName(const TBackupJob& job, const std::string& source);
// ".gz", ".zip" or empty for the extension under the job's compression.
std::string PackSuffix(const TBackupJob& job, const std::string& source);
// Version k (1 the newest) of the copy target + suffix.
std::string VersionName(const std::string& target, const std::string& suffix, int k);

// Copies one name of the job on the calling thread and rotates its versions.
TBackupReport CopyOne(const TBackupJob& job, const std::string& name);

class TBackupThread {
public:
    using TReportSink = std::function<void(TBackupReport report)>;
    using TDoneSink = std::function<void()>;

    // Starts at once; report gets one call per name in the list's order, done one call
    // after the last (both on this thread).
    TBackupThread(TBackupJob job, TReportSink report, TDoneSink done);
    // Asks the thread to end after the file in hand and waits for it.
    ~TBackupThread();
    TBackupThread(const TBackupThread&) = delete;
    TBackupThread& operator=(const TBackupThread&) = delete;

    // Set once the last report has been handed over.
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    size_t FileCount() const { return FJob.Files.size(); }

private:
    void Execute();

    const TBackupJob FJob;
    const TReportSink FReport;
    const TDoneSink FDone;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

} // namespace sentrel
