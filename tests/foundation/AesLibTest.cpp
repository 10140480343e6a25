/*
 * Pins the cryptographic primitives to standard test vectors, then uses them to rebuild a whole
 * encrypted record, so that the round trips further down rest on a format checked from outside. A
 * record is salt, a two-byte verifier, the data in counter mode and a ten-byte code. The Encrypt
 * and Decrypt helpers cover format and passwords, while the stream tests drive TEncryption
 * directly with short, failing, paused and cancelled transfers. Tests that compare two records
 * byte for byte create a TFixedRandom for each one, because the salt otherwise differs from run to
 * run.
 */
#include "AesTestSupport.h"

#include "foundation/AesLib.h"
#include "foundation/PasswordBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sl;
using namespace aestest;

namespace {

// Gives 8, 12 and 16 bytes for modes 1, 2 and 3, which is half the AES key length. The mode must
// already be resolved: 0 or a negative mode, which elsewhere means a choice by password length,
// gives no valid size here.
size_t SaltSize(int mode) {
    return 4 + 4 * static_cast<size_t>(mode);
}

// Hands out at most a few bytes per read, as a pipe or a device may.
class TTrickleStream : public TMemoryStream {
public:
    // The limit must be above zero, since a read of zero bytes means the end of the source.
    TTrickleStream(std::string_view bytes, size_t most) : TMemoryStream(bytes), FMost(most) {}
    size_t Read(void* buffer, size_t count) override {
        return TMemoryStream::Read(buffer, std::min(count, FMost));
    }

private:
    size_t FMost;
};

// Fails on the read after a number of good ones.
class TFailingStream : public TMemoryStream {
public:
    TFailingStream(std::string_view bytes, int goodReads)
        : TMemoryStream(bytes), FGoodReads(goodReads) {}
    size_t Read(void* buffer, size_t count) override {
        // The count is tested before it drops, so goodReads = 3 lets three reads through and the
        // fourth throws, as does each later one.
        if (FGoodReads-- <= 0)
            throw EReadError("device gone");
        return TMemoryStream::Read(buffer, count);
    }

private:
    int FGoodReads;
};

} // namespace

TEST(AesPrimitives, Pbkdf2HmacSha1Rfc6070) {
    struct TCase {
        // Held as std::string rather than char pointers because the last case has zero bytes
        // inside password and salt, which a C string would cut off.
        std::string password, salt;
        int iterations;
        const char* expected;
    };
    const TCase cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const TCase& c : cases) {
        // The length of the expected value also sets how many bytes are derived: 20, 25 or 16. The
        // 25-byte case needs a second SHA-1 block of 20 bytes, and the 16-byte case cuts the first
        // one short.
        const std::string expected = Hex(c.expected);
        EXPECT_EQ(Pbkdf2HmacSha1(c.password, c.salt, c.iterations, expected.size()), expected)
            << c.password << " / " << c.iterations;
    }
}

