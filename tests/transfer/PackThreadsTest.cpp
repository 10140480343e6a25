// The packing threads: what they write is read by the standard tools and by our own
// readers, byte for byte; failures leave no target behind and keep an old one.

#include "PackTestSupport.h"

#include "support/TestSupport.h"
#include "transfer/ParallelDeflate.h"
#include "transfer/UnpackThreads.h"
#include "transfer/WinCopyThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace sl;
using namespace packtest;

namespace {

// Our own readers take any password; the outside tools turn a password into bytes their
// own way, so theirs is plain ASCII.
const std::string kPassword = "Pa\xC3\x9F-w0rd";
// Used wherever 7zz or bsdtar has to open the file. ReadBack and UnpacksTo work with kPassword, so
// files packed with this one need a direct ReadZip call.
const std::string kToolPassword = "s3cret Pw";

enum class TFormat { gz, gze, enc, zip, zipStored, aesZip, copy };

struct TJob {
    TFormat Format;
    int KeyMode = 0; // for the encrypted formats
};

// The three zip kinds share ".zip". A test that keeps several of them for one source must add
// something to the name, or one replaces the other.
std::string Extension(TFormat f) {
    switch (f) {
    case TFormat::gz:
        return ".gz";
    case TFormat::gze:
        return ".gze";
    case TFormat::enc:
        return ".enc";
    case TFormat::copy:
        return ".copy";
    default:
        return ".zip";
    }
}

// The layout follows from two options: coCompress alone gives gzip, coZipCompress alone a stored
// zip entry, both a deflated one. ".enc" and a plain copy get neither and differ only in whether
// the thread is given a key; the same holds for ".gz" and ".gze".
TCopyOptions OptionsFor(TFormat f, bool verify) {
    TCopyOptions o{coOverwrite, coTimeStamp, coAttributes};
    if (f == TFormat::gz || f == TFormat::gze || f == TFormat::zip || f == TFormat::aesZip)
        o += coCompress;
    if (f == TFormat::zip || f == TFormat::zipStored || f == TFormat::aesZip)
        o += coZipCompress;
    if (verify)
        o += coVerify;
    return o;
}

// Decides whether a thread is given a TEncryption. It must agree with OptionsFor, as the same
// options without a key give another format.
bool Encrypted(TFormat f) {
    return f == TFormat::gze || f == TFormat::enc || f == TFormat::aesZip;
}

std::string ReadBack(TFormat f, const std::string& path) {
    switch (f) {
    case TFormat::gz:
    case TFormat::gze:
        return ReadGz(path, kPassword);
    case TFormat::enc:
        return ReadEnc(path, kPassword);
    case TFormat::copy:
        return sltest::ReadFile(path);
    default:
        return ReadZip(path, kPassword);
    }
}

// Packs source into target with a TWinCopyThread; the word it ends with.
TFileErrorCode Pack(const std::string& source, const std::string& target, TJob job,
                    bool verify = true, int* ratio = nullptr,
                    const std::string& password = kPassword) {
    // Declared before the thread, which gets a bare pointer to it, so the key is destroyed after
    // the thread.
    std::unique_ptr<TEncryption> crypt;
    if (Encrypted(job.Format))
        crypt = std::make_unique<TEncryption>(password, job.KeyMode, 0x10000);
    TWinCopyThread t(source, target, crypt.get(), OptionsFor(job.Format, verify), true, 0x40000);
    const TFileErrorCode word = RunToEnd(t);
    if (ratio)
        *ratio = t.Ratio();
    return word;
}

} // namespace

// ---- outside proofs ------------------------------------------------------------------

// python3 -m zipfile -t for each file in one interpreter; it exits with 0 even for a
// corrupt entry, so its words are what count.
const char* const kPythonZipTest =
    "import sys,zipfile,io,contextlib\n"
    "for f in sys.argv[1:]:\n"
    "  out=io.StringIO()\n"
    "  with contextlib.redirect_stdout(out): zipfile.main(['-t',f])\n"
    "  if out.getvalue()!='Done testing\\n': print('FAILED:',f,out.getvalue()); sys.exit(1)\n";

