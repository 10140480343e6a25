/*
 * Restores packed files: opens the source, reads the format's header, checks a password where one
 * is needed, streams the data through decryption or inflation into sDest and ends in CompleteFile.
 * The Execute methods choose between DecryptFile, GUnZipFile, UnZipFile and a plain copy; the
 * first three share the lower steps CheckPassword, DecryptRecord, DecryptToScratch and
 * InflateLayer. CheckPassword must find the source at the start of the record and leaves it there
 * for the decryption. The steps share fields: UTotal counts plain bytes, CTotal packed bytes, and
 * FCrc is the sum that the plain gzip and zip paths compare. An error code returns before
 * CompleteFile.
 */
#include "transfer/UnpackThreads.h"

#include "foundation/LangUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipThreads.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace sl {

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 78 56 34 12
// gives 0x12345678. The casts come before the shifts because a byte of 0x80 or more, shifted by 24
// as an int, would reach the sign bit. p must have four readable bytes.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Passes everything on and notes how the stream beneath failed, so that a routine that
// only says "error" (the record's decryption) can be told apart: a failing medium, a
// full disk, or the data themselves.
class TWatchedStream : public TStream {
public:
    explicit TWatchedStream(TStream& inner) : FInner(inner) {}

    size_t Read(void* buffer, size_t count) override {
        try {
            return FInner.Read(buffer, count);
        } catch (const std::exception& e) {
            // Noted and thrown on, so the encryption object meets the same exception as it would
            // without the wrapper.
            Note(ReadFailed, e);
            throw;
        }
    }
    size_t Write(const void* buffer, size_t count) override {
        size_t written = 0;
        try {
            // The handlers are tried from top to bottom: the two special ones must stand before
            // std::exception, which would otherwise take a failed create or a full disk as a plain
            // WriteFailed.
            written = FInner.Write(buffer, count);
        } catch (const EExtFileStreamError& e) {
            Note(CreateFailed, e); // a temporary file that could not be made
            throw;
        } catch (const EStreamError& e) {
            Note(IsDiskFullError(e.ErrorCode()) ? DiskFull : WriteFailed, e);
            throw;
        } catch (const std::exception& e) {
            Note(WriteFailed, e);
            throw;
        }
        // A stream can also show a full disk by a short count without an exception. No message
        // comes with it, so Text stays empty; a failure noted earlier is kept.
        if (written < count && Failure == None)
            Failure = DiskFull;
        return written;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return FInner.Seek(offset, origin);
    }
    int64_t Size() override { return FInner.Size(); }

    enum TFailure { None, ReadFailed, WriteFailed, DiskFull, CreateFailed };
    TFailure Failure = None;
    std::string Text;

private:
    void Note(TFailure failure, const std::exception& e) {
        // The first failure wins, together with its text: later ones may merely follow from it.
        if (Failure == None) {
            Failure = failure;
            Text = e.what();
        }
    }

    // Not owned: the wrapped stream must outlive the wrapper. DecryptRecord makes its wrappers as
    // locals for a single call.
    TStream& FInner;
};

TFileTime UnixToFileTime(int64_t unixTime) {
    return TimespecToFileTime(timespec{static_cast<time_t>(unixTime), 0});
}

} // namespace

// ---- TUnpackThread -------------------------------------------------------------------

TUnpackThread::TUnpackThread(std::string sourceName, std::string destName, TEncryption* encryption,
                             size_t bufSize)
    : TCopyThread(std::move(sourceName), std::move(destName), bufSize) {
    FCrypting = encryption;
    // DecryptStreamEx works through a whole record in one call, so a pause during decryption has
    // to take effect inside the encryption object; the WaitPause in InflateLayer is not reached
    // meanwhile.
    if (FCrypting)
        FCrypting->SetPauseEvent(&FEvent);
}