TEST(AesPrimitives, AesFips197) {
    const std::string plain = Hex("00112233445566778899aabbccddeeff");
    const std::string key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // One 32-byte key serves all three sizes through its first 16, 24 or 32 bytes. A length
    // between them, such as 20, must throw and not be padded or cut.
    EXPECT_EQ(AesEncryptEcb(key.substr(0, 16), plain), Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    EXPECT_EQ(AesEncryptEcb(key.substr(0, 24), plain), Hex("dda97ca4864cdfe06eaf70a0ec0d7191"));
    EXPECT_EQ(AesEncryptEcb(key, plain), Hex("8ea2b7ca516745bfeafc49904b496089"));
    EXPECT_THROW(AesEncryptEcb(key.substr(0, 20), plain), Exception);
}

TEST(AesPrimitives, HmacSha1Rfc2202) {
    struct TCase {
        std::string key, data;
        const char* expected;
    };
    // The 80-byte keys are longer than the 64-byte SHA-1 block, so they go through the step that
    // hashes the key first; the shorter keys are padded instead.
    const TCase cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(HmacSha1(c.key, c.data), Hex(c.expected)) << c.data;
}

// The record rebuilt from the primitives alone: salt, verifier, counter blocks 1 and
// 256, and the code over the encrypted data.
TEST(AesRecord, LayoutFromPrimitives) {
    for (int mode = 1; mode <= 3; ++mode) {
        // AES key length in bytes: 16, 24 or 32. The key for the code has the same length.
        const size_t k = 8 + 8 * static_cast<size_t>(mode);
        const size_t s = SaltSize(mode);
        // Zero plaintext makes the encrypted data equal to the key stream, so it can be compared
        // with encrypted counter blocks directly. The length reaches past block 256, where the
        // counter first carries into its second byte, and ends in a partial block of 5 bytes.
        const std::string plain(256 * 16 + 5, '\0');
        // A buffer of 1000 bytes is not a multiple of 16 (62 blocks and 8 bytes), so the key
        // stream must also carry on correctly from the middle of a block.
        const std::string record = Encrypt("pw", mode, plain, 1000);
        ASSERT_EQ(record.size(), s + 2 + plain.size() + 10);

        const std::string salt = record.substr(0, s);
        // One derivation yields the AES key, the key for the code and the verifier, in that order.
        // In mode 3 that is 32 + 32 + 2 = 66 bytes.
        const std::string material = Pbkdf2HmacSha1("pw", salt, 1000, 2 * k + 2);
        const std::string aesKey = material.substr(0, k);
        EXPECT_EQ(record.substr(s, 2), material.substr(2 * k, 2));

        const std::string data = record.substr(s + 2, plain.size());
        std::string block1(16, '\0'), block256(16, '\0');
        // The counter starts at 1, not 0, and is stored with its lowest byte first. Block 256 is
        // therefore 00 01 followed by zeros, which a counter with the highest byte first would not
        // give.
        block1[0] = 1;
        block256[1] = 1;
        EXPECT_EQ(data.substr(0, 16), AesEncryptEcb(aesKey, block1)) << mode;
        EXPECT_EQ(data.substr(255 * 16, 16), AesEncryptEcb(aesKey, block256)) << mode;
        // The code is taken over the encrypted data, without salt or verifier, and only the first
        // 10 of its 20 bytes are stored.
        EXPECT_EQ(record.substr(s + 2 + plain.size()),
                  HmacSha1(material.substr(k, k), data).substr(0, 10));
    }
}

TEST(AesRecord, PiecesOfAnyLengthGiveOneRecord) {
    const std::string plain = Pattern(10000);
    std::string reference;
    {
        TFixedRandom random;
        // The buffer is one byte larger than the source, so all the data can go through in a
        // single piece. This is the reference that the split runs must reproduce.
        reference = Encrypt("pieces", 3, plain, plain.size() + 1);
    }
    for (const size_t bufSize : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(4096),
                                 size_t(10000), size_t(0x80000)}) {
        // Created anew for each size so that the salt repeats; with another salt the records would
        // differ even if the splitting were right.
        TFixedRandom random;
        EXPECT_EQ(Encrypt("pieces", 3, plain, bufSize), reference) << bufSize;
        std::string back;
        EXPECT_EQ(Decrypt("pieces", 3, reference, &back, bufSize), TOpResult::orOk) << bufSize;
        EXPECT_EQ(back, plain) << bufSize;
    }

    // Blocks of mixed lengths straight through EncryptBlock.
    TFixedRandom random;
    // The order of calls matters: WriteHeader sets up the keys, EncryptBlock then carries the
    // counter and the running code from piece to piece, and WriteTrailer closes the code. The
    // encrypted data itself is written by the caller, between header and trailer.
    TCrypt crypt("pieces", 3, 16);
    TMemoryStream dest;
    ASSERT_TRUE(crypt.WriteHeader(dest));
    std::string data = plain;
    size_t pos = 0;
    // Piece lengths run 1, 4, 13, 40, 121, 364, 62 and so on. The remainder keeps them at 1031 or
    // less, and the added 1 keeps them above zero, so the loop always moves on.
    for (size_t piece = 1; pos < data.size(); piece = piece * 3 % 1031 + 1) {
        const size_t n = std::min(piece, data.size() - pos);
        // Encrypts in place, which is why the loop works on a copy and leaves the plaintext
        // untouched.
        crypt.EncryptBlock(reinterpret_cast<uint8_t*>(data.data()) + pos, n);
        pos += n;
    }
    dest.Write(data.data(), data.size());
    ASSERT_TRUE(crypt.WriteTrailer(dest));
    EXPECT_EQ(dest.Bytes(), reference);
}

