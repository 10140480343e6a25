/*
 * Runs the worker threads that unpack gzip, encrypted gzip, encrypted and zip files, and the
 * command program that does the same. Input comes from outside tools or is put together here from
 * a header, packed data and an encrypted record. A test writes it to a temporary folder, runs a
 * thread through RunToEnd and compares the result code, the target's bytes and often the folder's
 * entries, since a failed run must leave no partial target. In the codes expected here the first
 * digit is 3 for gzip and zip and 6 for decryption, while the low byte tells the failure, as in
 * 0x3109 and 0x6109 for damaged data.
 */
#include "transfer/UnpackThreads.h"

#include "TransferTestSupport.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

using namespace sl;
using sltest::FolderEntries;
using sltest::RandomBytes;
using sltest::RawDeflate;
using sltest::ReadFile;
using sltest::RunToEnd;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

constexpr char kPassword[] = "Stäbchen 42";

std::string TextData(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "record " + std::to_string(i * 7919 % 100003) + ";value;" + std::to_string(i) + "\n";
    s.resize(n);
    return s;
}

std::string Le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

std::string Encrypt(std::string_view plain, const std::string& password, int keyMode) {
    TEncryption enc(password, keyMode, 0x10000);
    // The braces matter: with round brackets this would declare a function named in with a
    // parameter named plain, not a stream.
    TMemoryStream in{std::string(plain)}, out;
    EXPECT_TRUE(enc.EncryptStream(in, out, false));
    return out.Bytes();
}

// An encrypted gzip file as the main program writes it.
std::string MakeGze(std::string_view data, const std::string& password, int keyMode,
                    const std::string& name = "data.bin", uint32_t time = 1500000000) {
    // The two size fields are filled in further down, because the encrypted length is known only
    // after packing and encrypting. The data are deflated first and encrypted second, as encrypted
    // bytes would hardly compress.
    std::string file = BuildGzHeader(name, time, keyMode);
    const std::string record = Encrypt(RawDeflate(data), password, keyMode);
    const auto put64 = [&](int64_t at, uint64_t v) {
        file.replace(static_cast<size_t>(at), 8,
                     Le32(static_cast<uint32_t>(v)) + Le32(static_cast<uint32_t>(v >> 32)));
    };
    put64(kGzCSizeOffset, record.size());
    put64(kGzUSizeOffset, data.size());
    // The CRC field is 0 although the data are not empty, and the tests expect such files to
    // unpack, so the CRC of an encrypted file must not be compared with the data. The size is the
    // low 32 bits, as gzip defines it.
    return file + record + Le32(0) + Le32(static_cast<uint32_t>(data.size()));
}

// Unpacks source to target and returns the result code, 0 for success. Overwrite is on, so one
// target path can serve many cases; without a tempDir the thread keeps its own setting for scratch
// files.
TFileErrorCode Gunzip(const std::string& source, const std::string& target,
                      TEncryption* enc = nullptr, const std::string& tempDir = {}) {
    TGUnZipThread thread(source, target, enc, 0x8000);
    thread.Overwrite = true;
    if (!tempDir.empty())
        thread.SetTempDir(tempDir);
    const TFileErrorCode code = RunToEnd(thread);
    if (code)
        std::cerr << FormatFileError(code) << ": " << thread.SysErrorMsg() << "\n";
    return code;
}

// Whole seconds are enough, since the time in a gzip header is no finer. A missing file fails the
// test and gives 0 from the zeroed struct.
time_t MTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

// Runs a shell command and reports a failure unless it exits with 0, so a tool that is not
// installed fails the test too. ASSERT_EQ leaves just this helper; the calling test goes on.
void Tool(const std::string& command) {
    ASSERT_EQ(sltest::Run({"sh", "-c", command}).ExitCode, 0) << command;
}

} // namespace

