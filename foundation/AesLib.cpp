/*
 * Encrypts and authenticates records under a password: keys are derived from the password and a
 * salt, AES over a running counter gives a key stream that is XORed into the data in place, and an
 * HMAC runs over the encrypted bytes. The calls go header, blocks, trailer: the header methods key
 * the shared TCryptContext, the block methods advance its counter and HMAC together, and the
 * trailer closes it until the next header. TEncryption drives that sequence over whole streams and
 * turns failures into results. The free functions at the end wrap libcrypto, and the header
 * methods use them for salts and key derivation.
 */
#include "foundation/AesLib.h"

#include "foundation/Exceptions.h"
#include "foundation/LangUtils.h"
#include "foundation/PasswordBytes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace sl {

namespace {

constexpr size_t kMaxPassword = 128;
constexpr int kIterations = 1000;
constexpr size_t kCodeSize = 10;
// Counter blocks encrypted per call of the cipher.
constexpr size_t kBatchBlocks = 256;

// Guards gRandomSource, which RandomBytes reads and SetRandomSource replaces.
std::mutex gRandomMutex;
TRandomSource gRandomSource;

// Modes 1, 2 and 3 give 16, 24 and 32 bytes. Nothing is checked here: SetKeyMode keeps FMode
// within 1 to 3.
size_t KeyLength(int mode) {
    return 8 + 8 * static_cast<size_t>(mode);
}
// Half the key length: 8, 12 or 16 bytes. The 16-byte salt array in WriteHeader and the 18-byte
// header array in ReadHeader are sized for mode 3.
size_t SaltLength(int mode) {
    return 4 + 4 * static_cast<size_t>(mode);
}

[[noreturn]] void CryptoFailure() {
    throw Exception(_("Encryption library failure"));
}

// ECB here is the bare block function on which Crypt builds counter mode. OpenSSL's own counter
// mode increments a big-endian number, so it cannot produce this record's little-endian count.
const EVP_CIPHER* AesCipher(size_t keyLength) {
    switch (keyLength) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    default:
        throw Exception(_("Invalid AES key length"));
    }
}

struct TCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct TMacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct TMacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;
using TMac = std::unique_ptr<EVP_MAC, TMacFree>;
using TMacCtx = std::unique_ptr<EVP_MAC_CTX, TMacCtxFree>;

// Returns a context keyed for encryption, which serves both directions, since counter mode never
// runs the cipher backwards. If the setup throws, the smart pointer frees the context.
TCipherCtx NewAes(const uint8_t* key, size_t keyLength) {
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), AesCipher(keyLength), nullptr, key, nullptr) != 1)
        CryptoFailure();
    // Callers pass whole blocks and take the output of each update as complete, without a final
    // call, so no padding block may be expected.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

// One HMAC computation at a time: Init, any number of Update calls, then Final. Another Init
// restarts the same context with a new key.
class THmacSha1 {
public:
    THmacSha1() : FMac(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
        if (!FMac)
            CryptoFailure();
        FCtx.reset(EVP_MAC_CTX_new(FMac.get()));
        if (!FCtx)
            CryptoFailure();
    }
    void Init(const uint8_t* key, size_t length) {
        // OpenSSL takes the name as a non-const pointer, hence the local array; the length 0 in
        // the parameter makes it measure the string itself.
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(FCtx.get(), key, length, params) != 1)
            CryptoFailure();
    }
    void Update(const uint8_t* data, size_t length) {
        if (length > 0 && EVP_MAC_update(FCtx.get(), data, length) != 1)
            CryptoFailure();
    }
    std::array<uint8_t, 20> Final() {
        std::array<uint8_t, 20> out{};
        size_t outLength = 0;
        if (EVP_MAC_final(FCtx.get(), out.data(), &outLength, out.size()) != 1 || outLength != 20)
            CryptoFailure();
        return out;
    }

private:
    TMac FMac;
    TMacCtx FCtx;
};

