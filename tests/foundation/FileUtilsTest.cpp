// The file layer: streams that report errno, the copy that keeps time stamp and
// permissions and never costs data, time stamps with nanoseconds (set and read back by
// python3), and the conversions between file times and date-times.

#include "foundation/FileUtils.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sl;
using sltest::FaultGuard;
using sltest::RandomBytes;
using sltest::ReadFile;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

// The path travels as sys.argv[1] rather than inside the code text, so it needs no quoting. A
// function that returns a value cannot use the ASSERT macros, so a failing run is recorded and the
// caller still gets whatever was printed.
std::string Python(const std::string& code, const std::string& path) {
    const auto result = sltest::Run({"python3", "-c", code, path});
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    return Trim(result.Output);
}

// Python reads the stamp as a whole number of nanoseconds since 1970, which checks the file layer
// against something other than itself. std::stoll throws if the output holds no number.
int64_t MtimeNs(const std::string& path) {
    return std::stoll(Python("import os,sys; print(os.stat(sys.argv[1]).st_mtime_ns)", path));
}

// Sets access and modification time alike. The ns form of os.utime takes integers, so no digit is
// lost to floating point.
void SetMtimeNs(const std::string& path, int64_t ns) {
    Python("import os,sys; os.utime(sys.argv[1], ns=(" + std::to_string(ns) + ", " +
               std::to_string(ns) + "))",
           path);
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. stat
// follows links, so for a link this is the mode of its target.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Counts direct entries only, hidden files and dangling links included, "." and ".." not. Tests
// use the count to show that no temporary file stayed behind.
size_t EntriesIn(const std::string& dir) {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != decltype(it)(); ++it)
        ++n;
    return n;
}

// Seconds from 1601-01-01, where TFileTime starts, to 1970-01-01: 134774 days * 86400 =
// 11644473600.
constexpr int64_t kUnixEpoch = 11644473600;

// Builds the expected ECopyError text: the pattern filled with the name, then a full stop, then
// the system's message for the code.
std::string CopyMessage(const char* pattern, const std::string& name, int code) {
    return SafeFormat(pattern, name) + ". " + SystemErrorMessage(code);
}

} // namespace

// A code the system knows gives its text and then the code as eight hex digits: EACCES is 13,
// hence 0000000D. A code without a text gives the number alone, and -1 shows as its 32-bit
// pattern.
TEST(SystemErrorMessage, SystemTextThenCode) {
    EXPECT_EQ(SystemErrorMessage(EACCES), std::string(std::strerror(EACCES)) + " (0x0000000D)");
    EXPECT_EQ(SystemErrorMessage(ENOSPC), std::string(std::strerror(ENOSPC)) + " (0x0000001C)");
    EXPECT_EQ(SystemErrorMessage(9999), "Error code = 0x0000270F");
    EXPECT_EQ(SystemErrorMessage(-1), "Error code = 0xFFFFFFFF");
}

TEST(ExtFileStream, FailuresCarryCodeAndText) {
    TempDir dir;
    const std::string before = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // Read back after chdir instead of using dir.Path(), because the system reports the resolved
    // folder, which differs if the temporary folder lies behind a link.
    const std::string here = std::filesystem::current_path();
    try {
        TExtFileStream s("missing.txt", TFileMode::fmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EStreamError& e) {
        // The handler catches the base class on purpose: code that knows only EStreamError must
        // still receive the derived object. The cast throws std::bad_cast if it is another type.
        const auto& error = dynamic_cast<const EExtFileStreamError&>(e);
        EXPECT_EQ(error.ErrorCode(), ENOENT);
        // The full path, not the name as given.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + here + "/missing.txt\". " + SystemErrorMessage(ENOENT));
    }
    // The working directory belongs to the whole process, so it is put back before the temporary
    // folder goes and other tests run.
    ASSERT_EQ(chdir(before.c_str()), 0);

    try {
        TExtFileStream s(dir / "no-folder/new.txt", TFileMode::fmCreate);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const EExtFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + (dir / "no-folder/new.txt") +
                                             "\". " + SystemErrorMessage(ENOENT));
    }

    // The hook gets the name of each step and a path. A nonzero result makes that step fail with
    // this code, zero lets it go ahead.
    FaultGuard guard(
        [](std::string_view step, const std::string&) { return step == "create" ? EDQUOT : 0; });
    try {
        TExtFileStream s(dir / "quota.txt", TFileMode::fmCreate);
        ADD_FAILURE() << "the injected fault was ignored";
    } catch (const EExtFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), EDQUOT);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "quota.txt"));
}

