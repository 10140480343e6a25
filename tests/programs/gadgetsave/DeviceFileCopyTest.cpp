// The plain copy of a device file whose data are a file here (a folder device, a mounted
// one): the kernel moves the data in timed steps, as the engine's own copy of a file, with
// pause, stop and progress inside the file, and the device's announced size still holds.
// A stream over such a file counts the reads that pass through it.
#include "platform/PortableDevices.h"
#include "programs/gadgetsave/core/PortableDeviceStream.h"
#include "support/ReportGate.h"
#include "support/TestSupport.h"
#include "transfer/WinCopyThread.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sltest::TempDir;
using sltest::TReportGate;

// A device's data read from a file here, as a folder device gives them.
class TCountedFileData final : public sl::TDeviceDataStream {
public:
    TCountedFileData(const std::string& path, std::shared_ptr<std::atomic<int>> reads)
        : FHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC)), FReads(std::move(reads)) {}
    ~TCountedFileData() override {
        if (FHandle >= 0)
            close(FHandle);
    }
    TCountedFileData(const TCountedFileData&) = delete;
    TCountedFileData& operator=(const TCountedFileData&) = delete;

    sl::TDevResult Read(void* buffer, size_t count, size_t& got) override {
        ++*FReads;
        const ssize_t n = read(FHandle, buffer, count);
        got = n > 0 ? size_t(n) : 0;
        return n < 0 ? sl::DevResultFromErrno(errno) : sl::dvOk;
    }
    int FileHandle() const override { return FHandle; }

private:
    int FHandle;
    std::shared_ptr<std::atomic<int>> FReads;
};

// The source record the device layer fills for a file of announced bytes.
sl::TFileData DeviceSource(const std::string& path, int64_t announced,
                           std::shared_ptr<std::atomic<int>> reads) {
    sl::TFileData data;
    data.FileName = "clip.mp4";
    data.FileSize = announced;
    data.FileAttr = sl::faNormal;
    data.TimeStamps.Valid = true;
    data.TimeStamps.LastWriteTime = sl::TimespecToFileTime(timespec{1620284889, 0});
    data.TimeStamps.LastAccessTime = data.TimeStamps.LastWriteTime;
    data.StreamData.FileStream = std::make_shared<sl::TDeviceObjectStream>(
        std::make_unique<TCountedFileData>(path, std::move(reads)), announced, "clip.mp4");
    data.StreamData.BufferSize = 0x40000;
    return data;
}

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 4099) & 0xFF);
    return data;
}

const sl::TCopyOptions kPlain{sl::coOverwrite, sl::coTimeStamp};

TEST(DeviceFileCopy, TheKernelMovesTheDataWithPauseStopAndProgressInside) {
    TempDir dir;
    const std::string data = Pattern((24 << 20) + 3);
    sltest::WriteFile(dir / "clip.mp4", data);
    const auto size = int64_t(data.size());
    {
        // Paused inside the file: nothing moves until it is resumed; then the copy is
        // whole and has the device's time. No byte passed through the stream but the
        // one read that proves the end.
        auto reads = std::make_shared<std::atomic<int>>(0);
        TReportGate gate(8);
        sl::TWinCopyThread copy(DeviceSource(dir / "clip.mp4", size, reads), dir / "copy.mp4",
                                nullptr, kPlain);
        copy.SetOnProgress(gate.Sink());
        copy.Start();
        ASSERT_TRUE(gate.WaitReached());
        copy.SetPaused(true);
        gate.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(copy.Done());
        EXPECT_EQ(gate.Counts().size(), 8u);
        EXPECT_LT(gate.Counts().back(), size);
        copy.SetPaused(false);
        copy.WaitFor();
        ASSERT_EQ(copy.ErrorCode(), 0u) << copy.SysErrorMsg();
        const auto counts = gate.Counts();
        EXPECT_EQ(counts.front(), -size);
        EXPECT_EQ(counts.back(), size);
        EXPECT_LE(reads->load(), 1);
        EXPECT_TRUE(sltest::ReadFile(dir / "copy.mp4") == data);
        struct stat st {};
        ASSERT_EQ(stat((dir / "copy.mp4").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1620284889);
    }
    {
        // Stopped inside the file: the copy made before stays as it was.
        sltest::WriteFile(dir / "copy.mp4", "older copy");
        auto reads = std::make_shared<std::atomic<int>>(0);
        TReportGate gate(6);
        sl::TWinCopyThread copy(DeviceSource(dir / "clip.mp4", size, reads), dir / "copy.mp4",
                                nullptr, kPlain);
        copy.SetOnProgress(gate.Sink());
        copy.Start();
        ASSERT_TRUE(gate.WaitReached());
        copy.CancelThread();
        gate.Release();
        copy.WaitFor();
        EXPECT_EQ(copy.ErrorCode(), sl::errCopy | sl::errUserBreak);
        EXPECT_LT(gate.Counts().back(), size);
        EXPECT_EQ(sltest::ReadFile(dir / "copy.mp4"), "older copy");
    }
    EXPECT_EQ(sltest::FolderEntries(dir.Path()),
              (std::vector<std::string>{"clip.mp4", "copy.mp4"}));
}

// The device announced a size; data that end before it or go on past it are an error of
// the file, and the older copy stays.
TEST(DeviceFileCopy, DataOtherThanAnnouncedAreAnError) {
    TempDir dir;
    sltest::WriteFile(dir / "clip.mp4", Pattern(3 << 20));
    struct Case {
        const char* Name;
        int64_t Announced;
    } cases[] = {{"more than announced", 1 << 20}, {"less than announced", 5 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        sltest::WriteFile(dir / "copy.mp4", "older copy");
        auto reads = std::make_shared<std::atomic<int>>(0);
        sl::TWinCopyThread copy(DeviceSource(dir / "clip.mp4", c.Announced, reads),
                                dir / "copy.mp4", nullptr, kPlain);
        copy.RunHere();
        EXPECT_EQ(copy.ErrorCode(), sl::errCopy | sl::errError | sl::errRead);
        EXPECT_FALSE(copy.SysErrorMsg().empty());
        EXPECT_EQ(sltest::ReadFile(dir / "copy.mp4"), "older copy");
    }
}

} // namespace