// Lowest byte first: counter 258 is stored as 2, 1, 0, 0, 0, 0, 0, 0. The other half of the
// 16-byte block is left alone and has to be zero already.
void StoreCounter(uint8_t* block, uint64_t counter) {
    for (int i = 0; i < 8; ++i)
        block[i] = static_cast<uint8_t>(counter >> (8 * i));
}

// Works in 8-byte words and finishes byte by byte: 20 bytes take two words and four single bytes.
void XorBytes(uint8_t* data, const uint8_t* keyStream, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t a, b;
        // Copying through memcpy permits any alignment of the caller's buffer; a cast to a
        // uint64_t pointer would not.
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, keyStream + i, 8);
        a ^= b;
        std::memcpy(data + i, &a, 8);
    }
    for (; i < length; ++i)
        data[i] ^= keyStream[i];
}

} // namespace

// The state of one record: the cipher over counter blocks, the key stream, the code.
struct TCryptContext {
    TCipherCtx Aes;
    THmacSha1 Hmac;
    uint64_t Counter = 0;
    std::array<uint8_t, 16> KeyBlock{};
    size_t Pos = 16; // used bytes of KeyBlock
    // StoreCounter rewrites just the first 8 bytes of each block, so the zeros set here stay in
    // the upper halves for the life of the context.
    std::vector<uint8_t> CounterBlocks = std::vector<uint8_t>(kBatchBlocks * 16, 0);
    std::vector<uint8_t> KeyStream = std::vector<uint8_t>(kBatchBlocks * 16, 0);
    std::array<uint8_t, 2> Verifier{};
    bool Keyed = false;
    bool Finished = false;
    std::array<uint8_t, 20> Code{};

    ~TCryptContext() { Wipe(); }

    // Clears key stream and code with OPENSSL_cleanse, which the compiler may not drop as a dead
    // store before the memory is freed.
    void Wipe() {
        OPENSSL_cleanse(KeyBlock.data(), KeyBlock.size());
        OPENSSL_cleanse(KeyStream.data(), KeyStream.size());
        OPENSSL_cleanse(Code.data(), Code.size());
    }

    // Derives key, HMAC key and verifier from one password form; the record starts anew.
    void Derive(const std::string& password, const uint8_t* salt, int mode) {
        // The derived material is cut up in order. With mode 1, k is 16 and 34 bytes are made: 0
        // to 15 key AES, 16 to 31 key the HMAC, 32 and 33 are the verifier.
        const size_t k = KeyLength(mode);
        std::string material = Pbkdf2HmacSha1(
            password, std::string_view(reinterpret_cast<const char*>(salt), SaltLength(mode)),
            kIterations, 2 * k + 2);
        const auto* m = reinterpret_cast<const uint8_t*>(material.data());
        try {
            Aes = NewAes(m, k);
            Hmac.Init(m + k, k);
        } catch (...) {
            // The material holds both keys, so it is wiped on the failing path as well as on the
            // normal one.
            WipeString(material);
            throw;
        }
        Verifier = {m[2 * k], m[2 * k + 1]};
        WipeString(material);
        Counter = 0;
        // Marks KeyBlock as used up, so that no key stream left from the previous record reaches
        // the new one.
        Pos = 16;
        // Set after the steps that can throw. A failed derivation leaves the flag as it was, which
        // is why the header methods clear it themselves.
        Keyed = true;
        Finished = false;
    }

    // Encrypts or decrypts, as XOR is its own inverse. The split into calls does not matter: after
    // a fresh start, 20 bytes use block 1 and 4 bytes of block 2, leaving Pos at 4, and the next
    // call begins with the 12 bytes still unused.
    void Crypt(uint8_t* data, size_t length) {
        while (length > 0 && Pos < 16) {
            *data++ ^= KeyBlock[Pos++];
            --length;
        }
        while (length >= 16) {
            const size_t blocks = std::min(length / 16, kBatchBlocks);
            // The counter is incremented before use, so the first block of a record is encrypted
            // from 1, not 0.
            for (size_t i = 0; i < blocks; ++i)
                StoreCounter(&CounterBlocks[16 * i], ++Counter);
            Encrypt(CounterBlocks.data(), KeyStream.data(), blocks);
            XorBytes(data, KeyStream.data(), 16 * blocks);
            data += 16 * blocks;
            length -= 16 * blocks;
        }
        // Reached with a rest of 1 to 15 bytes, and then KeyBlock is used up. A whole block is
        // made, and Pos remembers how much of it is spent.
        if (length > 0) {
            StoreCounter(CounterBlocks.data(), ++Counter);
            Encrypt(CounterBlocks.data(), KeyBlock.data(), 1);
            XorBytes(data, KeyBlock.data(), length);
            Pos = length;
        }
    }