TEST(GUnZipThread, FilesOfOtherToolsUnpackByteIdentical) {
    TempDir dir;
    const std::string random = RandomBytes(700000, 1), text = TextData(1500000);
    WriteFile(dir / "random", random);
    WriteFile(dir / "text", text);
    WriteFile(dir / "empty", "");
    const std::string d = "'" + dir.Path() + "'/";
    Tool("gzip -c " + d + "random > " + d + "gzip.gz");
    Tool("gzip -n -9 -c " + d + "text > " + d + "gzip-n.gz");
    // pigz packs blocks of 128 KiB in parallel and joins them into one stream; 1500000 bytes make
    // 12 blocks, so the unpacker has to cross 11 joins.
    Tool("pigz -c -p 4 -b 128 " + d + "text > " + d + "pigz.gz");
    Tool("gzip -c " + d + "empty > " + d + "empty.gz");
    Tool("python3 -c \"import gzip,sys; gzip.open(sys.argv[2],'wb').write("
         "open(sys.argv[1],'rb').read())\" " +
         d + "random " + d + "python.gz");
    // Two members, by two tools: the whole is both files one after the other.
    Tool("cat " + d + "gzip.gz " + d + "pigz.gz > " + d + "two.gz");
    const struct {
        const char* file;
        std::string expected;
    } cases[] = {
        {"gzip.gz", random}, {"gzip-n.gz", text},   {"pigz.gz", text},
        {"empty.gz", ""},    {"python.gz", random}, {"two.gz", random + text},
    };
    for (const auto& c : cases) {
        const std::string out = dir / (std::string(c.file) + ".out");
        ASSERT_EQ(Gunzip(dir / c.file, out), 0u) << c.file;
        EXPECT_EQ(ReadFile(out), c.expected) << c.file;
    }
    // The time in the header is the target's; gzip -n stores none, so the packed file's
    // own time is taken.
    EXPECT_EQ(MTime(dir / "gzip.gz.out"), MTime(dir / "random"));
    EXPECT_EQ(MTime(dir / "gzip-n.gz.out"), MTime(dir / "gzip-n.gz"));
}

TEST(GUnZipThread, DamagedFilesAreCorruptAndLeaveNoTarget) {
    TempDir dir;
    const std::string text = TextData(300000);
    WriteFile(dir / "t", text);
    Tool("gzip -c '" + dir.Path() + "/t' > '" + dir.Path() + "/good.gz'");
    const std::string good = ReadFile(dir / "good.gz");
    std::string badCrc = good;
    // A gzip file ends in four bytes of CRC and four of size, lowest byte first, so 8 and 4 from
    // the end hit the lowest byte of each field.
    badCrc[badCrc.size() - 8] ^= 1;
    std::string badSize = good;
    badSize[badSize.size() - 4] ^= 1;
    std::string flipped = good;
    // A bit changed in the middle of the packed data either makes the stream undecodable or yields
    // other data that fail the CRC; both must count as corrupt.
    flipped[good.size() / 2] ^= 0x10;
    const struct {
        const char* what;
        std::string bytes;
        TFileErrorCode code;
    } cases[] = {
        {"trailer CRC", badCrc, 0x3109},
        {"trailer size", badSize, 0x3109},
        {"flipped byte", flipped, 0x3109},
        {"cut in the data", good.substr(0, good.size() / 2), 0x3109},
        {"cut in the trailer", good.substr(0, good.size() - 3), 0x3109},
        {"garbage behind", good + "garbage", 0x3109},
        {"no gzip file", "just some text that is long enough", 0x3008},
        {"damaged header", good.substr(0, 12), 0x3008},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "bad.gz", c.bytes);
        EXPECT_EQ(Gunzip(dir / "bad.gz", dir / "out"), c.code) << c.what;
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"bad.gz", "good.gz", "t"}))
            << c.what;
    }
    // Zeros that pad a file are no data.
    WriteFile(dir / "bad.gz", good + std::string(1000, '\0'));
    EXPECT_EQ(Gunzip(dir / "bad.gz", dir / "out"), 0u);
    EXPECT_EQ(ReadFile(dir / "out"), text);
    EXPECT_EQ(Gunzip(dir / "missing.gz", dir / "out2"), 0x310Eu);
}

