// The one-line JSON that the command line prints: ", " and ": " separators, members in the
// order they were built. `plain_ascii` writes every non-ASCII character as a \u escape (a
// surrogate pair beyond the basic plane); `plain_utf8` writes them as they are.
#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace quorlen::installed {

std::string plain_ascii(const boost::json::value& value);
std::string plain_utf8(const boost::json::value& value);

}  // namespace quorlen::installed