// Five sizes are packed as gzip and as four kinds of zip, then outside tools read them. 19 and 20
// lie on either side of the size where AES entries change their version, and the last size is one
// byte over a megabyte, where deflating is spread over processors. The shell script is only
// collected in the loop and runs once at the end.
TEST(PackThreads, StandardToolsReadWhatWeWrite) {
    sltest::TempDir dir;
    // One run of each tool over all files where the tool takes several (their start-up
    // is what costs); a failure names the command.
    std::string script = "set -u; fail=0\n";
    // Adds a line that sets fail when its command does not succeed and lets the later lines run.
    // For a pipeline the shell takes the status of the last command, so it is cmp that decides
    // there.
    const auto check = [&script](const std::string& line) {
        script += line + " >/dev/null 2>&1 || { echo FAILED: " + line + "; fail=1; }\n";
    };
    std::string plainZips;
    for (const size_t size : {size_t(0), size_t(1), size_t(19), size_t(20), size_t(1 << 20) + 1}) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        sltest::WriteFile(dir / name, Pattern(size, static_cast<unsigned>(size)));
        ASSERT_EQ(Pack(dir / name, dir / (name + ".gz"), {TFormat::gz}, false), 0u);
        ASSERT_EQ(Pack(dir / name, dir / (name + ".d.zip"), {TFormat::zip}, false), 0u);
        ASSERT_EQ(Pack(dir / name, dir / (name + ".s.zip"), {TFormat::zipStored}, false), 0u);
        ASSERT_EQ(Pack(dir / name, dir / (name + ".a3.zip"), {TFormat::aesZip, 3}, false, nullptr,
                       kToolPassword),
                  0u);
        ASSERT_EQ(Pack(dir / name, dir / (name + ".a1.zip"), {TFormat::aesZip, 1}, false, nullptr,
                       kToolPassword),
                  0u);
        check("gzip -dc " + name + ".gz | cmp - " + name);
        for (const std::string& zip : {name + ".d.zip", name + ".s.zip"}) {
            check("bsdtar -tf " + zip);
            check("bsdtar -xOf " + zip + " | cmp - " + name);
            // Collects the unencrypted archives for the Python check, which is given no password.
            plainZips += " " + zip;
        }
        for (const std::string& zip : {name + ".a3.zip", name + ".a1.zip"})
            check("bsdtar -xOf " + zip + " --passphrase '" + kToolPassword + "' | cmp - " + name);
    }
    check("gzip -t *.gz");
    check("pigz -t *.gz");
    // The quotes leave the pattern to unzip itself. It matches the ".d.zip" and ".s.zip" names and
    // passes over the AES ones.
    check("unzip -tq '*.[ds].zip'");
    // The Python program travels in the environment variable PYTEST, so its own quotes need no
    // escaping inside the shell script.
    check(std::string("python3 -c \"$PYTEST\"") + plainZips);
    // Plain entries ignore the password.
    check("7zz t -an '-ai!*.zip' -p'" + kToolPassword + "'");
    script += "exit $fail\n";
    const auto run =
        sltest::Run({"sh", "-c", script}, {std::string("PYTEST=") + kPythonZipTest}, dir.Path());
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // 7-Zip tested every archive.
    const auto count = sltest::Run(
        {"sh", "-c",
         "7zz t -an '-ai!*.zip' -p'" + kToolPassword + "' | grep -c '^Testing archive'"},
        {}, dir.Path());
    // Five sizes times four kinds of zip make 20 archives. The count guards against a pattern that
    // matches too few files and still ends with success. It changes with the list of sizes or
    // kinds above.
    EXPECT_EQ(count.Output, "20\n");
}

// Files of a megabyte and more are deflated on every processor: every tool reads what
// that writes, and one worker or all give the same data back.
TEST(PackThreads, StandardToolsReadWhatEveryProcessorPacks) {
    sltest::TempDir dir;
    // 5 MiB and 333 bytes: well above a megabyte, and not a multiple of a round block size, so the
    // last part is a short one.
    const std::string data = Pattern((5 << 20) + 333, 4);
    sltest::WriteFile(dir / "big.bin", data);
    std::string script = "set -u; fail=0\n";
    const auto check = [&script](const std::string& line) {
        script += line + " >/dev/null 2>&1 || { echo FAILED: " + line + "; fail=1; }\n";
    };
    for (const unsigned workers : {1u, 8u}) {
        SetDeflateWorkers(workers);
        const std::string w = std::to_string(workers);
        for (const TJob job : {TJob{TFormat::gz}, TJob{TFormat::zip}, TJob{TFormat::aesZip, 3},
                               TJob{TFormat::gze, 1}}) {
            // Extension gives ".zip" for both zip kinds. The addition keeps them apart as big1.zip
            // and big1.zip.aes.zip, the names used by the commands below.
            const std::string name = "big" + w + Extension(job.Format) +
                                     (job.Format == TFormat::aesZip ? ".aes.zip" : "");
            // ".gze" is opened by our own reader alone and may have the password with bytes beyond
            // ASCII; the AES zip goes to 7zz. Both choices are strings that live as long as the
            // program, so the reference stays valid.
            const std::string& password =
                Encrypted(job.Format) && job.Format != TFormat::gze ? kToolPassword : kPassword;
            ASSERT_EQ(Pack(dir / "big.bin", dir / name, job, true, nullptr, password), 0u) << name;
            if (job.Format == TFormat::gze)
                EXPECT_TRUE(ReadGz(dir / name, kPassword) == data) << name;
            else if (job.Format == TFormat::aesZip)
                EXPECT_TRUE(ReadZip(dir / name, kToolPassword) == data) << name;
            else
                EXPECT_TRUE(ReadBack(job.Format, dir / name) == data) << name;
        }
        check("gzip -t big" + w + ".gz");
        check("pigz -t big" + w + ".gz");
        check("gzip -dc big" + w + ".gz | cmp - big.bin");
        check("unzip -tq big" + w + ".zip");
        check("7zz t big" + w + ".zip.aes.zip -p'" + kToolPassword + "'");
        check("7zz x -so big" + w + ".zip.aes.zip -p'" + kToolPassword + "' | cmp - big.bin");
    }
    // The worker count does not belong to one thread object and outlives the loop; 0 replaces the
    // 8 of the last round before other tests pack.
    SetDeflateWorkers(0);
    script += "exit $fail\n";
    const auto run = sltest::Run({"sh", "-c", script}, {}, dir.Path());
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
}

