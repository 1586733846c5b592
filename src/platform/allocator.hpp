// Process-wide settings of the memory allocator, applied once at the start of an executable
// before any thread exists.
#pragma once

namespace quorlen::platform {

// Bounds the number of allocator arenas and fixes where large buffers live.
//
// glibc gives each thread that allocates an arena of its own, up to eight per core, and an arena
// keeps what its thread freed: on a many-core machine the worker pool's large transient buffers
// (whole files, serialised answers) then stay resident many times over. A few arenas serve one
// event loop and its workers without contention that matters.
//
// glibc's mmap threshold starts at 128 KiB and rises to the size of a large buffer once one is
// freed, up to 32 MiB with a trim threshold of 64 MiB. Until then every buffer of a large answer
// (the file, its base64 text, the serialised line) is mapped fresh and faulted in page by page,
// and between answers the arena's top is trimmed and faulted in again: a quarter of a 10 MiB
// read's time. The process starts where glibc's own rule ends (the figures are in
// bench/README.md). A user's MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_ or
// GLIBC_TUNABLES wins. Nothing on systems whose allocator has no such setting.
void configure_allocator();

}  // namespace quorlen::platform
