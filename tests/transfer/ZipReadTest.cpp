// The zip reader against archives that other tools make: listed as 7-Zip lists them and
// extracted with the same content per file; and against damaged and hostile archives.

#include "TransferTestSupport.h"
#include "ZipTestSupport.h"

#include "foundation/FileUtils.h"
#include "support/TestSupport.h"
#include "transfer/FileErrors.h"
#include "transfer/ZipRead.h"
#include "transfer/ZipThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <zlib.h>

using namespace sl;
using namespace ziptest;

namespace {

const std::string kXfer = XFER_PATH;
const std::string kEncNameScript = std::string(FIXTURES_DIR) + "/zip/make_encname_zip.py";

std::string Lines(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// "path size" for each entry as 7-Zip lists it; folders without their trailing "/".
std::string SevenZipListing(const std::string& archive) {
    const auto run = sltest::Run({"7zz", "l", "-slt", "-p-", archive});
    std::vector<std::string> lines;
    std::istringstream in(run.Output);
    std::string line, path;
    bool entries = false;
    while (std::getline(in, line)) {
        if (line == "----------")
            entries = true;
        else if (entries && line.starts_with("Path = "))
            path = line.substr(7);
        else if (entries && line.starts_with("Size = "))
            lines.push_back(path + " " + line.substr(7));
    }
    return Lines(lines);
}

std::string OurListing(const std::string& archive, const std::string& password = {}) {
    std::vector<std::string> args = {kXfer, "list", archive};
    if (!password.empty())
        args.insert(args.end(), {"-p", password});
    const auto run = sltest::Run(args);
    std::vector<std::string> lines;
    std::istringstream in(run.Output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.rfind(' ');
        if (blank != std::string::npos && blank > 0 && line[blank - 1] == '/')
            line.erase(blank - 1, 1);
        lines.push_back(line);
    }
    return Lines(lines);
}

// The SHA-256 of every file and the list of folders below dir.
std::string TreeDigest(const std::string& dir) {
    const auto run = sltest::Run(
        {"sh", "-c",
         "find . -type f -print0 | sort -z | xargs -0r sha256sum; find . -type d | sort"},
        {}, dir);
    return run.Output;
}

sltest::TRunResult Unzip(const std::string& archive, const std::string& target,
                         const std::string& password = {}) {
    std::vector<std::string> args = {kXfer, "unzip", archive, target};
    if (!password.empty())
        args.insert(args.end(), {"-p", password});
    return sltest::Run(args);
}

std::string Pseudorandom(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    for (char& c : data) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return data;
}

std::string Text(size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + " of the text file\n";
    return text;
}

// A tree with a text file, an empty file, an empty folder, data that do not compress and a
// name beyond ASCII.
void MakeTree(const std::string& root) {
    std::filesystem::create_directories(root + "/sub/deeper");
    std::filesystem::create_directories(root + "/emptydir");
    sltest::WriteFile(root + "/a.txt", Text(3000));
    sltest::WriteFile(root + "/empty", "");
    sltest::WriteFile(root + "/sub/r.bin", Pseudorandom(150000, 7));
    sltest::WriteFile(root + "/sub/deeper/t.txt", Text(200));
    // zip stores it as UTF-8 without the flag (a Unix host), python with the flag.
    sltest::WriteFile(root + "/sub/Ärger – ☃.txt", "umlaut and snowman");
}

// Writes the files of a tree with python's zipfile: python3 - ARCHIVE SRC MODE, where
// MODE is deflate, stored, zip64 (forced Zip64 records) or pipe (to standard output,
// which cannot seek: data descriptors), bzip2.
const char* kPythonZip = R"(
import os, sys, zipfile
archive, src, mode = sys.argv[1:4]
method = {'stored': zipfile.ZIP_STORED, 'bzip2': zipfile.ZIP_BZIP2}.get(mode, zipfile.ZIP_DEFLATED)
out = sys.stdout.buffer if mode == 'pipe' else open(archive, 'wb')
with zipfile.ZipFile(out, 'w', method) as z:
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        rel = os.path.relpath(folder, src)
        if rel != '.':
            z.write(folder, rel)
        for name in sorted(files):
            path = os.path.join(folder, name)
            arc = os.path.normpath(os.path.join(rel, name))
            if mode == 'zip64':
                with open(path, 'rb') as f, z.open(arc, 'w', force_zip64=True) as w:
                    w.write(f.read())
            else:
                z.write(path, arc)
)";

struct TToolCase {
    const char* Name;
    std::string Command; // run by sh in the test folder; the tree is in "src"
};

// Each archive made from the tree lists as 7-Zip lists it and extracts to the same files.
void CheckToolCases(const sltest::TempDir& dir, const std::vector<TToolCase>& cases) {
    const std::string expected = TreeDigest(dir / "src");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        sltest::Run({"sh", "-c", "rm -rf x.z* out"}, {}, dir.Path());
        const auto made =
            sltest::Run({"sh", "-c", c.Command}, {std::string("PYZIP=") + kPythonZip}, dir.Path());
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        const std::string ours = OurListing(dir / "x.zip");
        EXPECT_EQ(ours, SevenZipListing(dir / "x.zip"));
        EXPECT_NE(ours.find("empty 0"), std::string::npos);
        const auto run = Unzip(dir / "x.zip", dir / "out");
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(TreeDigest(dir / "out"), expected);
    }
}

} // namespace

