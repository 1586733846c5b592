// Method results: JSON objects shaped as MCP tool results (`content`, optional
// `structuredContent`, optional `isError`).
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <string>

namespace quorlen {

using Result = boost::json::object;

// One text block: a string as it is, any other value pretty-printed (two-space indentation).
Result text_result(const boost::json::value& value);

// The four MCP tool hints.
using Annotations = std::map<std::string, bool>;
const Annotations& read_only_hints();  // READ_ONLY: readOnly, !destructive, idempotent, !openWorld
const Annotations& mutating_hints();   // MUTATING: !readOnly, destructive, !idempotent, openWorld

// Annotations as a JSON object in the fixed hint order readOnlyHint, destructiveHint,
// idempotentHint, openWorldHint.
boost::json::object annotations_json(const Annotations& hints);

}  // namespace quorlen