// The ".enc" record is the record of an AES zip entry: wrapped as a stored AE-2 entry it
// extracts with 7-Zip.
TEST(PackThreads, EncRecordExtractsAsAesZipEntry) {
    sltest::TempDir dir;
    const std::string data = Pattern(100000, 9);
    sltest::WriteFile(dir / "plain", data);
    ASSERT_EQ(
        Pack(dir / "plain", dir / "plain.enc", {TFormat::enc, 2}, true, nullptr, kToolPassword),
        0u);
    const std::string enc = sltest::ReadFile(dir / "plain.enc");
    // Cuts off the 10-byte ".enc" header. What is left goes into the zip unchanged, so it has to
    // be a complete AES record by itself.
    const std::string record = enc.substr(10);

    // The 2 is the key mode and must match the one used for packing, as the zip header tells 7zz
    // how long the key is.
    TZipWriteEntry e = MakeZipWriteEntry("inner.bin", data.size(), false, 2, 1700000000, 0x20);
    // AE-2 fits because ".enc" brings no CRC that the entry could state. The method is stored,
    // since the record holds the data without deflating them.
    e.AesVersion = 2;
    e.AesMethod = kZipStored;
    e.CSize = record.size();
    e.USize = data.size();
    std::string zip = BuildZipLocalHeader(e);
    // The local header is built first and its sizes are put in afterwards by overwriting. The
    // patch replaces as many bytes as it brings, so the header keeps its length and the record
    // still follows directly.
    const TZipLocalPatch sizes = ZipSizesPatch(e);
    zip.replace(static_cast<size_t>(sizes.Offset), sizes.Bytes.size(), sizes.Bytes);
    zip += record;
    // zip.size() is taken before the directory is appended. It is the length of header plus record
    // and so the offset at which the directory starts.
    zip += BuildZipDirectory(e, zip.size());
    sltest::WriteFile(dir / "wrapped.zip", zip);

    const auto run = sltest::Run(
        {"7zz", "x", "-y", "-p" + kToolPassword, "-o" + (dir / "out"), dir / "wrapped.zip"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(sltest::ReadFile(dir / "out/inner.bin") == data);
}

// ---- round trips ---------------------------------------------------------------------

// Unpacks a target with our unpacking thread of its kind; whether that gives the data.
bool UnpacksTo(TFormat f, const std::string& path, const std::string& out,
               const std::string& data) {
    // A plain copy has nothing to unpack and is compared directly; out is not created.
    if (f == TFormat::copy)
        return FileEquals(path, data);
    // The key is made with mode 0 while the jobs pack with 1 to 3, so the unpacking thread has to
    // take the mode from the file.
    TEncryption crypt(kPassword, 0, 0x10000);
    TEncryption* key = Encrypted(f) ? &crypt : nullptr;
    std::unique_ptr<TCopyThread> t;
    if (f == TFormat::gz || f == TFormat::gze)
        t = std::make_unique<TGUnZipThread>(path, out, key);
    else if (f == TFormat::enc)
        t = std::make_unique<TDecryptThread>(path, out, key);
    else
        t = std::make_unique<TUnZipThread>(path, out, key);
    EXPECT_EQ(RunToEnd(*t), 0u) << t->SysErrorMsg();
    const bool same = FileEquals(out, data);
    // Each job unpacks to the same name, so the file has to go before the next one. The folder
    // check at the end of the round trips also counts on it.
    std::remove(out.c_str());
    return same;
}

TEST(PackThreads, RoundTripsThroughOurReaders) {
    sltest::TempDir dir;
    const TJob jobs[] = {{TFormat::gz},        {TFormat::gze, 1}, {TFormat::gze, 2},
                         {TFormat::gze, 3},    {TFormat::enc, 3}, {TFormat::zip},
                         {TFormat::aesZip, 2}, {TFormat::copy}};
    // Covers the empty file, both sides of the AES version limit at 20 bytes, both sides of the
    // megabyte, and 60 MiB for a run over many buffers.
    const size_t sizes[] = {0, 1, 19, 20, 1 << 20, (1 << 20) + 1, 60 << 20};
    for (const size_t size : sizes) {
        const std::string data = Pattern(size, static_cast<unsigned>(size + 3));
        const std::string source = dir / "source.dat";
        sltest::WriteFile(source, data);
        for (const TJob& job : jobs) {
            SCOPED_TRACE(std::to_string(size) + " bytes as " + Extension(job.Format) + " " +
                         std::to_string(job.KeyMode));
            const std::string target = dir / ("target" + Extension(job.Format));
            // Verification reads every target back as well, except the largest.
            int ratio = 0;
            ASSERT_EQ(Pack(source, target, job, size < (60 << 20), &ratio), 0u);
            EXPECT_TRUE(UnpacksTo(job.Format, target, dir / "unpacked", data));
            if (size == 0) {
                // An empty source has no quotient of packed to unpacked size, so a fixed 1000 is
                // expected, for a plain copy as well as for the packed formats.
                EXPECT_EQ(ratio, 1000);
            }
            std::remove(target.c_str());
        }
    }
    // Targets and unpacked files were removed in the loop. Anything but the source here would be a
    // temporary file that a thread left behind.
    EXPECT_EQ(sltest::FolderEntries(dir.Path()), std::vector<std::string>{"source.dat"});
}

// gzip header: the suite's sub-fields, the stored name and the time; Ratio and Crc.
TEST(PackThreads, GzipHeaderRatioAndCrc) {
    sltest::TempDir dir;
    const std::string data(200000, 'x');
    sltest::WriteFile(dir / "Gr\xC3\xBC\xC3\x9F.txt", data);
    // The first entry is the access time, the second the modification time. A known value lets the
    // header's time field be compared exactly.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "Gr\xC3\xBC\xC3\x9F.txt").c_str(), times, 0), 0);
    TGZipThread t(dir / "Gr\xC3\xBC\xC3\x9F.txt", dir / "out.gz", nullptr);
    t.SetCompressionLevel(9);
    ASSERT_EQ(RunToEnd(t), 0u);
    EXPECT_EQ(t.Crc(), Crc(data));
    // 200000 equal bytes shrink to a tiny fraction, so the ratio must be small, yet it must not
    // come out as 0.
    EXPECT_GT(t.Ratio(), 0);
    EXPECT_LT(t.Ratio(), 10);
    EXPECT_EQ(t.ErrorType(), errGZip);

    std::string name;
    EXPECT_TRUE(ReadGz(dir / "out.gz", {}, &name) == data);
    EXPECT_EQ(name, "Gr\xC3\xBC\xC3\x9F.txt");
    const std::string gz = sltest::ReadFile(dir / "out.gz");
    // Two bytes of gzip signature, method 8 for deflate, then the flags: 0x0C is 0x04 for an extra
    // field plus 0x08 for a stored name.
    EXPECT_EQ(gz.substr(0, 4), std::string("\x1F\x8B\x08\x0C", 4));
    EXPECT_EQ(Le32(gz, 4), 1700000000u);
    EXPECT_EQ(gz[9], 11); // a name beyond ASCII: UTF-8
    // The extra field begins with its length, 0x14 = 20. A sub-field with a 2-byte id and the
    // length 0x10 = 16 follows, and 4 + 16 fills the 20 exactly.
    EXPECT_EQ(gz.substr(10, 6), std::string("\x14\0\x01\0\x10\0", 6));
    // gzip -N restores the stored name and time.
    const auto run =
        sltest::Run({"sh", "-c", "mkdir n && cd n && gzip -dcN ../out.gz | wc -c"}, {}, dir.Path());
    EXPECT_EQ(run.Output, "200000\n");
}

// Below 20 bytes an AES entry is AE-2 and keeps no CRC; from 20 bytes on it is AE-1.
TEST(PackThreads, AesVersionAndCrcBySize) {
    sltest::TempDir dir;
    // The two sizes are direct neighbours at the limit, so a comparison that is off by one fails
    // for one of them.
    for (const size_t size : {size_t(19), size_t(20)}) {
        const std::string data = Pattern(size);
        sltest::WriteFile(dir / "src", data);
        ASSERT_EQ(Pack(dir / "src", dir / "a.zip", {TFormat::aesZip, 1}), 0u);
        TZipFileInfo info;
        EXPECT_TRUE(ReadZip(dir / "a.zip", kPassword, &info) == data);
        EXPECT_EQ(info.AesVersion, size < 20 ? 2 : 1);
        // For AE-1 ReadZip has already compared the CRC with the data. For AE-2 it skips that
        // check, so the 0 is verified here.
        EXPECT_EQ(info.Crc, size < 20 ? 0u : Crc(data));
        EXPECT_EQ(info.Flag, 0x81);
        std::remove((dir / "a.zip").c_str());
    }
}

// Times that the fields cannot hold: gzip and ".enc" store 0 for a time outside 32 bits,
// zip clamps its DOS date to 1980-2107.
TEST(PackThreads, TimesOutsideTheFields) {
    sltest::TempDir dir;
    struct Case {
        int64_t Time;
        uint32_t Stored; // gzip and ".enc"
        unsigned DosYear;
    };
    // 7258118400 is above the 32-bit maximum of 4294967295 and -315619200 is negative, so both are
    // stored as 0. 1975 fits the 32-bit field but lies before 1980, where zip starts, so just its
    // DOS year is clamped.
    const Case cases[] = {{7258118400, 0, 127},      // 2200
                          {-315619200, 0, 0},        // 1960
                          {157766400, 157766400, 0}, // 1975
                          {1700000000, 1700000000, 43}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Time);
        sltest::WriteFile(dir / "src", "data");
        const timespec times[2] = {{c.Time, 0}, {c.Time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0), 0);
        for (const TFormat f : {TFormat::gz, TFormat::enc, TFormat::zip}) {
            const std::string target = dir / ("t" + Extension(f));
            ASSERT_EQ(Pack(dir / "src", target, {f, 1}, false), 0u);
            const std::string out = sltest::ReadFile(target);
            if (f == TFormat::zip) {
                // In a local header the time is at offset 10 and the date at 12, so the date forms
                // the upper half of this value. The year sits in its top 7 bits, counted from
                // 1980: 2023 gives 43, and 127 stands for 2107.
                EXPECT_EQ(Le32(out, 10) >> 25, c.DosYear);
            } else {
                // gzip and ".enc" both keep the time at offset 4, so one check serves the two.
                EXPECT_EQ(Le32(out, 4), c.Stored) << Extension(f);
            }
            std::remove(target.c_str());
        }
    }
}

// ---- the options ---------------------------------------------------------------------

TEST(WinCopyThread, OptionsChooseLayoutAndErrorType) {
    sltest::TempDir dir;
    const std::string data = Pattern(5000);
    sltest::WriteFile(dir / "src.txt", data);
    struct Case {
        TCopyOptions Options;
        bool Encrypt;
        TFileErrorCode Type;
        std::string Start; // the first bytes of the target
        uint16_t Method;   // zip only
    };
    const std::string gzip("\x1F\x8B\x08", 3);
    const std::string local("PK\x03\x04", 4);
    // With a key, coZipCompress gives an AES entry with or without coCompress. The encrypted gzip
    // row has the flags 0x2C, which is 0x0C with 0x20 added. The copy rows expect the source's own
    // first bytes, and coVerify must not change the layout.
    const Case cases[] = {
        {{coZipCompress}, false, errZip, local, kZipStored},
        {{coZipCompress, coCompress}, false, errZip, local, kZipDeflated},
        {{coZipCompress}, true, errZip, local, kZipAes},
        {{coZipCompress, coCompress}, true, errZip, local, kZipAes},
        {{coCompress}, false, errGZip, gzip + "\x0C", 0},
        {{coCompress}, true, errGZip, gzip + "\x2C", 0}, // compression wins: ".gze"
        {{}, true, errEncryptAction, "KVE", 0},
        {{}, false, errCopy, data.substr(0, 8), 0},
        {{coVerify}, false, errCopy, data.substr(0, 8), 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        TEncryption crypt(kPassword, 1, 4096);
        // The targets are called t0, t1 and so on, without an extension, so the layout can come
        // from nothing but the options and the key.
        const std::string target = dir / ("t" + std::to_string(n++));
        TWinCopyThread t(dir / "src.txt", target, c.Encrypt ? &crypt : nullptr, c.Options);
        // Checked before the thread runs: the error type has to be settled by the constructor.
        EXPECT_EQ(t.ErrorType(), c.Type);
        ASSERT_EQ(RunToEnd(t), 0u);
        const std::string out = sltest::ReadFile(target);
        EXPECT_EQ(out.substr(0, c.Start.size()), c.Start);
        if (c.Start == local) {
            TZipFileInfo info;
            EXPECT_TRUE(ReadZip(target, kPassword, &info) == data);
            EXPECT_EQ(info.Method, c.Method);
            if (c.Encrypt) {
                EXPECT_EQ(info.AesMethod, kZipDeflated); // always deflated with a key
            }
        }
    }
}

// A copy by the kernel, when asked for, comes before any packing; with verification it
// is our own checked copy.
TEST(WinCopyThread, KernelCopyComesFirst) {
    sltest::TempDir dir;
    const std::string data = Pattern(300000);
    sltest::WriteFile(dir / "src", data);
    for (const bool verify : {false, true}) {
        TCopyOptions options{coCompress, coZipCompress};
        if (verify)
            options += coVerify;
        TWinCopyThread t(dir / "src", dir / "dst", nullptr, options);
        // Set after construction and before the run. The comparison below is with the unpacked
        // data, so it fails if one of the two compress options still takes effect.
        t.ShellCopy = scmCopy;
        EXPECT_EQ(RunToEnd(t), 0u);
        EXPECT_TRUE(sltest::ReadFile(dir / "dst") == data);
        // coOverwrite is not among the options, so the second round needs the name to be free.
        std::remove((dir / "dst").c_str());
    }
}

TEST(WinCopyThread, OptionsSetTheThreadsFields) {
    // 0x1FFF has the lowest 13 bits set, one for each option.
    const TCopyOptions all = TCopyOptions::FromMask(0x1FFF);
    // The paths do not exist and the threads are not run. Construction must therefore manage
    // without opening either file.
    TWinCopyThread path("/nonexistent/a", "/nonexistent/b", nullptr, all);
    EXPECT_TRUE(path.ZipCompress());
    EXPECT_TRUE(path.Compress());
    EXPECT_TRUE(path.Verify());
    EXPECT_TRUE(path.Overwrite && path.CopyStorage && path.CopyAltStreams && path.CopyPermissions &&
                path.CopyAttr && path.CopyTimeStamp && path.CopyCreationTime && path.CheckTime &&
                path.ResetArchiveBit);
    TWinCopyThread none("/nonexistent/a", "/nonexistent/b", nullptr, TCopyOptions{});
    EXPECT_FALSE(none.Overwrite || none.CopyStorage || none.CopyAltStreams ||
                 none.CopyPermissions || none.CopyAttr || none.CopyTimeStamp ||
                 none.CopyCreationTime || none.CheckTime || none.ResetArchiveBit);

    // A stream source takes only what applies to it.
    auto stream = std::make_shared<TDeviceStream>(10, 10);
    // A stream source can be neither read a second time nor asked for a file's attributes,
    // permissions or storage, so those options must stay off although the mask has them set.
    TWinCopyThread device(DeviceSource(stream, "d", 10, 0), "/nonexistent/b", nullptr, all);
    EXPECT_TRUE(device.ZipCompress() && device.Compress() && device.Overwrite &&
                device.CopyTimeStamp && device.CopyCreationTime && device.CheckTime);
    EXPECT_FALSE(device.Verify() || device.CopyStorage || device.CopyAltStreams ||
                 device.CopyPermissions || device.CopyAttr || device.ResetArchiveBit);
    // 0x801 is 0x800 + 1, one bit for each of the two options. This pins down their bit positions,
    // which matter to whoever passes a mask as a number.
    EXPECT_EQ(TCopyOptions({coCompress, coNoCache}).Mask(), 0x801);
}

// ---- stream sources ------------------------------------------------------------------

TEST(WinCopyThread, StreamSourcesInShortPiecesAndOddBufferSizes) {
    sltest::TempDir dir;
    const std::string data = Pattern(300001, 4);
    // 0, a negative number, 1 and 1 GiB are no sensible buffer sizes. The thread has to cope with
    // each and still write the same data.
    for (const int bufferSize : {0, -5, 1, 4096, 1 << 30}) {
        for (const TFormat f : {TFormat::gz, TFormat::zip, TFormat::copy, TFormat::enc}) {
            SCOPED_TRACE(std::to_string(bufferSize) + Extension(f));
            // A device stream cannot be set back to its start, so each run needs a new one. The
            // target name is reused, which coOverwrite from OptionsFor allows.
            auto stream = std::make_shared<TDeviceStream>(data, 777);
            TEncryption crypt(kPassword, 3, 4096);
            const std::string target = dir / ("s" + Extension(f));
            TWinCopyThread t(DeviceSource(stream, "dev.bin", int64_t(data.size()), bufferSize),
                             target, f == TFormat::enc ? &crypt : nullptr, OptionsFor(f, false));
            ASSERT_EQ(RunToEnd(t), 0u);
            EXPECT_TRUE(ReadBack(f, target) == data);
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            // The time comes from the time stamps that DeviceSource filled in, since a stream has
            // no file to take it from.
            EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
        }
    }
}

TEST(WinCopyThread, StreamSourceShorterThanAnnouncedFails) {
    sltest::TempDir dir;
    for (const TFormat f : {TFormat::gz, TFormat::zip, TFormat::copy}) {
        auto stream = std::make_shared<TDeviceStream>(500, 100, 'a');
        // The source announces 1000 bytes, but the stream ends after 500. Taking that early end
        // for the normal one would leave a short file that looks complete.
        TWinCopyThread t(DeviceSource(stream, "short", 1000, 4096), dir / "short", nullptr,
                         OptionsFor(f, false));
        const TFileErrorCode word = RunToEnd(t);
        EXPECT_EQ(word, t.ErrorType() | errError | errRead) << Extension(f);
        EXPECT_NE(t.SysErrorMsg(), "");
        EXPECT_TRUE(sltest::FolderEntries(dir.Path()).empty());
    }
}

TEST(WinCopyThread, StreamSourceGetsNoAttributes) {
    sltest::TempDir dir;
    auto stream = std::make_shared<TDeviceStream>(10, 10, 'z');
    TFileData source = DeviceSource(stream, "ro", 10, 0);
    source.FileAttr = faReadOnly | faArchive;
    TWinCopyThread t(source, dir / "ro", nullptr, {coAttributes, coTimeStamp});
    ASSERT_EQ(RunToEnd(t), 0u);
    struct stat st {};
    ASSERT_EQ(stat((dir / "ro").c_str(), &st), 0);
    // The source is marked read-only and coAttributes is set, yet the owner can still write:
    // attributes are not applied for a stream source.
    EXPECT_TRUE(st.st_mode & S_IWUSR);

    // A file source with the option does get them.
    sltest::WriteFile(dir / "file", "x");
    ASSERT_EQ(chmod((dir / "file").c_str(), 0444), 0);
    TWinCopyThread f(dir / "file", dir / "file.copy", nullptr, {coAttributes});
    ASSERT_EQ(RunToEnd(f), 0u);
    ASSERT_EQ(stat((dir / "file.copy").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IWUSR);
}

// 0xFF000001 zero bytes from a device: the Zip64 layout, which unzip and python3 accept.
TEST(WinCopyThread, LargeStreamSourceGivesZip64) {
    sltest::TempDir dir;
    // 4278190081 is still below 2^32, so plain 32-bit fields could hold it. Zip64 is nevertheless
    // expected at this size, which leaves room before the fields would really overflow.
    const uint64_t size = 0xFF000001;
    auto stream = std::make_shared<TDeviceStream>(size, 1 << 20);
    TWinCopyThread t(DeviceSource(stream, "zeros.bin", int64_t(size), 4 << 20), dir / "big.zip",
                     nullptr, {coZipCompress, coCompress});
    t.SetCompressionLevel(3);
    ASSERT_EQ(RunToEnd(t), 0u) << t.SysErrorMsg();

    TExtFileStream in(dir / "big.zip", TFileMode::fmOpenRead);
    TZipFileInfo info;
    ASSERT_TRUE(ReadZipLocalHeader(in, info));
    // The reader must return the true 64-bit size from the Zip64 field, not the 0xFFFFFFFF that
    // stands in the plain header.
    EXPECT_EQ(info.USize, size);
    EXPECT_EQ(info.Crc, t.Crc());
    const std::string head = sltest::ReadFile(dir / "big.zip").substr(0, 30);
    // Offset 4 is the version needed to extract; 45 means 4.5, the first with Zip64. Offsets 18
    // and 22 are the packed and unpacked sizes, and all bits set refers the reader to the Zip64
    // field.
    EXPECT_EQ(head[4], 45);
    EXPECT_EQ(Le32(head, 18), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(head, 22), 0xFFFFFFFFu);

    // Both readers at once: each inflates 4 GiB.
    const auto run = sltest::Run(
        {"sh", "-c",
         "unzip -tq big.zip > u.log 2>&1 & python3 -m zipfile -t big.zip > p.log 2>&1; p=$?; "
         "wait $!; u=$?; cat u.log p.log; echo \"unzip=$u python=$p\""},
        {}, dir.Path());
    // python3 exits with 0 even for a corrupt entry: its words count.
    EXPECT_NE(run.Output.find("Done testing\nunzip=0 python=0"), std::string::npos) << run.Output;
    // Python prints "Done testing" after a corrupt entry too, so that text alone proves little.
    // The check above finds it directly before the exit codes because p.log is printed last.
    EXPECT_EQ(run.Output.find("corrupted"), std::string::npos) << run.Output;
}

// ---- failures ------------------------------------------------------------------------

// The temporary target vanishes before it is read back: 26 attempts, then the system's
// text with the time waited.
TEST(WinCopyThread, VerifyOfVanishedTargetWaitsAndSays) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "src", Pattern(1000));
    sltest::WriteFile(dir / "dst.gz", "old");
    // Atomic, since the hook is called from whichever thread opens the file.
    std::atomic<int> opens{0};
    sltest::FaultGuard fault([&](std::string_view step, const std::string& path) {
        // The temporary name contains "dst.gz" as well, so looking for that part catches it.
        // Creating the file must not count as "open": the run is expected to get as far as the
        // verification.
        if (step == "open" && path.find("dst.gz") != std::string::npos) {
            ++opens;
            return ENOENT;
        }
        return 0;
    });
    TWinCopyThread t(dir / "src", dir / "dst.gz", nullptr, {coCompress, coVerify, coOverwrite});
    t.VerifyDelay = 1;
    EXPECT_EQ(RunToEnd(t), errGZip | errError | errVerifyOpen);
    EXPECT_EQ(opens.load(), 26);
    const std::string& text = t.SysErrorMsg();
    EXPECT_NE(text.find("dst.gz"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" (1000ms)")) << text;
    // The old file survives because the temporary one takes its place only after the verification
    // has succeeded.
    EXPECT_EQ(sltest::ReadFile(dir / "dst.gz"), "old");
    EXPECT_EQ(sltest::FolderEntries(dir.Path()), (std::vector<std::string>{"dst.gz", "src"}));
}

// A target that cannot be read back fails its verification for every layout; nothing
// takes the old target's place.
TEST(WinCopyThread, UnreadableTargetFailsVerification) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "src", Pattern(100000));
    sltest::FaultGuard fault([](std::string_view step, const std::string& path) {
        // "/.dst" matches the temporary file, whose name starts with a dot. The finished name has
        // none, so the old target can still be read for the comparison below.
        return step == "read" && path.find("/.dst") != std::string::npos ? EIO : 0;
    });
    for (const TFormat f : {TFormat::gz, TFormat::gze, TFormat::enc, TFormat::zip,
                            TFormat::zipStored, TFormat::aesZip, TFormat::copy}) {
        SCOPED_TRACE(Extension(f));
        const std::string target = dir / ("dst" + Extension(f));
        sltest::WriteFile(target, "old");
        std::unique_ptr<TEncryption> crypt;
        if (Encrypted(f))
            crypt = std::make_unique<TEncryption>(kPassword, 3, 4096);
        TWinCopyThread t(dir / "src", target, crypt.get(), OptionsFor(f, true));
        const TFileErrorCode word = RunToEnd(t);
        // A header that cannot be read back gives the reader's code, the data the
        // verification's.
        EXPECT_TRUE(word == (t.ErrorType() | errError | errVerify) ||
                    word == (t.ErrorType() | errRead) || word == (t.ErrorType() | errHeader))
            << std::hex << word;
        EXPECT_TRUE(sltest::ReadFile(target) == "old");
        std::remove(target.c_str());
    }
    EXPECT_EQ(sltest::FolderEntries(dir.Path()), std::vector<std::string>{"src"});
}

