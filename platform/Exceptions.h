#pragma once
// The suite's exception classes. Every library error is one of these, so a caller can
// catch Exception for "anything we reported" and still tell the kinds apart.

#include <stdexcept>
#include <string>

namespace sl {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error the operating system reported; ErrorCode() is its errno value.
class EOSError : public Exception {
public:
    EOSError(const std::string& message, int errorCode)
        : Exception(message), FErrorCode(errorCode) {}
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// A stream that could not read, write or seek; ErrorCode() is the errno value of the
// failing call, 0 where no system call failed.
class EStreamError : public Exception {
public:
    explicit EStreamError(const std::string& message, int errorCode = 0)
        : Exception(message), FErrorCode(errorCode) {}
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A text that should hold a number, a date or another value and does not.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace sl