TEST(ExtFileStream, ReadAndWriteReportCodes) {
    TempDir dir;
    const std::string name = dir / "data.bin";
    const std::string data = RandomBytes(100000, 1);
    {
        TExtFileStream out(name, TFileMode::fmCreate, 0640);
        size_t written = 0;
        EXPECT_EQ(out.Write(data.data(), data.size(), written), 0);
        EXPECT_EQ(written, data.size());
    }
    {
        // A stream opened for writing only cannot read: a code, not an exception.
        TExtFileStream out(name, TFileMode::fmOpenWrite);
        char c;
        // Starts at 1 so that the check for 0 below proves that a failing Read resets the count.
        size_t got = 1;
        EXPECT_EQ(out.Read(&c, 1, got), EBADF);
        EXPECT_EQ(got, 0u);
    }
    // umask can only be read by setting it, so it is set to 0 and restored at once. The mask still
    // applies to the mode asked for: with 077, 0640 becomes 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(name), 0640u & ~static_cast<unsigned>(mask));
    TExtFileStream in(name, TFileMode::fmOpenRead);
    int64_t size = 0, position = 0;
    EXPECT_EQ(in.Size(size), 0);
    EXPECT_EQ(size, 100000);
    EXPECT_EQ(in.Seek(-10, TSeekOrigin::soEnd, position), 0);
    EXPECT_EQ(position, 99990);
    // Twice the ten bytes that are left, so the read must run into the end. The end is no error:
    // Read returns 0 and only the count falls short of the request.
    std::string tail(20, '\0');
    size_t got = 0;
    EXPECT_EQ(in.Read(tail.data(), tail.size(), got), 0);
    EXPECT_EQ(got, 10u); // fewer bytes: the end
    EXPECT_EQ(tail.substr(0, 10), data.substr(99990));

    // Installed only now, so the reads above run undisturbed. The fault names the "read" step
    // alone, which is why the Seek after it must still succeed.
    FaultGuard guard(
        [](std::string_view step, const std::string&) { return step == "read" ? EIO : 0; });
    EXPECT_EQ(in.Seek(0, TSeekOrigin::soBeginning, position), 0);
    EXPECT_EQ(in.Read(tail.data(), tail.size(), got), EIO);
}

TEST(ExtFileStream, ReadFillsTheBufferAcrossShortReads) {
    // A pipe hands data over in the pieces it was written in, as network and fuse file
    // systems may: a read that stopped at the first piece would look like the end.
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo blocks until the other side opens it too, so the writer needs its own thread.
    // Its open returns once the stream below is constructed.
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        EXPECT_EQ(write(fd, "abc", 3), 3);
        // The pause lets the reader take "abc" alone first, so a single system read would return
        // three bytes instead of six.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(fd, "def", 3), 3);
        close(fd);
    });
    TExtFileStream in(fifo, TFileMode::fmOpenRead);
    std::string buffer(10, '\0');
    size_t got = 0;
    // Asks for exactly the six bytes written, so the call can succeed only by joining both pieces.
    EXPECT_EQ(in.Read(buffer.data(), 6, got), 0);
    EXPECT_EQ(buffer.substr(0, got), "abcdef");
    // The thread uses fifo by reference and must end before the locals do; destroying a joinable
    // std::thread would end the program.
    writer.join();
}