// Pulls plain data through the inflater one buffer at a time until Read gives 0. UTotal and FCrc
// go on from the values they have, so a caller that wants fresh ones resets them first. CTotal
// grows only after the stream has ended well.
TFileErrorCode TUnpackThread::InflateLayer(TInflateStream& inflater, TStream* target,
                                           bool speedLimit) {
    for (;;) {
        if (!WaitPause())
            return errUserBreak;
        size_t got = 0;
        try {
            // Damaged data raise EInflateError; other exceptions are taken as a failure to read
            // the source. The special handler has to come first.
            got = inflater.Read(FBuffer.data(), FBufSize);
        } catch (const EInflateError& e) {
            SetErrorText(e.what());
            return errError | errCorrupt;
        } catch (const std::exception& e) {
            SetErrorText(e.what());
            return errError | errRead;
        }
        if (got == 0)
            break;
        // Summed whether or not there is a target, so a run that only checks the data gets its CRC
        // too.
        if (FCrcWanted)
            FCrc = UpdateCrc32(FCrc, FBuffer.data(), got);
        if (target)
            if (const TFileErrorCode code = WriteBlock(*target, FBuffer.data(), got))
                return code;
        // Counted after the write, so a block that could not be written is not in the total.
        UTotal += static_cast<int64_t>(got);
        DoProgress(TFileAction::acUnCompress, UTotal, speedLimit);
        if (Cancelled())
            return errUserBreak;
    }
    CTotal += inflater.TotalIn();
    return 0;
}

TFileErrorCode TUnpackThread::InflateData(TStream& source, TStream* target, bool speedLimit,
                                          int64_t length, int64_t maxOutput, bool exactInput) {
    TInflateStream inflater(source, length, maxOutput, exactInput);
    return InflateLayer(inflater, target, speedLimit);
}

TFileErrorCode TUnpackThread::CheckPassword(TStream& source, int64_t recordLength, int keyMode) {
    if (!FCrypting)
        return errError | errDecrypt;
    // A negative keyMode leaves the object's mode alone; DecryptFile passes -1 for a header
    // without one. The mode is set before the sizes are asked for, because in zip's AES format the
    // salt grows with the key strength: 8, 12 or 16 bytes.
    if (keyMode >= 0)
        FCrypting->SetKeyMode(keyMode);
    const size_t headerSize = FCrypting->GetHeaderSize();
    // With 18 bytes of header and 10 of trailer, 27 bytes are refused and 28 pass as a record
    // without data. The comparison is signed, so a negative length, from a file shorter than its
    // own header and trailer, is refused here as well.
    if (recordLength < static_cast<int64_t>(headerSize + FCrypting->GetTrailerSize())) {
        SetErrorText(_("The encrypted data are cut off"));
        return errError | errCorrupt;
    }
    std::string head(headerSize, '\0');
    size_t got = 0;
    try {
        const int64_t start = source.Position();
        if (const TFileErrorCode code = ReadBlock(source, head.data(), headerSize, got))
            return code;
        // The bytes just read are part of the record: DecryptRecord needs them again and starts
        // from this position.
        source.SetPosition(start);
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        return errError | errRead;
    }
    // ReadBlock tells of a short read through got and not through its code, so the count is
    // checked apart.
    if (got < headerSize)
        return errError | errCorrupt;
    // ReadHeader works on a copy of the header bytes and so cannot move the source.
    TMemoryStream salt(head);
    return FCrypting->ReadHeader(salt) ? 0 : (errError | errDecrypt);
}

TFileErrorCode TUnpackThread::DecryptRecord(TStream& source, TStream* dest, int64_t recordLength,
                                            bool speedLimit) {
    if (!FCrypting)
        return errError | errDecrypt;
    TWatchedStream in(source);
    // Without dest the wrapper stays null too, and the encryption object is handed no output.
    std::unique_ptr<TWatchedStream> out = dest ? std::make_unique<TWatchedStream>(*dest) : nullptr;
    const TOpResult result =
        FCrypting->DecryptStreamEx(in, out.get(), CancelQuery(), speedLimit, recordLength);
    if (result == TOpResult::orOk)
        return 0;
    if (result == TOpResult::orUserBreak)
        return errUserBreak;
    // A failed write or read is looked for before the data are blamed: a record that could not be
    // read or stored in full says nothing about its authentication code.
    if (out && out->Failure != TWatchedStream::None) {
        SetErrorText(out->Text);
        // Only sDest can be asked for the system's error number. For a scratch stream, or when
        // sDest has none to give, ENOSPC is reported.
        if (out->Failure == TWatchedStream::DiskFull)
            SetSysError(dest == sDest.get() && sDest && sDest->LastError() ? sDest->LastError()
                                                                           : ENOSPC);
        switch (out->Failure) {
        case TWatchedStream::CreateFailed:
            return errError | errCreate;
        case TWatchedStream::DiskFull:
            return errError | errDiskFull;
        default:
            return errError | errWrite;
        }
    }
    if (in.Failure != TWatchedStream::None) {
        SetErrorText(in.Text);
        return errError | errRead;
    }
    // The password matched its verifier, so this is not a wrong password: the data
    // were changed or cut off.
    SetErrorText(_("The encrypted data do not match their authentication code"));
    return errError | errCorrupt;
}