    void Encrypt(const uint8_t* in, uint8_t* out, size_t blocks) {
        int outLength = 0;
        if (EVP_EncryptUpdate(Aes.get(), out, &outLength, in, static_cast<int>(16 * blocks)) != 1 ||
            outLength != static_cast<int>(16 * blocks))
            CryptoFailure();
    }

    // Refuses data before a header has set the keys and after the code has been taken, when the
    // HMAC can take no more input.
    void CheckUsable() const {
        if (!Keyed || Finished)
            throw Exception(_("Encryption is not initialised"));
    }

    // Finishes the HMAC once and keeps the result, so a repeated call returns the same code. From
    // then on CheckUsable throws until Derive starts another record.
    const std::array<uint8_t, 20>& FinalCode() {
        if (!Finished) {
            CheckUsable();
            Code = Hmac.Final();
            Finished = true;
        }
        return Code;
    }
};

// The buffer has at least one byte because the stream loops depend on it: with size 0, a read of 0
// bytes would count as a full buffer and encryption would never end. CBufSize is declared before
// CBuffer and so is set when the buffer is sized from it.
TCrypt::TCrypt(std::string_view password, int keyMode, size_t bufSize)
    : FPwd(PasswordBytes(password)), CBufSize(std::max<size_t>(bufSize, 1)), CBuffer(CBufSize),
      FCtx(std::make_unique<TCryptContext>()) {
    for (std::string& form : FPwd) {
        if (form.size() > kMaxPassword) {
            // Shrinking a string leaves the cut bytes in its memory, beyond the reach of a later
            // wipe by size, so they are cleared first.
            OPENSSL_cleanse(form.data() + kMaxPassword, form.size() - kMaxPassword);
            form.resize(kMaxPassword);
        }
    }
    SetKeyMode(keyMode);
}

// Defined here, where TCryptContext is complete, as the unique_ptr needs to delete it. The buffer
// is wiped because it may still hold plain data from the last block.
TCrypt::~TCrypt() {
    for (std::string& form : FPwd)
        WipeString(form);
    OPENSSL_cleanse(CBuffer.data(), CBuffer.size());
}

// Has to be called before the header is written or read, since the mode fixes the salt and key
// lengths. For an automatic choice, 31 bytes give mode 1, 32 give mode 2 and 48 give mode 3.
void TCrypt::SetKeyMode(int value) {
    if (value >= 1 && value <= 3) {
        FMode = value;
        return;
    }
    // The first byte form decides, the same one WriteHeader encrypts with.
    const size_t length = FPwd.empty() ? 0 : FPwd.front().size();
    FMode = length < 32 ? 1 : length < 48 ? 2 : 3;
}

size_t TCrypt::GetHeaderSize() const {
    return SaltLength(FMode) + 2;
}

void TCrypt::WaitForPause() {
    if (FEvent)
        FEvent->WaitFor();
}

bool TCrypt::WriteHeader(TStream& dest) {
    try {
        std::array<uint8_t, 16> salt{};
        const size_t saltLength = SaltLength(FMode);
        RandomBytes(salt.data(), saltLength);
        // Derived before anything is written, so a failure in the key setup leaves the stream
        // untouched.
        FCtx->Derive(FPwd.front(), salt.data(), FMode);
        dest.WriteBuffer(salt.data(), saltLength);
        dest.WriteBuffer(FCtx->Verifier.data(), 2);
        return true;
    } catch (const std::exception&) {
        FCtx->Keyed = false;
        return false;
    }
}

