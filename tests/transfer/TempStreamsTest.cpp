/*
 * Checks the streams that hold temporary data, either in memory or in a file that has no name in
 * its folder. One test writes, rewinds and reads back such a file while watching the folder and
 * the descriptor; the other checks which kind of stream a given size gets and that an unusable
 * folder raises an error.
 */
#include "transfer/TempStreams.h"

#include "support/TestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace sl;

namespace {

int EntryCount(const std::string& folder) {
    int count = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++count;
        closedir(d);
    }
    return count;
}

} // namespace

TEST(TempStreams, PrivateFileLeavesNothingBehind) {
    sltest::TempDir dir;
    {
        TPrivateTempStream temp(dir.Path());
        // Unlinked already: nobody can open it by name, and a crash leaves nothing.
        EXPECT_EQ(EntryCount(dir.Path()), 0);
        struct stat st {};
        ASSERT_EQ(fstat(temp.Handle(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);
        const std::string data(300000, 'q');
        temp.WriteBuffer(data.data(), data.size());
        temp.SetPosition(0);
        std::string back(data.size(), '\0');
        temp.ReadBuffer(back.data(), back.size());
        EXPECT_EQ(back, data);
    }
    EXPECT_EQ(EntryCount(dir.Path()), 0);
    // Two at once do not meet.
    TPrivateTempStream a(dir.Path()), b(dir.Path());
    a.WriteBuffer("a", 1);
    EXPECT_EQ(b.Size(), 0);
}

TEST(TempStreams, ScratchByActualSize) {
    sltest::TempDir dir;
    // The limit itself still belongs to memory: 0x100000 bytes, 1 MiB, give a memory stream, and
    // one byte more gives a file.
    EXPECT_NE(dynamic_cast<TMemoryStream*>(NewScratchStream(0x100000, dir.Path()).get()), nullptr);
    EXPECT_NE(dynamic_cast<TPrivateTempStream*>(NewScratchStream(0x100001, dir.Path()).get()),
              nullptr);
    sltest::WriteFile(dir / "file", "x");
    // An ordinary file cannot stand in for the folder.
    EXPECT_THROW(TPrivateTempStream(dir / "file"), EExtFileStreamError);
    EXPECT_THROW(TPrivateTempStream(dir / "missing"), EExtFileStreamError);
}
