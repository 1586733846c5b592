#include "platform/allocator.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorlen::platform {

void configure_allocator() {
#if defined(__GLIBC__)
    const auto set_by_user = [](const char* name) { return std::getenv(name) != nullptr; };
    if (!set_by_user("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 4);
    if (!set_by_user("MALLOC_MMAP_THRESHOLD_") && !set_by_user("MALLOC_TRIM_THRESHOLD_") &&
        !set_by_user("GLIBC_TUNABLES")) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
#endif
}

}  // namespace quorlen::platform
