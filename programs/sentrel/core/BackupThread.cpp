#include "programs/sentrel/core/BackupThread.h"

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "platform/StringUtils.h"
#include "programs/sentrel/core/SentrelUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"
#include "transfer/WinCopyThread.h"

#include <cerrno>

namespace sentrel {

namespace {

std::string JoinBelow(const std::string& folder, std::string rel) {
    while (!rel.empty() && rel.front() == '/')
        rel.erase(0, 1);
    return sl::AddPath(folder, rel);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NowText() {
    return sl::FormatDateTime(sl::DateTimeFormats.TextDate + " " + sl::DateTimeFormats.LongTime,
                              sl::Now());
}

// What a rotation step that failed with errno err says.
std::string RenameError(const std::string& name, int err) {
    return sl::FormatFileError(sl::errError | sl::errRename, name, sl::SystemErrorText(err));
}

} // namespace

std::string TargetName(const TBackupJob& job, const std::string& source) {
    if (job.Drv.empty())
        return JoinBelow(job.Dest, source);
    const size_t slash = source.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash);
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    return JoinBelow(job.Dest, sl::MakeDrivePath(job.Drv, folder.empty() ? "/" : folder) + name);
}

std::string PackSuffix(const TBackupJob& job, const std::string& source) {
    if (job.Compress == 2)
        return ".zip";
    if (job.Compress != 1)
        return {};
    const std::string ext = NameExtension(source);
    for (const std::string& item : SplitComma(job.NoComp))
        if (sl::SameTextUtf8(item, ext))
            return {};
    return ".gz";
}

std::string VersionName(const std::string& target, const std::string& suffix, int k) {
    return AddNameSuffix(target, ".bak-" + std::to_string(k)) + suffix;
}

TBackupReport CopyOne(const TBackupJob& job, const std::string& name) {
    TBackupReport report;
    report.Name = name;
    const std::string source = JoinBelow(job.Base, name);
    const std::string target = TargetName(job, source);
    const std::string suffix = PackSuffix(job, source);

    bool excluded = false;
    const std::string ext = NameExtension(source);
    for (const std::string& item : SplitComma(job.NoComp))
        excluded = excluded || sl::SameTextUtf8(item, ext);
    sl::TCopyOptions options{sl::coOverwrite, sl::coAttributes, sl::coTimeStamp};
    if (job.Compress == 1 && !excluded)
        options += sl::coCompress;
    else if (job.Compress == 2) {
        options += sl::coZipCompress;
        if (!excluded)
            options += sl::coCompress;
    }

    // A failure to make the folder shows as the copy's error.
    sl::ForceDirectoriesXL(FolderOf(target));
    const std::string current = target + suffix;
    const std::string temp = current + ".tmp";
    const bool existed = sl::FileExistsXL(current, false);
    const std::string copyTarget = existed ? temp : current;

    std::string error;
    int steps = 0;
    {
        sl::TWinCopyThread copy(source, copyTarget, nullptr, options, true, 0x80000);
        copy.RunHere();
        if (const sl::TFileErrorCode code = copy.ErrorCode())
            error = sl::FormatFileError(code | copy.ErrorType(), source, copy.SysErrorMsg());
    }
    if (error.empty() && existed) {
        // Versions first, from the oldest kept down; each rename replaces the one above
        // it, so only the version beyond the number kept is ever lost.
        int err = 0;
        bool movedCurrent = false;
        for (int k = job.Retain; k >= 2 && err == 0; --k) {
            const std::string older = VersionName(target, suffix, k - 1);
            if (!sl::FileExistsXL(older, false))
                continue;
            err = RenameFileXL(older, VersionName(target, suffix, k));
            if (err != 0)
                error = RenameError(older, err);
            else
                ++steps;
        }
        if (err == 0 && job.Retain > 0) {
            const std::string newest = VersionName(target, suffix, 1);
            err = RenameFileXL(current, newest);
            if (err != 0)
                error = RenameError(current, err);
            else {
                ++steps;
                movedCurrent = true;
            }
        }
        if (err == 0) {
            err = RenameFileXL(temp, current);
            if (err != 0) {
                error = RenameError(temp, err);
                // The old copy takes its name again.
                if (movedCurrent)
                    RenameFileXL(VersionName(target, suffix, 1), current);
            }
        }
    }
    if (!error.empty() && existed)
        DeleteIfExistsXL(temp, true);

    report.Ok = error.empty();
    report.SourceGone = !report.Ok && !sl::FileExistsXL(source, false);
    report.Line = NowText() + " - " + sl::ZeroPad(2, job.Id) + ": " + source + " => " + job.Dest;
    if (steps > 0)
        report.Line += " (+" + std::to_string(steps) + ")";
    if (!report.Ok)
        report.Line += "\r\n  *** " + error;
    return report;
}

TBackupThread::TBackupThread(TBackupJob job, TReportSink report, TDoneSink done)
    : FJob(std::move(job)), FReport(std::move(report)), FDone(std::move(done)) {
    FThread = std::thread([this] { Execute(); });
}

TBackupThread::~TBackupThread() {
    FStop.store(true, std::memory_order_release);
    if (FThread.joinable())
        FThread.join();
}

void TBackupThread::Execute() {
    for (const std::string& name : FJob.Files) {
        if (FStop.load(std::memory_order_acquire))
            break;
        TBackupReport report = CopyOne(FJob, name);
        if (FReport)
            FReport(std::move(report));
    }
    FTerminated.store(true, std::memory_order_release);
    if (FDone)
        FDone();
}

} // namespace sentrel