// A full disk while the data or the zip directory are written: the disk-full code, the
// old target kept, no temporary file left.
TEST(WinCopyThread, FullDiskGivesDiskFullAndKeepsOldTarget) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "src", Pattern(300000));
    for (const TFormat f :
         {TFormat::gz, TFormat::gze, TFormat::enc, TFormat::zip, TFormat::aesZip, TFormat::copy}) {
        SCOPED_TRACE(Extension(f));
        const std::string target = dir / ("dst" + Extension(f));
        // Count the writes of a good run, then fail the first and the last one (the zip
        // directory, the gzip sizes).
        std::atomic<int> writes{0};
        {
            // The hook counts and returns 0, so this run is not disturbed. Its scope ends before
            // the failing hook is installed.
            sltest::FaultGuard count([&](std::string_view step, const std::string& path) {
                if (step == "write" && path.find("/.dst") != std::string::npos)
                    ++writes;
                return 0;
            });
            ASSERT_EQ(Pack(dir / "src", target, {f, 1}, false), 0u);
        }
        const int total = writes.load();
        // Replaces the good result of the counting run, so that a target touched by a failed run
        // can be told from one that was kept.
        sltest::WriteFile(target, "old");
        for (const int failing : {1, total}) {
            std::atomic<int> n{0};
            sltest::FaultGuard full([&](std::string_view step, const std::string& path) {
                // The counter is last in the condition and so moves only for writes to the
                // temporary file. Exactly one write fails and later ones would succeed, so the
                // thread has to keep the first error and not write on as if nothing had happened.
                if (step == "write" && path.find("/.dst") != std::string::npos && ++n == failing)
                    return ENOSPC;
                return 0;
            });
            std::unique_ptr<TEncryption> crypt;
            if (Encrypted(f))
                crypt = std::make_unique<TEncryption>(kPassword, 1, 4096);
            // The last write is hit only if this run writes as often as the counted one. Source,
            // options and the last two arguments therefore have to stay the same as in Pack.
            TWinCopyThread t(dir / "src", target, crypt.get(), OptionsFor(f, false), true, 0x40000);
            EXPECT_EQ(RunToEnd(t), t.ErrorType() | errError | errDiskFull)
                << failing << "/" << total;
            EXPECT_TRUE(sltest::ReadFile(target) == "old");
        }
        std::remove(target.c_str());
        EXPECT_EQ(sltest::FolderEntries(dir.Path()), std::vector<std::string>{"src"});
    }
}