TEST(GUnZipThread, SuiteSizesAreExactAndBoundTheOutput) {
    TempDir dir;
    const std::string data = TextData(200000);
    std::string file = BuildGzHeader("x", 0);
    const std::string packed = RawDeflate(data);
    // Puts the two 64-bit sizes into a copy of the header. The trailer's CRC and size are right in
    // each case, so the stated sizes alone decide the result. Two zeros count as unknown and must
    // not fail.
    const auto withSizes = [&](uint64_t cSize, uint64_t uSize) {
        std::string f = file;
        f.replace(kGzCSizeOffset, 8, Le32(uint32_t(cSize)) + Le32(uint32_t(cSize >> 32)));
        f.replace(kGzUSizeOffset, 8, Le32(uint32_t(uSize)) + Le32(uint32_t(uSize >> 32)));
        return f + packed +
               Le32(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                          static_cast<uInt>(data.size()))) +
               Le32(static_cast<uint32_t>(data.size()));
    };
    const struct {
        const char* what;
        uint64_t cSize, uSize;
        TFileErrorCode code;
    } cases[] = {
        {"right", packed.size(), data.size(), 0},
        {"unknown sizes", 0, 0, 0},
        {"data longer than stated", packed.size(), 1000, 0x3109},
        {"data shorter than stated", packed.size(), data.size() + 1, 0x3109},
        // ISIZE agrees, the 64-bit size does not: 4 GiB more than the data.
        {"size modulo 2^32 only", packed.size(), data.size() + (uint64_t(1) << 32), 0x3109},
        {"stream shorter than stated", packed.size() + 1, data.size(), 0x3109},
        {"stream longer than stated", packed.size() - 1, data.size(), 0x3109},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "s.gz", withSizes(c.cSize, c.uSize));
        EXPECT_EQ(Gunzip(dir / "s.gz", dir / "s"), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(ReadFile(dir / "s"), data) << c.what;
        }
        unlink((dir / "s").c_str());
    }
}

TEST(GUnZipThread, EncryptedGzipInMemoryAndThroughATemporaryFile) {
    TempDir dir, temp;
    for (int keyMode : {0, 1, 2, 3}) {
        // 600 KB of text stay in memory; 1.3 MB of random data go to a temporary file.
        for (const std::string& data : {TextData(600000), RandomBytes(1300000, keyMode)}) {
            WriteFile(dir / "f.gze", MakeGze(data, kPassword, keyMode));
            // The object is made with mode 0 whatever mode the file uses, so the run can succeed
            // for the other modes only if the mode is taken from the file.
            TEncryption enc(kPassword, 0, 0x10000);
            ASSERT_EQ(Gunzip(dir / "f.gze", dir / "f", &enc, temp.Path()), 0u) << keyMode;
            EXPECT_EQ(ReadFile(dir / "f"), data);
            EXPECT_EQ(MTime(dir / "f"), 1500000000);
            EXPECT_TRUE(FolderEntries(temp.Path()).empty());
        }
    }
}

