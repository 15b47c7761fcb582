#pragma once
// Heap allocation counting for the benchmark executable. alloc_counter.cpp replaces the C allocator
// and the global operator new / delete, so every allocation of the process (engine, Bullet, SQLite,
// the C++ library, the benchmark itself) is counted while the benchmarks run.
#include <cstdint>

namespace bench {

/// Allocations (malloc, calloc, realloc, the aligned forms, operator new of every form) since the process began, on all threads.
std::uint64_t alloc_count();
/// Releases (free, operator delete) since the process began (null pointers not counted).
std::uint64_t free_count();
/// While on, writes the call stack of every allocation to stderr (finding what allocates in a frame).
void trace_allocations(bool on);

}  // namespace bench