TEST(ZipRead, ArchivesOfPythonListAndExtractAlike) {
    sltest::TempDir dir;
    MakeTree(dir / "src");
    const std::string py = "python3 -c \"$PYZIP\" ";
    CheckToolCases(dir, {
                            {"python deflate", py + "x.zip src deflate"},
                            {"python stored", py + "x.zip src stored"},
                            {"python zip64", py + "x.zip src zip64"},
                            {"python pipe", py + "- src pipe | cat > x.zip"},
                        });
}

TEST(ZipRead, ArchivesOfZipListAndExtractAlike) {
    sltest::TempDir dir;
    MakeTree(dir / "src");
    CheckToolCases(dir, {
                            {"zip -r", "cd src && zip -qr ../x.zip ."},
                            {"zip -0", "cd src && zip -qr0 ../x.zip ."},
                            {"zip -s 64k", "cd src && zip -qr -s 64k ../x.zip ."},
                            {"zip -fz -s 64k", "cd src && zip -qr -fz -s 64k ../x.zip ."},
                            {"zip -z", "cd src && echo 'an archive comment' | zip -qrz ../x.zip ."},
                        });

    // The split archive without its first segment: the entries there give the segment
    // error; the directory (in the last segment) still lists.
    sltest::Run(
        {"sh", "-c", "rm -rf x.z* out && cd src && zip -qr -s 64k ../x.zip . && rm ../x.z01"}, {},
        dir.Path());
    {
        TZipRead zip(dir / "x.zip");
        zip.ReadDirectory();
        EXPECT_GT(zip.NumberOfSegments(), 1);
        const auto& list = zip.Directory();
        const auto first = std::find_if(list.begin(), list.end(), [](const TPkHeader& h) {
            return h.Segment == 0 && !h.IsDir && h.USize > 0;
        });
        ASSERT_NE(first, list.end());
        try {
            zip.ExtractToFile(*first, dir / "a.txt");
            FAIL() << "extracted without its segment";
        } catch (const EZipError& e) {
            EXPECT_EQ(e.ZipError(), errZip | errError | errNextSegment);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
    }
}

TEST(ZipRead, UnsupportedMethodsAreListedAndReportedSo) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "t.txt", Text(500));
    // bzip2 by python, classic ZipCrypto by zip -P.
    auto run = sltest::Run({"python3", "-c", kPythonZip, dir / "b.zip", dir.Path(), "bzip2"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    run = sltest::Run({"zip", "-q", "-P", "pw", "p.zip", "t.txt"}, {}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    for (const char* name : {"b.zip", "p.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(OurListing(dir / name).find("t.txt " + std::to_string(Text(500).size())),
                  std::string::npos);
        // With no password and with the right one: unsupported, never a password question.
        for (const std::string password : {"", "pw"}) {
            TZipRead zip(dir / name, password);
            zip.ReadDirectory();
            const int index = zip.IndexOf("t.txt");
            ASSERT_GE(index, 0);
            EXPECT_FALSE(zip.Header(index)->Supported());
            try {
                zip.ExtractToFile(index, dir / "out.txt");
                FAIL();
            } catch (const EZipError& e) {
                EXPECT_EQ(e.ZipError(), errZip | errError | errFormat);
            }
            EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
        }
    }
}

TEST(ZipRead, SevenZipAesEntries) {
    sltest::TempDir dir;
    std::filesystem::create_directories(dir / "src");
    sltest::WriteFile(dir / "src/random.bin", Pseudorandom(300000, 3));
    sltest::WriteFile(dir / "src/text.txt", Text(20000));
    const std::string expected = TreeDigest(dir / "src");
    for (const char* method : {"AES128", "AES256"}) {
        SCOPED_TRACE(method);
        sltest::Run({"sh", "-c", "rm -rf x.zip out"}, {}, dir.Path());
        const auto made = sltest::Run({"sh", "-c",
                                       std::string("cd src && 7zz a -tzip -mem=") + method +
                                           " '-pRight one' ../x.zip . >/dev/null"},
                                      {}, dir.Path());
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        EXPECT_EQ(OurListing(dir / "x.zip"), SevenZipListing(dir / "x.zip"));
        {
            // 7-Zip stores what does not compress and deflates the text, under AES.
            TZipRead zip(dir / "x.zip");
            zip.ReadDirectory();
            EXPECT_EQ(zip.Header(zip.IndexOf("random.bin"))->EncMeth, kZipStored);
            EXPECT_EQ(zip.Header(zip.IndexOf("text.txt"))->EncMeth, kZipDeflated);
            EXPECT_TRUE(zip.IsEncrypted(0));
            // Without a password: refused before any file exists.
            EXPECT_THROW(
                {
                    try {
                        zip.ExtractToFile(0, dir / "nopw");
                    } catch (const EZipError& e) {
                        EXPECT_EQ(e.ZipError(), errZip | errError | errDecrypt);
                        throw;
                    }
                },
                EZipError);
            EXPECT_FALSE(std::filesystem::exists(dir / "nopw"));
            // The password checked against the head of an entry's record alone; a head
            // that cannot be read is left to the extraction to report.
            const TPkHeader& entry = *zip.Header(0);
            EXPECT_TRUE(zip.WrongPassword(entry, "Wrong one"));
            EXPECT_FALSE(zip.WrongPassword(entry, "Right one"));
            sltest::FaultGuard unreadable(
                [](std::string_view step, const std::string&) { return step == "read" ? EIO : 0; });
            EXPECT_TRUE(zip.WrongPassword(entry, "Wrong one")); // the head read before
            const TPkHeader& other = *zip.Header(1);
            EXPECT_FALSE(zip.WrongPassword(other, "Wrong one"));
        }
        auto run = Unzip(dir / "x.zip", dir / "out", "Right one");
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(TreeDigest(dir / "out"), expected);

        std::filesystem::remove_all(dir / "out");
        run = Unzip(dir / "x.zip", dir / "out", "Wrong one");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Output.find(FormatFileError(errZip | errError | errDecrypt)),
                  std::string::npos)
            << run.Output;
        EXPECT_EQ(TreeDigest(dir / "out"), ".\n"); // nothing written
    }
}

TEST(ZipRead, EncryptedNames) {
    sltest::TempDir dir;
    const auto made = sltest::Run({"python3", kEncNameScript, dir / "e.zip", "pass word", "2",
                                   "docs/report.txt=the report", "Übersicht.txt=overview"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // 7-Zip opens the data: the records are sound.
    EXPECT_EQ(sltest::Run({"7zz", "t", "-ppass word", dir / "e.zip"}).ExitCode, 0);

    EXPECT_EQ(OurListing(dir / "e.zip", "pass word"), "docs/report.txt 10\nÜbersicht.txt 8\n");
    const auto run = Unzip(dir / "e.zip", dir / "out", "pass word");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(sltest::ReadFile(dir / "out/docs/report.txt"), "the report");
    EXPECT_EQ(sltest::ReadFile(dir / "out/Übersicht.txt"), "overview");
    // Named entries: a folder with what lies below it; a name that is not there is said.
    auto some =
        sltest::Run({kXfer, "unzip", dir / "e.zip", dir / "some", "-p", "pass word", "docs"});
    EXPECT_EQ(some.ExitCode, 0) << some.Output;
    const std::string report =
        sltest::Run({"sha256sum", "./docs/report.txt"}, {}, dir / "out").Output;
    EXPECT_EQ(TreeDigest(dir / "some"), report + ".\n./docs\n");
    some = sltest::Run({kXfer, "unzip", dir / "e.zip", dir / "some", "-p", "pass word", "nothing"});
    EXPECT_EQ(some.ExitCode, 1);

    // A wrong password: every entry is read, then the decryption error.
    TZipRead zip(dir / "e.zip", "pass wort");
    int seen = 0;
    try {
        zip.ReadDirectory([&](int, const std::string&) { ++seen; });
        FAIL();
    } catch (const EZipError& e) {
        EXPECT_EQ(e.ZipError(), errZip | errError | errDecrypt);
    }
    EXPECT_EQ(seen, 2);
    // Without a password the placeholders are listed.
    EXPECT_EQ(OurListing(dir / "e.zip"), "00000001.dat 10\n00000002.dat 8\n");
}

TEST(ZipRead, NamesThatWouldLeaveTheTargetAreRefused) {
    sltest::TempDir dir;
    std::filesystem::create_directories(dir / "work/target");
    // Links inside the target that lead out of it.
    std::filesystem::create_directory_symlink(dir / "work", dir / "work/target/link");
    sltest::WriteFile(dir / "work/victim", "mine");
    std::filesystem::create_symlink(dir / "work/victim", dir / "work/target/file");
    const std::string absolute = dir / "work/abs";
    const auto made = sltest::Run({"python3", "-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    for name in sys.argv[2:]:\n"
                                   "        z.writestr(zipfile.ZipInfo(name), b'outside')\n"
                                   "    z.writestr('fine/ok.txt', b'inside')\n",
                                   dir / "evil.zip", "../x", absolute, "C:/x", "a/../../x", "a//b",
                                   "link/x", "./y", "file"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;

    auto run = Unzip(dir / "evil.zip", dir / "work/target");
    EXPECT_EQ(run.ExitCode, 1);
    // One report of three lines for each refused name.
    EXPECT_EQ(std::count(run.Output.begin(), run.Output.end(), '\n'), 8 * 3) << run.Output;
    // Overwriting does not follow the link either.
    run = sltest::Run({kXfer, "unzip", dir / "evil.zip", dir / "work/target", "-o", "file"});
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(sltest::ReadFile(dir / "work/victim"), "mine");
    EXPECT_EQ(sltest::ReadFile(dir / "work/target/fine/ok.txt"), "inside");
    const auto found = sltest::Run({"sh", "-c", "find . | sort"}, {}, dir / "work");
    EXPECT_EQ(found.Output, ".\n./target\n./target/file\n./target/fine\n./target/fine/ok.txt\n"
                            "./target/link\n./victim\n");

    for (const std::string& name : std::vector<std::string>{
             "../x", "/x", "C:/x", "a/../../x", "", "a/./b", "file", std::string("a\0/../x", 7)})
        EXPECT_THROW(ZipEntryTargetPath(dir / "work/target", name), EZipError) << name;
    EXPECT_EQ(ZipEntryTargetPath(dir / "work/target", "n/e/w.txt"), dir / "work/target/n/e/w.txt");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "work/target/n/e"));
}

TEST(ZipRead, DamagedDirectories) {
    sltest::TempDir dir;
    TEntry e;
    e.Name = "a.txt";
    e.Data = "hello";
    e.USize = 5;
    e.Crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("hello"), 5));
    e.Comment = "entry comment";
    const std::string good = BuildZip({e, e}, "archive comment");
    const auto codeOf = [&](const std::string& bytes) -> TFileErrorCode {
        sltest::WriteFile(dir / "d.zip", bytes);
        try {
            TZipRead zip(dir / "d.zip");
            zip.ReadDirectory();
            return 0;
        } catch (const EZipError& error) {
            return error.ZipError();
        }
    };
    // Comments on the archive and on entries are read.
    EXPECT_EQ(codeOf(good), 0u);
    {
        TZipRead zip(dir / "d.zip");
        zip.ReadDirectory();
        EXPECT_EQ(zip.Count(), 2);
        EXPECT_EQ(zip.Comment(), "archive comment");
        EXPECT_EQ(zip.IndexOf("a.txt"), 0); // the first of the same name
        TMemoryStream out;
        EXPECT_TRUE(zip.ExtractToStream(1, out));
        EXPECT_EQ(out.Bytes(), "hello");
        EXPECT_FALSE(zip.ExtractToStream("missing", out));
    }
    EXPECT_EQ(codeOf("no archive at all"), errZip | errError | errZipSignature);
    EXPECT_EQ(codeOf(""), errZip | errError | errZipSignature);

    const size_t central = good.find(std::string("PK\x01\x02", 4));
    // The directory does not end where the end record begins.
    std::string shifted = good;
    shifted.insert(central, "junk");
    EXPECT_EQ(codeOf(shifted), errZip | errError | errZipFormat);
    // A wrong signature inside the directory; a name length running past it.
    std::string badSig = good;
    badSig[central + 1] = 'X';
    EXPECT_EQ(codeOf(badSig), errZip | errError | errZipSignature);
    std::string longName = good;
    longName[central + 28] = static_cast<char>(0xF0);
    EXPECT_EQ(codeOf(longName), errZip | errError | errRead);
    // A directory that ends inside a header.
    {
        const std::string one = BuildZip({e});
        const size_t at = one.find(std::string("PK\x01\x02", 4));
        std::string cut = one.substr(0, at + 30);
        cut += std::string("PK\x05\x06", 4);
        Put32(cut, 0);
        Put16(cut, 1);
        Put16(cut, 1);
        Put32(cut, 30);
        Put32(cut, static_cast<uint32_t>(at));
        Put16(cut, 0);
        EXPECT_EQ(codeOf(cut), errZip | errError | errRead);
    }
    // More entries claimed than the directory holds.
    std::string more = good;
    const size_t end = good.rfind(std::string("PK\x05\x06", 4));
    more[end + 8] = more[end + 10] = 3;
    EXPECT_EQ(codeOf(more), errZip | errError | errRead);
    // Every cut of the file is refused or read, never read beyond.
    for (size_t n = 0; n < good.size(); n += 3)
        codeOf(good.substr(0, n));

    EXPECT_THROW(TZipRead(dir / "missing.zip"), EZipError);
}

TEST(ZipRead, NamesWithoutUtf8FlagFromDosHosts) {
    sltest::TempDir dir;
    TEntry e;
    e.MadeBy = 0x0014; // MS-DOS
    e.ExternalAttr = kZipAttrArchive;
    e.Name = "\x84rger.txt"; // "ärger" in code page 437
    TEntry unix = e;
    unix.MadeBy = 0x031E;
    unix.Name = "Ärger.txt"; // UTF-8 without the flag, from a Unix host
    TEntry folder = e;
    folder.Name = "dir";
    folder.ExternalAttr = kZipAttrDirectory;
    sltest::WriteFile(dir / "n.zip", BuildZip({e, unix, folder}));
    TZipRead zip(dir / "n.zip");
    zip.ReadDirectory();
    EXPECT_EQ(zip.Filename(0), "ärger.txt");
    EXPECT_EQ(zip.Filename(1), "Ärger.txt");
    EXPECT_FALSE(zip.Header(0)->IsDir); // an empty file is a file
    EXPECT_TRUE(zip.Header(2)->IsDir);  // the folder attribute
    EXPECT_EQ(zip.IndexOf("dir/"), 2);
}

TEST(ZipRead, StreamsComparisonsAndCancel) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "t.txt", Text(30000));
    sltest::WriteFile(dir / "same.txt", Text(30000));
    std::string other = Text(30000);
    other[other.size() / 2] ^= 1;
    sltest::WriteFile(dir / "other.txt", other);
    sltest::WriteFile(dir / "short.txt", Text(100));
    ASSERT_EQ(sltest::Run({"zip", "-q", "z.zip", "t.txt"}, {}, dir.Path()).ExitCode, 0);
    TZipRead zip(dir / "z.zip");
    zip.ReadDirectory();
    std::atomic<int> reports{0};
    zip.SetOnProgress([&](TFileAction, int64_t, bool) { ++reports; });

    TMemoryStream out;
    ASSERT_TRUE(zip.ExtractToStream("t.txt", out));
    EXPECT_EQ(out.Position(), 0);
    EXPECT_TRUE(out.Bytes() == Text(30000));
    EXPECT_GT(reports.load(), 0);

    EXPECT_NO_THROW(zip.CompareToFile(0, dir / "same.txt"));
    const auto compare = [&](const std::string& file) -> TFileErrorCode {
        try {
            zip.CompareToFile(0, file);
            return 0;
        } catch (const EZipError& e) {
            EXPECT_NE(std::string(e.what()).find(std::filesystem::path(file).filename().string()),
                      std::string::npos);
            return e.ZipError();
        }
    };
    EXPECT_EQ(compare(dir / "other.txt"), errZip | errError | errCompare);
    EXPECT_EQ(compare(dir / "short.txt"), errZip | errError | errSizeMismatch);
    EXPECT_EQ(compare(dir / "missing.txt"), errZip | errError | errNotFound);

    // A cancel ends the extraction and leaves no file.
    try {
        zip.ExtractToFile(0, dir / "cancelled.txt", false, [] { return true; });
        FAIL();
    } catch (const EZipError& e) {
        EXPECT_EQ(e.ZipError(), errZip | errError | errUserBreak);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "cancelled.txt"));

    // Cancel() from another thread (here: the worker's progress report) does the same.
    {
        TZipRead second(dir / "z.zip", {}, 0, 4096);
        second.ReadDirectory();
        second.SetOnProgress([&](TFileAction, int64_t count, bool) {
            if (count > 0)
                second.Cancel();
        });
        try {
            second.ExtractToFile(0, dir / "cancelled.txt");
            FAIL();
        } catch (const EZipError& e) {
            EXPECT_EQ(e.ZipError(), errZip | errError | errUserBreak);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "cancelled.txt"));
        // The next call runs again; a cancelled directory read raises the same word.
        second.SetOnProgress({});
        TMemoryStream again;
        EXPECT_TRUE(second.ExtractToStream(0, again));
        try {
            second.ReadDirectory({}, [] { return true; });
            FAIL();
        } catch (const EZipError& e) {
            EXPECT_EQ(e.ZipError(), errZip | errError | errUserBreak);
        }
    }

    // A failing write keeps the old file and leaves no temporary file.
    sltest::WriteFile(dir / "old.txt", "old");
    {
        sltest::FaultGuard guard(
            [](std::string_view step, const std::string&) { return step == "write" ? EIO : 0; });
        EXPECT_THROW(zip.ExtractToFile(0, dir / "old.txt"), EZipError);
    }
    EXPECT_TRUE(zip.ErrorFlag());
    EXPECT_EQ(sltest::ReadFile(dir / "old.txt"), "old");
    const auto listed = sltest::Run({"sh", "-c", "ls -A | sort | tr '\\n' ' '"}, {}, dir.Path());
    EXPECT_EQ(listed.Output, "old.txt other.txt same.txt short.txt t.txt z.zip ");
    // Extracted with the entry's time (DOS times count in steps of two seconds).
    zip.ExtractToFile(0, dir / "new.txt");
    EXPECT_LE(std::abs(GetFileTimeStamp(dir / "new.txt").Seconds -
                       GetFileTimeStamp(dir / "t.txt").Seconds),
              2);
}

