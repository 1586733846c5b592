#include "platform/allocator.hpp"

namespace quorlen::platform {

// The Windows heap has no per-thread arenas to bound.
void bound_allocator_arenas() {}

}  // namespace quorlen::platform