TEST(GUnZipThread, WrongPasswordAndDamagedDataKeepTheTarget) {
    TempDir dir, temp;
    const std::string data = RandomBytes(1200000, 7);
    const std::string gze = MakeGze(data, kPassword, 3);
    WriteFile(dir / "target", "the old content");
    // Gunzip sets Overwrite, and still the old target must survive each failure, so new data may
    // take its place only once they have been checked. The folder lists show that no partial or
    // scratch file stays behind.
    const auto check = [&](const std::string& bytes, TEncryption* enc, TFileErrorCode code,
                           const char* what) {
        WriteFile(dir / "f.gze", bytes);
        EXPECT_EQ(Gunzip(dir / "f.gze", dir / "target", enc, temp.Path()), code) << what;
        EXPECT_EQ(ReadFile(dir / "target"), "the old content") << what;
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"f.gze", "target"})) << what;
        EXPECT_TRUE(FolderEntries(temp.Path()).empty()) << what;
    };
    // Differs from the right password just by a for ä, so a conversion that drops the umlaut would
    // show up here.
    TEncryption wrong("Stabchen 42", 0, 0x10000);
    check(gze, &wrong, 0x310B, "wrong password");
    check(gze, nullptr, 0x310B, "no password");
    // One changed byte of the encrypted data: the password is right, the data are not.
    TEncryption right(kPassword, 0, 0x10000);
    // From 18 bytes past the header on, a change must count as damage, 0x3109, and no longer as a
    // wrong password, 0x310B.
    const size_t dataStart = BuildGzHeader("data.bin", 0, 3).size() + 18;
    // MakeGze ends with an 8-byte trailer, so size() - 9 is the last byte of the encrypted record.
    // The other two offsets lie at the start and in the middle of the data.
    for (size_t at : {dataStart, dataStart + 500000, gze.size() - 9}) {
        std::string bad = gze;
        bad[at] ^= 0x01;
        check(bad, &right, 0x3109, "flipped byte");
    }
    check(gze.substr(0, gze.size() - 100), &right, 0x3109, "cut off");
}

TEST(DecryptThread, EncFilesWithAndWithoutHeader) {
    TempDir dir, temp;
    const std::string data = TextData(250000);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"header with time",
         BuildEncHeader(2, true, 1400000000, 0x20) + Encrypt(data, kPassword, 2)},
        {"header without time", BuildEncHeader(1, false) + Encrypt(data, kPassword, 1)},
        {"no header", Encrypt(data, kPassword, 0)},
        {"empty", BuildEncHeader(3, false) + Encrypt("", kPassword, 3)},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "f.enc", c.bytes);
        // As with gzip, the object's mode 0 must give way to the one in the file's header. A file
        // without a header cannot name a mode, and that case is encrypted with mode 0 to match.
        TEncryption enc(kPassword, 0, 0x8000);
        TDecryptThread thread(dir / "f.enc", dir / "f", &enc, 0x8000);
        thread.SetTempDir(temp.Path());
        ASSERT_EQ(RunToEnd(thread), 0u) << c.what << ": " << thread.SysErrorMsg();
        EXPECT_EQ(ReadFile(dir / "f"), std::string(c.what) == "empty" ? "" : data) << c.what;
        // Overwrite is not set on this thread, so the target has to go before the next case writes
        // the same name.
        unlink((dir / "f").c_str());
    }
    // The header's time and read-only attribute reach the target.
    WriteFile(dir / "t.enc",
              BuildEncHeader(1, true, 1400000000, 0x21) + Encrypt(data, kPassword, 1));
    TEncryption enc(kPassword, 0, 0x8000);
    TDecryptThread thread(dir / "t.enc", dir / "t", &enc);
    ASSERT_EQ(RunToEnd(thread), 0u);
    EXPECT_EQ(MTime(dir / "t"), 1400000000);
    struct stat st {};
    ASSERT_EQ(stat((dir / "t").c_str(), &st), 0);
    // The attribute value 0x21 has bit 0x01 set, which the 0x20 above lacks; on the target it
    // shows as no write permission for owner, group or others.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // Without an encryption object the file is copied.
    TDecryptThread copy(dir / "t.enc", dir / "copy", nullptr);
    ASSERT_EQ(RunToEnd(copy), 0u);
    EXPECT_EQ(ReadFile(dir / "copy"), ReadFile(dir / "t.enc"));
}

