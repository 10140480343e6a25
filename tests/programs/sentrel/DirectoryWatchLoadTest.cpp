// The directory watcher under load: a change queue that overflows, a large deep tree
// written as fast as the machine can, and Stop while the worker is busy. Whatever the
// kernel could not report one by one must come from the rescan; nothing is asserted on time.

#include "WatchTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

using namespace sentreltest;

namespace {

// An empty file: one creation event, nothing else.
void Touch(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

int MaxQueuedEvents() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    int value = 0;
    in >> value;
    return value > 0 ? value : 16384;
}

// The files of the tree as find lists them, relative, without "./".
std::set<std::string> ListFiles(const std::string& folder) {
    const auto result = sltest::Run({"find", ".", "-type", "f"}, {}, folder);
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    std::set<std::string> files;
    std::istringstream lines(result.Output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("./"))
            files.insert(line.substr(2));
    return files;
}

// A gate the worker's hook waits at while a test holds it.
class TGate {
public:
    void Wait() {
        std::unique_lock lock(FMutex);
        FCond.wait(lock, [this] { return FOpen; });
    }
    void Open() {
        {
            std::lock_guard lock(FMutex);
            FOpen = true;
        }
        FCond.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FOpen = false;
};

} // namespace

TEST_F(WatchTest, AnOverflowIsReportedAndTheRescanFindsEveryChange) {
    std::filesystem::create_directories(Dir / "a");
    std::filesystem::create_directories(Dir / "b");
    sltest::WriteFile(Dir / "keep.txt", "kept");
    sltest::WriteFile(Dir / "gone.txt", "gone");
    sltest::WriteFile(Dir / "a/old.txt", "old");
    sltest::WriteFile(Dir / "b/same.txt", "same");
    sltest::WriteFile(Dir / "b/mode.txt", "mode");
    // Shared with the worker's hook, which may run until the fixture stops the watcher.
    const auto reader = std::make_shared<TGate>();
    const auto held = std::make_shared<TSignal>();
    Hooks.BeforeRead = [reader, held] {
        held->Notify();
        reader->Wait();
    };
    StartWatch(Dir.Path());
    ASSERT_TRUE(held->WaitFor(1));

    // While the reader is held, more creations than the kernel queues, in old folders and
    // in new ones that have no watch yet, and changes to what the watcher knew.
    const int count = MaxQueuedEvents() + 500;
    for (int i = 0; i < count; ++i)
        Touch(Dir / ((i % 2 ? "a/" : "b/") + std::to_string(i)));
    std::filesystem::create_directories(Dir / "c/d/e");
    for (int i = 0; i < 50; ++i)
        Touch(Dir / ("c/d/e/" + std::to_string(i)));
    sltest::WriteFile(Dir / "keep.txt", "kept, and longer now");
    std::filesystem::remove(Dir / "gone.txt");
    std::filesystem::rename(Dir / "a/old.txt", Dir / "a/new.txt");
    std::filesystem::permissions(Dir / "b/mode.txt", std::filesystem::perms::owner_read);
    reader->Open();

    const std::set<std::string> files = ListFiles(Dir.Path());
    ASSERT_EQ(files.size(), size_t(count) + 54);
    std::vector<std::string> missing;
    const bool complete = WaitFor([&] {
        const auto present = PresentNames();
        missing.clear();
        for (const std::string& file : files)
            if (file != "b/same.txt" && !present.count(file))
                missing.push_back(file);
        return missing.empty() && Has(kRemoved, "gone.txt") &&
               (Has(kRemoved, "a/old.txt") || Has(kRenamedOld, "a/old.txt"));
    });
    EXPECT_TRUE(complete) << missing.size() << " names never reported";
    ASSERT_FALSE(Errors.empty());
    EXPECT_EQ(Errors.front().first, sl::WatchOverflowError);
    EXPECT_NE(Errors.front().second.find("\"" + Dir.Path() + "\""), std::string::npos);
    EXPECT_TRUE(Has(kModified, "keep.txt"));
    EXPECT_TRUE(Has(kModified, "b/mode.txt")) << "a new mode is a change of the file";
    EXPECT_FALSE(Has(kModified, "b/same.txt")) << "an unchanged file is not reported";

    // The folders that came up during the overflow are watched now.
    Touch(Dir / "c/d/e/after");
    EXPECT_TRUE(WaitForChange(kAdded, "c/d/e/after"));
}

TEST_F(WatchTest, ADeepTreeWrittenAtFullSpeedIsDeliveredOrRecovered) {
    // 100 chains of 20 nested folders, 10 files in each folder: 2,000 folders, 20,000
    // files, written by two threads while the watcher follows.
    constexpr int kChains = 100, kDepth = 20, kFiles = 10;
    StartWatch(Dir.Path());
    std::vector<std::string> written;
    for (int chain = 0; chain < kChains; ++chain) {
        std::string folder = "t" + std::to_string(chain);
        for (int depth = 0; depth < kDepth; ++depth) {
            for (int file = 0; file < kFiles; ++file)
                written.push_back(folder + "/f" + std::to_string(file));
            folder += "/d" + std::to_string(depth);
        }
    }
    const auto writer = [&](int first) {
        for (int chain = first; chain < kChains; chain += 2) {
            std::string folder = Dir / ("t" + std::to_string(chain));
            for (int depth = 0; depth < kDepth; ++depth) {
                std::filesystem::create_directory(folder);
                for (int file = 0; file < kFiles; ++file)
                    sltest::WriteFile(folder + "/f" + std::to_string(file), "data");
                folder += "/d" + std::to_string(depth);
            }
        }
    };
    std::thread one(writer, 0), two(writer, 1);

    size_t missing = written.size();
    const bool complete = WaitFor([&] {
        if (Changes.size() < written.size())
            return false;
        const auto present = PresentNames();
        missing = 0;
        for (const std::string& name : written)
            missing += present.count(name) ? 0 : 1;
        return missing == 0;
    });
    one.join();
    two.join();
    EXPECT_TRUE(complete) << missing << " of " << written.size() << " files never reported";
    for (const auto& [code, text] : Errors)
        EXPECT_EQ(code, sl::WatchOverflowError) << text;
    std::cout << "[ watch    ] " << Changes.size() << " changes in " << Loop.Posts()
              << " deliveries, " << Errors.size() << " overflows\n";
}

TEST_F(WatchTest, StopEndsAWalkInTheMiddle) {
    constexpr int kFolders = 3000;
    for (int i = 0; i < kFolders; ++i)
        std::filesystem::create_directories(
            Dir / ("p" + std::to_string(i / 100) + "/q" + std::to_string(i)));
    // The hook holds the worker in the middle of its walk until Stop has told it to end.
    std::atomic<int> watched{0};
    TSignal midway;
    TGate stopping;
    Hooks.BeforeAddWatch = [&](const std::string&) {
        if (++watched == 100) {
            midway.Notify();
            stopping.Wait();
        }
        return 0;
    };
    Hooks.StopRequested = [&] { stopping.Open(); };
    sl::TDirectoryWatch watch(1, Loop.Poster());
    watch.SetTestHooks(Hooks);
    watch.SetDirectory(Dir.Path());
    watch.Start();
    ASSERT_TRUE(midway.WaitFor(1));
    const auto started = std::chrono::steady_clock::now();
    watch.Stop();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(watch.Running());
    EXPECT_LT(watched.load(), kFolders / 2) << "the walk went on after Stop";
    std::cout << "[ watch    ] Stop in a walk: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(WatchTest, StopUnderLoadEndsTheWorker) {
    for (int i = 0; i < 50; ++i)
        std::filesystem::create_directories(Dir / ("w" + std::to_string(i)));
    StartWatch(Dir.Path());
    std::atomic<bool> quit{false};
    std::thread writer([&] {
        for (int round = 0; !quit; ++round) {
            const std::string folder = Dir / ("w" + std::to_string(round % 50));
            const std::string name = folder + "/n" + std::to_string(round % 200);
            sltest::WriteFile(name, "x");
            if (round % 7 == 0)
                std::filesystem::remove(name);
        }
    });
    const bool busy = WaitFor([&] { return Changes.size() >= 5000; });
    const auto started = std::chrono::steady_clock::now();
    Watch->Stop();
    const auto took = std::chrono::steady_clock::now() - started;
    quit = true;
    writer.join();
    EXPECT_TRUE(busy);
    EXPECT_FALSE(Watch->Running());
    std::cout << "[ watch    ] Stop under load: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}
