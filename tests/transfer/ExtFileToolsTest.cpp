/*
 * Drives TCopyThread over real files in temporary folders and checks the result code, the target's
 * bytes and properties, and the progress reports. A test sets options and the progress callback
 * first, then starts the worker and waits for it; the callback runs while the copy does, so what
 * it records is shared under a lock. Many tests also list the folder afterwards, because a copy
 * goes through a temporary file that must be gone whether the copy succeeded, failed or was
 * stopped. Small descendants reach the protected steps, faults are injected by step name, and the
 * last test runs the command-line program.
 */
#include "transfer/ExtFileTools.h"

#include "TransferTestSupport.h"
#include "support/ReportGate.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace sl;
using sltest::FolderEntries;
using sltest::ReadFile;
using sltest::RunToEnd;
using sltest::TempDir;
using sltest::TReportGate;
using sltest::WriteFile;

namespace {

constexpr size_t kBuf = 4096;

// One progress report. A negative Count announces the total, for example -4096 for a file of 4096
// bytes; later counts are the bytes done so far.
struct TReport {
    TFileAction Action;
    int64_t Count;
    bool SpeedLimit;
};

// Records progress reports; the worker calls it, the test reads it after the end.
class TRecorder {
public:
    // The callback keeps a pointer to this recorder, so the recorder must outlive the thread. The
    // tests declare it before the thread, which destroys it afterwards.
    TFileProgressEvent Sink() {
        return [this](TFileAction action, int64_t count, bool limit) {
            std::lock_guard lock(FMutex);
            FReports.push_back({action, count, limit});
        };
    }
    // Returns a copy taken under the lock, so a test can also poll it while the worker is still
    // reporting.
    std::vector<TReport> Reports() {
        std::lock_guard lock(FMutex);
        return FReports;
    }

private:
    std::mutex FMutex;
    std::vector<TReport> FReports;
};

// The i / 251 term keeps blocks from being equal: byte 0 is 0 but byte 4096 is 16, where i * 131
// alone would give 0 again. A copy that swaps or repeats blocks therefore shows up.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return data;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value; if stat fails, the
// caller gets a time of zero.
timespec MTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// The first entry is the access time and the second the modification time. A failed ASSERT leaves
// only this helper, and the calling test goes on.
void SetMTime(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Polls every 2 ms up to the limit and returns the final state, so a thread that never ends fails
// the test instead of blocking it. The steady clock is not moved by changes to the system time.
bool WaitDone(const TCopyThread& thread, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!thread.Done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return thread.Done();
}

} // namespace

TEST(CopyThread, SizesCopyExactlyWithTimesAndProgress) {
    // No data, one byte, and the sizes around one block and just past three, where an error in the
    // last partial block would show.
    for (const size_t size : {size_t(0), size_t(1), kBuf - 1, kBuf, kBuf + 1, 3 * kBuf + 1}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string data = Pattern(size);
        WriteFile(dir / "src", data);
        // Set after the data is written, since writing would change the time again. The odd
        // nanoseconds show that fractions of a second are carried over.
        SetMTime(dir / "src", 1588760000, 123456789);
        TRecorder progress;
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.SetOnProgress(progress.Sink());
        ASSERT_EQ(RunToEnd(thread), 0u) << thread.SysErrorMsg();
        EXPECT_EQ(ReadFile(dir / "dst"), data);
        const timespec t = MTime(dir / "dst");
        EXPECT_EQ(t.tv_sec, 1588760000);
        EXPECT_EQ(t.tv_nsec, 123456789);
        EXPECT_EQ(thread.Ratio(), 1000);
        // Only the two names may remain, so the temporary file is gone.
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"dst", "src"}));

        const auto reports = progress.Reports();
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports.front().Count, -int64_t(size)); // the total first
        EXPECT_FALSE(reports.front().SpeedLimit);
        for (size_t i = 1; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].Action, TFileAction::acCopy);
            EXPECT_TRUE(reports[i].SpeedLimit);
            // Starts at the third report, because the first two don't rise for an empty file: its
            // announced total and its only progress count are both 0.
            if (i > 1) {
                EXPECT_GT(reports[i].Count, reports[i - 1].Count);
            }
        }
        EXPECT_EQ(reports.back().Count, int64_t(size));
        // One announcement plus one report for each block begun, and at least one: 0 bytes give 2
        // reports, 4097 give 3, and 12289 give 5.
        EXPECT_EQ(reports.size(), 1 + std::max<size_t>(1, (size + kBuf - 1) / kBuf));
    }
}

