// The show_file method: delivers one local file through the FileDelivery it is given (local
// delivery in standard-stream or link mode, or the gateway delivery).
//
// The handler runs on the caller's loop and moves the delivery's blocking work to the worker pool.
// The delivery is shared with the caller and must outlive nothing but the registry.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"
#include "methods/show_file/file_delivery.hpp"

#include <memory>

namespace quorlen::methods::show_file {

extern const char* const kDescription;  // SHOW_FILE_DESCRIPTION

// ShowFile: path (string, at least one character, required), inline (boolean, default true).
const record::Record& command_record();

// Registers show_file with READ_ONLY hints, except idempotentHint false (each call takes a new
// snapshot in link mode).
void register_method(MethodRegistry& registry, std::shared_ptr<FileDelivery> delivery);

}  // namespace quorlen::methods::show_file