TEST(DecryptThread, WrongPasswordAndDamagedData) {
    TempDir dir;
    const std::string data = TextData(100000);
    const std::string enc = BuildEncHeader(3, true, 1, 0) + Encrypt(data, kPassword, 3);
    WriteFile(dir / "target", "old");
    // Writes the bytes as f.enc, decrypts them over an existing target and returns the code. All
    // four calls are meant to fail, so the old content must stay and no partial file may remain.
    const auto run = [&](const std::string& bytes, const std::string& password) {
        WriteFile(dir / "f.enc", bytes);
        TEncryption crypt(password, 0, 0x8000);
        TDecryptThread thread(dir / "f.enc", dir / "target", &crypt);
        thread.Overwrite = true;
        const TFileErrorCode code = RunToEnd(thread);
        EXPECT_EQ(ReadFile(dir / "target"), "old");
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"f.enc", "target"}));
        return code;
    };
    EXPECT_EQ(run(enc, "wrong"), 0x610Bu);
    std::string flipped = enc;
    flipped[5000] ^= 0x80;
    EXPECT_EQ(run(flipped, kPassword), 0x6109u);
    EXPECT_EQ(run(enc.substr(0, 20), kPassword), 0x6109u);
    EXPECT_EQ(run(enc.substr(0, 10), kPassword), 0x6109u);
}

TEST(DecryptThread, PausedAndCancelledDecryption) {
    TempDir dir;
    const std::string data = RandomBytes(2000000, 3);
    WriteFile(dir / "f.enc", BuildEncHeader(1, false) + Encrypt(data, kPassword, 1));
    TEncryption crypt(kPassword, 0, 0x1000);
    TDecryptThread thread(dir / "f.enc", dir / "f", &crypt, 0x1000);
    std::atomic<int> blocks{0};
    // Counts the reports that show decrypted bytes and cancels at the third. The counter passes 3
    // once, so CancelThread is called a single time, from inside the progress report.
    thread.SetOnProgress([&](TFileAction action, int64_t count, bool) {
        if (action == TFileAction::acDecrypt && count > 0 && ++blocks == 3)
            thread.CancelThread();
    });
    EXPECT_EQ(RunToEnd(thread), 0x6080u);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"f.enc"});
}

TEST(UnZipThread, OneEntryZipsOfOtherTools) {
    TempDir dir;
    const std::string text = TextData(400000), random = RandomBytes(150000, 11);
    WriteFile(dir / "text.txt", text);
    WriteFile(dir / "random.bin", random);
    const std::string d = "cd '" + dir.Path() + "' && ";
    // 7-Zip takes only ASCII passwords for zip encryption.
    const std::string password = "secret 42";
    Tool(d + "zip -q deflated.zip text.txt");
    Tool(d + "zip -q -0 stored.zip random.bin");
    Tool(d + "7zz a -bso0 -tzip -p'" + password + "' -mem=AES256 aes.zip text.txt");
    Tool(d + "7zz a -bso0 -tzip -p'" + password + "' -mem=AES128 -mx=0 aes0.zip random.bin");
    struct utimbuf times {
        1300000000, 1300000000
    };
    // Gives the zip files a time long past, while their entries carry the recent time of the files
    // just written. Without this the time check below could not tell the two apart.
    for (const char* zip : {"deflated.zip", "stored.zip", "aes.zip", "aes0.zip"})
        utime((dir / zip).c_str(), &times);
    const struct {
        const char* zip;
        const std::string& expected;
    } cases[] = {
        {"deflated.zip", text}, {"stored.zip", random}, {"aes.zip", text}, {"aes0.zip", random}};
    for (const auto& c : cases) {
        TEncryption enc(password, 0, 0x8000);
        TUnZipThread thread(dir / c.zip, dir / "out", &enc, 0x8000);
        thread.Overwrite = true;
        ASSERT_EQ(RunToEnd(thread), 0u) << c.zip << ": " << thread.SysErrorMsg();
        EXPECT_EQ(ReadFile(dir / "out"), c.expected) << c.zip;
        // The zip file's time, not the entry's.
        EXPECT_EQ(MTime(dir / "out"), 1300000000) << c.zip;
    }
    TEncryption wrong("nope", 0, 0x8000);
    TUnZipThread bad(dir / "aes.zip", dir / "out", &wrong, 0x8000);
    bad.Overwrite = true;
    EXPECT_EQ(RunToEnd(bad), 0x310Bu);
    // The last case, aes0.zip, left the random data in out, and the wrong password must not touch
    // them.
    EXPECT_EQ(ReadFile(dir / "out"), random);
    WriteFile(dir / "no.zip", "not a zip file at all, just text");
    TUnZipThread none(dir / "no.zip", dir / "out2", nullptr);
    EXPECT_EQ(RunToEnd(none), 0x3008u);
    EXPECT_EQ(access((dir / "out2").c_str(), F_OK), -1);
}