TFileErrorCode TUnpackThread::DecryptToScratch(TStream& source, int64_t recordLength,
                                               std::unique_ptr<TStream>& scratch) {
    // Memory or a temporary file by the bytes that actually arrive, not by a stated size.
    scratch = std::make_unique<TSpillStream>(fTmpDir, kZipMemoryLimit);
    // The speed limit is applied here. GUnZipFile and UnpackZipData then inflate the scratch data
    // with the limit off, so the same data are not slowed down twice.
    const TFileErrorCode code = DecryptRecord(source, scratch.get(), recordLength, true);
    if (code != 0) {
        // What was decrypted so far has not passed its authentication code. Dropping it here keeps
        // a caller from inflating it.
        scratch.reset();
        return code;
    }
    // Writing left the position at the end; the callers read from the start.
    scratch->SetPosition(0);
    return 0;
}

TFileErrorCode TUnpackThread::DecryptFile() {
    if (const TFileErrorCode code = OpenSource())
        return code;
    if (DestName.empty())
        return errError | errCreate;
    const int64_t fileSize = SourceFileData.FileSize;
    // A phase is opened with its expected size negated, while the running totals reported later by
    // InflateLayer are positive.
    DoProgress(TFileAction::acDecrypt, -fileSize, true);
    int keyMode = 0;
    TEncHeader header;
    if (!ReadEncHeader(*sSource, keyMode, header))
        return errRead;
    // The rest of the file after the header is taken as one record: a file of 1100 bytes with a
    // header of 72 has a record of 1028.
    const int64_t recordLength = fileSize - header.Size;
    // A header without key mode leaves the mode the owner chose.
    if (const TFileErrorCode code =
            CheckPassword(*sSource, recordLength, keyMode != 0 ? keyMode : -1))
        return code;
    if (const TFileErrorCode code = CreateTarget(DestName))
        return code;
    // Decrypted straight into sDest, without scratch space: no later step reads the plain data,
    // and if the authentication code fails, CompleteFile is not reached.
    if (const TFileErrorCode code = DecryptRecord(*sSource, sDest.get(), recordLength, true))
        return code;
    // The plain data are the record without its header and trailer: 1028 bytes with 18 and 10 of
    // these leave 1000.
    UTotal = CTotal = recordLength - static_cast<int64_t>(FCrypting->GetHeaderSize() +
                                                          FCrypting->GetTrailerSize());
    TFileTimestamps stamps = SourceFileData.TimeStamps;
    // A time of 0 counts as not stated and leaves the source's stamps. Otherwise the write time is
    // replaced and the other times stay.
    if (header.UnixTime != 0) {
        stamps.Valid = true;
        stamps.LastWriteTime = UnixToFileTime(header.UnixTime);
    }
    // 0xFFFF counts as no attributes stated: those of the packed file and its mode are used
    // instead. Stated attributes go with a mode of 0.
    if (header.Attr != 0xFFFF)
        return CompleteFile(false, CopyAltStreams, header.Attr, 0, stamps, CopyPermissions);
    return CompleteFile(false, CopyAltStreams, SourceFileData.FileAttr, SourceFileData.FileMode,
                        stamps, CopyPermissions);
}

