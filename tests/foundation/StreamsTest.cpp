/*
 * Checks the stream classes over memory and over file descriptors, then the event and the cancel
 * flag used between threads. Read and Write may report fewer bytes than asked for, while
 * ReadBuffer and WriteBuffer throw when the full count is not reached, and the tests check both
 * sides of that contract. The tests open the descriptors themselves and close them after use.
 */
#include "foundation/Streams.h"
#include "foundation/SyncObjs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace sl;

TEST(Streams, MemoryStream) {
    TMemoryStream s("hello");
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(s.Read(buf, 8), 2u);
    EXPECT_EQ(s.Read(buf, 8), 0u);
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);

    // Writing past the end fills the gap with zeros.
    s.Seek(2, TSeekOrigin::soEnd);
    // The write lands at 5 + 2 = 7, so bytes 5 and 6 become zero and the size 8. The expected
    // string needs its length because it contains NULs.
    s.WriteBuffer("!", 1);
    EXPECT_EQ(s.Bytes(), std::string("hello\0\0!", 8));
    EXPECT_EQ(s.Size(), 8);
    s.SetPosition(1);
    s.WriteBuffer("E", 1);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Bytes().substr(0, 5), "hEllo");
    // Nine back from the end of 8 bytes would be position -1.
    EXPECT_THROW(s.Seek(-9, TSeekOrigin::soEnd), EStreamError);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    s.WriteBuffer("secret", 6);
    s.Wipe();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(Streams, HandleStreamOverFilesPipesAndFullDisks) {
    char name[] = "/tmp/slstream.XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file alive, so nothing stays in /tmp even if a check fails.
    unlink(name);
    {
        THandleStream file(fd);
        file.WriteBuffer("0123456789", 10);
        EXPECT_EQ(file.Size(), 10);
        file.SetPosition(4);
        char buf[4];
        file.ReadBuffer(buf, 4);
        EXPECT_EQ(std::string(buf, 4), "4567");
        EXPECT_EQ(file.Position(), 8);
    }
    close(fd);

    // A pipe delivers what it has: ReadFull waits for the rest up to the end.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i)
            (void)!write(fds[1], "abc", 3);
        // The reader asks for 400 bytes and only 300 come, so ReadFull ends through this close;
        // without it the read would wait forever.
        close(fds[1]);
    });
    THandleStream pipeIn(fds[0]);
    std::string got(400, '\0');
    EXPECT_EQ(pipeIn.ReadFull(got.data(), got.size()), 300u);
    writer.join();
    EXPECT_THROW(pipeIn.Seek(0, TSeekOrigin::soBeginning), EStreamError);
    close(fds[0]);

    // A full disk is a short write, and WriteBuffer turns it into an error.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    THandleStream disk(full);
    EXPECT_EQ(disk.Write("x", 1), 0u);
    EXPECT_THROW(disk.WriteBuffer("x", 1), EWriteError);
    close(full);

    THandleStream closed(-1);
    char c;
    EXPECT_THROW(closed.Read(&c, 1), EReadError);
    EXPECT_THROW(closed.Write(&c, 1), EWriteError);
}

TEST(SyncObjs, ReleasedGateStaysOpen) {
    TEvent gate(false);
    EXPECT_FALSE(gate.IsSet());
    // The thread may reach WaitFor before or after Release; both must end, because the gate stays
    // open.
    std::thread waiter([&] { gate.WaitFor(); });
    gate.Release();
    waiter.join();
    // After a release nothing can close it again.
    gate.ResetEvent();
    EXPECT_TRUE(gate.IsSet());
    gate.WaitFor();

    TEvent normal;
    normal.ResetEvent();
    EXPECT_FALSE(normal.IsSet());
    normal.SetEvent();
    normal.WaitFor();

    TCancelFlag flag;
    // The query is taken before Cancel and must still see it.
    const TCancelQuery query = flag.Query();
    EXPECT_FALSE(query());
    flag.Cancel();
    EXPECT_TRUE(query());
    flag.Reset();
    EXPECT_FALSE(flag.Cancelled());
}
