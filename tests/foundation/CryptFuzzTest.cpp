// Stored passwords from damaged settings: values changed at random, cut, lengthened and
// made of random characters give back the stored text or nothing, never other text, and
// the decoders never read past what they were given.

#include "foundation/Crypt.h"

#include <gtest/gtest.h>

#include <random>

using namespace sl;

TEST(CryptFuzz, DamagedStoredValuesGiveTheTextOrNothing) {
    const std::string key = StoredPasswordKey();
    std::mt19937 random(0xC0DE);
    const std::string texts[] = {"secret", "Straße 7", std::string(300, 'p'), "x"};
    for (int round = 0; round < 120; ++round) {
        const bool hex = round % 3 == 0;
        const std::string& text = texts[round % std::size(texts)];
        const std::string stored = EncryptString(key, text, CryptFixedLength, hex);
        std::string value = stored;
        switch (random() % 4) {
        case 0: // random characters, mostly from the value's own alphabet
            value.clear();
            for (size_t n = random() % 120; n > 0; --n)
                value += static_cast<char>(random() % 5 ? '!' + random() % 90 : random());
            break;
        case 1:
            value.resize(random() % value.size());
            break;
        case 2:
            value.insert(random() % (value.size() + 1), 1 + random() % 6,
                         static_cast<char>('!' + random() % 90));
            break;
        default:
            for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
                value[random() % value.size()] = static_cast<char>('!' + random() % 90);
            break;
        }
        SCOPED_TRACE(::testing::PrintToString(value));
        const std::string back = DecryptString(key, value, hex);
        EXPECT_TRUE(back.empty() || back == text) << back;
        // Without a key the block is only encoded: anything that decodes is taken, but
        // the decoders must stay within the text.
        DecryptString({}, value, hex);
        DecodeAscii85(value, 'u');
        DecodeAscii85(value, '!');
        DecodeHex(value);
    }
}