TEST(AesRecord, EmptySource) {
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string record = Encrypt("empty", mode, "");
        // The 12 bytes are 2 for the verifier and 10 for the code; an empty source still gives a
        // complete record that can be checked.
        EXPECT_EQ(record.size(), SaltSize(mode) + 12) << mode;
        // Starts with content so that the comparison below proves the helper replaced it.
        std::string back = "x";
        EXPECT_EQ(Decrypt("empty", mode, record, &back), TOpResult::orOk);
        EXPECT_EQ(back, "");
    }
}

// Runs without TFixedRandom on purpose. Equal salts would give equal keys and, as the counter
// always starts at 1, the same key stream for two records.
TEST(AesRecord, NewSaltEveryTime) {
    const std::string plain = Pattern(300);
    const std::string a = Encrypt("same", 1, plain);
    const std::string b = Encrypt("same", 1, plain);
    EXPECT_NE(a, b);
    std::string backA, backB;
    EXPECT_EQ(Decrypt("same", 1, a, &backA), TOpResult::orOk);
    EXPECT_EQ(Decrypt("same", 1, b, &backB), TOpResult::orOk);
    EXPECT_EQ(backA, plain);
    EXPECT_EQ(backB, plain);
}

TEST(AesRecord, EveryChangedByteIsFound) {
    const std::string record = Encrypt("flip", 2, Pattern(40));
    // Covers all 64 bytes: salt 12, verifier 2, data 40, code 10. A changed salt byte leads to
    // other keys, so it shows up at the verifier or, if that matches by chance, at the code.
    for (size_t i = 0; i < record.size(); ++i) {
        std::string damaged = record;
        damaged[i] ^= 0x01;
        EXPECT_EQ(Decrypt("flip", 2, damaged), TOpResult::orError) << "byte " << i;
    }
}

// A failed code is told from a failed verifier and from a record cut short: only the
// first may mean a wrong password that matched the verifier by chance.
TEST(AesRecord, CodeMismatchOnlyForAWholeRecordWithAWrongCode) {
    const std::string record = Encrypt("flip", 1, Pattern(40));
    const size_t data = 10; // salt 8, verifier 2
    const struct {
        const char* What;
        std::string Record;
        TOpResult Result;
        bool Mismatch;
    } cases[] = {
        {"whole", record, TOpResult::orOk, false},
        {"data changed", std::string(record).replace(data, 1, 1, char(record[data] ^ 1)),
         TOpResult::orError, true},
        {"code changed",
         std::string(record).replace(record.size() - 1, 1, 1, char(record.back() ^ 1)),
         TOpResult::orError, true},
        {"verifier changed", std::string(record).replace(8, 1, 1, char(record[8] ^ 1)),
         TOpResult::orError, false},
        {"code cut", record.substr(0, record.size() - 1), TOpResult::orError, false},
    };
    // One object runs all the cases, so the mismatch flag must describe the latest call only:
    // "verifier changed" expects false right after a case that set it.
    TEncryption enc("flip", 1, 4096);
    for (const auto& c : cases) {
        // The claimed length stays that of the whole record, 60 bytes. In the last case the source
        // holds 59, so the code cannot be read in full and no mismatch may be reported.
        TMemoryStream source(c.Record);
        EXPECT_EQ(enc.DecryptStreamEx(source, nullptr, nullptr, false,
                                      static_cast<int64_t>(record.size())),
                  c.Result)
            << c.What;
        EXPECT_EQ(enc.CodeMismatch(), c.Mismatch) << c.What;
    }
}