TEST(UnpackCommands, NamesComeFromTheFileAndStayInTheTargetFolder) {
    TempDir dir;
    const std::string data = TextData(50000);
    ::mkdir((dir / "out").c_str(), 0755);
    // The stored name climbs two folders up; the command must keep just its last part, so the data
    // land in out/escape.txt.
    WriteFile(dir / "a.gze", MakeGze(data, kPassword, 2, "../../escape.txt"));
    WriteFile(dir / "plain", data);
    // With -n the header holds no name, so the target's name comes from the packed file's, less
    // its ending in capitals: Report.
    Tool("gzip -n -c '" + dir.Path() + "/plain' > '" + dir.Path() + "/Report.GZ'");
    WriteFile(dir / "b.enc", BuildEncHeader(0, false) + Encrypt(data, kPassword, 0));

    auto run = sltest::Run({XFER_PATH, "gunzip", dir / "a.gze", dir / "out", "-p", "wrong"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("Decryption failed"), std::string::npos) << run.Output;
    EXPECT_TRUE(FolderEntries(dir / "out").empty());

    run = sltest::Run({XFER_PATH, "gunzip", dir / "a.gze", dir / "out", "-p", kPassword});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(ReadFile(dir / "out/escape.txt"), data);
    run = sltest::Run({XFER_PATH, "gunzip", dir / "a.gze", dir / "out", "-p", kPassword});
    EXPECT_EQ(run.ExitCode, 1) << "an existing file needs -o";
    run = sltest::Run({XFER_PATH, "gunzip", "-o", dir / "a.gze", dir / "out", "-p", kPassword});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;

    run = sltest::Run({XFER_PATH, "gunzip", dir / "Report.GZ", dir / "out"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    run = sltest::Run({XFER_PATH, "decrypt", dir / "b.enc", dir / "out", "-p", kPassword});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(FolderEntries(dir / "out"), (std::vector<std::string>{"Report", "b", "escape.txt"}));
    EXPECT_EQ(ReadFile(dir / "out/Report"), data);
    EXPECT_EQ(ReadFile(dir / "out/b"), data);
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"Report.GZ", "a.gze", "b.enc", "out", "plain"}));
}