TFileErrorCode TUnpackThread::GUnZipFile() {
    if (const TFileErrorCode code = OpenSource())
        return code;
    if (DestName.empty())
        return errError | errCreate;
    TStream& source = *sSource;
    const int64_t fileSize = SourceFileData.FileSize;
    TGzHeader header;
    if (const int rc = ReadGzHeader(source, header))
        return static_cast<TFileErrorCode>(rc);
    // Kept apart because the loop below refills header for each further member, while the target
    // takes the time of the first.
    const uint32_t unixTime = header.UnixTime;

    if (header.KeyMode >= 0) {
        // ".gze": one AES record between header and trailer over the deflate stream.
        const int64_t recordLength =
            fileSize - header.DataOffset - static_cast<int64_t>(kGzTrailerSize);
        if (header.CSizeStated && header.CSize != recordLength) {
            SetErrorText(_("The file is not as long as its header says"));
            return errError | errCorrupt;
        }
        if (const TFileErrorCode code = CheckPassword(source, recordLength, header.KeyMode))
            return code;
        if (const TFileErrorCode code = CreateTarget(DestName))
            return code;
        DoProgress(TFileAction::acDecrypt, -fileSize, false);
        std::unique_ptr<TStream> plain;
        if (const TFileErrorCode code = DecryptToScratch(source, recordLength, plain))
            return code;
        // The size is known exactly once the record is decrypted, so the deflate stream must fill
        // it to the last byte.
        const int64_t plainLength = plain->Size();
        DoProgress(TFileAction::acUnCompress, -plainLength, false);
        FCrc = 0;
        if (const TFileErrorCode code =
                InflateData(*plain, sDest.get(), false, plainLength,
                            header.USizeStated ? header.USize : TInflateStream::kUnknown, true))
            return code;
        // The output limit given to InflateData catches too much data; too little is found only by
        // this comparison.
        if (header.USizeStated && UTotal != header.USize) {
            SetErrorText(_("The unpacked data are shorter than the header says"));
            return errError | errCorrupt;
        }
    } else {
        if (const TFileErrorCode code = CreateTarget(DestName))
            return code;
        DoProgress(TFileAction::acUnCompress, -header.USize, false);
        // Every member in turn: header, deflate stream, CRC-32 and size of its own.
        for (;;) {
            if (header.KeyMode >= 0) {
                SetErrorText(_("An encrypted member follows plain data"));
                return errError | errCorrupt;
            }
            // The bytes the deflate stream can take at most, leaving space for the trailer: a file
            // of 1000 bytes with DataOffset 20 and an 8-byte trailer has room for 972. DataOffset
            // is used as a position in the file, for later members too.
            const int64_t room =
                fileSize - header.DataOffset - static_cast<int64_t>(kGzTrailerSize);
            if (room < 0 || (header.CSizeStated && header.CSize > room)) {
                SetErrorText(_("The file is not as long as its header says"));
                return errError | errCorrupt;
            }
            // UTotal runs on over the members, so a member's own size is the difference to this
            // value. The CRC starts anew for each.
            const int64_t before = UTotal;
            FCrc = 0;
            {
                TInflateStream inflater(source, header.CSizeStated ? header.CSize : room,
                                        header.USizeStated ? header.USize
                                                           : TInflateStream::kUnknown,
                                        header.CSizeStated);
                if (const TFileErrorCode code = InflateLayer(inflater, sDest.get(), true))
                    return code;
                // The inflater can read ahead beyond the end of the deflate stream. Unused bytes
                // are given back so that the source stands at the trailer for the next read.
                inflater.RewindUnused();
            }
            uint8_t trailer[kGzTrailerSize];
            size_t got = 0;
            if (const TFileErrorCode code = ReadBlock(source, trailer, sizeof trailer, got))
                return code;
            // A member of 4294967300 bytes has 4 in its trailer, hence the cast before comparing.
            // The length of the trailer is tested first, so bytes that were not read are not
            // looked at.
            const int64_t memberSize = UTotal - before;
            // Without the suite's size field only the size modulo 2^32 is known.
            if (got < sizeof trailer || Le32(trailer) != FCrc ||
                Le32(trailer + 4) != static_cast<uint32_t>(memberSize) ||
                (header.USizeStated && memberSize != header.USize)) {
                SetErrorText(_("CRC or size of the unpacked data do not match the file"));
                return errError | errCorrupt;
            }
            if (source.Position() >= fileSize)
                break;
            // Remembered because a failed try at a header has moved the source, and the test for
            // padding must see those bytes again from the start.
            const int64_t next = source.Position();
            const int rc = ReadGzMemberHeader(source, header);
            if (rc == static_cast<int>(errRead))
                return errError | errRead;
            if (rc != 0) {
                source.SetPosition(next);
                // Zeros that pad a file to a block size are no data; anything else is.
                size_t n = 0;
                // A full buffer means more may follow; a shorter read, or none at all, is the end
                // of the file.
                do {
                    if (const TFileErrorCode code = ReadBlock(source, FBuffer.data(), FBufSize, n))
                        return code;
                    if (std::any_of(FBuffer.begin(), FBuffer.begin() + static_cast<long>(n),
                                    [](uint8_t b) { return b != 0; })) {
                        SetErrorText(_("Data that are no gzip member follow the last member"));
                        return errError | errCorrupt;
                    }
                } while (n == FBufSize);
                break;
            }
        }
        // InflateLayer added up the deflate streams alone; the whole file, with headers, trailers
        // and padding, has been consumed by now.
        CTotal = fileSize;
    }
    TFileTimestamps stamps = SourceFileData.TimeStamps;
    // In gzip a time of 0 means that none was stored.
    if (unixTime != 0) {
        stamps.Valid = true;
        stamps.LastWriteTime = UnixToFileTime(unixTime);
    }
    return CompleteFile(false, false, SourceFileData.FileAttr, SourceFileData.FileMode, stamps,
                        CopyPermissions);
}

