// Failure kinds of the installed program beyond the shared family (base/errors.hpp), and the
// operator's interrupt. The command line prints a kind's name, and the message only for the
// kinds whose messages are written for the operator (see `shows_message`).
#pragma once

#include "base/errors.hpp"

#include <exception>
#include <stdexcept>
#include <string>

namespace quorlen::installed {

#define QUORLEN_APP_FAILURE_KIND(Name)                               \
    class Name : public Failure {                                    \
    public:                                                          \
        using Failure::Failure;                                      \
        const char* kind() const noexcept override { return #Name; } \
    }

// A JSON file lacks a member it must have.
QUORLEN_APP_FAILURE_KIND(MissingMember);
// A JSON file that does not parse.
QUORLEN_APP_FAILURE_KIND(MalformedJson);
// Standard input ended where an answer was expected.
QUORLEN_APP_FAILURE_KIND(EndOfInput);
// An external command exited with a failure status; the message names the command and status.
QUORLEN_APP_FAILURE_KIND(CommandFailed);

#undef QUORLEN_APP_FAILURE_KIND

// The operator pressed Ctrl-C.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("Interrupted") {}
};

// The name the failure line shows for any failure.
std::string kind_name(const std::exception_ptr& error);

// Whether the failure line is followed by the failure's own message: invalid value, already
// exists, operation error, permission refused and time-out.
bool shows_message(const std::exception_ptr& error);

}  // namespace quorlen::installed
