#pragma once
// Password-based encryption of streams in the record the main program writes into
// encrypted gzip files (".gze"), single encrypted files (".enc") and AES zip entries:
//
//   salt (8, 12 or 16 bytes) | password verifier (2) | data, AES in counter mode | code (10)
//
// The key, the HMAC key and the verifier come from the password by PBKDF2-HMAC-SHA1
// (1000 iterations); the counter is a little-endian 64-bit number in the first 8 bytes
// of the counter block, starting at 1; the code is the first 10 bytes of HMAC-SHA1 over
// the encrypted data. The record does not say its key mode: the container does.

#include "foundation/CBFunctions.h"
#include "foundation/Streams.h"
#include "foundation/SyncObjs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

enum class TOpResult { orOk, orError, orUserBreak };

struct TCryptContext;

// The record's encryption state; see TEncryption for whole streams.
class TCrypt {
public:
    // The password is text: it becomes bytes as PasswordBytes says, each form cut to its
    // first 128 bytes. Key mode 1, 2 or 3 is AES-128, -192 or -256; any other value
    // chooses by the password's length. The block buffer has bufSize bytes (at least 1).
    TCrypt(std::string_view password, int keyMode, size_t bufSize);
    virtual ~TCrypt();
    TCrypt(const TCrypt&) = delete;
    TCrypt& operator=(const TCrypt&) = delete;

    int KeyMode() const { return FMode; }
    // 1 to 3 as given; otherwise below 32 password bytes 1, below 48 bytes 2, else 3.
    void SetKeyMode(int value);
    // Salt and verifier: 10, 14 or 18 bytes.
    size_t GetHeaderSize() const;
    size_t GetTrailerSize() const { return 10; }

    // The pause gate waited on before every block; not owned, may be none.
    TEvent* PauseEvent() const { return FEvent; }
    void SetPauseEvent(TEvent* event) { FEvent = event; }

    // Draws a new salt, derives the keys and writes salt and verifier; false when the
    // stream fails.
    bool WriteHeader(TStream& dest);
    // Reads salt and verifier (sized by KeyMode, which the caller sets from the
    // container) and checks the password; false on a wrong password or key mode, a
    // short source or a stream failure. Every byte form of the password is tried.
    bool ReadHeader(TStream& source);
    // In place, continuing the key stream of the previous call; the code covers the
    // encrypted bytes. Raise Exception when no header was written or read.
    void EncryptBlock(uint8_t* buffer, size_t length);
    void DecryptBlock(uint8_t* buffer, size_t length);
    bool WriteTrailer(TStream& dest);
    // False on a stream failure, a short source or a code that does not match.
    bool ReadTrailer(TStream& source);
    // The last record read was whole and its code did not match. The data were changed,
    // or the password was wrong and matched the two-byte verifier by chance (about one
    // in 65,536 wrong passwords does): only the caller knows whether another password
    // is worth a try. Cleared when the next header is read.
    bool CodeMismatch() const { return FCodeMismatch; }

protected:
    void WaitForPause();

    int FMode = 1;
    std::vector<std::string> FPwd; // byte forms of the password, the preferred first
    size_t CBufSize;
    std::vector<uint8_t> CBuffer;
    TEvent* FEvent = nullptr;
    bool FCodeMismatch = false;
    std::unique_ptr<TCryptContext> FCtx;
};

// Whole streams, block by block, with progress reports, the pause gate and a cancel
// query. No exception leaves these operations: stream failures give orError.
class TEncryption : public TCrypt {
public:
    TEncryption(std::string_view password, int keyMode, size_t bufSize);

    const TFileProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TFileProgressEvent handler) { FOnProgress = std::move(handler); }

    // Writes the whole record of what the source holds up to its end. The cancel query
    // (optional) is asked after every block and after every pause; it gives orUserBreak
    // and leaves the record without its code.
    TOpResult EncryptStreamEx(TStream& source, TStream& dest, const TCancelQuery& cancel,
                              bool speedLimit);
    bool EncryptStream(TStream& source, TStream& dest, bool speedLimit);

    // Reads a record of recordLength bytes (header and code included) and writes the data
    // to dest, or only checks them when dest is none. A wrong password gives orError
    // before anything is written; damaged data give orError at the end, when dest holds
    // everything decrypted: the caller discards it. A source that ends early gives
    // orError at once.
    TOpResult DecryptStreamEx(TStream& source, TStream* dest, const TCancelQuery& cancel,
                              bool speedLimit, int64_t recordLength);
    bool DecryptStream(TStream& source, TStream* dest, bool speedLimit, int64_t recordLength);

private:
    void Progress(TFileAction action, int64_t count, bool speedLimit);

    TFileProgressEvent FOnProgress;
};

// The primitives, from libcrypto; public for their known-answer tests.
std::string AesEncryptEcb(std::string_view key, std::string_view blocks);
std::string HmacSha1(std::string_view key, std::string_view data);
std::string Pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations,
                           size_t length);

// Random bytes for salts and fillers, from OpenSSL's generator.
void RandomBytes(uint8_t* buffer, size_t length);
// Test seam: replaces the generator (an empty function restores it), so that records
// can be reproduced.
using TRandomSource = std::function<void(uint8_t* buffer, size_t length)>;
void SetRandomSource(TRandomSource source);

} // namespace sl