TEST(WinCopyThread, CancelLeavesNothingAndExistingTargetStops) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "src", Pattern(3 << 20));
    for (const TFormat f : {TFormat::gz, TFormat::zip, TFormat::enc, TFormat::copy}) {
        SCOPED_TRACE(Extension(f));
        TEncryption crypt(kPassword, 2, 4096);
        TWinCopyThread t(dir / "src", dir / "dst", Encrypted(f) ? &crypt : nullptr,
                         OptionsFor(f, true), true, 0x10000);
        std::vector<TFileAction> announced;
        t.SetOnProgress([&](TFileAction a, int64_t count, bool) {
            // A negative count announces the start of an action; other counts are progress. The
            // source has 3 MiB and the cancel comes after the first, so the thread is stopped in
            // the middle of its work.
            if (count < 0)
                announced.push_back(a);
            else if (count > (1 << 20))
                t.CancelThread();
        });
        // A cancel is reported without errError, unlike the failures in the tests above.
        EXPECT_EQ(RunToEnd(t), t.ErrorType() | errUserBreak);
        // Has to be an ASSERT, as the next check reads the first element.
        ASSERT_FALSE(announced.empty());
        EXPECT_EQ(announced[0], f == TFormat::enc    ? TFileAction::acEncrypt
                                : f == TFormat::copy ? TFileAction::acCopy
                                                     : TFileAction::acCompress);
        EXPECT_EQ(sltest::FolderEntries(dir.Path()), std::vector<std::string>{"src"});
    }
    // Without overwrite an existing target stays and the creation fails.
    sltest::WriteFile(dir / "dst", "old");
    // coOverwrite is missing from the options, and the "dst" written just above is in the way.
    TWinCopyThread t(dir / "src", dir / "dst", nullptr, {coCompress});
    EXPECT_EQ(RunToEnd(t), errGZip | errError | errCreate);
    EXPECT_EQ(sltest::ReadFile(dir / "dst"), "old");
    // A missing source.
    TWinCopyThread m(dir / "missing", dir / "m", nullptr, {coZipCompress});
    EXPECT_EQ(RunToEnd(m), errZip | errError | errNotFound);
}