TEST(CopyThread, ExistingTargetIsKeptWithoutOverwrite) {
    TempDir dir;
    WriteFile(dir / "src", "new");
    WriteFile(dir / "dst", "old");
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    // The code combines the operation, the severity and the cause, so the whole word is compared
    // and not only the cause.
    EXPECT_EQ(RunToEnd(thread), errCopy | errError | errCreate);
    EXPECT_NE(thread.SysErrorMsg(), "");
    EXPECT_EQ(ReadFile(dir / "dst"), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(CopyThread, ReadOnlyTargetIsReplacedWithOverwrite) {
    TempDir dir;
    WriteFile(dir / "src", "new content");
    WriteFile(dir / "dst", "old");
    // The target's own mode must not stop the copy: replacing a file by rename needs write
    // permission on its folder, not on the file.
    ASSERT_EQ(chmod((dir / "dst").c_str(), 0444), 0);
    // 0640 differs from the old target's 0444, so the check below can tell whose mode bits
    // arrived.
    ASSERT_EQ(chmod((dir / "src").c_str(), 0640), 0);
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    thread.Overwrite = true;
    ASSERT_EQ(RunToEnd(thread), 0u) << thread.SysErrorMsg();
    EXPECT_EQ(ReadFile(dir / "dst"), "new content");
    struct stat st {};
    ASSERT_EQ(stat((dir / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the source's mode bits
}

TEST(CopyThread, SourceErrorsGiveTheirCodesWithoutProgress) {
    TempDir dir;
    // Opening a fifo for reading normally blocks until a writer appears, so a plain open would
    // hang this test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link itself exists but its goal doesn't; the copy follows links and so has to report
    // that nothing was found.
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    const struct {
        std::string source;
        TFileErrorCode word;
    } cases[] = {
        {dir / "missing", errCopy | errError | errNotFound},
        {dir / "missing/below", errCopy | errError | errNotFound},
        {dir / "dangling", errCopy | errError | errNotFound},
        {dir / "fifo", errCopy | errError | errOpen}, // refused, not waited on
        {dir.Path(), errCopy | errError | errOpen},
        {dir / std::string(256, 'n'), errCopy | errError | errPathTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TRecorder progress;
        TCopyThread thread(c.source, dir / "dst", kBuf);
        thread.SetOnProgress(progress.Sink());
        EXPECT_EQ(RunToEnd(thread), c.word);
        // The announcement comes only after the source has been opened, so none of these cases may
        // report anything.
        EXPECT_TRUE(progress.Reports().empty());
        EXPECT_NE(thread.SysErrorMsg(), "");
    }
    // Neither the target nor a temporary file may be created when the source can't be opened.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"dangling", "fifo"}));
}

TEST(CopyThread, TargetNamesUpToTheFileSystemLimit) {
    TempDir dir;
    WriteFile(dir / "src", "x");
    {
        // 255 bytes is the longest name common Linux file systems take. The temporary name
        // therefore can't be made by appending to the target's name, which would pass the limit.
        TCopyThread thread(dir / "src", dir / std::string(255, 'a'), kBuf);
        EXPECT_EQ(RunToEnd(thread), 0u) << thread.SysErrorMsg();
        EXPECT_EQ(ReadFile(dir / std::string(255, 'a')), "x");
    }
    {
        TCopyThread thread(dir / "src", dir / std::string(256, 'b'), kBuf);
        EXPECT_EQ(RunToEnd(thread), errCopy | errError | errPathTooLong);
    }
    {
        // An empty target name is a failure to create, not a path that is too long.
        TCopyThread thread(dir / "src", "", kBuf);
        EXPECT_EQ(RunToEnd(thread), errCopy | errError | errCreate);
    }
    EXPECT_EQ(FolderEntries(dir.Path()).size(), 2u);
}

TEST(CopyThread, PauseHoldsAndCancelReleases) {
    TempDir dir;
    WriteFile(dir / "src", Pattern(4 * kBuf));
    WriteFile(dir / "dst", "old");
    TRecorder progress;
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    thread.Overwrite = true;
    thread.SetOnProgress(progress.Sink());
    // Paused before Start, so the worker reaches the pause without having copied a block.
    thread.SetPaused(true);
    thread.Start();
    // The announcement comes before the pause holds the thread.
    for (int i = 0; i < 60000 && progress.Reports().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a worker that ignored the pause time to finish or report more; either would fail the
    // next checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(thread.Done());
    EXPECT_EQ(progress.Reports().size(), 1u); // only the announcement
    // The thread is still paused here, so cancelling must wake it too. The wait has a limit in
    // case it doesn't.
    thread.CancelThread();
    ASSERT_TRUE(WaitDone(thread, std::chrono::seconds(60)));
    // A stop by the user carries neither the error nor the warning bit.
    EXPECT_EQ(thread.ErrorCode(), errCopy | errUserBreak);
    EXPECT_EQ(progress.Reports().size(), 1u);
    EXPECT_EQ(ReadFile(dir / "dst"), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(CopyThread, ResumedCopyReportsAsAnUnpausedOne) {
    TempDir dir;
    WriteFile(dir / "src", Pattern(3 * kBuf));
    TRecorder progress;
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    thread.SetOnProgress(progress.Sink());
    thread.SetPaused(true);
    thread.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(thread.Done());
    thread.SetPaused(false);
    thread.WaitFor();
    EXPECT_EQ(thread.ErrorCode(), 0u);
    // One announcement and three blocks: the pause must neither repeat a report nor lose one.
    EXPECT_EQ(progress.Reports().size(), 4u);
    EXPECT_EQ(ReadFile(dir / "dst"), Pattern(3 * kBuf));
}

TEST(CopyThread, DestroyingAPausedThreadReleasesIt) {
    TempDir dir;
    WriteFile(dir / "src", Pattern(2 * kBuf));
    {
        // The destructor has to release the pause, end the worker and remove the temporary file. A
        // worker left waiting would hang the test at the closing brace.
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.SetPaused(true);
        thread.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"src"}));
}

TEST(CopyThread, CancelAfterABlockKeepsTheOldTarget) {
    TempDir dir;
    WriteFile(dir / "src", Pattern(4 * kBuf));
    WriteFile(dir / "dst", "old");
    TCopyThread* self = nullptr;
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    self = &thread;
    thread.Overwrite = true;
    // Runs on the worker itself, so CancelThread must not wait for the thread to end. The
    // announcement is negative and is passed over, so the stop comes after the first block, when
    // part of the data has already been copied.
    thread.SetOnProgress([&](TFileAction, int64_t count, bool) {
        if (count > 0)
            self->CancelThread();
    });
    EXPECT_EQ(RunToEnd(thread), errCopy | errUserBreak);
    EXPECT_EQ(ReadFile(dir / "dst"), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(CopyThread, WriteFailuresKeepTheOldTarget) {
    // Each row names the step that fails, the error it gets and the code expected. A full disk and
    // an exceeded quota both count as disk full, and a failed sync or rename counts as a write
    // error.
    const struct {
        std::string step;
        int err;
        TFileErrorCode word;
    } cases[] = {
        {"write", EIO, errCopy | errError | errWrite},
        {"write", ENOSPC, errCopy | errError | errDiskFull},
        {"write", EDQUOT, errCopy | errError | errDiskFull},
        {"sync", EIO, errCopy | errError | errWrite},
        {"rename", EACCES, errCopy | errError | errWrite},
        {"create", EACCES, errCopy | errError | errCreate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step + " " + std::to_string(c.err));
        TempDir dir;
        WriteFile(dir / "src", Pattern(3 * kBuf));
        WriteFile(dir / "dst", "old");
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.Overwrite = true;
        {
            // Fails only the chosen step, and only on the temporary file; returning 0 lets a step
            // go ahead. The inner block removes the hook before the folder is examined.
            sltest::FaultGuard guard([&](std::string_view step, const std::string& path) {
                return step == c.step && path.find(".tmp") != std::string::npos ? c.err : 0;
            });
            EXPECT_EQ(RunToEnd(thread), c.word);
        }
        EXPECT_NE(thread.SysErrorMsg(), "");
        EXPECT_EQ(ReadFile(dir / "dst"), "old");
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"dst", "src"}));
    }
}

TEST(CopyThread, PropertyFailuresAreWarnings) {
    // The two flags switch on the copying of permissions and of extended attributes in the rows
    // that need it, as those steps are optional.
    const struct {
        std::string step;
        bool acl, attr;
        TFileErrorCode word;
    } cases[] = {
        {"settime", false, false, errCopy | errWarning | errTimeStamp},
        {"setattr", false, false, errCopy | errWarning | errSetAttr},
        {"setacl", true, false, errCopy | errWarning | errAcl},
        {"setxattr", false, true, errCopy | errWarning | errAltStreams},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        TempDir dir;
        WriteFile(dir / "src", "data");
        ASSERT_EQ(chmod((dir / "src").c_str(), 0604), 0);
        if (c.attr) {
            // The source needs an attribute of its own, or there would be nothing to set on the
            // target and the fault would not be met.
            ASSERT_EQ(setxattr((dir / "src").c_str(), "user.k", "v", 1, 0), 0);
        }
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.CopyPermissions = c.acl;
        thread.CopyAltStreams = c.attr;
        sltest::FaultGuard guard(
            [&](std::string_view step, const std::string&) { return step == c.step ? EPERM : 0; });
        // These steps come after the data, so their failure sets the warning bit in place of the
        // error bit and the target stays.
        EXPECT_EQ(RunToEnd(thread), c.word);
        EXPECT_EQ(ReadFile(dir / "dst"), "data"); // the data arrived
    }
}

TEST(CopyThread, FutureTimesAreClampedWhenChecked) {
    for (const bool check : {true, false}) {
        TempDir dir;
        WriteFile(dir / "src", "x");
        // Two days ahead, so that a clamped time can't be confused with an unchanged one.
        const time_t future = time(nullptr) + 2 * 86400;
        SetMTime(dir / "src", future, 0);
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.CheckTime = check;
        ASSERT_EQ(RunToEnd(thread), 0u);
        const time_t got = MTime(dir / "dst").tv_sec;
        if (check)
            EXPECT_LE(got, time(nullptr) + 1);
        else
            EXPECT_EQ(got, future);
    }
}

TEST(CopyThread, AclAndAttributesMadeByTheToolsArrive) {
    TempDir dir;
    WriteFile(dir / "src", "with properties");
    const auto acl = sltest::Run({"setfacl", "-m", "u:nobody:r,g:daemon:rw", dir / "src"});
    const auto attr = sltest::Run({"setfattr", "-n", "user.comment", "-v", "kept", dir / "src"});
    // A missing tool, or a file system without these properties, says nothing about the copy, so
    // the test is skipped rather than failed.
    if (acl.ExitCode != 0 || attr.ExitCode != 0)
        GTEST_SKIP() << "no ACL or extended attributes here: " << acl.Output << attr.Output;
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    thread.CopyPermissions = true;
    thread.CopyAltStreams = true;
    ASSERT_EQ(RunToEnd(thread), 0u) << thread.SysErrorMsg();

    // The header holds the file's name, owner and group; without it the listings of the two files
    // can be compared directly.
    const auto show = [&](const std::string& name) {
        return sltest::Run({"getfacl", "--omit-header", "-p", dir / name}).Output;
    };
    EXPECT_EQ(show("dst"), show("src"));
    // Two files without any extra entries would also give equal listings, so one entry is looked
    // up by name.
    EXPECT_NE(show("dst").find("user:nobody:r--"), std::string::npos);
    const auto value = sltest::Run(
        {"getfattr", "--absolute-names", "--only-values", "-n", "user.comment", dir / "dst"});
    EXPECT_EQ(value.ExitCode, 0);
    EXPECT_EQ(value.Output, "kept");
}

TEST(CopyThread, KernelCopyKeepsDataTimesAndTheOldTargetOnFailure) {
    for (const size_t size : {size_t(0), size_t(1), kBuf + 1, 3 * kBuf + 1}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string data = Pattern(size);
        WriteFile(dir / "src", data);
        SetMTime(dir / "src", 1588760000, 5000);
        TRecorder progress;
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        // This way of copying gives a single report with the count -1, whatever the size, instead
        // of a total and one report per block.
        thread.ShellCopy = scmCopy | scmQuiet;
        thread.SetOnProgress(progress.Sink());
        ASSERT_EQ(RunToEnd(thread), 0u) << thread.SysErrorMsg();
        EXPECT_EQ(ReadFile(dir / "dst"), data);
        EXPECT_EQ(MTime(dir / "dst").tv_nsec, 5000);
        const auto reports = progress.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Count, -1);
    }
    TempDir dir;
    WriteFile(dir / "src", Pattern(kBuf));
    WriteFile(dir / "dst", "old");
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    thread.ShellCopy = scmCopy;
    thread.Overwrite = true;
    {
        // The fault is limited to the temporary file: this way of copying must also write there
        // first, so a full disk leaves the old target as it was.
        sltest::FaultGuard guard([](std::string_view step, const std::string& path) {
            return step == "write" && path.find(".tmp") != std::string::npos ? ENOSPC : 0;
        });
        EXPECT_EQ(RunToEnd(thread), errCopy | errError | errDiskFull);
    }
    EXPECT_EQ(ReadFile(dir / "dst"), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"dst", "src"}));
}

namespace {

// The verifying copy's switch is for its descendants only.
class TVerifyingCopy : public TCopyThread {
public:
    using TCopyThread::TCopyThread;
    // Ends the worker while the derived object is still whole. Left to the base destructor, the
    // thread could still be running after the derived part was gone.
    ~TVerifyingCopy() override { StopThread(); }
    void Verify() { FVerify = true; }
    uint32_t Crc() const { return FCrc; }
};

} // namespace

TEST(CopyThread, KernelCopyReadsTheSourceAgainForVerification) {
    TempDir dir;
    const std::string data = Pattern(2 * kBuf + 7);
    WriteFile(dir / "src", data);
    TRecorder progress;
    TVerifyingCopy thread(dir / "src", dir / "dst", kBuf);
    thread.ShellCopy = scmCopy;
    thread.Verify();
    thread.SetOnProgress(progress.Sink());
    ASSERT_EQ(RunToEnd(thread), 0u);
    // The data was not read through the block loop, so the checksum comes from a second pass over
    // the source. crc32_z takes a size_t length, so no cast is needed.
    EXPECT_EQ(thread.Crc(), crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    const auto reports = progress.Reports();
    // The source has 8199 bytes: one report for the copy, then -8199 to announce the check, then
    // 4096, 8192 and 8199.
    ASSERT_EQ(reports.size(), 5u); // the copy's announcement, then the verification's
    EXPECT_EQ(reports[1].Action, TFileAction::acVerify);
    EXPECT_EQ(reports[1].Count, -int64_t(data.size()));
    EXPECT_EQ(reports.back().Count, int64_t(data.size()));
    EXPECT_EQ(ReadFile(dir / "dst"), data);
}

namespace {

// A file of 24 MiB with a hole of 20 MiB between its data, its time and mode set.
std::string MakeLargeSparseFile(const std::string& path) {
    const std::string head = Pattern(1 << 20);
    const std::string tail = Pattern((3 << 20) + 5);
    WriteFile(path, head);
    // Opened without O_TRUNC, so the first part stays in place.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const off_t tailAt = off_t(21) << 20;
    // Writing beyond the end leaves a gap that reads as zeros without the test having to write
    // them.
    EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), tailAt), ssize_t(tail.size()));
    close(fd);
    EXPECT_EQ(chmod(path.c_str(), 0640), 0);
    // The time is set last, because the writes above would replace it.
    SetMTime(path, 1588760000, 777);
    return head + std::string(size_t(tailAt) - head.size(), '\0') + tail;
}

} // namespace

TEST(CopyThread, KernelStepsGrowInALargeFileWithPauseStopAndProgressInside) {
    TempDir dir;
    const std::string data = MakeLargeSparseFile(dir / "src");
    const auto size = int64_t(data.size());
    {
        // The whole file: bytes, time and mode arrive; the first steps are the block
        // size, the later ones grow (a block each would be 6,144 reports).
        TRecorder progress;
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.SetOnProgress(progress.Sink());
        ASSERT_EQ(RunToEnd(thread), 0u) << thread.SysErrorMsg();
        EXPECT_TRUE(ReadFile(dir / "dst") == data);
        EXPECT_EQ(MTime(dir / "dst").tv_nsec, 777);
        struct stat st {};
        ASSERT_EQ(stat((dir / "dst").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        const auto reports = progress.Reports();
        // Makes sure the loop below, which reads reports 1 to 4, stays within the list.
        ASSERT_GT(reports.size(), 5u);
        EXPECT_EQ(reports.front().Count, -size);
        for (size_t i = 1; i <= 4; ++i)
            EXPECT_EQ(reports[i].Count, int64_t(i * kBuf));
        for (size_t i = 2; i < reports.size(); ++i)
            EXPECT_GT(reports[i].Count, reports[i - 1].Count);
        EXPECT_EQ(reports.back().Count, size);
        // With 24 MiB in fixed steps of 4 KiB this limit would be passed several times over, so it
        // shows that the steps grew.
        EXPECT_LT(reports.size(), 1000u);
        // The next part copies to the same name without Overwrite and would be refused if the
        // target were still there.
        ASSERT_EQ(unlink((dir / "dst").c_str()), 0);
    }
    {
        // Paused while the owner handles a report after the steps grew: no step follows
        // until it is resumed, and then the copy completes.
        TReportGate gate(8);
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.SetOnProgress(gate.Sink());
        thread.Start();
        // The worker is now held inside a report, so the pause is certain to be set before its
        // next step; a timed pause could come after the copy had ended.
        ASSERT_TRUE(gate.WaitReached());
        thread.SetPaused(true);
        gate.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(thread.Done());
        EXPECT_EQ(gate.Counts().size(), 8u);
        // The count must be short of the total, or the pause would have had nothing left to hold
        // back.
        EXPECT_LT(gate.Counts().back(), size);
        thread.SetPaused(false);
        thread.WaitFor();
        ASSERT_EQ(thread.ErrorCode(), 0u) << thread.SysErrorMsg();
        EXPECT_EQ(gate.Counts().back(), size);
        EXPECT_TRUE(ReadFile(dir / "dst") == data);
    }
    {
        // Stopped the same way: the old target stays, no temporary file is left.
        WriteFile(dir / "dst", "old");
        TReportGate gate(8);
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.Overwrite = true;
        thread.SetOnProgress(gate.Sink());
        thread.Start();
        ASSERT_TRUE(gate.WaitReached());
        // Cancelled while the worker is held in its report. Once the gate opens it must stop
        // before another step, so the number of reports stays at 8.
        thread.CancelThread();
        gate.Release();
        thread.WaitFor();
        EXPECT_EQ(thread.ErrorCode(), errCopy | errUserBreak);
        EXPECT_EQ(gate.Counts().size(), 8u);
        EXPECT_LT(gate.Counts().back(), size);
        EXPECT_EQ(ReadFile(dir / "dst"), "old");
    }
    {
        // A source cut short while it is copied is a read error, not a short copy.
        int reads = 0;
        // Counts the read steps on the source and cuts the file to 2 MiB at the eighth. The hook
        // returns 0 and so injects no error: the copy has to notice by itself that the file ended
        // early. The source is ruined afterwards, so this part must stay last.
        sltest::FaultGuard guard([&](std::string_view step, const std::string& path) {
            if (step == "read" && path == dir / "src" && ++reads == 8) {
                EXPECT_EQ(truncate(path.c_str(), off_t(2) << 20), 0);
            }
            return 0;
        });
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.Overwrite = true;
        EXPECT_EQ(RunToEnd(thread), errCopy | errError | errRead);
        EXPECT_EQ(ReadFile(dir / "dst"), "old");
    }
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"dst", "src"}));
}

