// The result shapes of the tool server: error results, the check that a method returned a valid
// MCP tool result, and the framing of a batch (label blocks, per-call summaries, hasErrors).
// Pure functions and a value builder; any thread.
#pragma once

#include "core/result.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace quorlen::tool_server {

// {"error": {"code", "message"}} as structuredContent and as one plain-JSON text block; isError.
Result error_result(const std::string& code, const std::string& message);

// A method's value that is not a valid MCP tool result. It lives with the tool server, which alone
// throws it and turns it into an error result.
class InvalidToolResult : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks `value` as an MCP tool result and returns it normalised: content blocks of the known
// types with their required fields, null-valued fields left out, structuredContent only when it
// is an object, isError always present. Throws InvalidToolResult.
Result validate_tool_result(boost::json::value value);

// Collects the calls of one batch, in order, into the batch result.
class BatchResult {
public:
    void add(std::size_t index, const std::string& method, const std::optional<std::string>& id, Result result);
    bool has_errors() const { return has_errors_; }
    Result finish();

private:
    boost::json::array content_;
    boost::json::array summaries_;
    bool has_errors_ = false;
};

}  // namespace quorlen::tool_server