TEST(AtomicFileStream, TargetChangesOnlyOnCommit) {
    TempDir dir;
    const std::string name = dir / "target.txt";
    WriteFile(name, "old");
    // An unusual mode, unlikely to come from a default and the umask, so finding it after Commit
    // shows that it was taken over from the old target.
    ASSERT_EQ(chmod(name.c_str(), 0604), 0);
    {
        TAtomicFileStream out(name);
        size_t written = 0;
        EXPECT_EQ(out.Write("new ", 4, written), 0);
        EXPECT_EQ(ReadFile(name), "old");
        EXPECT_EQ(out.Write("content", 7, written), 0);
        EXPECT_EQ(out.Commit(), 0);
    }
    EXPECT_EQ(ReadFile(name), "new content");
    EXPECT_EQ(ModeOf(name), 0604u);
    {
        // Goes out of scope without Commit: the destructor must drop the written data, leave the
        // target as it was and remove the temporary file.
        TAtomicFileStream out(name);
        size_t written = 0;
        EXPECT_EQ(out.Write("abandoned", 9, written), 0);
    }
    EXPECT_EQ(ReadFile(name), "new content");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

// With false as second argument the target must not exist. This is checked twice: the constructor
// throws for a target that is already there, and Commit returns EEXIST for one that appeared
// since.
TEST(AtomicFileStream, WithoutReplaceAnExistingTargetStays) {
    TempDir dir;
    const std::string name = dir / "target.txt";
    WriteFile(name, "old");
    try {
        TAtomicFileStream out(name, false);
        ADD_FAILURE() << "an existing target was accepted";
    } catch (const EExtFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), EEXIST);
    }
    // A dangling link occupies the name although following it finds nothing, so a check that
    // follows links would wrongly see a free name.
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    EXPECT_THROW(TAtomicFileStream(dir / "dangling", false), EExtFileStreamError);
    {
        // The target appears while the new one is written: it is not replaced.
        TAtomicFileStream out(dir / "late.txt", false);
        size_t written = 0;
        EXPECT_EQ(out.Write("new", 3, written), 0);
        WriteFile(dir / "late.txt", "theirs");
        EXPECT_EQ(out.Commit(), EEXIST);
    }
    EXPECT_EQ(ReadFile(dir / "late.txt"), "theirs");
    {
        TAtomicFileStream out(dir / "fresh.txt", false);
        size_t written = 0;
        EXPECT_EQ(out.Write("new", 3, written), 0);
        EXPECT_EQ(out.Commit(), 0);
    }
    EXPECT_EQ(ReadFile(dir / "fresh.txt"), "new");
    EXPECT_EQ(ReadFile(name), "old");
    // target.txt, dangling, late.txt and fresh.txt; the refused streams left no temporary file.
    EXPECT_EQ(EntriesIn(dir.Path()), 4u);
}

TEST(AtomicFileStream, NamesUpToTheFileSystemLimit) {
    TempDir dir;
    // 254 bytes of two-byte characters and one more: the temporary name is cut on a
    // character boundary.
    std::string longName;
    // Each round adds one two-byte UTF-8 character. 127 * 2 bytes plus the "x" give 255, the
    // longest name common Linux file systems allow, so a temporary name cannot simply append to
    // it.
    for (int i = 0; i < 127; ++i)
        longName += "\xc3\xa4";
    longName += "x";
    {
        TAtomicFileStream out(dir / longName);
        size_t written = 0;
        EXPECT_EQ(out.Write("a", 1, written), 0);
        EXPECT_EQ(out.Commit(), 0);
    }
    EXPECT_EQ(ReadFile(dir / longName), "a");
    try {
        TAtomicFileStream out(dir / std::string(256, 'n'));
        ADD_FAILURE() << "a name beyond the limit was accepted";
    } catch (const EExtFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), ENAMETOOLONG);
    }
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    try {
        // A folder is refused on construction, before any data is written, not at Commit when the
        // rename would fail.
        TAtomicFileStream out(dir / "folder");
        ADD_FAILURE() << "a folder was taken as a target";
    } catch (const EExtFileStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), EISDIR);
    }
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);
}