TEST(AesRecord, WrongPasswordOrModeWritesNothing) {
    const std::string record = Encrypt("correct horse", 3, Pattern(5000));
    const std::string salt = record.substr(0, 16);
    for (const char* wrong : {"correct horsf", "Correct horse", ""}) {
        std::string back;
        EXPECT_EQ(Decrypt(wrong, 3, record, &back), TOpResult::orError) << wrong;
        // Only a verifier that matches by chance (1 in 65536) lets data through; the
        // code then still fails.
        const bool chance =
            Pbkdf2HmacSha1(wrong, salt, 1000, 66).substr(64) == record.substr(16, 2);
        if (!chance) {
            EXPECT_EQ(back, "") << wrong;
        }
    }
    // The mode comes from the container: the wrong one reads a wrong salt.
    std::string back;
    // Mode 1 takes 8 salt bytes where the record has 16, so bytes 8 and 9, still part of the salt,
    // are read as the verifier.
    EXPECT_EQ(Decrypt("correct horse", 1, record, &back), TOpResult::orError);
}

TEST(AesRecord, KeyModeFromPasswordLength) {
    struct TCase {
        size_t length;
        int mode;
    };
    // With mode 0 the password length chooses: below 32 gives mode 1, 32 to 47 gives mode 2, and
    // 48 or more gives mode 3. The cases sit on both sides of each limit, and an empty password is
    // allowed.
    for (const TCase c : {TCase{0, 1}, TCase{31, 1}, TCase{32, 2}, TCase{40, 2}, TCase{47, 2},
                          TCase{48, 3}, TCase{300, 3}}) {
        TCrypt crypt(std::string(c.length, 'p'), 0, 16);
        EXPECT_EQ(crypt.KeyMode(), c.mode) << c.length;
        EXPECT_EQ(crypt.GetHeaderSize(), SaltSize(c.mode) + 2);
        // A mode set explicitly replaces the one chosen from the length.
        crypt.SetKeyMode(2);
        EXPECT_EQ(crypt.KeyMode(), 2);
    }
    // A negative mode also chooses by length: 40 characters give mode 2, so an empty source takes
    // 12 bytes of salt and 12 of verifier and code.
    EXPECT_EQ(Encrypt(std::string(40, 'p'), -1, "").size(), 12u + 12u);

    // A password is cut to 128 bytes, so its longer forms open the same record.
    std::string longPassword;
    for (int i = 0; i < 200; ++i)
        longPassword += static_cast<char>('a' + i % 26);
    const std::string record = Encrypt(longPassword, 0, "cut");
    std::string back;
    // The mode is given as 3 because the 200-character password chose that when the record was
    // written.
    EXPECT_EQ(Decrypt(longPassword.substr(0, 128) + "tail", 3, record, &back), TOpResult::orOk);
    EXPECT_EQ(back, "cut");
}

TEST(AesRecord, PasswordByteForms) {
    // What each password becomes, the first form being the one written.
    using TForms = std::vector<std::string>;
    // Plain ASCII is the same in both encodings, so it gives one form and not two equal ones.
    EXPECT_EQ(PasswordBytes("abc"), TForms{"abc"});
    // With two forms, Windows-1252 comes first and UTF-8 second. The order matters, as writing
    // uses the first, while reading must accept a record made with either.
    EXPECT_EQ(PasswordBytes("pässwort€"), (TForms{"p\xE4sswort\x80", "pässwort€"}));
    EXPECT_EQ(PasswordBytes("пароль"), TForms{"пароль"});
    EXPECT_EQ(PasswordBytes("p\xE4ss"), TForms{"p\xE4ss"}); // not UTF-8: bytes already

    // A record made on Windows uses Windows-1252.
    std::string back;
    const std::string windows = Encrypt("pässwort", 1, "w");
    EXPECT_EQ(Decrypt("pässwort", 1, windows, &back), TOpResult::orOk);
    // One made with the UTF-8 bytes: this password's Windows-1252 form is exactly the
    // UTF-8 of "pässwort", so it writes such a record.
    const std::string utf8 = Encrypt("pÃ¤sswort", 1, "u");
    EXPECT_EQ(Decrypt("pässwort", 1, utf8, &back), TOpResult::orOk);
    EXPECT_EQ(back, "u");
    // No Windows-1252 form at all.
    const std::string cyrillic = Encrypt("пароль", 1, "c");
    EXPECT_EQ(Decrypt("пароль", 1, cyrillic, &back), TOpResult::orOk);
    EXPECT_EQ(Decrypt("парол", 1, cyrillic), TOpResult::orError);
}

