#pragma once
// Heap allocation counting for the benchmark executable. alloc_counter.cpp replaces the global
// operator new / delete, so every allocation of the process (engine, libraries, the benchmark
// itself) is counted while the benchmarks run.
#include <cstdint>

namespace bench {

/// Allocations made through operator new (every form) since the process began, on all threads.
std::uint64_t alloc_count();
/// Releases made through operator delete since the process began (null pointers not counted).
std::uint64_t free_count();

}  // namespace bench
