// The edit_file method: replaces exact text in a UTF-8 file, refusing an ambiguous match unless
// every occurrence is to be replaced.
//
// The adapter keeps no state and may be called from any thread; the handler runs it on the
// worker pool. Only the composition includes this header.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"

#include <boost/json/object.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorlen::methods::edit_file {

struct EditOutcome {
    std::string text;
    std::size_t replacements;
};

// Counts the non-overlapping occurrences of `old_text` from the start and replaces them (all of
// them, or the single one). Matching is exact. Throws MethodError INVALID_EDIT, TEXT_NOT_FOUND or
// AMBIGUOUS_EDIT.
EditOutcome replace_text(std::string_view text, std::string_view old_text, std::string_view new_text, bool replace_all);

class EditFileAdapter {
public:
    // Reads the normalised file, decodes it strictly as UTF-8, edits it and writes it back in
    // place. Returns {"replacements": n}. Every failure before the write leaves the file as it was.
    // Throws OsError, MethodError or text::DecodeError.
    boost::json::object edit_file(const std::string& path, const std::string& old_text, const std::string& new_text,
                                  bool replace_all = false) const;
};

// The EditFile command record: `path`, `oldText`, `newText`, `replaceAll`.
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<EditFileAdapter> adapter);

}  // namespace quorlen::methods::edit_file