TEST(UnpackThreads, FullDiskEndsWithLowDiskSpaceAndNoTarget) {
    TempDir dir;
    const std::string data = TextData(300000);
    WriteFile(dir / "plain", data);
    Tool("gzip -c '" + dir.Path() + "/plain' > '" + dir.Path() + "/f.gz'");
    WriteFile(dir / "f.gze", MakeGze(data, kPassword, 1));
    WriteFile(dir / "f.enc", BuildEncHeader(1, false) + Encrypt(data, kPassword, 1));
    // Only the target's data fail; the scratch space of the decryption goes on.
    int writes = 0;
    // Returns the errno to inject, or 0 to let the step pass. The path matches the hidden .out
    // file in the target's folder that takes the data first. writes goes up only when the first
    // two conditions hold, so the third such write fails, and so do later ones until writes is set
    // back to 0 for the next thread.
    sltest::FaultGuard guard([&](std::string_view step, const std::string& path) {
        return step == "write" && path.find("/.out") != std::string::npos && ++writes > 2 ? ENOSPC
                                                                                          : 0;
    });
    TEncryption enc(kPassword, 0, 0x8000);
    {
        TGUnZipThread gz(dir / "f.gz", dir / "out", nullptr, 0x8000);
        EXPECT_EQ(RunToEnd(gz), 0x3107u);
    }
    writes = 0;
    {
        TGUnZipThread gze(dir / "f.gze", dir / "out", &enc, 0x8000);
        EXPECT_EQ(RunToEnd(gze), 0x3107u);
    }
    writes = 0;
    {
        TDecryptThread decrypt(dir / "f.enc", dir / "out", &enc, 0x8000);
        EXPECT_EQ(RunToEnd(decrypt), 0x6107u);
        EXPECT_FALSE(decrypt.SysErrorMsg().empty());
    }
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"f.enc", "f.gz", "f.gze", "plain"}));
}

TEST(UnpackThreads, PauseHoldsTheDecryption) {
    TempDir dir;
    const std::string data = RandomBytes(3000000, 5);
    WriteFile(dir / "f.gze", MakeGze(data, kPassword, 2));
    TEncryption enc(kPassword, 0, 0x1000);
    TGUnZipThread thread(dir / "f.gze", dir / "out", &enc, 0x1000);
    std::atomic<int64_t> decrypted{0};
    thread.SetOnProgress([&](TFileAction action, int64_t count, bool) {
        if (action == TFileAction::acDecrypt && count > 0)
            decrypted = count;
    });
    // Pausing before Start means the thread cannot finish ahead of the pause. The count after 200
    // ms may be 0 or more; what matters is that it stays the same for another 200 ms.
    thread.SetPaused(true);
    thread.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t held = decrypted;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(decrypted, held);
    EXPECT_FALSE(thread.Done());
    thread.SetPaused(false);
    // RunToEnd calls Start a second time here, so the test relies on that having no effect on a
    // thread already started.
    EXPECT_EQ(RunToEnd(thread), 0u);
    EXPECT_EQ(ReadFile(dir / "out"), data);
}

TEST(UnpackCommands, WindowsNamesBecomeUtf8) {
    TempDir dir;
    const std::string data = TextData(1000);
    // The main program on Windows stores this name in Windows-1252 with OS 0.
    std::string gz = BuildGzHeader("Grüße €.txt", 0);
    // FC, DF and 80 are ü, ß and € in Windows-1252, so the name shrinks from 15 bytes to 11. The
    // literal is split after DF because the e that follows would otherwise be read as another hex
    // digit.
    gz.replace(gz.find("Grüße €.txt"), std::string("Grüße €.txt").size(),
               "Gr\xFC\xDF"
               "e \x80.txt");
    // Byte 9 of a gzip header names the system that wrote the file; here it tells the reader how
    // the name is encoded.
    gz[9] = static_cast<char>(kGzOsAnsi);
    gz += RawDeflate(data) +
          Le32(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))) +
          Le32(uint32_t(data.size()));
    WriteFile(dir / "w.gz", gz);
    WriteFile(dir / "e.gze", MakeGze(data, kPassword, 3));
    TGzFileInfo info;
    ASSERT_TRUE(GetGzFileInfo(dir / "e.gze", info));
    EXPECT_TRUE(info.Encrypted);
    EXPECT_EQ(info.EncMode, 3);
    EXPECT_EQ(info.USize, static_cast<int64_t>(data.size()));
    const auto run = sltest::Run({XFER_PATH, "gunzip", dir / "w.gz", dir.Path()});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(ReadFile(dir / "Grüße €.txt"), data);
}
