#pragma once
// The one-file copy with options: one thread per file that copies it plainly, packs it
// as gzip or as a one-entry zip, or encrypts it, and optionally verifies the target
// before it takes its place. The choice, in this order: the kernel's copy when ShellCopy
// has scmCopy, zip with coZipCompress (a deflated entry with coCompress, else stored),
// gzip with coCompress (".gze" with an encryption object), ".enc" with an encryption
// object, else a plain copy.
//
// The source is a file, or a device stream described by a TFileData record; for a
// stream source verification, storage, alternate streams, ACL, attributes and the
// archive bit do not apply, whatever the options say, and a plain copy does not sum the
// data's CRC (Crc() stays 0; gzip and zip still sum it).

#include "transfer/PackThreads.h"

#include <cstdint>
#include <initializer_list>

namespace sl {

// Bit n of the option mask; the numbers are kept in settings and task files.
enum TCopyOption : unsigned {
    coCompress = 0,
    coZipCompress = 1,
    coVerify = 2,
    coOverwrite = 3,
    coStorage = 4,
    coAltStreams = 5,
    coPermissions = 6,
    coAttributes = 7,
    coTimeStamp = 8,
    coCreationTime = 9,
    coCheckTime = 10,
    coNoCache = 11,
    coResetArchive = 12,
};

// A set of options, passed around as a 16-bit mask.
class TCopyOptions {
public:
    constexpr TCopyOptions() = default;
    constexpr TCopyOptions(std::initializer_list<TCopyOption> options) {
        for (const TCopyOption o : options)
            FMask = static_cast<uint16_t>(FMask | 1u << o);
    }
    static constexpr TCopyOptions FromMask(uint16_t mask) {
        TCopyOptions o;
        o.FMask = mask;
        return o;
    }
    constexpr uint16_t Mask() const { return FMask; }
    constexpr bool Contains(TCopyOption option) const { return (FMask >> option & 1u) != 0; }
    constexpr TCopyOptions& operator+=(TCopyOption option) {
        FMask = static_cast<uint16_t>(FMask | 1u << option);
        return *this;
    }

private:
    uint16_t FMask = 0;
};

class TWinCopyThread final : public TGZipThread {
public:
    // A file source. The encryption object (optional) is lent. Created suspended unless
    // suspend is false: then it starts at once.
    TWinCopyThread(std::string sourceName, std::string destName, TEncryption* encryption,
                   TCopyOptions options, bool suspend = true, size_t bufSize = 0x80000);
    // A device stream source (see TGZipThread).
    TWinCopyThread(const TFileData& source, std::string destName, TEncryption* encryption,
                   TCopyOptions options, bool suspend = true);
    ~TWinCopyThread() override;

    bool ZipCompress() const { return FZipCompress; }
    bool Compress() const { return FCompress; }
    bool Verify() const { return FVerify; }

protected:
    TFileErrorCode Execute() override;

private:
    void ApplyOptions(TCopyOptions options);

    bool FZipCompress = false;
};

} // namespace sl
