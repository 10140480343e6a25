#pragma once
// The stream interface the suite's data paths work on: the stream encryption, and the
// transfer engine's threads, which own a source and a target stream each. A stream reads,
// writes and, where it can, seeks; failures raise EReadError, EWriteError or
// EStreamError. File streams that open files by name derive from THandleStream.

#include "foundation/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes and returns how many it read. Fewer than asked means the
    // end, or that a pipe or device has no more at the moment: use ReadFull to wait for
    // the rest. Raises EReadError when the read fails.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes count bytes and returns how many were written; fewer means the medium is
    // full. Raises EWriteError when the write fails otherwise.
    virtual size_t Write(const void* buffer, size_t count) = 0;
    // Moves the position and returns the new one; raises EStreamError where the stream
    // cannot seek (a pipe) or the position would be negative.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // The whole length; by default found by seeking to the end and back.
    virtual int64_t Size();

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    // Reads until count bytes are there or the stream ends; fewer than count only at the
    // end.
    size_t ReadFull(void* buffer, size_t count);
    // Exactly count bytes, else EReadError.
    void ReadBuffer(void* buffer, size_t count);
    // All count bytes, else EWriteError.
    void WriteBuffer(const void* buffer, size_t count);
};

// A stream in memory, growing as it is written.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string_view bytes) : FData(bytes) {}

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }

    const std::string& Bytes() const { return FData; }
    void Clear();
    // Clear for secrets: the bytes are overwritten before they are let go.
    void Wipe();

private:
    std::string FData;
    size_t FPos = 0;
};

// A stream over an open file descriptor (a file, a pipe, a device). It does not close
// the descriptor: the one who opened it does, or a derived file stream.
class THandleStream : public TStream {
public:
    explicit THandleStream(int handle) : FHandle(handle) {}
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    // A full disk (ENOSPC, EDQUOT, EFBIG) gives a short count, any other failure raises.
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    int Handle() const { return FHandle; }

protected:
    int FHandle;
};

} // namespace sl
