// The delete_file method: deletes one file or symbolic link, never a folder.
//
// Unlike the other file methods it only expands "~" and does not resolve links, so a symbolic
// link is itself the entry that goes (its target, even a folder, is untouched).
//
// The adapter keeps no state and may be called from any thread; the handler runs it on the
// worker pool. Only the composition includes this header.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"

#include <memory>
#include <string>

namespace quorlen::methods::delete_file {

class DeleteFileAdapter {
public:
    // Throws OsError; a folder is refused with an is-a-directory error whose text is
    // "Refusing to delete directory with delete_file: {path}".
    void delete_file(const std::string& path) const;
};

// The PathCommand record: `path` only.
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<DeleteFileAdapter> adapter);

}  // namespace quorlen::methods::delete_file
