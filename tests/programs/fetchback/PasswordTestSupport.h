#pragma once
// Encrypted fixtures with known salts: a wrong password that passes the two-byte verifier
// of the right one can be written down, and a record's data can be damaged on purpose.

#include "foundation/AesLib.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace fetchback {

// Every salt drawn while it lives is made of 0x5A bytes.
class TFixedSalt {
public:
    TFixedSalt() {
        sl::SetRandomSource(
            [](uint8_t* buffer, size_t length) { std::memset(buffer, 0x5A, length); });
    }
    ~TFixedSalt() { sl::SetRandomSource({}); }
    TFixedSalt(const TFixedSalt&) = delete;
    TFixedSalt& operator=(const TFixedSalt&) = delete;
};

// With that salt and AES-128 its verifier is the one of "right" (found by a search with
// python3's hashlib.pbkdf2_hmac): one wrong password in 65,536 is such a twin.
inline constexpr char kVerifierTwin[] = "wrong 31010";

// The packed bytes with the first data byte behind the fixed salt and its verifier
// changed; empty when there is no such salt.
inline std::string DamagedRecord(std::string packed) {
    const size_t salt = packed.find(std::string(8, '\x5A'));
    if (salt == std::string::npos || salt + 10 >= packed.size())
        return {};
    packed[salt + 10] = static_cast<char>(packed[salt + 10] ^ 1);
    return packed;
}

} // namespace fetchback
