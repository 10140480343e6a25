#pragma once
// Encrypted fixtures with known salts: a wrong password that passes the two-byte verifier
// of the right one can be written down, and a record's data can be damaged on purpose.

#include "foundation/AesLib.h"
#include "programs/fetchback/core/RestoreRun.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// The answers of one run, and whether the record is damaged: a twin and then the right
// password open it; damaged data stay damaged when no other answer comes (Cancel) or when
// the answer that already opened the record comes again.
struct TMismatchScenario {
    std::vector<std::string> Answers;
    bool Damaged = false;

    std::string Name() const { return Answers.front() + (Damaged ? ", damaged" : ""); }
};

inline const std::vector<TMismatchScenario>& MismatchScenarios() {
    static const std::vector<TMismatchScenario> scenarios = {
        {{kVerifierTwin, "right"}, false},
        {{"right"}, true},
        {{"right", "right"}, true},
    };
    return scenarios;
}

// What a run of the scenario shows: two questions, the second calling the password
// invalid, no cancel; the damaged file one error logged as "Corrupt file" and nothing in
// the target folder, else the file restored as name with its content.
inline void ExpectMismatchOutcome(const TMismatchScenario& scenario,
                                  const std::vector<std::string>& prompts,
                                  const TRunSummary& summary, const std::vector<std::string>& log,
                                  const std::string& folder, const std::string& name,
                                  const std::string& content) {
    EXPECT_EQ(prompts.size(), 2u);
    if (prompts.size() > 1) {
        EXPECT_NE(prompts[1].find("is invalid"), std::string::npos);
    }
    EXPECT_FALSE(summary.Cancelled);
    const std::vector<std::string> written = sltest::FolderEntries(folder);
    if (scenario.Damaged) {
        EXPECT_EQ(summary.Errors, 1);
        EXPECT_EQ(summary.Restored, 0);
        EXPECT_TRUE(written.empty());
        bool corrupt = false;
        for (const std::string& line : log)
            corrupt = corrupt || line.find("Corrupt file") != std::string::npos;
        EXPECT_TRUE(corrupt);
    } else {
        EXPECT_EQ(summary.Errors, 0);
        EXPECT_EQ(summary.Restored, 1);
        EXPECT_EQ(written, std::vector<std::string>{name});
        if (written.size() == 1) {
            EXPECT_EQ(sltest::ReadFile(folder + "/" + name), content);
        }
    }
}

} // namespace fetchback