TFileErrorCode TUnpackThread::UnzipEntry(TStream& source, TStream* target, int64_t& unixTime) {
    TZipFileInfo info;
    if (!ReadZipLocalHeader(source, info))
        return errHeader;
    unixTime = DosTimeToUnixTime(info.TimeStamp);
    const bool encrypted = info.Encrypted();
    const uint16_t method = info.DataMethod();
    // The same conditions as in TZipFileInfo::Supported, so the two have to change together.
    if ((info.Flag & kZipFlagStrongEncryption) ||
        (encrypted && (info.Method != kZipAes || info.KeyMode < 1 || info.KeyMode > 3)) ||
        (method != kZipStored && method != kZipDeflated)) {
        SetErrorText(info.UnsupportedText());
        return errError | errFormat;
    }
    // With a data descriptor the local header may leave the sizes open.
    if ((info.Flag & kZipFlagDescriptor) && info.CSize == 0) {
        SetErrorText(_("The entry's sizes are not in its local header"));
        return errError | errFormat;
    }
    // target is captured by reference, and UnpackZipData takes the same variable by reference: the
    // stream made here is the one it goes on to write to. sDest keeps the ownership.
    const auto openTarget = [&]() -> TFileErrorCode {
        if (const TFileErrorCode code = CreateTarget(DestName))
            return code;
        target = sDest.get();
        return 0;
    };
    return UnpackZipData(source, info, target, openTarget, true);
}