namespace {

// A descendant as the unpacking threads are built: one source, several targets under
// names of its own, a pause before each.
class TTwoCopies : public TCopyThread {
public:
    // The base gets no target name, because Execute names its own. FErrFlag replaces the copy's
    // bit in the result, so a missing source gives errGUnzip with errError and errNotFound.
    TTwoCopies(std::string source, std::string folder)
        : TCopyThread(std::move(source), "", kBuf), FFolder(std::move(folder)) {
        FErrFlag = errGUnzip;
    }
    ~TTwoCopies() override { StopThread(); }
    std::string FFolder;

protected:
    // Opens the source once, then creates, fills and completes each target in turn. A code other
    // than 0 ends the run at once; a target completed before that stays.
    TFileErrorCode Execute() override {
        if (const TFileErrorCode code = OpenSource())
            return code;
        for (const char* name : {"one", "two"}) {
            if (const TFileErrorCode code = CreateTarget(FFolder + "/" + name))
                return code;
            // The first copy leaves the source at its end, so without this the second target would
            // get no data.
            sSource->SetPosition(0);
            // Announces the total as a negative count before each target, as a plain copy does.
            DoProgress(TFileAction::acUnCompress, -SourceFileData.FileSize, false);
            if (const TFileErrorCode code = CopyData(*sSource, sDest.get(), true, -1))
                return code;
            if (const TFileErrorCode code =
                    CompleteFile(false, false, faArchive, 0, SourceFileData.TimeStamps, false))
                return code;
        }
        return 0;
    }
};

class TThrowing : public TCopyThread {
public:
    using TCopyThread::TCopyThread;
    ~TThrowing() override { StopThread(); }

protected:
    // Leaves a target with 7 bytes and then throws. The exception has to be caught around Execute,
    // since one that escapes a std::thread would end the program.
    TFileErrorCode Execute() override {
        CreateTarget(DestName);
        sDest->WriteBuffer("partial", 7);
        throw EWriteError("the medium is full", ENOSPC);
    }
};

} // namespace

