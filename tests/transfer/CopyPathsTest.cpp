// The copy thread's quick paths: blocks moved by the kernel (a plain copy without
// verification) and the work done on the owner's thread (RunHere).
#include "transfer/ExtFileTools.h"

#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace sl;
using sltest::ReadFile;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

constexpr size_t kBuf = 4096;

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 97 + i / 509) & 0xFF);
    return data;
}

size_t EntryCount(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(CopyPaths, FailuresPartWayKeepTheOldTarget) {
    // The n-th block of the source or of the target fails: the kernel's blocks meet the
    // file layer's faults as our own do.
    const struct {
        const char* step;
        int err;
        TFileErrorCode word;
    } cases[] = {
        {"read", EIO, errCopy | errError | errRead},
        {"write", EIO, errCopy | errError | errWrite},
        {"write", ENOSPC, errCopy | errError | errDiskFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.err));
        TempDir dir;
        WriteFile(dir / "src", Pattern(5 * kBuf));
        WriteFile(dir / "dst", "old");
        TCopyThread thread(dir / "src", dir / "dst", kBuf);
        thread.Overwrite = true;
        int calls = 0;
        {
            sltest::FaultGuard guard([&](std::string_view step, const std::string&) {
                return step == c.step && ++calls == 3 ? c.err : 0;
            });
            thread.RunHere();
        }
        EXPECT_TRUE(thread.Done());
        EXPECT_EQ(thread.ErrorCode(), c.word);
        EXPECT_NE(thread.SysErrorMsg(), "");
        EXPECT_EQ(ReadFile(dir / "dst"), "old");
        EXPECT_EQ(EntryCount(dir.Path()), 2u); // no temporary file left
    }
}

TEST(CopyPaths, RunHereWorksOnTheCallersThreadOnce) {
    TempDir dir;
    const std::string data = Pattern(3 * kBuf + 7);
    WriteFile(dir / "src", data);
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    std::thread::id seen;
    int64_t last = 0;
    thread.SetOnProgress([&](TFileAction, int64_t count, bool) {
        seen = std::this_thread::get_id();
        last = count;
    });
    thread.RunHere();
    ASSERT_TRUE(thread.Done());
    EXPECT_EQ(thread.ErrorCode(), 0u) << thread.SysErrorMsg();
    EXPECT_EQ(seen, std::this_thread::get_id());
    EXPECT_EQ(last, int64_t(data.size()));
    EXPECT_EQ(ReadFile(dir / "dst"), data);

    // Done once: neither way starts it again (the target would now exist).
    thread.Start();
    thread.RunHere();
    thread.WaitFor();
    EXPECT_EQ(thread.ErrorCode(), 0u);
}

TEST(CopyPaths, CancelledBeforeRunHereCopiesNothing) {
    TempDir dir;
    WriteFile(dir / "src", Pattern(2 * kBuf));
    TCopyThread thread(dir / "src", dir / "dst", kBuf);
    thread.CancelThread();
    thread.RunHere();
    EXPECT_EQ(thread.ErrorCode(), errCopy | errUserBreak);
    EXPECT_FALSE(Exists(dir / "dst"));
}