// ---- the driver ----------------------------------------------------------------------

TEST(PackThreads, XferPackingCommands) {
    sltest::TempDir dir;
    const std::string data = Pattern(70000, 5);
    sltest::WriteFile(dir / "in.txt", data);
    const std::string xfer = XFER_PATH;
    // Any exit code but 0 is a failure, and the program's output is shown with it. The test still
    // goes on, so the readers below may then throw for a missing file.
    const auto ok = [&](const std::vector<std::string>& args) {
        const auto run = sltest::Run(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
    };
    // The target is a folder; the program makes the name from the source and the format. With a
    // password the same gzip command gives ".gze", so the first two calls do not collide.
    ok({xfer, "gzip", dir / "in.txt", dir.Path(), "-v"});
    ok({xfer, "gzip", dir / "in.txt", dir.Path(), "-p", kPassword});
    ok({xfer, "zip", dir / "in.txt", dir.Path(), "-p", kPassword, "-v"});
    ok({xfer, "encrypt", dir / "in.txt", dir.Path(), "-p", kPassword});
    EXPECT_TRUE(ReadGz(dir / "in.txt.gz") == data);
    EXPECT_TRUE(ReadGz(dir / "in.txt.gze", kPassword) == data);
    EXPECT_TRUE(ReadZip(dir / "in.txt.zip", kPassword) == data);
    EXPECT_TRUE(ReadEnc(dir / "in.txt.enc", kPassword) == data);
    // An existing target needs -o; a stored entry with --store.
    auto run = sltest::Run({xfer, "zip", dir / "in.txt", dir.Path()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("Could not create file"), std::string::npos) << run.Output;
    // Replaces the encrypted archive from above with an unencrypted one, which is why it is read
    // back without a password.
    ok({xfer, "zip", "-o", "--store", dir / "in.txt", dir.Path()});
    TZipFileInfo info;
    EXPECT_TRUE(ReadZip(dir / "in.txt.zip", {}, &info) == data);
    EXPECT_EQ(info.Method, kZipStored);
    // Encrypting without a password is a mistake in the command line. It has its own exit code 64,
    // apart from the 1 of a job that failed.
    EXPECT_EQ(sltest::Run({xfer, "encrypt", dir / "in.txt", dir.Path()}).ExitCode, 64);
}
