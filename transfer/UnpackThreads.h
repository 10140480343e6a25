#pragma once
// The threads that restore one packed file into one plain target: TDecryptThread for
// ".enc" files, TGUnZipThread for ".gz" and ".gze" files, TUnZipThread for one-entry zip
// archives. They follow the protocol of TCopyThread (ExtFileTools.h); the target is
// written beside its name and takes its place only when the data are complete and
// checked, so a failure or a cancel leaves an existing target as it was.
//
// An encryption object built from the user's password is lent by the owner (it must
// outlive the thread). The password is checked against the record's verifier before any
// target is created: a wrong one ends with errError | errDecrypt (the owner asks again),
// and nothing was written. Data that fail their authentication code after the verifier
// matched are corrupt (errError | errCorrupt): asking for the password again would not
// help. Decrypted data go to memory up to 1 MiB, else to a private temporary file, and
// are inflated only after their code was checked.

#include "foundation/AesLib.h"
#include "transfer/ExtFileTools.h"
#include "transfer/Inflate.h"
#include "transfer/PackedFormats.h"

#include <cstdint>
#include <string>

namespace sl {

// The common part of the unpacking threads, and of other threads that unpack (the zip
// reader's): inflating, checking passwords and decrypting records with the thread's
// buffer, pause gate, cancel flag, progress and CRC.
class TUnpackThread : public TCopyThread {
public:
    // encryption may be none; when given it waits on this thread's pause gate.
    TUnpackThread(std::string sourceName, std::string destName, TEncryption* encryption,
                  size_t bufSize = 0x80000);

    // The running CRC-32 of the data unpacked (of the last gzip member).
    uint32_t Crc() const { return FCrc; }

protected:
    // Inflates a raw deflate stream of length compressed bytes (TInflateStream::kUnknown:
    // up to the source's end) into target (none: the data are only checked), reporting
    // acUnCompress with the running total. maxOutput bounds the data (kUnknown: no
    // bound); with exactInput the stream must fill length exactly. Adds the data to
    // UTotal and FCrc, the compressed bytes to CTotal. 0, errUserBreak, errError |
    // errCorrupt (damaged, cut, too long), errRead, errWrite or errDiskFull.
    TFileErrorCode InflateData(TStream& source, TStream* target, bool speedLimit, int64_t length,
                               int64_t maxOutput = TInflateStream::kUnknown,
                               bool exactInput = true);
    // The same loop over a layer the caller keeps (to read what follows the stream).
    TFileErrorCode InflateLayer(TInflateStream& inflater, TStream* target, bool speedLimit);

    // The cancel query handed to the encryption object.
    bool IsCancelled() const { return Cancelled(); }

    // Checks the password against the verifier of the record at the source's position,
    // which stays where it was: 0, errError | errDecrypt (wrong password, or no
    // encryption object), errError | errCorrupt (no room for a record), errError |
    // errRead. keyMode 1 to 3 is set on the encryption object first; 0 leaves its mode.
    TFileErrorCode CheckPassword(TStream& source, int64_t recordLength, int keyMode);
    // Decrypts the record of recordLength bytes at the source's position into dest
    // (none: only checked): 0, errUserBreak, errError | errCorrupt (authentication code
    // wrong, record cut), errRead, errWrite or errDiskFull. dest holds unchecked data
    // on failure: the caller discards it.
    TFileErrorCode DecryptRecord(TStream& source, TStream* dest, int64_t recordLength,
                                 bool speedLimit);
    // Decrypts the record into scratch space (memory, else a private temporary file in
    // TempDir) that is positioned at its start on success.
    TFileErrorCode DecryptToScratch(TStream& source, int64_t recordLength,
                                    std::unique_ptr<TStream>& scratch);

    // ".enc": the whole file decrypted into the target.
    TFileErrorCode DecryptFile();
    // ".gz" (every member) and ".gze".
    TFileErrorCode GUnZipFile();
    // The sole entry of a one-entry zip archive.
    TFileErrorCode UnZipFile();
    // The entry whose local header is at the source's position into target; with none,
    // sDest is created for DestName once the password was checked. The entry's DOS time
    // as Unix seconds goes to unixTime.
    TFileErrorCode UnzipEntry(TStream& source, TStream* target, int64_t& unixTime);
};

class TDecryptThread final : public TUnpackThread {
public:
    // Without an encryption object the file is copied as it is.
    TDecryptThread(std::string sourceName, std::string destName, TEncryption* encryption,
                   size_t bufSize = 0x80000);
    ~TDecryptThread() override;

protected:
    TFileErrorCode Execute() override;
};

class TGUnZipThread final : public TUnpackThread {
public:
    TGUnZipThread(std::string sourceName, std::string destName, TEncryption* encryption,
                  size_t bufSize = 0x80000);
    ~TGUnZipThread() override;

protected:
    TFileErrorCode Execute() override;
};

class TUnZipThread final : public TUnpackThread {
public:
    TUnZipThread(std::string sourceName, std::string destName, TEncryption* encryption,
                 size_t bufSize = 0x80000);
    ~TUnZipThread() override;

protected:
    TFileErrorCode Execute() override;
};

} // namespace sl
