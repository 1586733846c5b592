#include "platform/allocator.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorlen::platform {

void bound_allocator_arenas() {
#if defined(__GLIBC__)
    // A user's own MALLOC_ARENA_MAX wins.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace quorlen::platform
