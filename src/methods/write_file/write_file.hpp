// The write_file method: writes UTF-8 text to a local file, replacing its content, and by default
// creates the missing parent folders first.
//
// The adapter keeps no state and may be called from any thread; the handler runs it on the
// worker pool. Only the composition includes this header.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"

#include <memory>
#include <string>

namespace quorlen::methods::write_file {

class WriteFileAdapter {
public:
    // Writes `content` (no byte-order mark, line ends unchanged) directly to the normalised path.
    // Throws OsError, or text::DecodeError when `content` is not valid UTF-8.
    void write_file(const std::string& path, const std::string& content, bool create_parents = true) const;
};

// The WriteFile command record: `path`, `content`, `createParents`.
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<WriteFileAdapter> adapter);

}  // namespace quorlen::methods::write_file
