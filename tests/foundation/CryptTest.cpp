#include "AesTestSupport.h"

#include "foundation/Crypt.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sl;
using namespace aestest;

namespace {

std::string Stored(std::string_view text, bool hex = false) {
    return EncryptString(StoredPasswordKey(), text, CryptFixedLength, hex);
}

std::string Restored(std::string_view value, bool hex = false) {
    return DecryptString(StoredPasswordKey(), value, hex);
}

} // namespace

TEST(Crypt, KeyFromConstants) {
    const std::string key = StoredPasswordKey();
    EXPECT_EQ(key.size(), 11u);
    EXPECT_EQ(StoredPasswordKey(), key);
    EXPECT_EQ(MakeCryptKey(""), "");
    EXPECT_EQ(MakeCryptKey("F75800"), "");
    EXPECT_EQ(MakeCryptKey(std::string(47, '0') + "g"), "");
}

TEST(Crypt, RoundTrips) {
    struct TCase {
        std::string text;
        size_t recordBytes; // 0: not checked
    };
    const std::string digits = "0123456789";
    std::string long300;
    while (long300.size() < 300)
        long300 += digits;
    const TCase cases[] = {
        {"a", 84},
        {std::string(62, 'x'), 84},
        {std::string(63, 'x'), 84}, // no filler
        {std::string(64, 'x'), 85}, // no filler; a partial Ascii85 group at the end
        {std::string(70, 'y'), 91}, // kept whole
        {std::string(200, 'z'), 221},
        {long300, 322}, // two-byte length prefix
        {"pässwörd€", 84},
        {"пароль 日本 🔑", 84},
        {std::string("nul\0inside", 10), 84},
    };
    for (const TCase& c : cases) {
        for (const bool hex : {false, true}) {
            const std::string value = Stored(c.text, hex);
            ASSERT_FALSE(value.empty()) << c.text;
            EXPECT_EQ(Restored(value, hex), c.text) << c.text << (hex ? " hex" : "");
            if (hex)
                EXPECT_EQ(value.size(), 2 * c.recordBytes) << c.text;
            else
                EXPECT_EQ(DecodeAscii85(value)->size(), c.recordBytes) << c.text;
        }
    }
    EXPECT_EQ(Stored(""), "");
    EXPECT_EQ(Restored(""), "");

    // Beyond what the length prefix can say, the text is cut at a character.
    const std::string huge = [] {
        std::string s;
        for (int i = 0; i < 4500; ++i)
            s += "é";
        return s;
    }();
    EXPECT_EQ(Restored(Stored(huge)), huge.substr(0, 8190));
}

TEST(Crypt, SameTextTwiceDiffers) {
    const std::string a = Stored("mail password");
    const std::string b = Stored("mail password");
    EXPECT_NE(a, b);
    EXPECT_EQ(Restored(a), "mail password");
    EXPECT_EQ(Restored(b), "mail password");
}

TEST(Crypt, DamagedOrForeignValuesGiveNothing) {
    const std::string value = Stored("secret");
    for (size_t i = 0; i < value.size(); ++i) {
        std::string damaged = value;
        damaged[i] = damaged[i] == '!' ? '"' : static_cast<char>(damaged[i] - 1);
        if (damaged[i] == 'z')
            damaged[i] = 'y';
        EXPECT_EQ(Restored(damaged), "") << "character " << i;
    }
    EXPECT_EQ(Restored(value.substr(0, value.size() - 1)), "");
    EXPECT_EQ(Restored(value + "!!"), "");
    EXPECT_EQ(DecryptString("other key", value, false), "");
    EXPECT_EQ(Restored("hello"), "");
    EXPECT_EQ(Restored("~~~~~"), "");
    EXPECT_EQ(Restored("s8W-\"z"), "");
    EXPECT_EQ(Restored("XYZ", true), "");
}

TEST(Crypt, GoldenValuePinsTheConstants) {
    // Salt and filler injected: the value depends only on the key and the format. A
    // change here makes every stored password unreadable.
    std::string value, hex;
    {
        TFixedRandom random;
        value = Stored("Secret-1");
    }
    {
        TFixedRandom random(100);
        hex = Stored("Secret-1", true);
    }
    EXPECT_EQ(value,
              "2`NfY4$5YiD,K-tF+Bo(^/^P=K;*#?>Zhg0>Xe>KV[G./3b?7HSCOk)MPkT)dQrM%Z7GdH4Iq#ZGEk$"
              "cKB$nI)rR]_\"S)#$->]!Wmjd(t");
    EXPECT_EQ(hex,
              "9B9C9D9E9FA0A1A22100B51A81574C77DA22A4DE14F00C508083A44DCD24AE12D5FF45FA64729BA85B"
              "14C40739ABCD7FCA6240BF935ECE127592B805A9D6A7391A4E557171CFAFAD3AAA95D32D9F7171FB1A"
              "4329");
    EXPECT_EQ(Restored(value), "Secret-1");
    EXPECT_EQ(Restored(hex, true), "Secret-1");
}