// The flags are cleared first, so that a failed read cannot leave the previous record's keys
// usable or its mismatch reported.
bool TCrypt::ReadHeader(TStream& source) {
    FCtx->Keyed = false;
    FCodeMismatch = false;
    try {
        std::array<uint8_t, 18> header{};
        const size_t saltLength = SaltLength(FMode);
        if (source.ReadFull(header.data(), saltLength + 2) != saltLength + 2)
            return false;
        // Each form costs a full key derivation; the first whose verifier matches stays loaded in
        // the context.
        for (const std::string& form : FPwd) {
            FCtx->Derive(form, header.data(), FMode);
            if (CRYPTO_memcmp(FCtx->Verifier.data(), header.data() + saltLength, 2) == 0)
                return true;
        }
        // Derive marked the context as keyed for the last form tried, although its verifier did
        // not match.
        FCtx->Keyed = false;
        return false;
    } catch (const std::exception&) {
        FCtx->Keyed = false;
        return false;
    }
}

void TCrypt::EncryptBlock(uint8_t* buffer, size_t length) {
    FCtx->CheckUsable();
    FCtx->Crypt(buffer, length);
    FCtx->Hmac.Update(buffer, length);
}

void TCrypt::DecryptBlock(uint8_t* buffer, size_t length) {
    FCtx->CheckUsable();
    // The code covers the encrypted bytes, so the HMAC must see them before Crypt overwrites them
    // in place; EncryptBlock has the opposite order for the same reason.
    FCtx->Hmac.Update(buffer, length);
    FCtx->Crypt(buffer, length);
}