TEST(AesStream, CancelAfterFirstBlock) {
    const std::string plain = Pattern(1000);
    {
        TEncryption enc("cancel", 1, 100);
        TMemoryStream source(plain), dest;
        int asked = 0;
        // The question is asked once before each block: the first answer is no, so 100 bytes go
        // out, and the second is yes.
        EXPECT_EQ(enc.EncryptStreamEx(
                      source, dest, [&] { return ++asked >= 2; }, false),
                  TOpResult::orUserBreak);
        // The header and one block; no code.
        EXPECT_EQ(dest.Bytes().size(), 10u + 100u);
    }
    const std::string record = Encrypt("cancel", 1, plain);
    TEncryption enc("cancel", 1, 100);
    TMemoryStream source(record), dest;
    int asked = 0;
    EXPECT_EQ(enc.DecryptStreamEx(
                  source, &dest, [&] { return ++asked >= 2; }, false,
                  static_cast<int64_t>(record.size())),
              TOpResult::orUserBreak);
    // Decrypted data reaches the target before the code at the end has been checked, so a
    // cancelled run leaves unverified bytes there.
    EXPECT_EQ(dest.Bytes(), plain.substr(0, 100));
}

TEST(AesStream, ShortReadsAreNotTheEnd) {
    const std::string plain = Pattern(20000);
    std::string reference;
    {
        TFixedRandom random;
        reference = Encrypt("trickle", 2, plain, 4096);
    }
    {
        TFixedRandom random;
        TEncryption enc("trickle", 2, 4096);
        // At 7 bytes a read, each 4096-byte buffer has to be filled by many reads. Taking a short
        // read for the end would stop the record after the first 7 bytes.
        TTrickleStream source(plain, 7);
        TMemoryStream dest;
        EXPECT_EQ(enc.EncryptStreamEx(source, dest, nullptr, false), TOpResult::orOk);
        EXPECT_EQ(dest.Bytes(), reference);
    }
    TEncryption enc("trickle", 2, 4096);
    // At 5 bytes a read even the 12-byte salt arrives in three parts, so header and code must be
    // gathered in a loop just like the data.
    TTrickleStream source(reference, 5);
    TMemoryStream dest;
    EXPECT_EQ(
        enc.DecryptStreamEx(source, &dest, nullptr, false, static_cast<int64_t>(reference.size())),
        TOpResult::orOk);
    EXPECT_EQ(dest.Bytes(), plain);
}

TEST(AesStream, ThroughAPipe) {
    const std::string plain = Pattern(300000, 3);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (size_t pos = 0; pos < plain.size(); pos += 1000)
            (void)!write(fds[1], plain.data() + pos, std::min<size_t>(1000, plain.size() - pos));
        // The reader sees the end only once the write end is closed; without this the encryption
        // would wait for more data for ever.
        close(fds[1]);
    });
    TEncryption enc("pipe", 3, 0x10000);
    THandleStream source(fds[0]);
    TMemoryStream dest;
    const TOpResult result = enc.EncryptStreamEx(source, dest, nullptr, false);
    // Whatever was not taken, so that the writer never blocks.
    char rest[4096];
    size_t left = 0;
    for (ssize_t n; (n = read(fds[0], rest, sizeof rest)) > 0;)
        left += static_cast<size_t>(n);
    writer.join();
    EXPECT_EQ(left, 0u);
    close(fds[0]);
    // Checked only after the join: a failed ASSERT leaves the function, and destroying a thread
    // that can still be joined ends the whole program.
    ASSERT_EQ(result, TOpResult::orOk);
    std::string back;
    EXPECT_EQ(Decrypt("pipe", 3, dest.Bytes(), &back), TOpResult::orOk);
    EXPECT_EQ(back, plain);
}

