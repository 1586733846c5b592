// The small family of failure types of the whole program.
//
// `MethodError` is the expected failure of the method core: a stable upper-snake-case code and a
// message. Every other failure that the command line or the desktop API reports by kind derives
// from `Failure`, which names its kind; `CodedError` is the one of them that carries a code a
// protocol answers with. Operating-system failures are `OsError` (a
// `std::system_error` that also carries the path involved), so that the tool server can render
// them as "Operating system error: ..." with the system's own text.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace quorlen {

class MethodError : public std::runtime_error {
public:
    MethodError(std::string code, const std::string& message) : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const noexcept { return code_; }

private:
    std::string code_;
};

// A failure with a named kind; what() is the message.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The kind's name as the command line prints it (for example "InvalidValue").
    virtual const char* kind() const noexcept = 0;
};

#define QUORLEN_FAILURE_KIND(Name)                                   \
    class Name : public Failure {                                    \
    public:                                                          \
        using Failure::Failure;                                      \
        const char* kind() const noexcept override { return #Name; } \
    }

// Programming errors and bad local arguments (registration, configuration values, a URL of the
// wrong scheme); nothing retries them.
QUORLEN_FAILURE_KIND(InvalidArgument);
// A value that breaks a rule: from a file, the operator or a peer.
QUORLEN_FAILURE_KIND(InvalidValue);
QUORLEN_FAILURE_KIND(AlreadyExists);
QUORLEN_FAILURE_KIND(OperationError);
QUORLEN_FAILURE_KIND(PermissionRefused);
QUORLEN_FAILURE_KIND(TimeoutError);
QUORLEN_FAILURE_KIND(ConnectionFailure);
QUORLEN_FAILURE_KIND(TransportError);
QUORLEN_FAILURE_KIND(FileNotFound);

#undef QUORLEN_FAILURE_KIND

// An invalid value refused with a stable upper-snake-case code that a protocol answers with, as
// the gateway's reply error (UNSUPPORTED_RPC_METHOD, REQUEST_ID_CONFLICT). The code is the field
// to read; what() is the same text, for the command line that prints it by kind.
class CodedError : public InvalidValue {
public:
    explicit CodedError(std::string code) : InvalidValue(code), code_(std::move(code)) {}
    const std::string& code() const noexcept { return code_; }

private:
    std::string code_;
};

// An HTTP answer with a status that the caller does not accept.
class HttpStatusError : public Failure {
public:
    HttpStatusError(int status, const std::string& message) : Failure(message), status_(status) {}
    const char* kind() const noexcept override { return "HttpStatusError"; }
    int status() const noexcept { return status_; }

private:
    int status_;
};

// An operating-system error. what() reads like "[Errno 2] No such file or directory: '/x'".
class OsError : public std::system_error {
public:
    OsError(int error_number, const std::string& path = {});
    OsError(std::error_code ec, const std::string& path = {});
    const std::string& path() const noexcept { return path_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string path_;
    std::string text_;
};

// Throws OsError for the current errno.
[[noreturn]] void throw_errno(const std::string& path = {});

// The text that the tool server shows after "Operating system error: " for any system_error
// (OsError, std::filesystem::filesystem_error, plain std::system_error).
std::string os_error_text(const std::system_error& error);

}  // namespace quorlen