TFileErrorCode TUnpackThread::UnpackZipData(TStream& source, const TZipFileInfo& info,
                                            TStream*& target,
                                            const std::function<TFileErrorCode()>& openTarget,
                                            bool exactInput) {
    // The header's sizes are unsigned while lengths here are signed; a greater value would turn
    // negative in the casts below.
    if (info.CSize > uint64_t(INT64_MAX) || info.USize > uint64_t(INT64_MAX))
        return errError | errCorrupt;
    const auto cSize = static_cast<int64_t>(info.CSize);
    const auto uSize = static_cast<int64_t>(info.USize);
    // A target that was passed in is used as it is. With neither a target nor openTarget the
    // pointer stays null and the data are only checked.
    const auto ensureTarget = [&]() -> TFileErrorCode {
        return target || !openTarget ? 0 : openTarget();
    };
    FCrc = 0;
    UTotal = 0;
    bool checkCrc = true;
    std::unique_ptr<TStream> plain;
    TStream* data = &source;
    int64_t dataLength = cSize;
    bool speedLimit = true;
    if (info.Encrypted()) {
        if (const TFileErrorCode code = CheckPassword(source, cSize, info.KeyMode))
            return code;
        if (const TFileErrorCode code = ensureTarget())
            return code;
        DoProgress(TFileAction::acDecrypt, -cSize, false);
        if (const TFileErrorCode code = DecryptToScratch(source, cSize, plain))
            return code;
        // From here on data and dataLength describe the decrypted bytes, so the code below treats
        // encrypted and plain entries alike.
        data = plain.get();
        dataLength = plain->Size();
        speedLimit = false;
        // AE-2 leaves the CRC out: the record's code has guarded the data.
        checkCrc = info.AesVersion == 1;
        DoProgress(TFileAction::acUnCompress, -dataLength, false);
    } else {
        if (const TFileErrorCode code = ensureTarget())
            return code;
        DoProgress(TFileAction::acUnCompress, -uSize, false);
    }
    // Without a CRC to compare, the data need not be summed.
    FCrcWanted = checkCrc;
    if (info.DataMethod() == kZipDeflated) {
        if (const TFileErrorCode code =
                InflateData(*data, target, speedLimit, dataLength, uSize, exactInput))
            return code;
    } else {
        // Stored data are as long packed as unpacked. For an encrypted entry the decrypted length
        // counts: a record of 128 bytes with 28 of header and trailer must state a size of 100.
        if (dataLength != uSize) {
            SetErrorText(_("The entry's sizes do not match"));
            return errError | errCorrupt;
        }
        if (const TFileErrorCode code = CopyData(*data, target, speedLimit, uSize))
            return code;
    }
    if (UTotal != uSize) {
        SetErrorText(_("The unpacked data are shorter than the header says"));
        return errError | errCorrupt;
    }
    if (checkCrc && FCrc != info.Crc)
        return errError | errRead;
    return 0;
}

TFileErrorCode TUnpackThread::UnZipFile() {
    if (const TFileErrorCode code = OpenSource())
        return code;
    if (DestName.empty())
        return errError | errCreate;
    int64_t entryTime = 0;
    if (const TFileErrorCode code = UnzipEntry(*sSource, nullptr, entryTime))
        return code;
    // The target takes the zip file's own times and attributes, not the entry's.
    return CompleteFile(false, false, SourceFileData.FileAttr, SourceFileData.FileMode,
                        SourceFileData.TimeStamps, CopyPermissions);
}

// ---- the threads ---------------------------------------------------------------------

TDecryptThread::TDecryptThread(std::string sourceName, std::string destName,
                               TEncryption* encryption, size_t bufSize)
    : TUnpackThread(std::move(sourceName), std::move(destName), encryption, bufSize) {
    // Without an encryption object Execute makes a plain copy, so the flag set by the base class
    // stays.
    if (encryption)
        FErrFlag = errDecryptAction;
}

TDecryptThread::~TDecryptThread() {
    // The thread must have stopped before this destructor ends: afterwards the object is no longer
    // a TDecryptThread, and the virtual Execute must not be running or be started then. The other
    // two threads do the same for this reason.
    StopThread();
}

TFileErrorCode TDecryptThread::Execute() {
    return FCrypting ? DecryptFile() : PlainCopy();
}

TGUnZipThread::TGUnZipThread(std::string sourceName, std::string destName, TEncryption* encryption,
                             size_t bufSize)
    : TUnpackThread(std::move(sourceName), std::move(destName), encryption, bufSize) {
    FErrFlag = errGUnzip;
}

TGUnZipThread::~TGUnZipThread() {
    StopThread();
}

TFileErrorCode TGUnZipThread::Execute() {
    return GUnZipFile();
}

TUnZipThread::TUnZipThread(std::string sourceName, std::string destName, TEncryption* encryption,
                           size_t bufSize)
    : TUnpackThread(std::move(sourceName), std::move(destName), encryption, bufSize) {
    FErrFlag = errGUnzip;
}

TUnZipThread::~TUnZipThread() {
    StopThread();
}

TFileErrorCode TUnZipThread::Execute() {
    return UnZipFile();
}

} // namespace sl