TEST(CopyFileTS, ContentAcrossBufferBoundaries) {
    TempDir dir;
    constexpr size_t kBuffer = 4096;
    // Sizes on both sides of one and two full buffers, where a copy loop may drop the last piece
    // or miss the end. From the second round on the destination exists, so each copy also replaces
    // older content.
    for (const size_t size : {size_t(0), size_t(1), kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer,
                              2 * kBuffer + 1, 3 * kBuffer + 17}) {
        const std::string data = RandomBytes(size, static_cast<unsigned>(size));
        WriteFile(dir / "src", data);
        int reads = 0;
        {
            // Returns 0 for every step and so injects nothing; it only counts. The path test keeps
            // reads of other files out of the count.
            FaultGuard guard([&](std::string_view step, const std::string& path) {
                if (step == "read" && path == dir / "src")
                    ++reads;
                return 0;
            });
            // -1 stands for no permissions given, so the source's are taken. The last argument is
            // the buffer size.
            CopyFileTS(dir / "src", dir / "dst", -1, kBuffer);
        }
        EXPECT_EQ(ReadFile(dir / "dst"), data) << size;
        // Exactly twice the buffer takes three reads, the last one empty.
        if (size == 2 * kBuffer) {
            EXPECT_EQ(reads, 3);
        }
    }
    // A zero buffer size takes the default instead of never ending.
    WriteFile(dir / "src", "small");
    CopyFileTS(dir / "src", dir / "dst", -1, 0);
    EXPECT_EQ(ReadFile(dir / "dst"), "small");
}

TEST(CopyFileTS, KeepsTimeStampAndPermissions) {
    TempDir dir;
    WriteFile(dir / "src", "data");
    ASSERT_EQ(chmod((dir / "src").c_str(), 0640), 0);
    const int64_t ns = 1700000000123456789; // 2023-11-14, nanoseconds and all
    SetMtimeNs(dir / "src", ns);

    CopyFileTS(dir / "src", dir / "dst");
    // Compared to the last nanosecond: a detour over microseconds or a floating-point time would
    // lose the final digits, 789.
    EXPECT_EQ(MtimeNs(dir / "dst"), ns);
    EXPECT_EQ(ModeOf(dir / "dst"), 0640u);

    // Given permissions win; a read-only destination is replaced all the same.
    CopyFileTS(dir / "src", dir / "ro", 0444);
    EXPECT_EQ(ModeOf(dir / "ro"), 0444u);
    WriteFile(dir / "src", "newer data");
    // Without given permissions the mode comes from the source again, so 0444 turns into 0640.
    // This differs from a bare TAtomicFileStream, which keeps the mode of the target it replaces.
    CopyFileTS(dir / "src", dir / "ro");
    EXPECT_EQ(ReadFile(dir / "ro"), "newer data");
    EXPECT_EQ(ModeOf(dir / "ro"), 0640u);
}

TEST(CopyFileTS, WritesThroughALinkedDestination) {
    TempDir dir;
    WriteFile(dir / "src", "fresh");
    WriteFile(dir / "real", "stale");
    // The link text is relative and resolves against the folder of the link, not the working
    // directory.
    std::filesystem::create_symlink("real", dir / "link");
    CopyFileTS(dir / "src", dir / "link");
    // Renaming a new file onto the link's own name would replace the link, so the copy has to
    // resolve it first and replace the file behind it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "real"), "fresh");
}