// Ends the record: later blocks are refused until a new header. Without a header the code cannot
// be made and the result is false.
bool TCrypt::WriteTrailer(TStream& dest) {
    try {
        dest.WriteBuffer(FCtx->FinalCode().data(), kCodeSize);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TCrypt::ReadTrailer(TStream& source) {
    try {
        std::array<uint8_t, kCodeSize> stored{};
        if (source.ReadFull(stored.data(), stored.size()) != stored.size())
            return false;
        // Set only after a full code was read, so a short source returns false with the flag still
        // cleared by ReadHeader. The comparison takes the same time wherever the bytes differ.
        FCodeMismatch = CRYPTO_memcmp(FCtx->FinalCode().data(), stored.data(), kCodeSize) != 0;
        return !FCodeMismatch;
    } catch (const std::exception&) {
        return false;
    }
}

TEncryption::TEncryption(std::string_view password, int keyMode, size_t bufSize)
    : TCrypt(password, keyMode, bufSize) {}

void TEncryption::Progress(TFileAction action, int64_t count, bool speedLimit) {
    if (FOnProgress)
        FOnProgress(action, count, speedLimit);
}

// A full buffer means there may be more; a shorter one is the last. With a 4-byte buffer, 8 bytes
// of source take three passes of 4, 4 and 0, and the empty one changes neither cipher nor HMAC.
// Progress carries the running total and is reported before the block is written.
TOpResult TEncryption::EncryptStreamEx(TStream& source, TStream& dest, const TCancelQuery& cancel,
                                       bool speedLimit) {
    if (!WriteHeader(dest))
        return TOpResult::orError;
    try {
        int64_t total = 0;
        size_t count = 0;
        do {
            WaitForPause();
            if (cancel && cancel())
                return TOpResult::orUserBreak;
            // A pipe or a device may deliver less than asked before its end: only an
            // empty read ends the source.
            count = source.ReadFull(CBuffer.data(), CBufSize);
            total += static_cast<int64_t>(count);
            Progress(TFileAction::acEncrypt, total, speedLimit);
            EncryptBlock(CBuffer.data(), count);
            dest.WriteBuffer(CBuffer.data(), count);
            if (cancel && cancel())
                return TOpResult::orUserBreak;
        } while (count == CBufSize);
    } catch (const std::exception&) {
        return TOpResult::orError;
    }
    return WriteTrailer(dest) ? TOpResult::orOk : TOpResult::orError;
}

bool TEncryption::EncryptStream(TStream& source, TStream& dest, bool speedLimit) {
    return EncryptStreamEx(source, dest, nullptr, speedLimit) == TOpResult::orOk;
}

TOpResult TEncryption::DecryptStreamEx(TStream& source, TStream* dest, const TCancelQuery& cancel,
                                       bool speedLimit, int64_t recordLength) {
    // The bytes of the record that are not data: 20, 24 or 28 by mode. A record of exactly that
    // length is an empty one; the loop is skipped and its code is still checked.
    const auto overhead = static_cast<int64_t>(GetHeaderSize() + GetTrailerSize());
    if (recordLength < overhead || !ReadHeader(source))
        return TOpResult::orError;
    try {
        int64_t left = recordLength - overhead;
        int64_t total = 0;
        while (left > 0) {
            WaitForPause();
            if (cancel && cancel())
                return TOpResult::orUserBreak;
            // Never reads past the data, because the code follows directly and ReadTrailer must
            // find it at the current position.
            const size_t want = static_cast<size_t>(std::min<int64_t>(left, CBufSize));
            const size_t count = source.ReadFull(CBuffer.data(), want);
            // The source ends before the record does: it is cut off, and nothing more
            // will come.
            if (count < want)
                return TOpResult::orError;
            total += static_cast<int64_t>(count);
            Progress(TFileAction::acDecrypt, total, speedLimit);
            DecryptBlock(CBuffer.data(), count);
            if (dest)
                dest->WriteBuffer(CBuffer.data(), count);
            left -= static_cast<int64_t>(count);
            if (cancel && cancel())
                return TOpResult::orUserBreak;
        }
    } catch (const std::exception&) {
        return TOpResult::orError;
    }
    return ReadTrailer(source) ? TOpResult::orOk : TOpResult::orError;
}

bool TEncryption::DecryptStream(TStream& source, TStream* dest, bool speedLimit,
                                int64_t recordLength) {
    return DecryptStreamEx(source, dest, nullptr, speedLimit, recordLength) == TOpResult::orOk;
}

// The key length picks the cipher; anything but 16, 24 or 32 bytes throws. Empty input gives an
// empty result after the key has been checked.
std::string AesEncryptEcb(std::string_view key, std::string_view blocks) {
    if (blocks.size() % 16 != 0)
        throw Exception(_("AES data must be whole blocks"));
    TCipherCtx ctx = NewAes(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    std::string out(blocks.size(), '\0');
    int outLength = 0;
    if (!blocks.empty() &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(out.data()), &outLength,
                          reinterpret_cast<const uint8_t*>(blocks.data()),
                          static_cast<int>(blocks.size())) != 1)
        CryptoFailure();
    return out;
}

std::string HmacSha1(std::string_view key, std::string_view data) {
    THmacSha1 hmac;
    hmac.Init(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    hmac.Update(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const std::array<uint8_t, 20> code = hmac.Final();
    return std::string(code.begin(), code.end());
}

std::string Pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations,
                           size_t length) {
    std::string out(length, '\0');
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                               reinterpret_cast<const uint8_t*>(salt.data()),
                               static_cast<int>(salt.size()), iterations, static_cast<int>(length),
                               reinterpret_cast<uint8_t*>(out.data())) != 1)
        CryptoFailure();
    return out;
}

// An installed source runs with the lock held, so it must not call RandomBytes or SetRandomSource
// itself. OpenSSL's generator is called after the lock is released.
void RandomBytes(uint8_t* buffer, size_t length) {
    {
        std::lock_guard lock(gRandomMutex);
        if (gRandomSource) {
            gRandomSource(buffer, length);
            return;
        }
    }
    if (length > 0 && RAND_bytes(buffer, static_cast<int>(length)) != 1)
        CryptoFailure();
}

void SetRandomSource(TRandomSource source) {
    std::lock_guard lock(gRandomMutex);
    gRandomSource = std::move(source);
}

} // namespace sl
