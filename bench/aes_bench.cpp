// Throughput of the AES record (AES-256 in counter mode with HMAC-SHA1) beside
// "openssl enc -aes-256-ctr" on the same data. Not a test: run the release build.
//
//   aes_bench [MiB]        (default 256)

#include "foundation/AesLib.h"
#include "foundation/Streams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Measures encryption and decryption throughput in memory, then times the openssl program on the
// same bytes as a yardstick. One untimed encryption first produces the record that the decryption
// runs read. TViewStream feeds data without a copy and TNullStream swallows the output, so the
// in-process figures hold little besides the cipher and the MAC. TimeProgram runs openssl as a
// child process, and a failed run travels as a negative time through Median to Report, which
// prints it as failed.
extern char** environ;

using namespace sl;

namespace {

// An odd count gives Median a true middle value.
constexpr int kRuns = 3;
constexpr size_t kBufSize = 0x80000; // what the restore program's threads use

// Reads a buffer without copying it.
class TViewStream : public TStream {
public:
    // Holds only a reference, so the string must outlive the stream.
    explicit TViewStream(const std::string& data) : FData(data) {}
    size_t Read(void* buffer, size_t count) override {
        // Clamped to what is left, so a read at the end returns 0, which tells the reader that the
        // data is over.
        const size_t n = std::min(count, FData.size() - FPos);
        std::memcpy(buffer, FData.data() + FPos, n);
        FPos += n;
        return n;
    }
    size_t Write(const void*, size_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FPos); }

private:
    const std::string& FData;
    size_t FPos = 0;
};

// Takes everything and keeps nothing, like /dev/null.
class TNullStream : public TStream {
public:
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void*, size_t count) override { return count; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

// The steady clock never jumps when the system time is adjusted, so the difference can't be
// negative.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes a copy because it sorts. With three runs it picks index 1: {0.5, -1, 0.4} sorts to {-1,
// 0.4, 0.5} and gives 0.4, so one failed run is tolerated, while two failures give -1. The vector
// must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of a program run, its output discarded; negative when it failed.
double TimeProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected; error messages of the child still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Searches PATH for the program and returns the error number itself instead of setting errno.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // Taken after the child has ended, so process start and exit count towards its time.
    const double t = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// The test for zero or less catches failed runs and also guards the division. 256 MiB in 0.5 s
// prints as 512 MiB/s.
void Report(const char* what, double mib, double seconds, const char* note = "") {
    if (seconds <= 0)
        std::printf("  %-34s  failed\n", what);
    else
        std::printf("  %-34s %8.0f MiB/s %8.3f s  %s\n", what, mib / seconds, seconds, note);
}

} // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    // strtoul gives 0 for text that is not a number, so "abc" ends here as well as "0".
    if (mib == 0) {
        std::fprintf(stderr, "usage: aes_bench [MiB]\n");
        return 2;
    }
    std::string data(mib << 20, '\0');
    // A fixed seed makes the data the same in each run of the program. It must not be zero: the
    // shifts and XORs below would then yield zeros for ever.
    uint64_t x = 0x9E3779B97F4A7C15u;
    // A whole number of MiB is a multiple of 8, so this fills the string to its last byte.
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&data[i], &x, 8);
    }

    TEncryption crypt("benchmark password", 3, kBufSize);
    std::string record;
    {
        TViewStream source(data);
        TMemoryStream dest;
        if (!crypt.EncryptStream(source, dest, false)) {
            std::fprintf(stderr, "encryption failed\n");
            return 1;
        }
        record = dest.Bytes();
    }

    std::vector<double> enc, dec;
    for (int run = 0; run < kRuns; ++run) {
        // A view can't be rewound, so each run needs a new one.
        TViewStream source(data);
        TNullStream sink;
        auto start = std::chrono::steady_clock::now();
        if (!crypt.EncryptStream(source, sink, false))
            return 1;
        enc.push_back(Seconds(start));

        TViewStream recordSource(record);
        start = std::chrono::steady_clock::now();
        if (!crypt.DecryptStream(recordSource, &sink, false, static_cast<int64_t>(record.size())))
            return 1;
        dec.push_back(Seconds(start));
    }

    // The same data through openssl, from a file in the page cache to /dev/null.
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // writable buffer.
    std::string dirName = std::string(tmp && *tmp ? tmp : "/tmp") + "/aes_bench.XXXXXX";
    if (!mkdtemp(dirName.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = dirName + "/data";
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        size_t done = 0;
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // failed open skips it and leaves done at 0, which the size check below reports.
        while (fd >= 0 && done < data.size()) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0)
            close(fd);
        if (done != data.size()) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            unlink(file.c_str());
            rmdir(dirName.c_str());
            return 1;
        }
    }
    // Hex digits: 64 make the 32 bytes of an AES-256 key, 32 make the 16 bytes of the counter
    // block.
    const std::string key(64, '7'), iv(32, '0');
    std::vector<double> sslCtr, sslHmac;
    for (int run = 0; run < kRuns; ++run) {
        sslCtr.push_back(TimeProgram({"openssl", "enc", "-aes-256-ctr", "-K", key, "-iv", iv, "-in",
                                      file, "-out", "/dev/null"}));
        sslHmac.push_back(TimeProgram({"openssl", "dgst", "-sha1", "-hmac", key, file}));
    }
    // The file goes first, since rmdir removes only an empty folder.
    unlink(file.c_str());
    rmdir(dirName.c_str());

    const double size = static_cast<double>(mib);
    std::printf("AES-256 record over %zu MiB, buffer 0x%zx, median of %d runs\n", mib, kBufSize,
                kRuns);
    Report("ours: encrypt (AES-CTR + HMAC-SHA1)", size, Median(enc));
    Report("ours: decrypt (HMAC-SHA1 + AES-CTR)", size, Median(dec));
    Report("openssl enc -aes-256-ctr", size, Median(sslCtr), "(no authentication)");
    Report("openssl dgst -sha1 -hmac", size, Median(sslHmac), "(authentication alone)");
    return 0;
}