TEST(CopyFileTS, OntoItselfKeepsTheData) {
    TempDir dir;
    const std::string file = dir / "x";
    WriteFile(file, "precious");
    // The folder must exist because the system walks through it when it resolves "sub/../x" below.
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_symlink("x", dir / "symlink");
    std::filesystem::create_hard_link(file, dir / "hardlink");

    // The very same name: nothing to do.
    EXPECT_NO_THROW(CopyFileTS(file, file));
    EXPECT_EQ(ReadFile(file), "precious");

    struct Case {
        std::string source;
        std::string destination;
    };
    // The list type is spelled out because a range-for cannot deduce one from nested braces. Each
    // pair reaches the same file by two different names, so comparing the strings is not enough;
    // the hard links even have different resolved paths.
    for (const Case& c : std::initializer_list<Case>{
             {file, dir.Path() + "/./x"},
             {file, dir / "sub/../x"},
             {file, dir / "symlink"},
             {dir / "symlink", file},
             {file, dir / "hardlink"},
             {dir / "hardlink", file},
         }) {
        try {
            CopyFileTS(c.source, c.destination);
            ADD_FAILURE() << "no error copying " << c.source << " onto " << c.destination;
        } catch (const ECopyError& e) {
            // Unlike the identical name, another name for the same file is an error. The message
            // gives the destination as the caller wrote it, not the resolved one.
            EXPECT_EQ(e.ErrorCode(), EBUSY);
            EXPECT_EQ(std::string(e.what()),
                      CopyMessage("Error creating \"%s\"", c.destination, EBUSY));
        }
        EXPECT_EQ(ReadFile(file), "precious") << c.destination;
    }
    EXPECT_EQ(EntriesIn(dir.Path()), 4u); // x, sub, symlink, hardlink: nothing left behind
}

TEST(CopyFileTS, MissingSourceOrDestination) {
    TempDir dir;
    // pattern and named make up the expected message, code is the expected errno. An empty
    // destination is reported against the source, as file not found. A folder as source uses the
    // same text but carries EISDIR.
    struct Case {
        std::string source;
        std::string destination;
        const char* pattern;
        std::string named;
        int code;
    };
    WriteFile(dir / "src", "x");
    for (const Case& c : std::initializer_list<Case>{
             {dir / "missing", dir / "dst", "File not found: \"%s\"", dir / "missing", ENOENT},
             {dir / "src", "", "File not found: \"%s\"", dir / "src", ENOENT},
             {dir.Path(), dir / "dst", "File not found: \"%s\"", dir.Path(), EISDIR},
             {dir / "src", dir / "no-folder/dst", "Error creating \"%s\"", dir / "no-folder/dst",
              ENOENT},
             {dir / "src", dir.Path(), "Error creating \"%s\"", dir.Path(), EISDIR},
         }) {
        try {
            CopyFileTS(c.source, c.destination);
            ADD_FAILURE() << "no error for " << c.source << " -> " << c.destination;
        } catch (const ECopyError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.source << " -> " << c.destination;
            EXPECT_EQ(std::string(e.what()), CopyMessage(c.pattern, c.named, c.code));
        }
    }
}

TEST(CopyFileTS, FailingStepKeepsTheOldDestination) {
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    // With the 4096-byte buffer below, 50000 bytes take twelve full blocks and a rest of 848, so
    // the copy goes through its loop many times.
    WriteFile(src, RandomBytes(50000, 7));
    struct Case {
        const char* step;
        int code;
        const char* pattern;
        std::string named;
    };
    // One round for each step of the copy. Errors are reported under the destination's name even
    // where a temporary file is being worked on, and failures of sync and rename count as write
    // errors.
    for (const Case& c : std::initializer_list<Case>{
             {"write", ENOSPC, "Error writing to \"%s\"", dst},
             {"read", EIO, "Error reading from \"%s\"", src},
             {"open", EACCES, "Error opening \"%s\"", src},
             {"create", EROFS, "Error creating \"%s\"", dst},
             {"settime", EPERM, "Error setting timestamps of \"%s\"", dst},
             {"setattr", EPERM, "Error setting attributes of \"%s\"", dst},
             {"sync", EIO, "Error writing to \"%s\"", dst},
             {"rename", EXDEV, "Error writing to \"%s\"", dst},
         }) {
        WriteFile(dst, "old destination");
        // The guard lives for one round only, so the fault is gone before the next round. The hook
        // refers to c, which outlives it.
        FaultGuard guard(
            [&](std::string_view step, const std::string&) { return step == c.step ? c.code : 0; });
        try {
            CopyFileTS(src, dst, -1, 4096);
            ADD_FAILURE() << "no error at " << c.step;
        } catch (const ECopyError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.step;
            EXPECT_EQ(std::string(e.what()), CopyMessage(c.pattern, c.named, c.code));
        }
        EXPECT_EQ(ReadFile(dst), "old destination") << c.step;
        // Only src and dst: the temporary file is removed even when the last step, the rename,
        // fails.
        EXPECT_EQ(EntriesIn(dir.Path()), 2u) << c.step;
    }
}