TEST(CopyThread, DescendantsWriteTargetsOfTheirOwn) {
    TempDir dir;
    WriteFile(dir / "src", Pattern(kBuf + 3));
    {
        TTwoCopies thread(dir / "src", dir.Path());
        EXPECT_EQ(RunToEnd(thread), 0u) << thread.SysErrorMsg();
        EXPECT_EQ(ReadFile(dir / "one"), Pattern(kBuf + 3));
        EXPECT_EQ(ReadFile(dir / "two"), Pattern(kBuf + 3));
    }
    {
        // Destroyed while paused in the middle: released, nothing left behind.
        TTwoCopies thread(dir / "src", dir / "sub");
        // The folder may be made after the thread object, because targets are created only once
        // the worker runs.
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
        thread.SetPaused(true);
        thread.Start();
    }
    // The worker may have been stopped at any point up to its first pause, and in no case may a
    // target or a temporary file remain.
    EXPECT_EQ(FolderEntries(dir / "sub"), std::vector<std::string>{});
    {
        TTwoCopies thread(dir / "missing", dir.Path());
        EXPECT_EQ(RunToEnd(thread), errGUnzip | errError | errNotFound);
    }
    {
        TThrowing thread(dir / "src", dir / "thrown", kBuf);
        // The error number carried by the exception chooses the code: ENOSPC becomes disk full,
        // and the exception's text becomes the message.
        EXPECT_EQ(RunToEnd(thread), errCopy | errError | errDiskFull);
        EXPECT_EQ(thread.SysErrorMsg(), "the medium is full");
    }
    // "thrown" is not in the list, so the partly written target was removed as well.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"one", "src", "sub", "two"}));
}

