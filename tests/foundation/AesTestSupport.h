/*
 * Makes test bytes from hex text or a seed and runs a whole text through one encryption or
 * decryption in memory. Encrypt gives the record that Decrypt takes, so a test can chain the two
 * under one password and mode.
 */
#pragma once
// Helpers shared by the encryption tests.

#include "foundation/AesLib.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace aestest {

// "0aFF" gives the bytes 10 and 255; an unpaired last digit is dropped, and a pair such as "zz"
// makes std::stoi throw.
inline std::string Hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

inline std::string Pattern(size_t length, unsigned seed = 1) {
    std::string out(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after few steps, so the top byte is used.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Makes the salts and fillers reproducible while it lives: the bytes count up from the
// seed.
class TFixedRandom {
public:
    explicit TFixedRandom(uint8_t seed = 0) : FNext(seed) {
        sl::SetRandomSource([this](uint8_t* buffer, size_t length) {
            for (size_t i = 0; i < length; ++i)
                buffer[i] = FNext++;
        });
    }
    // The source holds this object's address and must go before the object does; keep one alive at
    // a time.
    ~TFixedRandom() { sl::SetRandomSource(nullptr); }
    TFixedRandom(const TFixedRandom&) = delete;
    TFixedRandom& operator=(const TFixedRandom&) = delete;

private:
    uint8_t FNext;
};

inline std::string Encrypt(std::string_view password, int mode, std::string_view plain,
                           size_t bufSize = 4096) {
    sl::TEncryption enc(password, mode, bufSize);
    sl::TMemoryStream source(plain);
    sl::TMemoryStream dest;
    if (enc.EncryptStreamEx(source, dest, nullptr, false) != sl::TOpResult::orOk)
        return "<failed>";
    return dest.Bytes();
}

inline sl::TOpResult Decrypt(std::string_view password, int mode, std::string_view record,
                             std::string* plain = nullptr, size_t bufSize = 4096) {
    sl::TEncryption enc(password, mode, bufSize);
    sl::TMemoryStream source(record);
    sl::TMemoryStream dest;
    const sl::TOpResult result =
        enc.DecryptStreamEx(source, &dest, nullptr, false, static_cast<int64_t>(record.size()));
    // Filled on failure too, so a test can see what was written before the refusal.
    if (plain)
        *plain = dest.Bytes();
    return result;
}

} // namespace aestest