TEST(Crypt, WithoutKey) {
    // "abc" at fixed length 4 is the block "$abc".
    const std::string value = EncryptString("", "abc", 4, false);
    EXPECT_EQ(value, ",[k.l");
    EXPECT_EQ(DecryptString("", value, false), "abc");
    EXPECT_EQ(EncryptString("", "abc", 4, true), "24616263");

    // Four aligned zero bytes are "z".
    const std::string zeros = EncryptToText("", std::string("abc\0\0\0\0", 7), 7, false);
    EXPECT_NE(zeros.find('z'), std::string::npos);
    EXPECT_EQ(DecryptFromText("", zeros, false), std::string("abc\0\0\0\0", 7));

    // A length prefix that promises more than the block holds.
    EXPECT_EQ(DecryptFromText("",
                              EncodeAscii85("\x7F"
                                            "ab"),
                              false),
              "");
    EXPECT_EQ(DecryptFromText("", EncodeAscii85("\x05"), false), "");
    EXPECT_EQ(DecryptFromText("",
                              EncodeAscii85("\x01"
                                            "\xFF"
                                            "abc"),
                              false),
              "");

    // A value a Windows installation stored in Windows-1252.
    EXPECT_EQ(DecryptString("", EncryptToText("", "p\xE4ss", 4, false), false), "päss");
    const std::string key = StoredPasswordKey();
    EXPECT_EQ(DecryptString(key, EncryptToText(key, "p\xE4ss", 4, false), false), "päss");
}

TEST(Crypt, Ascii85AgainstPython) {
    // Ours read by Python's decoder, and Python's by ours, at every tail length.
    std::vector<std::string> samples;
    for (size_t n = 0; n < 14; ++n)
        samples.push_back(Pattern(n, static_cast<unsigned>(n)));
    samples.push_back(std::string(4, '\0') + "\xFF\xFF\xFF\xFF" + std::string(5, '\0'));
    samples.push_back(std::string(3, '\xFF'));
    std::string ours, hexes;
    for (const std::string& s : samples) {
        ours += EncodeAscii85(s) + "\n";
        hexes += EncodeHex(s) + "\n";
    }
    sltest::TempDir dir;
    sltest::WriteFile(dir / "ours", ours);
    sltest::WriteFile(dir / "hex", hexes);
    const char* script = R"(
import base64, sys
ours = open(sys.argv[1]).read().split('\n')[:-1]
hexes = open(sys.argv[2]).read().split('\n')[:-1]
for o, h in zip(ours, hexes):
    assert base64.a85decode(o) == bytes.fromhex(h), o
    print(base64.a85encode(bytes.fromhex(h)).decode())
)";
    const auto run = sltest::Run({"python3", "-c", script, dir / "ours", dir / "hex"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    size_t line = 0, pos = 0;
    for (size_t next; (next = run.Output.find('\n', pos)) != std::string::npos; pos = next + 1)
        EXPECT_EQ(DecodeAscii85(run.Output.substr(pos, next - pos)), samples[line++]);
    EXPECT_EQ(line, samples.size());
}

TEST(Crypt, Ascii85TailReadsBothWays) {
    // Our final group reads back whether the missing digits are taken as "u" (the
    // usual rule) or as "!" (older readers).
    for (size_t n = 1; n < 60; ++n) {
        const std::string bytes = Pattern(n, static_cast<unsigned>(n) + 99);
        EXPECT_EQ(DecodeAscii85(EncodeAscii85(bytes), 'u'), bytes) << n;
        EXPECT_EQ(DecodeAscii85(EncodeAscii85(bytes), '!'), bytes) << n;
    }
    // Older writers filled the final group with whatever bytes came before; read with
    // "u" such a tail can come back one too high, so the stored record is also tried
    // with "!".
    const uint8_t old[4] = {0x41, 0xFF, 0xFF, 0xFF};
    const std::string tail = EncodeAscii85Group(old, 1);
    EXPECT_NE(DecodeAscii85Group(tail, 'u'), std::string("A"));
    EXPECT_EQ(DecodeAscii85Group(tail, '!'), std::string("A"));

    const std::string key = StoredPasswordKey();
    const std::string text(64, 'q');
    const std::string record = *DecodeAscii85(Stored(text));
    ASSERT_EQ(record.size(), 85u);
    const uint8_t last[4] = {static_cast<uint8_t>(record[84]), 0xFF, 0xFF, 0xFF};
    const std::string oldValue = EncodeAscii85(record.substr(0, 84)) + EncodeAscii85Group(last, 1);
    EXPECT_NE(DecodeAscii85(oldValue), record);
    EXPECT_EQ(Restored(oldValue), text);
}