// An entry that claims to be small and inflates to far more: the data stop at the claimed
// size and the entry is corrupt; the unpacked copy of a comparison never grows in memory
// beyond the limit.
TEST(ZipRead, EntriesLargerThanTheyClaim) {
    sltest::TempDir dir;
    const std::string zeros(8 << 20, '\0');
    const std::string packed = sltest::RawDeflate(zeros, 9);

    TEntry e;
    e.Name = "bomb.bin";
    e.Method = kZipDeflated;
    e.Data = packed;
    e.USize = 1000;
    sltest::WriteFile(dir / "b.zip", BuildZip({e}));
    sltest::WriteFile(dir / "ref.bin", zeros.substr(0, 1000));
    TZipRead zip(dir / "b.zip");
    zip.ReadDirectory();
    EXPECT_THROW(zip.ExtractToFile(0, dir / "bomb.bin"), EZipError);
    EXPECT_FALSE(std::filesystem::exists(dir / "bomb.bin"));
    EXPECT_THROW(zip.CompareToFile(0, dir / "ref.bin"), EZipError);
}

TEST(ZipRead, SpillStreamMovesToAnUnlinkedFile) {
    sltest::TempDir dir;
    TSpillStream spill(dir.Path(), 1000);
    const std::string data = Pseudorandom(5000, 9);
    spill.WriteBuffer(data.data(), 600);
    EXPECT_FALSE(spill.InFile());
    spill.WriteBuffer(data.data() + 600, data.size() - 600);
    EXPECT_TRUE(spill.InFile());
    EXPECT_EQ(spill.Size(), 5000);
    spill.SetPosition(0);
    std::string back(5000, '\0');
    spill.ReadBuffer(back.data(), back.size());
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(ZipRead, CopyStreamThread) {
    const std::string data = Pseudorandom(100000, 4);
    TMemoryStream source(data);
    TMemoryStream dest;
    TCopyStreamThread copy(source, dest, 70000, true, 4096);
    int reports = 0;
    copy.SetOnProgress([&](TFileAction action, int64_t, bool) {
        EXPECT_EQ(action, TFileAction::acCopy);
        ++reports;
    });
    copy.Start();
    copy.WaitFor();
    EXPECT_TRUE(copy.Done());
    EXPECT_EQ(copy.ErrorCode(), 0u);
    EXPECT_TRUE(dest.Bytes() == data.substr(0, 70000));
    EXPECT_EQ(reports, (70000 + 4095) / 4096);

    TMemoryStream shortSource(data.substr(0, 10));
    TCopyStreamThread shortCopy(shortSource, dest, 20);
    shortCopy.Start();
    shortCopy.WaitFor();
    EXPECT_EQ(shortCopy.ErrorCode(), errCopy | errRead);
}

TEST(ZipRead, SegmentsReadAsOneStream) {
    sltest::TempDir dir;
    const std::string data = Pseudorandom(250, 5);
    sltest::WriteFile(dir / "s.z01", data.substr(0, 100));
    sltest::WriteFile(dir / "s.z02", data.substr(100, 100));
    sltest::WriteFile(dir / "s.zip", data.substr(200));
    TZipSpanStream span(dir / "s.zip", 2, 0, 90);
    std::string got(30, '\0');
    ASSERT_EQ(span.Read(got.data(), got.size()), 30u);
    EXPECT_EQ(got, data.substr(90, 30));
    EXPECT_EQ(span.Position(), 120);
    // Back over the segment border (a password check reads ahead and returns), and on.
    span.SetPosition(95);
    got.assign(200, '\0');
    EXPECT_EQ(span.Read(got.data(), got.size()), 155u);
    EXPECT_EQ(got.substr(0, 155), data.substr(95));
    EXPECT_THROW(span.SetPosition(89), EStreamError);

    std::filesystem::remove(dir / "s.z02");
    TZipSpanStream broken(dir / "s.zip", 2, 0, 50);
    EXPECT_THROW(broken.Read(got.data(), 100), EZipSegmentError);
    EXPECT_TRUE(broken.SegmentMissing());
}
