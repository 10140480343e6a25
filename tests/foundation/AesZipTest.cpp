// The record is what 7-Zip writes into an AES zip entry (after the entry's headers), so
// 7-Zip is the outside proof: we open its entries, and it opens ours.

#include "AesTestSupport.h"
#include "transfer/ZipTestSupport.h"

#include "foundation/AesLib.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sl;
using namespace aestest;

namespace {

uint32_t Get16(const std::string& s, size_t pos) {
    return static_cast<uint8_t>(s[pos]) | static_cast<uint8_t>(s[pos + 1]) << 8;
}
uint32_t Get32(const std::string& s, size_t pos) {
    return Get16(s, pos) | Get16(s, pos + 2) << 16;
}

// The bytes of the first entry of a zip archive, found through its central directory.
std::string FirstEntryData(const std::string& zip) {
    const size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos)
        return {};
    const size_t central = Get32(zip, eocd + 16);
    const uint32_t packed = Get32(zip, central + 20);
    const size_t local = Get32(zip, central + 42);
    const size_t data = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
    return zip.substr(data, packed);
}

// A zip archive of one stored entry whose data is our record (WinZip AES, AE-2).
std::string AesZip(const std::string& name, const std::string& record, size_t plainSize, int mode) {
    ziptest::TEntry entry;
    entry.Name = name;
    entry.Data = record;
    entry.Method = 99;
    entry.Flags = 1; // encrypted
    entry.USize = plainSize;
    // AE-2: no CRC, the code guards the data; the data inside are stored.
    entry.Extra = ziptest::AesExtra(2, static_cast<uint8_t>(mode), 0);
    entry.MadeBy = 0x0333;
    entry.VersionNeeded = 51;
    return ziptest::BuildZip({entry});
}

} // namespace

TEST(AesZip, SevenZipEntriesOpen) {
    sltest::TempDir dir;
    const std::string plain = Pattern(700000, 5);
    sltest::WriteFile(dir / "data.bin", plain);
    const char* methods[] = {"AES128", "AES192", "AES256"};
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string zipName = dir / (std::string("t") + char('0' + mode) + ".zip");
        const auto run = sltest::Run({"7zz", "a", "-tzip", std::string("-mem=") + methods[mode - 1],
                                      "-mm=Copy", "-pSecret 42", zipName, dir / "data.bin"});
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        const std::string record = FirstEntryData(sltest::ReadFile(zipName));
        ASSERT_EQ(record.size(), plain.size() + 4 + 4 * mode + 12) << mode;

        std::string back;
        EXPECT_EQ(Decrypt("Secret 42", mode, record, &back, 0x80000), TOpResult::orOk) << mode;
        EXPECT_TRUE(back == plain) << mode;

        // A wrong password is refused before anything is written (unless its verifier
        // matches by chance; then the code refuses it).
        EXPECT_EQ(Decrypt("Secret 43", mode, record, &back, 0x80000), TOpResult::orError);
        const size_t k = 8 + 8 * static_cast<size_t>(mode);
        const size_t s = 4 + 4 * static_cast<size_t>(mode);
        const std::string verifier =
            Pbkdf2HmacSha1("Secret 43", record.substr(0, s), 1000, 2 * k + 2).substr(2 * k);
        if (verifier != record.substr(s, 2)) {
            EXPECT_EQ(back, "") << mode;
        }
    }
}

TEST(AesZip, SevenZipOpensOurRecords) {
    sltest::TempDir dir;
    for (int mode = 1; mode <= 3; ++mode) {
        for (const size_t size : {size_t(0), size_t(1), size_t(100000)}) {
            const std::string plain = Pattern(size, static_cast<unsigned>(mode));
            const std::string record = Encrypt("our secret", mode, plain, 4096);
            const std::string zipName = dir / "ours.zip";
            sltest::WriteFile(zipName, AesZip("entry.bin", record, plain.size(), mode));
            const std::string out = dir / "out";
            const auto run = sltest::Run({"7zz", "x", "-y", "-pour secret", "-o" + out, zipName});
            ASSERT_EQ(run.ExitCode, 0) << mode << "/" << size << "\n" << run.Output;
            EXPECT_TRUE(sltest::ReadFile(out + "/entry.bin") == plain) << mode << "/" << size;

            const auto wrong = sltest::Run({"7zz", "t", "-pour secreT", zipName});
            EXPECT_NE(wrong.ExitCode, 0) << mode << "/" << size;
        }
    }
}
