// How a failure inside a desktop API route is answered: {"error": <message>} with a status chosen
// by the failure's kind. Pure; callable from any thread.
//
//   permission refused, an access denial of the system        401
//   already exists, an existing file where a new one was due   409
//   invalid value (coded ones included), operation error       400
//   connection failure                                         503
//   anything else (HTTP status and transport failures of       500
//   gateway requests, time-outs, file-system errors)
#pragma once

#include <exception>
#include <string>

namespace quorlen::desktop {

struct ApiError {
    int status = 500;
    std::string message;  // the failure's own text, or its kind's name when that is empty
};

ApiError api_error(const std::exception_ptr& failure);

// The message alone, as the login failure is kept for the status object.
std::string failure_message(const std::exception_ptr& failure);

}  // namespace quorlen::desktop
