// How much memory this process may use, and refusing, before allocating,
// what would not fit.
#pragma once

#include <cstddef>

namespace brickpaths {

// The bytes this process may still allocate: the least of physical memory,
// RLIMIT_AS and RLIMIT_DATA (less what is mapped already) and the room its
// cgroup and each above it have left (v2 memory.max less memory.current, v1
// memory.limit_in_bytes less memory.usage_in_bytes). Read once, at the
// first call.
// Time: a few file reads at the first call, O(1) after. Memory: none.
// Status: under a lowered RLIMIT_AS in a child, below the limit (tests).
std::size_t memory_budget();

// Throws std::bad_alloc, which the driver reports as a query that needs more
// memory than there is, when three rows of `count` items of `size` bytes
// would not fit in memory_budget(): the sweep's peak is two rows and a third
// while one of them is copied to a wider layout. Asking for it anyway would
// at best fail late and at worst bring the out-of-memory killer, which no
// caller can tell from a crash.
void refuse_if_rows_cannot_fit(std::size_t count, std::size_t size);

// Routes GMP's allocations through functions that throw std::bad_alloc when
// memory runs out, as the program's own allocations do, instead of GMP's
// default of aborting. Call once, before any GMP number is made.
// Status: a product too large for a lowered limit throws std::bad_alloc in
//         a child (tests); the program refuses cleanly under 60 and 256 MiB.
void install_gmp_allocator();

}  // namespace brickpaths