TEST(FileTimes, NanosecondsRoundTripThroughTheFileSystem) {
    TempDir dir;
    const std::string name = dir / "f";
    WriteFile(name, "x");
    const int64_t ns = 1234567890987654321;
    SetMtimeNs(name, ns);
    const TFileTime t = GetFileTimeStamp(name);
    // 1234567890 seconds since 1970 become 12879041490 since 1601; the remaining 987654321 are the
    // nanoseconds.
    EXPECT_EQ(t.Seconds, ns / 1000000000 + kUnixEpoch);
    EXPECT_EQ(t.Nanoseconds, ns % 1000000000);

    TFileTime later = t;
    later.Seconds += 1000;
    later.Nanoseconds = 1;
    // false switches the clamp off, so the time is stored as given. On failure this function
    // returns the errno, while GetFileTimeStamp can only answer with a zero time.
    EXPECT_EQ(SetFileTimeStamp(name, later, false), 0);
    EXPECT_EQ(MtimeNs(name), (later.Seconds - kUnixEpoch) * 1000000000 + 1);

    EXPECT_TRUE(GetFileTimeStamp(dir / "missing").IsZero());
    EXPECT_EQ(SetFileTimeStamp(dir / "missing", later, false), ENOENT);
}

TEST(FileTimes, ClampComparesUtcWithUtc) {
    TempDir dir;
    const std::string name = dir / "f";
    WriteFile(name, "x");
    const char* oldTz = std::getenv("TZ");
    // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
    const std::string savedTz = oldTz ? oldTz : "";
    // Far east and far west of UTC: a comparison with local time would be 14 hours off.
    for (const char* tz : {"UTC-14", "UTC+14", "UTC0"}) {
        // The POSIX sign is reversed: "UTC-14" is fourteen hours ahead of UTC, "UTC+14" fourteen
        // behind. tzset makes the process take up the new value.
        setenv("TZ", tz, 1);
        tzset();
        struct Case {
            int64_t aheadHours;
            bool kept;
        };
        // The limit for future times lies between 20 and 30 hours. An offset of 14 hours would
        // push 20 up to 34 and out, or 30 down to 16 and in, so either mistake changes a result.
        // Times in the past are kept.
        for (const Case& c : {Case{20, true}, Case{30, false}, Case{-5000, true}}) {
            TFileTime wanted = CurrentFileTime();
            wanted.Seconds += c.aheadHours * 3600;
            // Taken before the call: a clamped stamp must lie between this moment and the one
            // after the call, as its exact value cannot be known.
            const TFileTime before = CurrentFileTime();
            EXPECT_EQ(SetFileTimeStamp(name, wanted, true), 0);
            const TFileTime set = GetFileTimeStamp(name);
            if (c.kept) {
                EXPECT_EQ(set, wanted) << tz << " " << c.aheadHours;
            } else {
                EXPECT_GE(set, before) << tz << " " << c.aheadHours;
                EXPECT_LE(set, CurrentFileTime()) << tz << " " << c.aheadHours;
            }
        }
    }
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // A time that is no date at all (before 1601) becomes the present moment too.
    const TFileTime before = CurrentFileTime();
    EXPECT_EQ(SetFileTimeStamp(name, TFileTime{-5, 0}, true), 0);
    EXPECT_GE(GetFileTimeStamp(name), before);

    // The copy clamps the source's future time stamp the same way.
    TFileTime future = CurrentFileTime();
    future.Seconds += 2 * 86400;
    // Stored without the clamp so that the source really carries a time 48 hours ahead, which only
    // the copy then corrects.
    EXPECT_EQ(SetFileTimeStamp(name, future, false), 0);
    CopyFileTS(name, dir / "copy");
    EXPECT_LT(GetFileTimeStamp(dir / "copy"), future);
    EXPECT_GE(GetFileTimeStamp(dir / "copy"), before);
}