TEST(AesStream, SourceEndsBeforeTheRecord) {
    const std::string record = Encrypt("short", 1, Pattern(3000));
    const auto length = static_cast<int64_t>(record.size());
    struct TCase {
        size_t available;
        int64_t claimed;
    };
    // The record is 3020 bytes long: 10 of header, 3000 of data and 10 of code. With 3009
    // available the last data byte is missing along with the code, and a claim of 19 is one less
    // than the 20 bytes an empty record needs.
    const TCase cases[] = {
        {record.size() - 1, length},  // code cut
        {record.size() - 11, length}, // data cut
        {5, length},                  // salt cut
        {record.size(), length + 1},  // length too long
        {record.size(), 19},          // shorter than header and code
        {record.size(), -1},
    };
    for (const TCase& c : cases) {
        TEncryption enc("short", 1, 1024);
        TMemoryStream source(std::string_view(record).substr(0, c.available));
        EXPECT_EQ(enc.DecryptStreamEx(source, nullptr, nullptr, false, c.claimed),
                  TOpResult::orError)
            << c.available << " / " << c.claimed;
    }
    // Without a target the record is only checked.
    TEncryption enc("short", 1, 1024);
    TMemoryStream source(record);
    EXPECT_EQ(enc.DecryptStreamEx(source, nullptr, nullptr, false, length), TOpResult::orOk);
}

TEST(AesStream, StreamFailuresGiveError) {
    // A full disk: /dev/full refuses every write.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    {
        TEncryption enc("full", 1, 64);
        TMemoryStream source(Pattern(1000));
        THandleStream dest(full);
        EXPECT_EQ(enc.EncryptStreamEx(source, dest, nullptr, false), TOpResult::orError);
        // Called directly, WriteHeader also reports the failed write as false and does not let an
        // exception out.
        EXPECT_FALSE(enc.WriteHeader(dest));
    }
    close(full);

    TEncryption enc("fail", 1, 64);
    // Three reads of up to 64 bytes take at most 192 of the 1000 bytes, so the failure falls in
    // the middle of the data.
    TFailingStream failing(Pattern(1000), 3);
    TMemoryStream dest;
    EXPECT_EQ(enc.EncryptStreamEx(failing, dest, nullptr, false), TOpResult::orError);

    const std::string record = Encrypt("fail", 1, Pattern(1000));
    TFailingStream failingRecord(record, 4);
    EXPECT_EQ(enc.DecryptStreamEx(failingRecord, nullptr, nullptr, false,
                                  static_cast<int64_t>(record.size())),
              TOpResult::orError);

    TMemoryStream source(Pattern(10));
    // An exception from the callback must end in orError as well and not escape to the caller of
    // EncryptStreamEx.
    enc.SetOnProgress([](TFileAction, int64_t, bool) { throw Exception("window gone"); });
    EXPECT_EQ(enc.EncryptStreamEx(source, dest, nullptr, false), TOpResult::orError);

    // No WriteHeader has been called, so there are no keys yet; EncryptBlock must throw here and
    // not pass the data on unencrypted.
    TCrypt unkeyed("x", 1, 16);
    uint8_t block[4] = {};
    EXPECT_THROW(unkeyed.EncryptBlock(block, sizeof block), Exception);
}

TEST(AesStream, ProgressReports) {
    struct TReport {
        TFileAction action;
        int64_t count;
        bool speedLimit;
        bool operator==(const TReport&) const = default;
    };
    std::vector<TReport> reports;
    TEncryption enc("progress", 1, 100);
    enc.SetOnProgress([&](TFileAction a, int64_t c, bool s) { reports.push_back({a, c, s}); });

    TMemoryStream source(Pattern(250)), dest;
    ASSERT_EQ(enc.EncryptStreamEx(source, dest, nullptr, true), TOpResult::orOk);
    const auto E = TFileAction::acEncrypt;
    // The count is the running total of data bytes, without header or code, and the flag is the
    // last argument of the call passed through. The short third read of 50 bytes already marks the
    // end, so no fourth report follows.
    EXPECT_EQ(reports, (std::vector<TReport>{{E, 100, true}, {E, 200, true}, {E, 250, true}}));

    // A source of whole buffers ends with one empty read.
    reports.clear();
    TMemoryStream whole(Pattern(200)), wholeDest;
    ASSERT_EQ(enc.EncryptStreamEx(whole, wholeDest, nullptr, false), TOpResult::orOk);
    EXPECT_EQ(reports, (std::vector<TReport>{{E, 100, false}, {E, 200, false}, {E, 200, false}}));

    reports.clear();
    TMemoryStream record(wholeDest.Bytes()), plain;
    ASSERT_EQ(enc.DecryptStreamEx(record, &plain, nullptr, true, record.Size()), TOpResult::orOk);
    const auto D = TFileAction::acDecrypt;
    // Decryption knows the data length from the record size (220 - 20 = 200), so it needs no empty
    // read to find the end and makes two reports where encryption made three.
    EXPECT_EQ(reports, (std::vector<TReport>{{D, 100, true}, {D, 200, true}}));
}