TEST(CopyThread, SetIdBitsStayBehind) {
    TempDir dir;
    WriteFile(dir / "src", "program");
    // 06755 is set-user-ID (04000) and set-group-ID (02000) on top of 0755. Only the 0755 may
    // arrive, so that a copy doesn't run with its new owner's rights.
    ASSERT_EQ(chmod((dir / "src").c_str(), 06755), 0);
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    ASSERT_EQ(RunToEnd(thread), 0u);
    struct stat st {};
    ASSERT_EQ(stat((dir / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

namespace {

class TEncryptingCopy : public TCopyThread {
public:
    using TCopyThread::TCopyThread;
    ~TEncryptingCopy() override { StopThread(); }
    using TCopyThread::AttachEncryption;
    // Gives the address of the thread's own event, to compare with the one the encryption was
    // lent.
    TEvent* Gate() { return &FEvent; }
};

} // namespace

TEST(CopyThread, AnAttachedEncryptionIsLentAndGivenBack) {
    TEncryption crypting("password", 1, 1024);
    TRecorder progress;
    {
        // The thread is never started, so the names "a" and "b" are not opened; only attaching and
        // giving back are tested.
        TEncryptingCopy thread("a", "b", kBuf);
        thread.AttachEncryption(&crypting);
        thread.SetOnProgress(progress.Sink());
        EXPECT_EQ(crypting.PauseEvent(), thread.Gate());
        // ASSERT, because calling an empty std::function on the next line would throw.
        ASSERT_TRUE(crypting.OnProgress());
        crypting.OnProgress()(TFileAction::acEncrypt, 5, true);
    }
    // Both links lead into the thread, which is gone by now. If they stayed set, a later use of
    // the encryption would reach a destroyed object.
    EXPECT_EQ(crypting.PauseEvent(), nullptr);
    EXPECT_FALSE(crypting.OnProgress());
    EXPECT_EQ(progress.Reports().size(), 1u);
}

// ---- the driver ----------------------------------------------------------------------

TEST(XferCopy, OverwriteRulesSeenFromTheCommandLine) {
    TempDir dir;
    WriteFile(dir / "src", Pattern(10000));
    WriteFile(dir / "dst", "old target");
    // Without -o an existing target is refused: exit code 1, a message naming cause and operation,
    // and the old bytes kept.
    auto run = sltest::Run({XFER_PATH, "copy", dir / "src", dir / "dst"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("Error - Could not create file (-> Copy)"), std::string::npos)
        << run.Output;
    EXPECT_EQ(ReadFile(dir / "dst"), "old target");

    // The target is made read-only first, so -o is shown to replace such a file too, and to do it
    // without any output.
    ASSERT_EQ(chmod((dir / "dst").c_str(), 0444), 0);
    run = sltest::Run({XFER_PATH, "copy", "-o", dir / "src", dir / "dst"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(sltest::Run({"cmp", dir / "src", dir / "dst"}).ExitCode, 0);

    run = sltest::Run({XFER_PATH, "copy", dir / "missing", dir / "new"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("Error - File not found (-> Copy)"), std::string::npos);

    // A missing argument and an unknown command both give 64, which a script can tell from the 1
    // of a copy that failed.
    EXPECT_EQ(sltest::Run({XFER_PATH, "copy", dir / "src"}).ExitCode, 64);
    EXPECT_EQ(sltest::Run({XFER_PATH, "nonsense"}).ExitCode, 64);
}
