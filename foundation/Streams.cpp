/*
 * Implements the shared stream helpers and two concrete streams, one over a string in memory and
 * one over a descriptor. The helpers reach the data through the virtual Read, Write and Seek, so a
 * derived stream gets them by supplying those three. Short counts travel upward as plain results
 * until ReadBuffer or WriteBuffer turns them into exceptions.
 */
#include "foundation/Streams.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

std::string ErrnoText(int err) {
    char buf[256];
    // The GNU strerror_r may return a static text instead of filling buf.
    return strerror_r(err, buf, sizeof buf);
}

} // namespace

// Needs a stream that can seek, since the old position is saved, the end visited and the position
// restored.
int64_t TStream::Size() {
    const int64_t pos = Position();
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    SetPosition(pos);
    return size;
}

// Loops because one Read may deliver less than asked: 10 bytes arriving as 4 and 6 take two
// rounds. A Read of 0 ends it early.
size_t TStream::ReadFull(void* buffer, size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t n = Read(p + done, count - done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
    if (ReadFull(buffer, count) != count)
        throw EReadError(_("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
    if (Write(buffer, count) != count)
        throw EWriteError(_("Stream write error"));
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    // The comparison comes first because FPos may lie past the end, where the unsigned subtraction
    // would wrap to a huge count.
    const size_t n = FPos < FData.size() ? std::min(count, FData.size() - FPos) : 0;
    if (n > 0)
        std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0)
        return 0;
    // Grows from the position, not the old end: with 3 bytes held and FPos at 5, writing 2 resizes
    // to 7.
    if (FPos + count > FData.size())
        FData.resize(FPos + count);
    std::memcpy(FData.data() + FPos, buffer, count);
    FPos += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = static_cast<int64_t>(FPos);
    else if (origin == TSeekOrigin::soEnd)
        base = static_cast<int64_t>(FData.size());
    if (offset < -base)
        throw EStreamError(_("Invalid stream position"));
    // Seeking beyond the end is allowed; a later write fills the gap with zeros.
    FPos = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(FPos);
}

void TMemoryStream::Clear() {
    FData.clear();
    FPos = 0;
}

void TMemoryStream::Wipe() {
    // OPENSSL_cleanse is not optimised away as a plain fill might be. Capacity is used because
    // longer, earlier contents may remain beyond the current size.
    OPENSSL_cleanse(FData.data(), FData.capacity());
    Clear();
}

size_t THandleStream::Read(void* buffer, size_t count) {
    for (;;) {
        const ssize_t n = ::read(FHandle, buffer, count);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            throw EReadError(SafeFormat(_("Stream read error: %s"), ErrnoText(errno)), errno);
    }
}

size_t THandleStream::Write(const void* buffer, size_t count) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FHandle, p + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Leaves the loop with what was written so far; n == 0 is tested first because errno means
        // nothing then.
        if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
            break;
        throw EWriteError(SafeFormat(_("Stream write error: %s"), ErrnoText(errno)), errno);
    }
    return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t pos = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (pos < 0)
        throw EStreamError(SafeFormat(_("Stream seek error: %s"), ErrnoText(errno)), errno);
    return static_cast<int64_t>(pos);
}

int64_t THandleStream::Size() {
    struct stat st {};
    // For a regular file fstat gives the length without moving the offset; other descriptors fall
    // back to seeking.
    if (::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode))
        return static_cast<int64_t>(st.st_size);
    return TStream::Size();
}

} // namespace sl
