#include "transfer/WinCopyThread.h"

namespace sl {

TWinCopyThread::TWinCopyThread(std::string sourceName, std::string destName,
                               TEncryption* encryption, TCopyOptions options, bool suspend,
                               size_t bufSize)
    : TGZipThread(std::move(sourceName), std::move(destName), encryption, bufSize) {
    ApplyOptions(options);
    FVerify = options.Contains(coVerify);
    CopyStorage = options.Contains(coStorage);
    CopyAltStreams = options.Contains(coAltStreams);
    CopyPermissions = options.Contains(coPermissions);
    CopyAttr = options.Contains(coAttributes);
    ResetArchiveBit = options.Contains(coResetArchive);
    if (!suspend)
        Start();
}

TWinCopyThread::TWinCopyThread(const TFileData& source, std::string destName,
                               TEncryption* encryption, TCopyOptions options, bool suspend)
    : TGZipThread(source, std::move(destName), encryption) {
    ApplyOptions(options);
    // A device object is not verified, and has no attributes of its own to set but the
    // permission bits a device may give (no copy is to be more readable than its source).
    // Nothing compares the CRC of its plain copy either: it is not summed.
    FVerify = false;
    CopyAttr = source.FileMode != 0;
    FCrcWanted = false;
    if (!suspend)
        Start();
}

TWinCopyThread::~TWinCopyThread() {
    StopThread();
}

void TWinCopyThread::ApplyOptions(TCopyOptions options) {
    FCompress = options.Contains(coCompress);
    FZipCompress = options.Contains(coZipCompress);
    Overwrite = options.Contains(coOverwrite);
    CopyTimeStamp = options.Contains(coTimeStamp);
    CopyCreationTime = options.Contains(coCreationTime);
    CheckTime = options.Contains(coCheckTime);
    SetNoWriteCache(options.Contains(coNoCache));
    FErrFlag = FZipCompress ? errZip : FCompress ? errGZip : FCrypting ? errEncryptAction : errCopy;
}

TFileErrorCode TWinCopyThread::Execute() {
    // Verified targets go through to the disk before they are read back.
    if (FVerify)
        SetNoWriteCache(true);
    // A copy by the kernel comes first when asked for. It completes its target before
    // any check and a device stream has no path: those go through our own blocks.
    if (ShellCopy & scmCopy)
        return FVerify || FIStreamSource ? CopyFile() : ShellCopyFile();
    if (FZipCompress)
        return ZipFile(FCompress);
    if (FCompress)
        return GZipFile();
    if (FCrypting)
        return EncryptFile();
    return CopyFile();
}

} // namespace sl
