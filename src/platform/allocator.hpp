// Process-wide settings of the memory allocator, applied once at the start of an executable
// before any thread exists.
#pragma once

namespace quorlen::platform {

// Bounds the number of allocator arenas. glibc gives each thread that allocates an arena of its
// own, up to eight per core, and an arena keeps what its thread freed: on a many-core machine the
// worker pool's large transient buffers (whole files, serialised answers) then stay resident many
// times over. A few arenas serve one event loop and its workers without contention that matters.
// The mmap threshold stays glibc's own (it rises to the size of a large buffer once one is
// freed): a fixed low one hands every large buffer back on free, and faulting it in again at the
// next large read or screenshot costs more time than the memory it returns is worth (the figures
// are in bench/README.md). Nothing on systems whose allocator has no such setting.
void bound_allocator_arenas();

}  // namespace quorlen::platform