TEST(FileTimes, DateTimeConversions) {
    // Calendar values checked with python3's datetime.
    struct Case {
        int64_t seconds; // since 1601-01-01
        int32_t ns;
        TDateTime dateTime;
    };
    // A date-time counts days from 1899-12-30, which is day 109205 after 1601-01-01. For negative
    // values the fraction still runs forward: -1.25 is day -1 plus a quarter, 29 December at
    // 06:00, so 109204.25 * 86400 = 9435247200 seconds.
    for (const Case& c : std::initializer_list<Case>{
             {109205LL * 86400, 0, 0.0},                    // 1899-12-30 00:00
             {12591158400, 0, 36526.0},                     // 2000-01-01 00:00
             {13353681600, 0, 45351.5},                     // 2024-02-29 12:00
             {13364296215, 250000000, 45474.3543431713},    // 2024-07-01 08:30:15.250
             {9435247200, 0, -1.25},                        // 1899-12-29 06:00
             {0, 0, -109205.0},                             // 1601-01-01 00:00
             {265046774399, 999000000, 2958465.9999999884}, // 9999-12-31 23:59:59.999
         }) {
        TDateTime dt = 0;
        EXPECT_TRUE(TryFileTimeToDateTime(TFileTime{c.seconds, c.ns}, dt)) << c.seconds;
        // 1e-9 of a day is about 0.09 milliseconds. The way back is compared exactly, which works
        // because the result is rounded to whole milliseconds.
        EXPECT_NEAR(dt, c.dateTime, 1e-9) << c.seconds;
        EXPECT_EQ(DateTimeToFileTime(c.dateTime), (TFileTime{c.seconds, c.ns})) << c.dateTime;
    }

    // Out of the calendar: false and the present moment (UTC), or a zero file time.
    TDateTime now = 0;
    EXPECT_TRUE(TryFileTimeToDateTime(CurrentFileTime(), now));
    // One second before 1601 and the first second of the year 10000, just outside both ends of the
    // table above.
    for (const TFileTime& t : {TFileTime{-1, 0}, TFileTime{265046774400, 0}}) {
        TDateTime dt = 0;
        EXPECT_FALSE(TryFileTimeToDateTime(t, dt)) << t.Seconds;
        EXPECT_NEAR(dt, now, 1.0 / 24) << t.Seconds;
    }
    // The day before 1601-01-01, the first day of the year 10000, and two values that no integer
    // can hold. Converting those to an integer is undefined in C++, so they have to be rejected
    // before any cast.
    for (const TDateTime dt : {-109206.0, 2958466.0, 1e300, std::nan("")})
        EXPECT_TRUE(DateTimeToFileTime(dt).IsZero()) << dt;

    // Milliseconds survive the way there and back.
    std::mt19937_64 random(42);
    for (int i = 0; i < 2000; ++i) {
        // Whole milliseconds only: near the year 9999 neighbouring doubles lie about 40
        // microseconds apart, so finer times could not survive. The fixed seed repeats the same
        // values in each run.
        const TFileTime t{static_cast<int64_t>(random() % 265046774399),
                          static_cast<int32_t>(random() % 1000) * 1000000};
        TDateTime dt = 0;
        ASSERT_TRUE(TryFileTimeToDateTime(t, dt));
        ASSERT_EQ(DateTimeToFileTime(dt), t) << t.Seconds << " " << t.Nanoseconds;
    }
    TFileTime t{5, 5};
    ResetFileTime(t);
    EXPECT_TRUE(t.IsZero());
}

