// The list_directory method: one folder level with each entry's name, path and kind.
//
// The adapter keeps no state and may be called from any thread; the handler runs it on the
// worker pool. Only the composition includes this header.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"

#include <boost/json/array.hpp>

#include <memory>
#include <string>

namespace quorlen::methods::list_directory {

class ListDirectoryAdapter {
public:
    // Entries {"name", "path", "kind"} in the order the system returns them (no sorting; hidden
    // entries included, "." and ".." not). `kind` is "other" for every symbolic link, else
    // "file", "directory" or "other". Throws OsError (missing folder, not a folder, ...).
    boost::json::array list_directory(const std::string& path) const;
};

// The PathCommand record: `path` only.
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<ListDirectoryAdapter> adapter);

}  // namespace quorlen::methods::list_directory