TEST(AesStream, PauseGateBeforeEveryBlock) {
    const std::string plain = Pattern(1000);
    TEvent gate(false);
    TEncryption enc("pause", 1, 100);
    enc.SetPauseEvent(&gate);
    // Atomic because the worker thread counts while the test thread reads.
    std::atomic<int> blocks{0};
    enc.SetOnProgress([&](TFileAction, int64_t, bool) {
        // Pause after the third block (closed before the test can see the count); the
        // test resumes.
        if (blocks.load() == 2)
            gate.ResetEvent();
        ++blocks;
    });
    TMemoryStream source(plain), dest;
    TOpResult result = TOpResult::orError;
    std::thread worker([&] { result = enc.EncryptStreamEx(source, dest, nullptr, false); });

    // Paused from the start: the header is written, no block is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(blocks.load(), 0);
    // The gate stays open once set and lets several blocks through, until the callback closes it
    // again.
    gate.SetEvent();
    while (blocks.load() < 3)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(blocks.load(), 3);
    gate.SetEvent();
    worker.join();
    EXPECT_EQ(result, TOpResult::orOk);
    // Ten blocks of 100 bytes and one report for the empty read that finds the end.
    EXPECT_EQ(blocks.load(), 11);
}

TEST(AesStream, CancelWhilePausedStopsWithoutAnotherBlock) {
    TEvent gate(false);
    TCancelFlag cancel;
    TEncryption enc("pause", 1, 100);
    enc.SetPauseEvent(&gate);
    // A plain int is enough: only the worker changes it, and the test reads it after the join.
    int blocks = 0;
    enc.SetOnProgress([&](TFileAction, int64_t, bool) { ++blocks; });
    TMemoryStream source(Pattern(1000)), dest;
    TOpResult result = TOpResult::orError;
    std::thread worker([&] { result = enc.EncryptStreamEx(source, dest, cancel.Query(), false); });
    // Cancel has to come before the gate is released. The other way round the worker could wake,
    // find no cancel request and encrypt a block. The header is still written, hence the 10 bytes
    // at the end.
    cancel.Cancel();
    gate.Release();
    worker.join();
    EXPECT_EQ(result, TOpResult::orUserBreak);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(dest.Bytes().size(), 10u);
}

TEST(AesStream, OneObjectManyRecords) {
    // Nothing may carry over from one record to the next: each call needs its own keys, a counter
    // back at 1 and a fresh code. The sizes cover no data, less than one buffer and many buffers.
    TEncryption enc("reuse", 2, 64);
    std::vector<std::string> records;
    for (size_t n : {0u, 10u, 1000u}) {
        TMemoryStream source(Pattern(n, static_cast<unsigned>(n))), dest;
        ASSERT_TRUE(enc.EncryptStream(source, dest, false));
        records.push_back(dest.Bytes());
    }
    size_t i = 0;
    // Decryption starts only after all the records are written, so the same object also has to
    // switch direction and take its keys from each record's own salt.
    for (size_t n : {0u, 10u, 1000u}) {
        TMemoryStream source(records[i++]), dest;
        ASSERT_TRUE(enc.DecryptStream(source, &dest, false, source.Size()));
        EXPECT_EQ(dest.Bytes(), Pattern(n, static_cast<unsigned>(n)));
    }
}
