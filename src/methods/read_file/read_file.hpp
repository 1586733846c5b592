// The read_file method: reads one local file and returns its content as text, decoded with a
// text encoding or written in a byte notation (see encodings.hpp).
//
// The adapter keeps no state and may be called from any thread; the handler runs it on the
// worker pool. Only the composition includes this header.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"

#include <boost/json/string.hpp>

#include <memory>
#include <string>

namespace quorlen::methods::read_file {

class ReadFileAdapter {
public:
    // Normalises `path` (home folder, current folder, links), reads the whole file and decodes it.
    // Throws OsError, MethodError INVALID_ENCODING or text::DecodeError.
    boost::json::string read_file(const std::string& path, const std::string& encoding = "utf8") const;
};

// The ReadFile command record: `path` and `encoding`.
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<ReadFileAdapter> adapter);

}  // namespace quorlen::methods::read_file
