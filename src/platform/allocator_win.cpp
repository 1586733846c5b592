#include "platform/allocator.hpp"

namespace quorlen::platform {

// The Windows heap has no per-thread arenas or mmap threshold to set.
void configure_allocator() {}

}  // namespace quorlen::platform