TEST(FileInfo, FollowsLinksOnRequest) {
    TempDir dir;
    WriteFile(dir / "file", "12345");
    SetMtimeNs(dir / "file", 1600000000000000123);
    std::filesystem::create_symlink("file", dir / "link");
    std::filesystem::create_symlink("gone", dir / "dangling");

    TFileAttributeData data;
    ASSERT_EQ(GetFileInfo(dir / "file", data, false), 0);
    EXPECT_TRUE(S_ISREG(data.Mode));
    EXPECT_EQ(data.Size, 5);
    // The 123 nanoseconds show that the stamp is not cut to seconds or microseconds.
    EXPECT_EQ(data.LastWriteTime, (TFileTime{1600000000 + kUnixEpoch, 123}));

    ASSERT_EQ(GetFileInfo(dir / "link", data, true), 0);
    EXPECT_TRUE(S_ISREG(data.Mode));
    EXPECT_EQ(data.Size, 5);
    ASSERT_EQ(GetFileInfo(dir / "link", data, false), 0);
    EXPECT_TRUE(S_ISLNK(data.Mode));
    // A dangling link gives its own data, followed or not.
    ASSERT_EQ(GetFileInfo(dir / "dangling", data, true), 0);
    EXPECT_TRUE(S_ISLNK(data.Mode));
    // Only a name that does not exist itself is an error, unlike the dangling link above, which is
    // still an entry.
    EXPECT_EQ(GetFileInfo(dir / "missing", data, true), ENOENT);
}

TEST(FileInfo, LinkTargetsAndNamesOfOpenFiles) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    WriteFile(dir / "sub/file", "x");
    // Resolved in full, as the temporary folder may itself lie behind a link and the functions
    // below return real paths.
    const std::string real = std::filesystem::canonical(dir / "sub/file");
    std::filesystem::create_symlink("sub/file", dir / "rel");
    // An absolute link to a relative one, so the answer needs two hops and both kinds of link
    // text.
    std::filesystem::create_symlink(dir / "rel", dir / "chain");
    std::filesystem::create_symlink("sub", dir / "dirlink");
    std::filesystem::create_symlink("gone", dir / "dangling");

    std::string target;
    EXPECT_TRUE(GetLinkTarget(dir / "rel", target));
    EXPECT_EQ(target, real);
    EXPECT_TRUE(GetLinkTarget(dir / "chain", target));
    EXPECT_EQ(target, real);
    EXPECT_TRUE(GetLinkTarget(dir / "dirlink", target));
    EXPECT_EQ(target, std::filesystem::canonical(dir / "sub").string());
    // False has two meanings here: the link leads nowhere, or, in the next check, the name is no
    // link at all.
    EXPECT_FALSE(GetLinkTarget(dir / "dangling", target));
    EXPECT_FALSE(GetLinkTarget(dir / "sub/file", target));

    {
        TExtFileStream open(dir / "rel", TFileMode::fmOpenRead);
        std::string name;
        EXPECT_TRUE(GetFinalFileName(open.Handle(), name));
        EXPECT_EQ(name, real);
        // Removing an open file takes away only its name; the handle stays valid, so the lookup
        // has to notice the missing name by itself.
        std::filesystem::remove(real);
        EXPECT_FALSE(GetFinalFileName(open.Handle(), name)); // deleted: no name any more
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string name;
    // A pipe has a valid descriptor but no path, and -1 below is no descriptor; both give false
    // instead of an exception.
    EXPECT_FALSE(GetFinalFileName(fds[0], name));
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(GetFinalFileName(-1, name));
}

TEST(FileInfo, EmptyDir) {
    TempDir dir;
    std::filesystem::create_directories(dir / "empty");
    std::filesystem::create_directories(dir / "dotted");
    WriteFile(dir / "dotted/.x", "");
    EXPECT_TRUE(IsEmptyDir(dir / "empty"));
    // A hidden file counts as content, and so do subfolders without any file, as the next check
    // shows.
    EXPECT_FALSE(IsEmptyDir(dir / "dotted"));
    EXPECT_FALSE(IsEmptyDir(dir.Path()));
    // A missing folder counts as empty, so true does not prove that the folder exists.
    EXPECT_TRUE(IsEmptyDir(dir / "missing"));
}
