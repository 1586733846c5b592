// Both programs bound their allocator arenas first thing in main; every benchmark does the same
// before it starts, so its memory and page-fault figures are the ones the programs would show.
#include "platform/allocator.hpp"

namespace {
[[maybe_unused]] const bool applied = (quorlen::platform::configure_allocator(), true);
}  // namespace
